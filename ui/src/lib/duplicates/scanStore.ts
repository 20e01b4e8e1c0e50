// The duplicate scan's state for the whole life of the interface: it outlives the Duplicates
// page, so a result (or a running scan) is still there when the user comes back. The files
// ticked by hand belong to the result they were ticked in: a new result empties them.
import { get, writable } from 'svelte/store';
import type { Overview } from './types';

export type ScanStatus = 'idle' | 'scanning' | 'complete' | 'error';

export interface ScanState {
  status: ScanStatus;
  result: Overview | null;
  error: string | null;
  selectedFiles: Set<string>;
}

const initial = (): ScanState => ({ status: 'idle', result: null, error: null, selectedFiles: new Set() });

export function createScanStore() {
  const store = writable<ScanState>(initial());
  const { subscribe, update, set } = store;
  return {
    subscribe,
    get: () => get(store),
    setStatus: (status: ScanStatus) => update((s) => ({ ...s, status })),
    setResult: (result: Overview | null) => update((s) => ({ ...s, result, selectedFiles: new Set() })),
    setError: (error: string | null) => update((s) => ({ ...s, error })),
    toggleFile: (path: string) =>
      update((s) => {
        const next = new Set(s.selectedFiles);
        if (!next.delete(path)) next.add(path);
        return { ...s, selectedFiles: next };
      }),
    setSelection: (paths: Iterable<string>) => update((s) => ({ ...s, selectedFiles: new Set(paths) })),
    clearSelection: () => update((s) => ({ ...s, selectedFiles: new Set() })),
    reset: () => set(initial())
  };
}

export type ScanStore = ReturnType<typeof createScanStore>;

/** The interface's one duplicate-scan store. */
export const scanStore = createScanStore();
