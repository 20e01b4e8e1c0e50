// The toasts shown at the bottom right, newest last. A toast with a duration above 0 goes away
// by itself after that many milliseconds; 0 keeps it until it is dismissed.
import { writable } from 'svelte/store';

export type ToastType = 'info' | 'success' | 'warning' | 'error';

export interface Toast {
  id: number;
  type: ToastType;
  message: string;
}

export function createToastStore() {
  const { subscribe, update, set } = writable<Toast[]>([]);
  let nextId = 0;

  function remove(id: number): void {
    update((list) => list.filter((t) => t.id !== id));
  }

  function add(type: ToastType, message: string, duration = 5000): number {
    const id = nextId++;
    update((list) => [...list, { id, type, message }]);
    if (duration > 0) setTimeout(() => remove(id), duration);
    return id;
  }

  return {
    subscribe,
    add,
    remove,
    info: (message: string) => add('info', message, 5000),
    success: (message: string) => add('success', message, 5000),
    warning: (message: string) => add('warning', message, 5000),
    error: (message: string) => add('error', message, 8000),
    clear: () => set([])
  };
}

export type ToastStore = ReturnType<typeof createToastStore>;

/** The interface's one toast list. */
export const toastStore = createToastStore();
