// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  allButKept,
  boxState,
  emptySelection,
  isSelected,
  selectable,
  selectedBytes,
  selectedCount,
  selectionLine,
  setFiles,
  toggleAllButKept,
  toggleRow,
  untick,
  withoutKept,
  type FileSelection
} from './fileSelection';
import type { GroupRow } from './types';

// Four copies: a kept, b and c deleted by the keep rules, d neither (say, outside the delete-only
// folder), e locked.
const row: GroupRow = {
  hash: 'h1',
  files: ['/k/a', '/x/b', '/x/c', '/y/d', '/sys/e'],
  size: 100,
  savings: 400,
  keeper: '/k/a',
  locked: [false, false, false, false, true],
  targets: [false, true, true, false, false],
  bulk: true
};
const outside: GroupRow = { ...row, hash: 'h2', bulk: false };
const bulk = (excluded: string[] = []): FileSelection => ({
  ...emptySelection(),
  bulk: { filters: { text: '', min_bytes: 0, under: null, name: null }, excluded: new Set(excluded) }
});
const ticked = (paths: string[], bytes = 100): FileSelection => ({
  ticked: new Set(paths),
  tickedBytes: new Map(paths.map((p) => [p, bytes])),
  bulk: null
});
const on = (r: GroupRow, sel: FileSelection) => r.files.filter((_, i) => isSelected(r, i, sel));

describe('is a file selected', () => {
  it.each([
    ['nothing selected', row, emptySelection(), []],
    ['bulk covers the targets of a bulk row', row, bulk(), ['/x/b', '/x/c']],
    ['an excluded path is not selected', row, bulk(['/x/c']), ['/x/b']],
    ['a row outside the bulk filters is not covered', outside, bulk(), []],
    ['ticked by hand', row, ticked(['/y/d']), ['/y/d']],
    ['the keeper and a locked file never, even ticked', row, ticked(['/k/a', '/sys/e', '/x/b']), ['/x/b']],
    ['a ticked file outside the targets adds to the bulk', row, { ...bulk(), ticked: new Set(['/y/d']) }, ['/x/b', '/x/c', '/y/d']]
  ] as const)('%s', (_, r, sel, expected) => {
    expect(on(r, sel)).toEqual(expected);
  });

  it('row box: selectable files and state; locked-only groups have none', () => {
    expect(selectable(row)).toEqual([1, 2]);
    expect(boxState(row, selectable(row), emptySelection())).toBe('none');
    expect(boxState(row, selectable(row), ticked(['/x/b']))).toBe('some');
    expect(boxState(row, selectable(row), bulk())).toBe('all');
    const allLocked: GroupRow = { ...row, locked: [false, true, true, true, true], targets: [false, false, false, false, false] };
    expect(selectable(allLocked)).toEqual([]);
    expect(allButKept(allLocked, emptySelection())).toEqual({ selected: 0, total: 0, state: 'none' });
  });
});

describe('setting files on or off', () => {
  it('inside a bulk selection only `excluded` changes; outside it the ticked set and bytes', () => {
    let sel = bulk();
    sel = setFiles(row, [2], false, sel);
    expect([...sel.bulk!.excluded]).toEqual(['/x/c']);
    expect(sel.ticked.size).toBe(0);
    sel = setFiles(row, [2], true, sel);
    expect(sel.bulk!.excluded.size).toBe(0);
    expect(sel.ticked.size).toBe(0);
    sel = setFiles(row, [3], true, sel);
    expect([...sel.ticked]).toEqual(['/y/d']);
    expect(selectedCount(sel, { files: 2, bytes: 200 })).toBe(3);
    expect(selectedBytes(sel, { files: 2, bytes: 200 })).toBe(300);
    sel = setFiles(row, [3], false, sel);
    expect(sel.ticked.size).toBe(0);
    expect(sel.tickedBytes.size).toBe(0);
  });

  it('a path ticked before the bulk selection leaves the ticked set when switched inside it', () => {
    const sel = setFiles(row, [1], false, { ...bulk(), ticked: new Set(['/x/b']), tickedBytes: new Map([['/x/b', 100]]) });
    expect(sel.ticked.has('/x/b')).toBe(false);
    expect(sel.bulk!.excluded.has('/x/b')).toBe(true);
    expect(isSelected(row, 1, sel)).toBe(false);
  });

  it('the row box selects its targets, or clears them when all are on; the input is not changed', () => {
    const start = ticked(['/x/b']);
    const all = toggleRow(row, start);
    expect([...all.ticked].sort()).toEqual(['/x/b', '/x/c']);
    expect(start.ticked.size).toBe(1);
    expect(toggleRow(row, all).ticked.size).toBe(0);
    expect(toggleRow(row, bulk()).bulk!.excluded).toEqual(new Set(['/x/b', '/x/c']));
  });

  it('"All but the kept copy" counts every unlocked copy but the keeper, targets or not', () => {
    expect(allButKept(row, bulk())).toEqual({ selected: 2, total: 3, state: 'some' });
    const all = toggleAllButKept(row, bulk());
    expect(allButKept(row, all)).toEqual({ selected: 3, total: 3, state: 'all' });
    expect([...all.ticked]).toEqual(['/y/d']);
    const none = toggleAllButKept(row, all);
    expect(allButKept(row, none)).toEqual({ selected: 0, total: 3, state: 'none' });
    expect(none.ticked.size).toBe(0);
  });

  it('counts, bytes, the bar line and unticking a kept path', () => {
    const sel = ticked(['/x/b', '/x/c'], 1024);
    expect(selectedCount(sel, null)).toBe(2);
    expect(selectedBytes(sel, { files: 9, bytes: 9 })).toBe(2048);
    expect(selectionLine(2, 2048)).toBe('2 copies · 2.00 KB selected. One copy of each file is always kept.');
    expect(selectionLine(1, 5)).toBe('1 copy · 5 B selected. One copy of each file is always kept.');
    expect(selectionLine(0, 0)).toBe('Tick copies on the right, or whole groups in the list.');
    const kept = untick(sel, '/x/b');
    expect([...kept.ticked]).toEqual(['/x/c']);
    expect(selectedBytes(kept, null)).toBe(1024);
    expect(untick(kept, '/nowhere')).toBe(kept);
  });

  it('a ticked copy that the rules now keep, or that is now locked, is unticked when its row is listed', () => {
    const sel = ticked(['/x/b', '/y/d', '/sys/e', '/elsewhere']);
    const now: GroupRow = { ...row, keeper: '/y/d' };
    expect([...withoutKept(sel, [now]).ticked]).toEqual(['/x/b', '/elsewhere']);
    const clean = ticked(['/x/b']);
    expect(withoutKept(clean, [row])).toBe(clean);
  });
});
