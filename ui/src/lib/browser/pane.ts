// The Browser page's pane model: a folder's entries as an expandable tree flattened into rows, the
// cursor, the anchor and the selection, loading and refreshing, the targets of a copy or move, the
// report of an operation, and the duplicate marks. Pure functions: each answers a new pane and
// leaves the one it was given alone; the components only show what these answer.
//
// The flat list of a pane is made once for each change of its entries, expanded folders or cached
// children (`flatList` remembers it), so moving the cursor in a folder of 50,000 items looks rows
// up by index instead of building the list again.
import { baseName, plural } from '../utils/formatUtils';
import { isRootPath, joinPath, lastPart, parentPath } from '../utils/pathUtils';

/** One item of a folder as `list_directory` answers it. */
export interface BrowserEntry {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
  modified: number | null;
  is_hidden: boolean;
  is_symlink: boolean;
}

/** The answer of `list_directory`: an `error` means the folder could not be listed. */
export interface DirectoryListing {
  path: string;
  entries: BrowserEntry[];
  error: string | null;
}

export interface Pane {
  path: string;
  entries: BrowserEntry[];
  expanded: ReadonlySet<string>;
  selected: ReadonlySet<string>;
  children: ReadonlyMap<string, BrowserEntry[]>;
  cursor: string | null;
  anchor: string | null;
  loading: boolean;
  error: string | null;
}

/** A row of the flat list: an entry, its depth (0 for the folder's own items) and its place in
 * the list (what a drawn row's position follows, so that scrolling leaves the rows still in view
 * untouched). */
export interface FlatRow {
  entry: BrowserEntry;
  depth: number;
  at: number;
}

/** The rows in order and each row's index by path. */
export interface FlatList {
  rows: FlatRow[];
  index: ReadonlyMap<string, number>;
}

export const emptyPane = (): Pane => ({
  path: '',
  entries: [],
  expanded: new Set(),
  selected: new Set(),
  children: new Map(),
  cursor: null,
  anchor: null,
  loading: false,
  error: null
});

const made = new WeakMap<
  ReadonlySet<string>,
  { entries: BrowserEntry[]; children: ReadonlyMap<string, BrowserEntry[]>; list: FlatList }
>();

/** The entries in order, each expanded folder followed at once by its cached children. */
export function flatList(pane: Pane): FlatList {
  const known = made.get(pane.expanded);
  if (known && known.entries === pane.entries && known.children === pane.children) return known.list;
  const rows: FlatRow[] = [];
  const index = new Map<string, number>();
  const walk = (entries: BrowserEntry[], depth: number) => {
    for (const entry of entries) {
      if (!index.has(entry.path)) index.set(entry.path, rows.length);
      rows.push({ entry, depth, at: rows.length });
      if (entry.is_dir && pane.expanded.has(entry.path)) walk(pane.children.get(entry.path) ?? [], depth + 1);
    }
  };
  walk(pane.entries, 0);
  const list = { rows, index };
  made.set(pane.expanded, { entries: pane.entries, children: pane.children, list });
  return list;
}

function indexOf(list: FlatList, path: string | null): number {
  return path === null ? -1 : (list.index.get(path) ?? -1);
}

function span(list: FlatList, from: number, to: number): Set<string> {
  const [a, b] = from <= to ? [from, to] : [to, from];
  const paths = new Set<string>();
  for (let i = a; i <= b; i++) paths.add(list.rows[i].entry.path);
  return paths;
}

/** The pane after a listing answered without error, the cursor on `cursorOn` when it is there. */
export function loaded(pane: Pane, listing: DirectoryListing, cursorOn?: string | null): Pane {
  const at = cursorOn ? listing.entries.find((e) => e.path === cursorOn)?.path : undefined;
  const cursor = at ?? listing.entries[0]?.path ?? null;
  return {
    ...pane,
    path: listing.path,
    entries: listing.entries,
    expanded: new Set(),
    selected: new Set(),
    children: new Map(),
    cursor,
    anchor: cursor,
    loading: false,
    error: null
  };
}

/**
 * The cursor moved by k rows, clamped to the list; with no cursor it lands on the first row.
 * With `shift` the selection becomes the rows from the anchor (the old position when there is
 * none) to the new position; without it the anchor follows the cursor.
 */
export function moveCursor(pane: Pane, k: number, shift: boolean): Pane {
  const list = flatList(pane);
  if (list.rows.length === 0) return pane;
  const old = indexOf(list, pane.cursor);
  const next = old < 0 ? 0 : Math.max(0, Math.min(list.rows.length - 1, old + k));
  const cursor = list.rows[next].entry.path;
  if (!shift) return { ...pane, cursor, anchor: cursor };
  let anchor = indexOf(list, pane.anchor);
  if (anchor < 0) anchor = old < 0 ? 0 : old;
  return { ...pane, cursor, anchor: list.rows[anchor].entry.path, selected: span(list, anchor, next) };
}

/**
 * Type-to-find: the cursor on the first row whose name starts with `prefix` (any case), looking
 * from the cursor's row on (from the next row when `next`, so a letter typed again steps on) and
 * around to the top; the pane as it was when no row matches.
 */
export function findByPrefix(pane: Pane, prefix: string, next: boolean): Pane {
  const list = flatList(pane);
  const n = list.rows.length;
  if (n === 0 || prefix === '') return pane;
  const want = prefix.toLocaleLowerCase();
  const from = Math.max(0, indexOf(list, pane.cursor)) + (next ? 1 : 0);
  for (let i = 0; i < n; i++) {
    const row = list.rows[(from + i) % n];
    if (row.entry.name.toLocaleLowerCase().startsWith(want)) return { ...pane, cursor: row.entry.path, anchor: row.entry.path };
  }
  return pane;
}

/** Expands a folder with its listed children (none when its listing failed) or collapses it;
 * collapsing keeps the cached children. */
export function setExpanded(pane: Pane, path: string, open: boolean, children?: BrowserEntry[]): Pane {
  const expanded = new Set(pane.expanded);
  let cache = pane.children;
  if (open) {
    expanded.add(path);
    if (children !== undefined) cache = new Map(cache).set(path, children);
  } else {
    expanded.delete(path);
  }
  return { ...pane, expanded, children: cache };
}

/** Whether expanding `path` must list it first. */
export const needsListing = (pane: Pane, path: string): boolean => !pane.children.has(path);

/** The row under the cursor, or null. */
export function cursorRow(pane: Pane): FlatRow | null {
  const list = flatList(pane);
  return list.rows[indexOf(list, pane.cursor)] ?? null;
}

/** What Right (or "l") asks for: the collapsed folder under the cursor to expand, else a step
 * down. */
export function rightKey(pane: Pane): { expand: string } | { pane: Pane } {
  const row = cursorRow(pane);
  if (row && row.entry.is_dir && !pane.expanded.has(row.entry.path)) return { expand: row.entry.path };
  return { pane: moveCursor(pane, 1, false) };
}

/** Left (or "h"): collapses the expanded folder under the cursor, else goes to the folder that
 * holds it when that is in the list. */
export function leftKey(pane: Pane): Pane {
  const list = flatList(pane);
  const at = indexOf(list, pane.cursor);
  if (at < 0) return pane;
  const row = list.rows[at];
  if (row.entry.is_dir && pane.expanded.has(row.entry.path)) return setExpanded(pane, row.entry.path, false);
  for (let i = at - 1; i >= 0; i--) {
    if (list.rows[i].depth < row.depth) {
      const cursor = list.rows[i].entry.path;
      return { ...pane, cursor, anchor: cursor };
    }
  }
  return pane;
}

/** Space: the item under the cursor toggled in the selection, the anchor moved there. */
export function toggleAtCursor(pane: Pane): Pane {
  if (pane.cursor === null) return pane;
  const selected = new Set(pane.selected);
  if (!selected.delete(pane.cursor)) selected.add(pane.cursor);
  return { ...pane, selected, anchor: pane.cursor };
}

export const selectAll = (pane: Pane): Pane => ({
  ...pane,
  selected: new Set(flatList(pane).rows.map((r) => r.entry.path))
});

export const clearSelection = (pane: Pane): Pane =>
  pane.selected.size === 0 ? pane : { ...pane, selected: new Set() };

/**
 * A click on a row with the modifier keys held. Shift with an anchor in the list selects the rows
 * between them (added to the selection with Ctrl too) and keeps the anchor; Ctrl toggles the
 * row; a plain click selects it alone. Cursor and anchor move to the row but for a Shift range;
 * a Shift-click whose anchor has left the list selects only the row and anchors there.
 */
export function clickRow(pane: Pane, path: string, keys: { shift: boolean; ctrl: boolean }): Pane {
  const list = flatList(pane);
  const clicked = indexOf(list, path);
  if (clicked < 0) return pane;
  const anchor = indexOf(list, pane.anchor);
  if (keys.shift && anchor >= 0) {
    const range = span(list, anchor, clicked);
    const selected = keys.ctrl ? new Set([...pane.selected, ...range]) : range;
    return { ...pane, selected, cursor: path };
  }
  let selected: Set<string>;
  if (keys.ctrl && !keys.shift) {
    selected = new Set(pane.selected);
    if (!selected.delete(path)) selected.add(path);
  } else {
    selected = new Set([path]);
  }
  return { ...pane, selected, cursor: path, anchor: path };
}

/** Backspace: the folder above the pane's and the folder to put the cursor on; null at a root. */
export function upTarget(pane: Pane): { path: string; cursor: string } | null {
  if (!pane.path || isRootPath(pane.path)) return null;
  const up = parentPath(pane.path);
  return up === null ? null : { path: up, cursor: pane.path };
}

/** `path` when `now` lists it, else the nearest row of `before` around it that `now` lists: the
 * next one first, then the one before; else the first row of `now`. */
function nearestListed(before: FlatList, now: FlatList, path: string | null): string | null {
  if (indexOf(now, path) >= 0) return path;
  const at = indexOf(before, path);
  for (let d = 1; at >= 0 && d < before.rows.length; d++) {
    for (const i of [at + d, at - d]) {
      const row = before.rows[i];
      if (row && now.index.has(row.entry.path)) return row.entry.path;
    }
  }
  return now.rows[0]?.entry.path ?? null;
}

/**
 * The pane listed again: its folder, then each expanded folder one after another, keeping those
 * that still list (with their new children) and dropping the others. The selection is cleared;
 * the cursor stays where it is when its row is still listed, else goes to its nearest neighbour
 * still listed (the row that took its place, else the one before it), else to the first row, and
 * the anchor follows it. An error for the folder itself only sets the pane's error.
 */
export async function refreshed(pane: Pane, list: (path: string) => Promise<DirectoryListing>): Promise<Pane> {
  if (!pane.path) return pane;
  let top: DirectoryListing;
  try {
    top = await list(pane.path);
  } catch {
    return { ...pane, loading: false, error: 'Could not refresh the folder.' };
  }
  if (top.error) return { ...pane, loading: false, error: top.error };
  const expanded = new Set<string>();
  const children = new Map<string, BrowserEntry[]>();
  for (const folder of pane.expanded) {
    try {
      const answer = await list(folder);
      if (!answer.error) {
        expanded.add(folder);
        children.set(folder, answer.entries);
      }
    } catch {
      // A folder that no longer lists is dropped.
    }
  }
  const next: Pane = {
    ...pane,
    path: top.path,
    entries: top.entries,
    expanded,
    children,
    selected: new Set(),
    loading: false,
    error: null
  };
  const cursor = nearestListed(flatList(pane), flatList(next), pane.cursor);
  return { ...next, cursor, anchor: cursor };
}

/** [from, to] for each selected path into `folder`: its trailing "/" dropped (the root "/"
 * becomes empty), then "/" and the item's name as the path holds it (an exact form keeps its
 * bytes, see exactPath.ts). */
export function copyTargets(selected: Iterable<string>, folder: string): [string, string][] {
  return [...selected].map((p) => [p, joinPath(folder, lastPart(p))]);
}

export interface Toast {
  kind: 'success' | 'error';
  text: string;
}

/** The toasts of an operation: one for the items done (when any), the first three failures
 * each by name, and the count of the rest. */
export function reportToasts(
  done: readonly string[],
  failed: readonly (readonly [string, string])[],
  doneText: (items: string) => string
): Toast[] {
  const toasts: Toast[] = [];
  if (done.length > 0) toasts.push({ kind: 'success', text: doneText(plural(done.length, 'item')) });
  for (const [path, error] of failed.slice(0, 3)) toasts.push({ kind: 'error', text: `${baseName(path)}: ${error}` });
  const more = failed.length - 3;
  if (more === 1) toasts.push({ kind: 'error', text: '1 more failure is not shown.' });
  if (more > 1) toasts.push({ kind: 'error', text: `${plural(more, 'more failure')} are not shown.` });
  return toasts;
}

/** The open folders of both panes for a duplicate scan: no empty ones, none twice. */
export function scanFolders(...panes: Pane[]): string[] {
  return [...new Set(panes.map((p) => p.path).filter((p) => p !== ''))];
}

/** Each file of the duplicate map with the number of files in its group. */
export function duplicateCounts(groups: ReadonlyMap<string, readonly string[]>): Map<string, number> {
  const counts = new Map<string, number>();
  for (const files of groups.values()) for (const f of files) counts.set(f, files.length);
  return counts;
}

export const ROW_HEIGHT = 32;
export const OVERSCAN = 12;

/** The rows a window of `height` pixels scrolled to `top` draws: those in view and 12 on each
 * side. */
export function visibleRange(count: number, top: number, height: number): { start: number; end: number } {
  const start = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
  const end = Math.min(count, Math.ceil((top + height) / ROW_HEIGHT) + OVERSCAN);
  return { start, end: Math.max(start, end) };
}

/** The scroll position that shows row `index` with the least movement from `top`. */
export function scrollToShow(index: number, top: number, height: number): number {
  const rowTop = index * ROW_HEIGHT;
  if (rowTop < top) return rowTop;
  if (rowTop + ROW_HEIGHT > top + height) return Math.max(0, rowTop + ROW_HEIGHT - height);
  return top;
}
