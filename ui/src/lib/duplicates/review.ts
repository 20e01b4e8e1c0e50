// The texts of the review-and-delete dialog and of the file removal's outcome. The dialog is
// shared by the files and the folders views; the notes and toasts here are the files view's.
import { formatBytes, formatCount, plural, relativeUnder } from '../utils/formatUtils';
import { homeRelativePath } from '../utils/pathUtils';
import type { Facet } from './types';

export type ReviewNoun = 'file' | 'folder';

export interface ReviewNote {
  text: string;
  tone?: 'warning' | 'muted';
}

export function reviewTitle(noun: ReviewNoun, count: number, permanent: boolean): string {
  const n = plural(count, noun);
  return permanent ? `Delete ${n} permanently` : `Move ${n} to the Trash`;
}

export function reviewLine(noun: ReviewNoun, bytes: number | null, loading: boolean): string {
  if (loading) return 'Counting what would be deleted…';
  const size = bytes === null ? '' : `${formatBytes(bytes)}. `;
  return (
    size +
    (noun === 'file'
      ? 'One copy of each file is kept.'
      : 'Each folder has an untouched copy elsewhere, which is not modified.')
  );
}

export function confirmLabel(count: number, permanent: boolean): string {
  return permanent ? `Delete ${formatCount(count)} Permanently` : `Move ${formatCount(count)} to Trash`;
}

/** "LOCATIONS", and " · IN " with the upper-cased home-relative base when there is one. */
export function locationsHeading(base: string | null, home: string | null): string {
  return base ? `LOCATIONS · IN ${homeRelativePath(base, home).toUpperCase()}` : 'LOCATIONS';
}

/** A location's label: "(this folder)" for the base, the part below the base, else home-relative. */
export function locationLabel(key: string, base: string | null, home: string | null): string {
  if (base && key === base) return '(this folder)';
  const below = relativeUnder(key, base);
  return below !== key ? below : homeRelativePath(key, home);
}

/** The width of a location's bar in percent of the largest location, at least 2. */
export function locationWidth(bytes: number, largest: number): number {
  return Math.max(2, largest > 0 ? (bytes / largest) * 100 : 0);
}

export function moreLocationsLine(n: number): string {
  return `${plural(n, 'more location', 'more locations')} ${n === 1 ? 'is' : 'are'} not listed.`;
}

/** The bulk plan as `bulk_plan` answers it. */
export interface BulkPlan {
  groups: number;
  files: number;
  bytes: number;
  locked: number;
  untouched: number;
  from: { facets: Facet[]; base: string | null; total: number };
}

/** The notes of a file review, in order. `plan` is null without a bulk selection or an answer. */
export function fileReviewNotes(plan: BulkPlan | null, ticked: number): ReviewNote[] {
  const notes: ReviewNote[] = [];
  if (plan) {
    notes.push({
      text: `Copies are deleted from ${plural(plan.groups, 'group')}. The copy marked KEEP in each group is kept.`
    });
    if (plan.locked > 0) {
      notes.push({
        text: `${plural(plan.locked, 'protected copy', 'protected copies')} are kept regardless.`,
        tone: 'warning'
      });
    }
    if (plan.untouched > 0) {
      notes.push({
        text: `${plural(plan.untouched, 'matching group')} have no copies to delete under the keep rules.`,
        tone: 'muted'
      });
    }
  }
  if (ticked > 0) notes.push({ text: `Plus ${plural(ticked, 'copy', 'copies')} ticked by hand.` });
  return notes;
}

export const TRASH_CHECK = 'Files changed since the scan are skipped. A group never loses its last copy.';
export const PERMANENT_CHECK =
  'Each file is re-hashed first and deleted only if its content still matches a copy that is kept. There is no undo.';

/** The record `delete_duplicates` (and the folder removers) answer. */
export interface RemovalResult {
  deleted: number;
  freed_bytes: number;
  skipped_changed: number;
  failed_count: number;
  failed: [string, string][];
  cancelled: boolean;
  needs_rescan: boolean;
}

/** The success toast of a file removal, shown even when nothing was removed. */
export function fileRemovalText(r: RemovalResult, permanent: boolean): string {
  const files = plural(r.deleted ?? 0, 'file');
  const size = formatBytes(r.freed_bytes ?? 0);
  const parts = [
    permanent ? `Deleted ${files}, freeing ${size}.` : `Moved ${files} to the Trash, freeing ${size}.`
  ];
  if (r.cancelled) parts.push('Stopped before the end.');
  if ((r.skipped_changed ?? 0) > 0) {
    parts.push(`Skipped ${formatCount(r.skipped_changed)}: changed since the scan, or no copy would have been left.`);
  }
  return parts.join(' ');
}

/** The error toast of a file removal with failures, or null when nothing failed. */
export function fileFailureText(r: RemovalResult, permanent: boolean): string | null {
  if (!((r.failed_count ?? 0) > 0)) return null;
  const files = plural(r.failed_count, 'file');
  const head = permanent ? `Could not delete ${files}.` : `Could not move ${files} to the Trash.`;
  const first = r.failed?.[0];
  return first ? `${head} ${first[0]}: ${first[1]}` : head;
}

export const REMOVAL_CALL_FAILED = 'Could not delete the files.';
