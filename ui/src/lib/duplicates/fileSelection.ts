// Which copies are selected for removal in the files view. Two layers: paths ticked by hand
// (with the size of their group's copies, recorded when ticked), and a bulk selection that
// covers every copy the keep rules would delete in the groups matching the filters it was made
// with, less the paths unticked inside it. Locked copies and the kept copy are never selected.
import { formatBytes, plural } from '../utils/formatUtils';
import { groupKeeper } from './rows';
import type { GroupRow, ViewFilters } from './types';

export interface BulkSelection {
  filters: ViewFilters;
  excluded: Set<string>;
}

export interface FileSelection {
  ticked: Set<string>;
  tickedBytes: Map<string, number>;
  bulk: BulkSelection | null;
}

export type BoxState = 'none' | 'some' | 'all';

export function emptySelection(): FileSelection {
  return { ticked: new Set(), tickedBytes: new Map(), bulk: null };
}

function isKeeper(row: GroupRow, i: number): boolean {
  return row.files[i] === groupKeeper(row);
}

function isLocked(row: GroupRow, i: number): boolean {
  return row.locked?.[i] === true;
}

/** True when file i of the row falls under the bulk selection. */
export function coveredByBulk(row: GroupRow, i: number, sel: FileSelection): boolean {
  return sel.bulk !== null && row.bulk === true && row.targets?.[i] === true;
}

export function isSelected(row: GroupRow, i: number, sel: FileSelection): boolean {
  if (isLocked(row, i) || isKeeper(row, i)) return false;
  const path = row.files[i];
  if (sel.ticked.has(path)) return true;
  return coveredByBulk(row, i, sel) && !sel.bulk!.excluded.has(path);
}

/** Indices of the files neither kept nor locked: the ones a user may tick. */
export function tickable(row: GroupRow): number[] {
  return row.files.map((_, i) => i).filter((i) => !isLocked(row, i) && !isKeeper(row, i));
}

/** Indices of the row box's files: the keep rules' targets that may be ticked. */
export function selectable(row: GroupRow): number[] {
  return tickable(row).filter((i) => row.targets?.[i] === true);
}

export function boxState(row: GroupRow, indices: readonly number[], sel: FileSelection): BoxState {
  const on = indices.filter((i) => isSelected(row, i, sel)).length;
  if (on === 0) return 'none';
  return on === indices.length ? 'all' : 'some';
}

/** The selection with files `indices` of the row switched on or off. */
export function setFiles(row: GroupRow, indices: readonly number[], on: boolean, sel: FileSelection): FileSelection {
  const excluded = sel.bulk ? new Set(sel.bulk.excluded) : null;
  const ticked = new Set(sel.ticked);
  const tickedBytes = new Map(sel.tickedBytes);
  for (const i of indices) {
    const path = row.files[i];
    if (path === undefined) continue;
    if (excluded && coveredByBulk(row, i, sel)) {
      if (on) excluded.delete(path);
      else excluded.add(path);
      ticked.delete(path);
      tickedBytes.delete(path);
    } else if (on) {
      ticked.add(path);
      tickedBytes.set(path, row.size);
    } else {
      ticked.delete(path);
      tickedBytes.delete(path);
    }
  }
  return { ticked, tickedBytes, bulk: sel.bulk && excluded ? { filters: sel.bulk.filters, excluded } : null };
}

/** The row box's action: its files on, or off when all of them are on already. */
export function toggleRow(row: GroupRow, sel: FileSelection): FileSelection {
  const indices = selectable(row);
  return setFiles(row, indices, boxState(row, indices, sel) !== 'all', sel);
}

/** The "All but the kept copy" box of a group: "{selected} of {n}" and its state. */
export function allButKept(row: GroupRow, sel: FileSelection): { selected: number; total: number; state: BoxState } {
  const indices = tickable(row);
  return {
    selected: indices.filter((i) => isSelected(row, i, sel)).length,
    total: indices.length,
    state: boxState(row, indices, sel)
  };
}

/** The "All but the kept copy" box changed: all on, or all off when all were on. */
export function toggleAllButKept(row: GroupRow, sel: FileSelection): FileSelection {
  const indices = tickable(row);
  return setFiles(row, indices, boxState(row, indices, sel) !== 'all', sel);
}

/** Picking a copy to keep unticks it. */
export function untick(sel: FileSelection, path: string): FileSelection {
  if (!sel.ticked.has(path)) return sel;
  const ticked = new Set(sel.ticked);
  const tickedBytes = new Map(sel.tickedBytes);
  ticked.delete(path);
  tickedBytes.delete(path);
  return { ...sel, ticked, tickedBytes };
}

/**
 * The selection without ticked paths that the listed rows now show as kept or locked. The keep
 * rules can make a ticked copy the kept one after it was ticked; the delete sends every ticked
 * path, so one left ticked would be deleted while the list marks it KEEP.
 */
export function withoutKept(sel: FileSelection, rows: readonly GroupRow[]): FileSelection {
  let next = sel;
  for (const row of rows) {
    row.files.forEach((path, i) => {
      if (next.ticked.has(path) && (path === row.keeper || isLocked(row, i))) next = untick(next, path);
    });
  }
  return next;
}

export interface PlanFigures {
  files: number;
  bytes: number;
}

/** Selected copies: the ticked paths, plus the plan's files with a bulk selection. */
export function selectedCount(sel: FileSelection, plan: PlanFigures | null): number {
  return sel.ticked.size + (sel.bulk && plan ? plan.files : 0);
}

/** Selected bytes: the recorded sizes of the ticked paths, plus the plan's bytes in bulk. */
export function selectedBytes(sel: FileSelection, plan: PlanFigures | null): number {
  let sum = 0;
  for (const path of sel.ticked) sum += sel.tickedBytes.get(path) ?? 0;
  return sum + (sel.bulk && plan ? plan.bytes : 0);
}

/** The bottom bar's line. */
export function selectionLine(count: number, bytes: number): string {
  if (count === 0) return 'Tick copies on the right, or whole groups in the list.';
  return `${plural(count, 'copy', 'copies')} · ${formatBytes(bytes)} selected. One copy of each file is always kept.`;
}

/** Anything selected at all: ticked paths or a bulk selection. */
export function hasSelection(sel: FileSelection): boolean {
  return sel.ticked.size > 0 || sel.bulk !== null;
}
