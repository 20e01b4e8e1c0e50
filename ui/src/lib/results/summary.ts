// The Results page's figures over the saved scans, apart from the components that show them.
import { tokens } from '../design/tokens';
import { chartRange } from '../space/figures';
import { suggestionInfo } from '../space/labels';
import type { HistoryAnswer, SuggestionKind } from '../space/types';

/** Whether a progress poll's answer shows a scan at work: a record past phase 0 or with files found. */
export function scanRunning(progress: { phase?: number; files_found?: number } | null | undefined): boolean {
  return !!progress && ((Number(progress.phase) || 0) > 0 || (Number(progress.files_found) || 0) > 0);
}

const KIND_COLORS: Record<string, string> = {
  build_output: tokens.series.amber,
  caches: tokens.series.cyan,
  partial_downloads: tokens.series.magenta,
  stale_large_files: tokens.series.orange
};

export interface SuggestionRow {
  key: string;
  label: string;
  color: string;
  bytes: number;
  /** The kind's share of the largest kind, for its meter. */
  share: number;
}

/** The suggestion block: null when the kinds add up to nothing; a row for each kind found. */
export function suggestionBlock(
  kinds: readonly Pick<SuggestionKind, 'key' | 'count' | 'bytes'>[] | null | undefined
): { total: number; rows: SuggestionRow[] } | null {
  const list = kinds ?? [];
  const total = list.reduce((sum, k) => sum + (Number(k.bytes) || 0), 0);
  if (!(total > 0)) return null;
  const largest = Math.max(1, ...list.map((k) => Number(k.bytes) || 0));
  const rows = list
    .filter((k) => (Number(k.count) || 0) > 0)
    .map((k) => {
      const bytes = Number(k.bytes) || 0;
      return {
        key: k.key,
        label: suggestionInfo(k.key).label,
        color: KIND_COLORS[k.key] ?? tokens.series.green,
        bytes,
        share: bytes / largest
      };
    });
  return { total, rows };
}

/** The history chart's values and range; null with fewer than two scans. */
export function historyChart(history: Pick<HistoryAnswer, 'entries'> | null | undefined) {
  const entries = history?.entries ?? [];
  if (entries.length < 2) return null;
  const values = entries.map((e) => Number(e.used) || 0);
  return { values, range: chartRange(values), first: entries[0].generated_at, last: entries[entries.length - 1].generated_at };
}
