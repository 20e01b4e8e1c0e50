// The toasts shown at the bottom right, newest last. A toast with a duration above 0 goes away
// by itself after that many milliseconds; 0 keeps it until it is dismissed.
export type ToastType = 'info' | 'success' | 'warning' | 'error';

export interface Toast {
  id: number;
  type: ToastType;
  message: string;
}

export class ToastStore {
  #list = $state.raw<Toast[]>([]);
  #nextId = 0;

  /** The toasts shown, oldest first; replaced, never changed in place. */
  get list(): readonly Toast[] {
    return this.#list;
  }

  remove = (id: number): void => {
    this.#list = this.#list.filter((t) => t.id !== id);
  };

  add = (type: ToastType, message: string, duration = 5000): number => {
    const id = this.#nextId++;
    this.#list = [...this.#list, { id, type, message }];
    if (duration > 0) setTimeout(() => this.remove(id), duration);
    return id;
  };

  info = (message: string): number => this.add('info', message, 5000);
  success = (message: string): number => this.add('success', message, 5000);
  warning = (message: string): number => this.add('warning', message, 5000);
  error = (message: string): number => this.add('error', message, 8000);
  clear = (): void => {
    this.#list = [];
  };
}

export function createToastStore(): ToastStore {
  return new ToastStore();
}

/** The interface's one toast list. */
export const toastStore = new ToastStore();
