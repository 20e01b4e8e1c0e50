// The Compare page's logic: one call of `compare_folders`, its outcome in the store with a
// toast, the deep link, the counts' shares and the busy meter's steps.
import type { RunResult } from '$lib/client/types';
import type { CompareReport, CompareSummary, createCompareStore } from '$lib/stores/compareStore';
import type { ToastStore } from '$lib/stores/toastStore';

export const COMPARE_FAILED = 'Could not compare the folders.';

export interface CompareDeps {
  compare: (a: string, b: string, includeHidden: boolean) => Promise<RunResult<CompareReport>>;
  store: Pick<ReturnType<typeof createCompareStore>, 'setStatus' | 'setResult' | 'setError'>;
  toasts: Pick<ToastStore, 'success' | 'info' | 'warning' | 'error'>;
}

/** Compares the first folder of each list and records the outcome. */
export async function runComparison(
  folderA: readonly string[],
  folderB: readonly string[],
  includeHidden: boolean,
  { compare, store, toasts }: CompareDeps
): Promise<void> {
  if (folderA.length === 0 || folderB.length === 0) {
    toasts.warning('Select both folders to compare.');
    return;
  }
  store.setStatus('scanning');
  store.setError(null);
  const fail = (text: string) => {
    store.setError(text);
    store.setStatus('error');
    toasts.error(text);
  };
  let answer: RunResult<CompareReport>;
  try {
    answer = await compare(folderA[0], folderB[0], includeHidden);
  } catch (e) {
    // A fault inside the page names itself; a failed call says what failed.
    fail(e instanceof Error && e.message ? e.message : COMPARE_FAILED);
    return;
  }
  if (answer?.success === true && answer.data) {
    store.setResult(answer.data);
    store.setStatus('complete');
    if (answer.data.is_identical) toasts.success('The folders are identical.');
    else toasts.info('The folders differ.');
    return;
  }
  fail(answer?.error ? answer.error : COMPARE_FAILED);
}

/** Both folders of a deep link "/compare?a=…&b=…", as given; null unless both are present. */
export function deepLinkFolders(params: URLSearchParams): { a: string; b: string } | null {
  const a = params.get('a');
  const b = params.get('b');
  return a !== null && b !== null ? { a, b } : null;
}

export interface Shares {
  total: number;
  identical: number;
  onlyInA: number;
  onlyInB: number;
  modified: number;
}

/** Each count's share of all four; 0 when there is nothing. */
export function sharesOf(summary: CompareSummary): Shares {
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const counts = [
    n(summary.identical_count),
    n(summary.only_in_a_count),
    n(summary.only_in_b_count),
    n(summary.modified_count)
  ];
  const total = counts.reduce((s, c) => s + c, 0);
  const share = (c: number) => (total === 0 ? 0 : c / total);
  return {
    total,
    identical: share(counts[0]),
    onlyInA: share(counts[1]),
    onlyInB: share(counts[2]),
    modified: share(counts[3])
  };
}

export const BUSY_SEGMENTS = 32;
export const BUSY_STEP_MS = 90;

/** The busy meter's value after `tick` steps: 0/32 … 32/32, then 0 again; half when still. */
export function busyValue(tick: number, reducedMotion: boolean): number {
  if (reducedMotion) return 16 / BUSY_SEGMENTS;
  return (tick % (BUSY_SEGMENTS + 1)) / BUSY_SEGMENTS;
}
