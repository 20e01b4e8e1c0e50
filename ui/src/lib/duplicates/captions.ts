// The captions of the results bar and the two result views, and the page's fixed messages.
import { formatCount, formatDateTime } from '../utils/formatUtils';
import { homeRelativePath } from '../utils/pathUtils';
import { floorLabel } from './options';
import type { ViewFilters } from './types';

export type GroupSortKey = 'savings' | 'size' | 'count';
export type FolderSortKey = 'reclaim' | 'size' | 'count';

/** The location, name, extension, path-filter and size-floor parts shared by both views. */
function filterParts(f: ViewFilters, home: string | null): string[] {
  const parts: string[] = [];
  if (f.under) parts.push(`in ${homeRelativePath(f.under, home)}`);
  if (f.name) parts.push(`named ${f.name}`);
  if (f.ext !== null && f.ext !== undefined) parts.push(f.ext === '' ? 'no extension' : f.ext);
  if (f.text.trim() !== '') parts.push(`path contains “${f.text.trim()}”`);
  if (f.min_bytes > 0) parts.push(floorLabel(f.min_bytes));
  return parts;
}

const GROUP_SORT: Record<GroupSortKey, string> = {
  savings: 'space to reclaim',
  size: 'file size',
  count: 'copies'
};
const FOLDER_SORT: Record<FolderSortKey, string> = {
  reclaim: 'space to reclaim',
  size: 'size of one copy',
  count: 'copies'
};

export function filesCaption(sort: GroupSortKey, f: ViewFilters, home: string | null): string {
  return [`sorted by ${GROUP_SORT[sort]}`, ...filterParts(f, home)].join(' · ');
}

export function foldersCaption(
  tab: 'identical' | 'overlapping',
  sort: FolderSortKey,
  f: ViewFilters,
  home: string | null
): string {
  const head =
    tab === 'identical'
      ? ['identical folders', `sorted by ${FOLDER_SORT[sort]}`]
      : ['folders that mostly hold the same files', ...(f.redundant_only ? ['partial overlaps hidden'] : [])];
  return [...head, ...filterParts({ ...f, ext: null }, home)].join(' · ');
}

/** "1–100 of 2,345", or "none". */
export function rangeText(first: number, last: number, total: number): string {
  return total === 0 ? 'none' : `${formatCount(first)}–${formatCount(last)} of ${formatCount(total)}`;
}

/** What became of the duplicates when none is left after removals: never "none were found". */
export function allRemovedText(count: number, how: 'trash' | 'deleted' | 'mixed' | null): string {
  const what = count === 1 ? 'The duplicate was' : `All ${formatCount(count)} duplicates were`;
  if (how === 'trash') return `${what} moved to the Trash.`;
  if (how === 'deleted') return `${what} deleted.`;
  if (how === 'mixed') return `${what} moved to the Trash or deleted.`;
  return `${what} removed since the scan.`;
}

/** The results bar's caption: which folders, when, and how many were deleted since. */
export function resultsCaption(
  o: { roots: string[]; generated_at: number },
  restored: boolean,
  removedCount: number,
  home: string | null
): string {
  const roots = o.roots.map((r) => homeRelativePath(r, home)).join(', ');
  let text = `${roots} · ${restored ? 'results from' : 'scanned'} ${formatDateTime(o.generated_at)}`;
  if (removedCount > 0) text += ` · ${formatCount(removedCount)} deleted since`;
  return text;
}

/** The warning after a scan that skipped folders it could not read; null when none. */
export function failedPathsWarning(n: number): string | null {
  if (!(n > 0)) return null;
  return `${n} of the selected folders could not be read and ${n === 1 ? 'was' : 'were'} skipped.`;
}

/** A failure's text for the export toasts: trailing full stops removed. */
export function trimStops(text: string): string {
  return text.replace(/\.+$/, '');
}

/** The local time zone's offset from UTC at `ms`, in seconds east of UTC. */
export function utcOffsetSeconds(ms: number): number {
  return -new Date(ms).getTimezoneOffset() * 60;
}

/** Cancel failures: an exception's message, else the fixed text. */
export function cancelFailureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : 'Could not cancel the scan.';
}
