// What the Compare page shows, worked out apart from the page: the deep link, the counts' shares
// and the busy meter's steps.
import type { CompareSummary } from './types';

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
