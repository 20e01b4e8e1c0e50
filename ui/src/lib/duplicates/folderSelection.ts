// The folders view's selection of folders to remove, and the rule that keeps it safe: a folder
// may go only while another folder that holds the same content stays completely untouched (not
// selected, not inside a selected folder, with nothing selected inside it). Every change goes
// through these functions, so a selection that breaks the rule never exists; each refused
// change leaves the old selection and names the folder that would lose its last copy.
import { commonParent, formatBytes, formatCount, parentDir, plural } from '../utils/formatUtils';
import type { RemovalResult } from './review';
import type { Facet, SetMember } from './types';

/** Why a folder may go: copies of its identical set, or the other side of an overlap. */
export type SelectionWhy =
  | { kind: 'identical'; members: string[] }
  | { kind: 'contained'; keeper: string };

/** One selected folder: its path, the size of one copy, and what keeps its content. */
export interface FolderItem {
  path: string;
  bytes: number;
  why: SelectionWhy;
}

/** Selected folders by comparable path, in the order they were selected. */
export type FolderSelection = ReadonlyMap<string, FolderItem>;

/** A change of the selection: the new one, or the old one and the refusal message. */
export interface SelectionChange {
  selection: FolderSelection;
  refused: string | null;
}

/** One folder of a removal request, as the shell reads it. */
export type FolderDelete = { path: string; keepers: string[]; bytes: number };

/** The most keepers sent for one folder. */
const MAX_KEEPERS = 5;

/** The path as compared: one trailing "/" dropped from anything longer than one character. */
export function comparable(path: string): string {
  return path.length > 1 && path.endsWith('/') ? path.slice(0, -1) : path;
}

/** True when `a` is `b` or lies inside it. */
export function insideOrEqual(a: string, b: string): boolean {
  const x = comparable(a);
  const y = comparable(b);
  return x === y || (y === '/' && x.startsWith('/')) || x.startsWith(y + '/');
}

/** True when either folder holds the other, or they are the same. */
export function nested(a: string, b: string): boolean {
  return insideOrEqual(a, b) || insideOrEqual(b, a);
}

export function isSelected(selection: FolderSelection, path: string): boolean {
  return selection.has(comparable(path));
}

/** A keeper is untouched while it is not selected, not inside a selected folder and holds none. */
export function untouched(keeper: string, selection: FolderSelection): boolean {
  if (isSelected(selection, keeper)) return false;
  for (const path of selection.keys()) if (nested(keeper, path)) return false;
  return true;
}

/** The folders that keep an item's content: the other copies of its set, or its pair's side. */
export function keepersOf(item: FolderItem): string[] {
  if (item.why.kind === 'contained') return [item.why.keeper];
  const self = comparable(item.path);
  return item.why.members.filter((m) => comparable(m) !== self);
}

/** An unselected item none of whose keepers is untouched: it cannot be selected now. */
export function isBlocked(item: FolderItem, selection: FolderSelection): boolean {
  return !isSelected(selection, item.path) && !keepersOf(item).some((k) => untouched(k, selection));
}

/** Why an item cannot stay selected: all of its keepers are touched. */
export function refusalText(item: FolderItem): string {
  if (item.why.kind === 'identical') {
    return `Every other copy of "${item.path}" is selected too, or has something selected inside it. Keep at least one copy completely untouched.`;
  }
  return `"${item.path}" is only safe to delete while "${item.why.keeper}" stays untouched, but that folder (or something inside it) is selected as well.`;
}

/** Null for a valid selection; else the message of the first item, in selection order, left without an untouched keeper. */
export function checkSelection(selection: FolderSelection): string | null {
  for (const item of selection.values()) {
    if (!keepersOf(item).some((k) => untouched(k, selection))) return refusalText(item);
  }
  return null;
}

function settle(before: FolderSelection, after: FolderSelection): SelectionChange {
  const refused = checkSelection(after);
  return refused === null ? { selection: after, refused: null } : { selection: before, refused };
}

/** Unselects a selected item (always allowed), or selects it when the result stays valid. */
export function toggleItem(selection: FolderSelection, item: FolderItem): SelectionChange {
  const key = comparable(item.path);
  const next = new Map(selection);
  if (next.delete(key)) return { selection: next, refused: null };
  next.set(key, item);
  return settle(selection, next);
}

/**
 * Selects every copy of an identical set but `keep` (by default the first) and those in `skip`
 * (locked copies, which never go), after unselecting all of its copies.
 */
export function selectSet(
  selection: FolderSelection,
  members: readonly string[],
  bytes: number,
  keep: string | undefined = members[0],
  skip: readonly string[] = []
): SelectionChange {
  const all = [...members];
  const kept = keep === undefined ? null : comparable(keep);
  const skipped = new Set(skip.map(comparable));
  const next = new Map(selection);
  for (const m of all) next.delete(comparable(m));
  for (const m of all) {
    const key = comparable(m);
    if (key === kept || skipped.has(key)) continue;
    next.set(key, { path: m, bytes, why: { kind: 'identical', members: all } });
  }
  return settle(selection, next);
}

export function removePaths(selection: FolderSelection, paths: Iterable<string>): FolderSelection {
  const next = new Map(selection);
  for (const p of paths) next.delete(comparable(p));
  return next;
}

/** Orders paths part by part, so a folder sorts just before everything inside it. */
function byParts(a: string, b: string): number {
  const x = a.split('/');
  const y = b.split('/');
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return x.length - y.length;
}

/** The selected folders not inside another selected one, in plain text order. */
export function outermostPaths(selection: FolderSelection): string[] {
  const kept: string[] = [];
  for (const path of [...selection.keys()].sort(byParts)) {
    const last = kept[kept.length - 1];
    if (last === undefined || !insideOrEqual(path, last)) kept.push(path);
  }
  return kept.sort();
}

/** The bytes a removal would free: one copy's size for each outermost folder. */
export function selectedBytes(selection: FolderSelection): number {
  let total = 0;
  for (const key of outermostPaths(selection)) total += selection.get(key)?.bytes ?? 0;
  return total;
}

/** "2 folders · 1.50 MB" for the bottom bar. */
export function selectionSummary(selection: FolderSelection): string {
  return `${plural(outermostPaths(selection).length, 'folder')} · ${formatBytes(selectedBytes(selection))}`;
}

// ---- Identical sets in the list and the detail pane.

export type SetState = 'none' | 'some' | 'all';

/** True when the loaded members are all of the set's `count` copies. */
export function membersComplete(count: number, members: readonly SetMember[]): boolean {
  return members.length >= count;
}

/** How many copies the row box may select: all but one, and never a locked copy. */
export function selectableCount(count: number, members: readonly SetMember[]): number {
  const locked = members.filter((m) => m.locked).length;
  const n = (membersComplete(count, members) ? members.length : count) - locked;
  return locked > 0 ? n : Math.max(0, n - 1);
}

export function setState(members: readonly SetMember[], selection: FolderSelection, selectable: number): SetState {
  const selected = members.filter((m) => isSelected(selection, m.path)).length;
  if (selected === 0) return 'none';
  return selected >= selectable ? 'all' : 'some';
}

/** The item of one member of a set, with the loaded members as its copies. */
export function memberItem(path: string, bytes: number, members: readonly SetMember[]): FolderItem {
  return { path, bytes, why: { kind: 'identical', members: members.map((m) => m.path) } };
}

/** Selects the set keeping its first locked copy (else its first copy); locked copies stay. */
export function selectWholeSet(selection: FolderSelection, members: readonly SetMember[], bytes: number): SelectionChange {
  const locked = members.filter((m) => m.locked).map((m) => m.path);
  const keep = locked[0] ?? members[0]?.path;
  return selectSet(
    selection,
    members.map((m) => m.path),
    bytes,
    keep,
    locked
  );
}

/** The row box: unselects every copy when any is selected, else selects the whole set. */
export function rowBoxChange(
  selection: FolderSelection,
  count: number,
  members: readonly SetMember[],
  bytes: number
): SelectionChange {
  if (setState(members, selection, selectableCount(count, members)) !== 'none') {
    return { selection: removePaths(selection, members.map((m) => m.path)), refused: null };
  }
  return selectWholeSet(selection, members, bytes);
}

/** The copy left alone when every other loaded copy is selected; null otherwise. */
export function loneKeeper(members: readonly SetMember[], selection: FolderSelection): string | null {
  const left = members.filter((m) => !isSelected(selection, m.path));
  return left.length === 1 && left.length < members.length ? left[0].path : null;
}

/** A set as the page-wide selection sees it: its size, copies and loaded members. */
export interface PageSet {
  count: number;
  bytes: number;
  members: readonly SetMember[];
}

/** Selects every set of the page that is not fully selected yet; counts the sets refused. */
export function selectPage(
  selection: FolderSelection,
  sets: readonly PageSet[]
): { selection: FolderSelection; refusals: number } {
  let current = selection;
  let refusals = 0;
  for (const set of sets) {
    const selectable = selectableCount(set.count, set.members);
    if (selectable === 0 || setState(set.members, current, selectable) === 'all') continue;
    const change = selectWholeSet(current, set.members, set.bytes);
    if (change.refused === null) current = change.selection;
    else refusals += 1;
  }
  return { selection: current, refusals };
}

export function pageRefusalText(refusals: number): string {
  return refusals === 1
    ? '1 set was not selected because they overlap folders already selected.'
    : `${plural(refusals, 'set')} were not selected because they overlap folders already selected.`;
}

/** The list header box is ticked when every row of the page is fully selected or cannot be. */
export function pageChecked(sets: readonly PageSet[], selection: FolderSelection): boolean {
  return (
    sets.length > 0 &&
    sets.every((s) => {
      const selectable = selectableCount(s.count, s.members);
      return selectable === 0 || setState(s.members, selection, selectable) === 'all';
    })
  );
}

// ---- Review and removal.

/**
 * One request entry per outermost folder, in that order. The keepers of a set copy are its
 * unselected copies, untouched ones first: the shell proves a permanent removal against the
 * first keeper that still matches, and an untouched one is sure to survive this removal.
 */
export function folderDeletes(selection: FolderSelection): FolderDelete[] {
  const outermost = outermostPaths(selection);
  const outer = new Set(outermost);
  return outermost.map((key) => {
    const item = selection.get(key) as FolderItem;
    let keepers: string[];
    if (item.why.kind === 'contained') {
      keepers = [item.why.keeper];
    } else {
      const free = keepersOf(item).filter((m) => !isSelected(selection, m) && !outer.has(comparable(m)));
      const safe = free.filter((m) => untouched(m, selection));
      keepers = [...safe, ...free.filter((m) => !safe.includes(m))].slice(0, MAX_KEEPERS);
    }
    return { path: item.path, keepers, bytes: item.bytes };
  });
}

/** The outermost folders grouped by the folder that holds them, largest first, and their common base. */
export function reviewLocations(selection: FolderSelection): { locations: Facet[]; base: string | null } {
  const groups = new Map<string, Facet>();
  for (const key of outermostPaths(selection)) {
    const item = selection.get(key) as FolderItem;
    const parent = parentDir(comparable(item.path));
    const group = groups.get(parent) ?? { key: parent, count: 0, bytes: 0 };
    group.count += 1;
    group.bytes += item.bytes;
    groups.set(parent, group);
  }
  const locations = [...groups.values()].sort((a, b) => b.bytes - a.bytes);
  if (locations.length === 0) return { locations, base: null };
  // Each folder stands for a path inside it, so one folder is its own base.
  const base = commonParent(locations.map((l) => (l.key.endsWith('/') ? `${l.key}x` : `${l.key}/x`)));
  return { locations, base: base === '' ? null : base };
}

export interface RemovalToast {
  type: 'success' | 'warning' | 'error';
  text: string;
}

/** The toasts that report a folder removal, in the order they are shown. */
export function folderRemovalToasts(result: RemovalResult, permanent: boolean): RemovalToast[] {
  const toasts: RemovalToast[] = [];
  const folders = (n: number) => plural(n, 'folder');
  if (result.deleted > 0 || result.cancelled) {
    const freed = formatBytes(result.freed_bytes);
    let text = permanent
      ? `Deleted ${folders(result.deleted)}, freeing ${freed}.`
      : `Moved ${folders(result.deleted)} to the Trash, freeing ${freed}.`;
    if (result.cancelled) text += ' Stopped before the end.';
    // A stop before anything went is not a success.
    toasts.push({ type: result.deleted > 0 ? 'success' : 'warning', text });
  }
  if (result.skipped_changed > 0) {
    toasts.push({
      type: 'warning',
      text: `Skipped ${formatCount(result.skipped_changed)}: changed since the scan, or no copy would have been left.`
    });
  }
  if (result.failed_count > 0) {
    const lead = permanent
      ? `Could not delete ${folders(result.failed_count)}.`
      : `Could not move ${folders(result.failed_count)} to the Trash.`;
    const first = result.failed[0];
    toasts.push({ type: 'error', text: first ? `${lead} ${first[0]}: ${first[1]}` : lead });
  }
  return toasts;
}
