// The Compare page's state for the life of the interface: a result stays when the user leaves
// the page and comes back.
import { writable } from 'svelte/store';

export type CompareStatus = 'idle' | 'scanning' | 'complete' | 'error';

export interface CompareSummary {
  identical_count: number;
  only_in_a_count: number;
  only_in_b_count: number;
  modified_count: number;
}

/** The engine's comparison report, as the page reads it. */
export interface CompareReport {
  folder_a: string;
  folder_b: string;
  is_identical: boolean;
  summary: CompareSummary;
  only_in_a: string[];
  only_in_b: string[];
  modified: string[];
  [key: string]: unknown;
}

export interface CompareState {
  status: CompareStatus;
  result: CompareReport | null;
  error: string | null;
}

const initial = (): CompareState => ({ status: 'idle', result: null, error: null });

export function createCompareStore() {
  const { subscribe, update, set } = writable<CompareState>(initial());
  return {
    subscribe,
    setStatus: (status: CompareStatus) => update((s) => ({ ...s, status })),
    setResult: (result: CompareReport | null) => update((s) => ({ ...s, result })),
    setError: (error: string | null) => update((s) => ({ ...s, error })),
    reset: () => set(initial())
  };
}

export const compareStore = createCompareStore();
