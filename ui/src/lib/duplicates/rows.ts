// Row values of the result lists and detail panes, with the fallbacks older answers need.
import { baseName, formatBytes, formatCount, plural } from '../utils/formatUtils';
import type { GroupRow, OverlapRow, OverlapSide, Relation, SetRow } from './types';

/** The file that names a group: its keeper, else its first file. */
export function groupKeeper(row: GroupRow): string {
  return row.keeper ?? row.files[0] ?? '';
}

export function groupName(row: GroupRow): string {
  return baseName(groupKeeper(row));
}

/**
 * A list row's name and its tooltip. With a path filter, the name of a copy whose path matches
 * it when the kept copy's does not, so the row shows why it is listed; when the copies have
 * other names too, " and {n} more" tells how many.
 */
export function groupLabel(row: GroupRow, filterText = ''): { name: string; path: string } {
  const wanted = filterText.trim().toLowerCase();
  let path = groupKeeper(row);
  if (wanted !== '' && !path.toLowerCase().includes(wanted)) {
    path = row.files.find((f) => f.toLowerCase().includes(wanted)) ?? path;
  }
  const name = baseName(path);
  const others = new Set(row.files.map(baseName).filter((n) => n !== name)).size;
  return { name: others > 0 ? `${name} and ${others} more` : name, path };
}

/** Copies: `count`, else the number of listed files. */
export function groupCopies(row: GroupRow): number {
  return row.count ?? row.files.length;
}

/** Reclaimable bytes: `deletable`, else `savings`. */
export function groupReclaim(row: GroupRow): number {
  return row.deletable ?? row.savings;
}

/** The listed files whose flag (`locked`, `targets`, `elsewhere`) is set. */
export function flaggedFiles(row: GroupRow, flags: readonly boolean[] | undefined): string[] {
  return row.files.filter((_, i) => flags?.[i] === true);
}

/** True when no file of the group may be selected for removal. */
export function groupAllLocked(row: GroupRow): boolean {
  const keeper = groupKeeper(row);
  return row.files.length > 0 && row.files.every((f, i) => f === keeper || row.locked?.[i] === true);
}

/** Width of each row's reclaim meter: its value over the page's largest (at least 1). */
export function reclaimScale(values: readonly number[]): number {
  return Math.max(1, ...values);
}

/** The second part of a detail line: what can be reclaimed, and what protection keeps. */
export function reclaimLine(reclaim: number, total: number): { main: string; good: boolean; extra: string | null } {
  if (reclaim > 0) {
    return {
      main: `${formatBytes(reclaim)} to reclaim`,
      good: true,
      extra: total > reclaim ? `${formatBytes(total - reclaim)} more is kept by protected locations` : null
    };
  }
  return {
    main: 'Nothing to reclaim',
    good: false,
    extra: total > 0 ? `${formatBytes(total)} is kept by protected locations` : null
  };
}

/** "1 more copy is not listed. …" when `count` exceeds the listed files; else null. */
export function unlistedCopies(row: GroupRow): string | null {
  const n = groupCopies(row) - row.files.length;
  if (n <= 0) return null;
  return n === 1
    ? '1 more copy is not listed. The selection rule applies to them too.'
    : `${formatCount(n)} more copies are not listed. The selection rule applies to them too.`;
}

export function elsewhereLine(n: number): string | null {
  if (n <= 0) return null;
  return n === 1
    ? '1 shares its storage with a file outside the scan. Deleting it frees no space.'
    : `${formatCount(n)} share their storage with files outside the scan. Deleting them frees no space.`;
}

/** The larger shared share of an overlapping pair, in whole percent; 0 when both are empty. */
export function overlapShare(row: OverlapRow): number {
  const files = Math.max(row.a.files, row.b.files);
  if (files === 0) return 0;
  return Math.round((Math.max(row.a.shared_files, row.b.shared_files) / files) * 100);
}

export function sideShare(side: OverlapSide): number {
  return side.files === 0 ? 0 : Math.round((side.shared_files / side.files) * 100);
}

export function overlapSize(row: OverlapRow): number {
  return Math.max(row.a.shared_bytes, row.b.shared_bytes);
}

export function verdict(relation: Relation): { text: string; good: boolean } {
  switch (relation) {
    case 'same_content':
      return { text: 'SAME', good: true };
    case 'a_in_b':
      return { text: 'A ⊂ B', good: true };
    case 'b_in_a':
      return { text: 'B ⊂ A', good: true };
    default:
      return { text: 'PARTIAL', good: false };
  }
}

/** The badge and line of an overlap's detail. */
export function relationText(row: OverlapRow): { badge: string; line: string; good: boolean } {
  switch (row.relation) {
    case 'same_content':
      return { badge: 'SAME FILES', line: 'Both folders hold the same file content. Only names or layout differ.', good: true };
    case 'a_in_b':
      return { badge: 'A HAS NOTHING UNIQUE', line: 'Every file in A also exists in B.', good: true };
    case 'b_in_a':
      return { badge: 'B HAS NOTHING UNIQUE', line: 'Every file in B also exists in A.', good: true };
    default: {
      const unread = [row.a, row.b].some((s) => s.only_count === 0 && !s.complete);
      return {
        badge: 'PARTIAL OVERLAP',
        line: unread
          ? 'One side could not be read completely, so it is not treated as redundant.'
          : 'Each folder has files the other lacks. Compare them before deleting either.',
        good: false
      };
    }
  }
}

/** True when the side holds nothing the other lacks. */
export function sideRedundant(relation: Relation, side: 'a' | 'b'): boolean {
  return relation === 'same_content' || (side === 'a' ? relation === 'a_in_b' : relation === 'b_in_a');
}

/** "3 files exist only here". */
export function onlyHeading(n: number): string {
  return `${formatCount(n)} ${n === 1 ? 'file exists' : 'files exist'} only here`;
}

/** An only-here path below its side's folder. */
export function onlyLabel(path: string, sidePath: string): string {
  return path.startsWith(sidePath + '/') ? path.slice(sidePath.length + 1) : path;
}

/** The address of the Compare page for a pair. */
export function compareHref(a: string, b: string): string {
  return `/compare?a=${encodeURIComponent(a)}&b=${encodeURIComponent(b)}`;
}

/** The identical set's name: the first member's last part. */
export function setName(row: SetRow): string {
  return baseName(row.dirs[0]?.path ?? row.common_parent);
}

export function setDetailLine(row: SetRow): string {
  return `${formatCount(row.count)} identical copies · ${plural(row.file_count, 'file')} · ${formatBytes(row.bytes)} each`;
}

/** "12 folders could not be read completely and are not offered for deletion." */
export function incompleteLine(n: number): string {
  return `${plural(n, 'folder')} could not be read completely and ${n === 1 ? 'is' : 'are'} not offered for deletion.`;
}

export function datalessLine(n: number, bytes: number): string {
  return n === 1
    ? `1 cloud-only file (${formatBytes(bytes)}) was not downloaded or compared.`
    : `${formatCount(n)} cloud-only files (${formatBytes(bytes)}) were not downloaded or compared.`;
}
