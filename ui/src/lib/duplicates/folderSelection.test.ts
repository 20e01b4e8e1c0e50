// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  checkSelection, folderDeletes, folderRemovalToasts, insideOrEqual, isBlocked, loneKeeper, memberItem, nested,
  outermostPaths, pageChecked, pageRefusalText, removePaths, reviewLocations, rowBoxChange, selectableCount,
  selectedBytes, selectionSummary, selectPage, selectSet, selectWholeSet, setState, toggleItem, untouched,
  type FolderItem, type FolderSelection
} from './folderSelection';
import type { RemovalResult } from './review';
import type { SetMember } from './types';

const none: FolderSelection = new Map();
const member = (path: string, locked = false): SetMember => ({ path, newest_mtime: 0, skipped_entries: 0, locked });
const copy = (path: string, members: string[], bytes = 100): FolderItem => ({ path, bytes, why: { kind: 'identical', members } });
const side = (path: string, keeper: string, bytes = 100): FolderItem => ({ path, bytes, why: { kind: 'contained', keeper } });

/** Applies changes in order; each must be accepted. */
function build(...items: FolderItem[]): FolderSelection {
  let sel = none;
  for (const item of items) {
    const change = toggleItem(sel, item);
    expect(change.refused).toBeNull();
    sel = change.selection;
  }
  return sel;
}

const identicalRefusal = (p: string) =>
  `Every other copy of "${p}" is selected too, or has something selected inside it. Keep at least one copy completely untouched.`;
const containedRefusal = (p: string, k: string) =>
  `"${p}" is only safe to delete while "${k}" stays untouched, but that folder (or something inside it) is selected as well.`;

describe('path tests', () => {
  it.each([
    ['equal', '/a', '/a', true],
    ['inside', '/a/b/c', '/a', true],
    ['a sibling that shares a prefix', '/ab', '/a', false],
    ['the parent is not inside its child', '/a', '/a/b', false],
    ['everything is inside the root', '/a', '/', true],
    ['the root is inside itself', '/', '/', true],
    ['one trailing "/" is ignored on either side', '/a/', '/a', true],
    ['a trailing "/" on the folder', '/a/b', '/a/', true],
    ['case matters', '/A/b', '/a', false]
  ])('inside or equal: %s', (_n, a, b, want) => expect(insideOrEqual(a, b)).toBe(want));

  it('nested goes both ways', () => {
    expect(nested('/a', '/a/b')).toBe(true);
    expect(nested('/a/b', '/a')).toBe(true);
    expect(nested('/a/b', '/a/c')).toBe(false);
  });

  it.each([
    ['selected', ['/k'], false],
    ['inside a selected folder', ['/'], false],
    ['holding a selected folder', ['/k/deep/er'], false],
    ['beside selected folders', ['/k2', '/j/k'], true]
  ])('a keeper %s is untouched: %s', (_n, selected, want) => {
    const sel: FolderSelection = new Map(selected.map((p) => [p, copy(p, [p, '/elsewhere'])]));
    expect(untouched('/k', sel)).toBe(want);
  });
});

describe('the untouched-copy rule', () => {
  it('two sets {/c/b, /c/a} and {/c/a/sub, /d/z}: keeping /d/z after ticking /c/b is refused naming /c/b', () => {
    const sel = build(copy('/c/b', ['/c/b', '/c/a']));
    const change = selectSet(sel, ['/c/a/sub', '/d/z'], 10, '/d/z');
    expect(change.refused).toBe(identicalRefusal('/c/b'));
    expect(change.selection).toBe(sel);
  });

  it('a folder inside the only keeper of a selected copy is refused', () => {
    const sel = build(copy('/c/b', ['/c/a', '/c/b']));
    const change = toggleItem(sel, copy('/c/a/in', ['/c/a/in', '/e/q']));
    expect(change.refused).toBe(identicalRefusal('/c/b'));
    expect([...change.selection.keys()]).toEqual(['/c/b']);
  });

  it('a folder holding the only keeper is refused too', () => {
    const sel = build(copy('/c/b/x', ['/c/a/x', '/c/b/x']));
    expect(toggleItem(sel, copy('/c/a', ['/c/a', '/f/a'])).refused).toBe(identicalRefusal('/c/b/x'));
  });

  it('both sides of an overlap: the first selected side names its keeper', () => {
    const sel = build(side('/p/a', '/p/b'));
    expect(toggleItem(sel, side('/p/b', '/p/a')).refused).toBe(containedRefusal('/p/a', '/p/b'));
    expect(isBlocked(side('/p/b', '/p/a'), sel)).toBe(true);
  });

  it('a keeper given with a trailing "/" is the same folder', () => {
    const sel = build(copy('/p/b', ['/p/a', '/p/b']));
    expect(isBlocked(side('/q', '/p/b/'), sel)).toBe(true);
    expect(toggleItem(sel, side('/q', '/p/b/')).refused).toBe(containedRefusal('/q', '/p/b/'));
    expect(isBlocked(side('/q', '/p/a/'), sel)).toBe(false);
    // A member spelled with a trailing "/" is the selected one.
    expect(toggleItem(sel, copy('/p/b/', ['/p/a', '/p/b/'])).selection.size).toBe(0);
  });

  it('unselecting is always allowed and the other copy is no longer blocked', () => {
    const members = ['/s/a', '/s/b'];
    const sel = build(copy('/s/a', members));
    expect(isBlocked(copy('/s/b', members), sel)).toBe(true);
    expect(toggleItem(sel, copy('/s/b', members)).refused).toBe(identicalRefusal('/s/a'));
    const after = toggleItem(sel, copy('/s/a', members));
    expect(after.selection.size).toBe(0);
    expect(isBlocked(copy('/s/b', members), after.selection)).toBe(false);
  });

  it('a selection checked later reports the first broken item in selection order', () => {
    const broken: FolderSelection = new Map([
      ['/x', side('/x', '/y')],
      ['/s/a', copy('/s/a', ['/s/a', '/s/b'])],
      ['/s/b', copy('/s/b', ['/s/a', '/s/b'])]
    ]);
    expect(checkSelection(broken)).toBe(identicalRefusal('/s/a'));
    expect(checkSelection(removePaths(broken, ['/s/a/']))).toBeNull();
  });
});

describe('outermost folders', () => {
  it('a folder and one inside it stay selected, but only the outer one counts and goes', () => {
    const sel = build(copy('/c/x', ['/c/x', '/d/x'], 500), copy('/c/x/sub', ['/c/x/sub', '/e/sub'], 200));
    expect(sel.size).toBe(2);
    expect(outermostPaths(sel)).toEqual(['/c/x']);
    expect(selectedBytes(sel)).toBe(500);
    expect(selectionSummary(sel)).toBe('1 folder · 500 B');
    expect(folderDeletes(sel)).toEqual([{ path: '/c/x', keepers: ['/d/x'], bytes: 500 }]);
  });

  it('sorts part by part before collapsing, then by plain text', () => {
    // Plain text puts "/a b" between "/a" and "/a/c", which would hide that "/a/c" is inside "/a".
    const sel: FolderSelection = new Map(['/a/c', '/z', '/a b', '/a'].map((p) => [p, copy(p, [p, '/k' + p], 1)]));
    expect(outermostPaths(sel)).toEqual(['/a', '/a b', '/z']);
    expect(selectedBytes(sel)).toBe(3);
  });
});

describe('identical sets', () => {
  const three = [member('/s/a'), member('/s/b'), member('/s/c')];

  it.each([
    ['complete, nothing locked: one copy stays', 3, three, 2],
    ['incomplete: count − 1 until the members arrive', 5, three.slice(0, 2), 4],
    ['a locked copy stays by itself', 3, [member('/s/a'), member('/s/b', true), member('/s/c')], 2],
    ['every copy locked', 2, [member('/s/a', true), member('/s/b', true)], 0],
    ['a two-copy set with one locked', 2, [member('/s/a', true), member('/s/b')], 1]
  ])('selectable count: %s', (_n, count, members, want) => expect(selectableCount(count, members)).toBe(want));

  it('the row box selects all but the first copy, then unselects every copy', () => {
    let change = rowBoxChange(none, 3, three, 50);
    expect([...change.selection.keys()]).toEqual(['/s/b', '/s/c']);
    expect(setState(three, change.selection, 2)).toBe('all');
    expect(loneKeeper(three, change.selection)).toBe('/s/a');
    change = rowBoxChange(removePaths(change.selection, ['/s/c']), 3, three, 50);
    expect(change.selection.size).toBe(0);
  });

  it('with a locked copy the row box selects every unlocked copy', () => {
    const members = [member('/s/a'), member('/s/b', true), member('/s/c')];
    const change = selectWholeSet(none, members, 50);
    expect(change.refused).toBeNull();
    expect([...change.selection.keys()]).toEqual(['/s/a', '/s/c']);
    expect(setState(members, change.selection, selectableCount(3, members))).toBe('all');
  });

  it('a locked copy that is touched elsewhere does not stop the others being kept by another locked copy', () => {
    // /s/l1 holds a selected folder; /s/l2 is locked and untouched, so /s/c may go.
    const members = [member('/s/l1', true), member('/s/l2', true), member('/s/c')];
    const sel = build(copy('/s/l1/in', ['/s/l1/in', '/t/in']));
    const change = selectWholeSet(sel, members, 50);
    expect(change.refused).toBeNull();
    expect([...change.selection.keys()]).toEqual(['/s/l1/in', '/s/c']);
  });

  it.each([
    ['nothing selected', [], 'none'],
    ['one of two selectable', ['/s/b'], 'some'],
    ['both selectable', ['/s/b', '/s/c'], 'all']
  ])('state: %s', (_n, picked, want) => {
    const sel: FolderSelection = new Map(picked.map((p) => [p, memberItem(p, 1, three)]));
    expect(setState(three, sel, 2)).toBe(want);
  });

  it('in a two-copy set, ticking one makes the other the lone keeper that cannot be ticked', () => {
    const two = [member('/s/a'), member('/s/b')];
    const sel = toggleItem(none, memberItem('/s/a', 5, two)).selection;
    expect(loneKeeper(two, sel)).toBe('/s/b');
    expect(isBlocked(memberItem('/s/b', 5, two), sel)).toBe(true);
    expect(loneKeeper(two, none)).toBeNull();
  });

  it('"Keep" on one copy selects the others, replacing what was selected in the set', () => {
    const sel = build(memberItem('/s/c', 5, three));
    const change = selectSet(sel, three.map((m) => m.path), 5, '/s/c');
    expect([...change.selection.keys()]).toEqual(['/s/a', '/s/b']);
  });
});

describe('page-wide selection', () => {
  const set = (bytes: number, ...members: SetMember[]) => ({ count: members.length, bytes, members });

  it('selects each set, skips full and unselectable ones, and counts the refused', () => {
    const prior = build(copy('/x', ['/x', '/y']));
    const page = [
      set(1, member('/x/s'), member('/w/s')), // its only other copy lies inside the selected /x
      set(2, member('/m/a'), member('/m/b')),
      set(3, member('/l/a', true), member('/l/b', true)),
      set(4, member('/y2'), member('/x2'))
    ];
    const alreadyFull = selectWholeSet(prior, page[3].members, 4).selection;
    const { selection, refusals } = selectPage(alreadyFull, page);
    expect(refusals).toBe(1);
    expect([...selection.keys()]).toEqual(['/x', '/x2', '/m/b']);
    expect(pageChecked(page, selection)).toBe(false);
    expect(pageChecked(page.slice(1), selection)).toBe(true);
    expect(pageChecked([], selection)).toBe(false);
  });

  it.each([
    [1, '1 set was not selected because they overlap folders already selected.'],
    [3, '3 sets were not selected because they overlap folders already selected.']
  ])('refusal toast for %i', (n, text) => expect(pageRefusalText(n)).toBe(text));
});

describe('removal request and review', () => {
  it('keepers: up to five unselected copies, untouched ones first; a pair side keeps its other side', () => {
    const members = ['/s/1', '/s/2', '/s/3', '/s/4', '/s/5', '/s/6', '/s/7', '/s/8'];
    const sel = build(
      copy('/t/in', ['/t/in', '/u/in']),
      copy('/s/2/in', ['/s/2/in', '/v/in']),
      copy('/s/1', members),
      copy('/s/3', members),
      side('/p/a', '/p/b/', 70)
    );
    expect(folderDeletes(sel)).toEqual([
      { path: '/p/a', keepers: ['/p/b/'], bytes: 70 },
      { path: '/s/1', keepers: ['/s/4', '/s/5', '/s/6', '/s/7', '/s/8'], bytes: 100 },
      { path: '/s/2/in', keepers: ['/v/in'], bytes: 100 },
      { path: '/s/3', keepers: ['/s/4', '/s/5', '/s/6', '/s/7', '/s/8'], bytes: 100 },
      { path: '/t/in', keepers: ['/u/in'], bytes: 100 }
    ]);
  });

  it('a copy whose only unselected copies are touched still names them', () => {
    const members = ['/s/a', '/s/b', '/s/c'];
    const sel = build(copy('/s/b/in', ['/s/b/in', '/z']), copy('/s/a', members));
    expect(folderDeletes(sel)[0]).toEqual({ path: '/s/a', keepers: ['/s/c', '/s/b'], bytes: 100 });
  });

  it.each([
    ['one folder is its own base', [copy('/h/u/a/x', ['/h/u/a/x', '/o'], 5)], [{ key: '/h/u/a', count: 1, bytes: 5 }], '/h/u/a'],
    [
      'groups largest first under their common folder',
      [copy('/h/u/a/x', ['/h/u/a/x', '/o1'], 5), copy('/h/u/b/y', ['/h/u/b/y', '/o2'], 9), copy('/h/u/a/z', ['/h/u/a/z', '/o3'], 6)],
      [{ key: '/h/u/a', count: 2, bytes: 11 }, { key: '/h/u/b', count: 1, bytes: 9 }],
      '/h/u'
    ],
    [
      'nested selections are listed once',
      [copy('/h/u/a', ['/h/u/a', '/o1'], 5), copy('/h/u/a/in/', ['/h/u/a/in/', '/o2'], 9)],
      [{ key: '/h/u', count: 1, bytes: 5 }],
      '/h/u'
    ],
    ['a folder at the root', [copy('/a', ['/a', '/o/a'], 1)], [{ key: '/', count: 1, bytes: 1 }], '/']
  ])('locations: %s', (_n, items, locations, base) => {
    expect(reviewLocations(build(...items))).toEqual({ locations, base });
  });

  it('nothing selected: no locations', () => expect(reviewLocations(none)).toEqual({ locations: [], base: null }));
});

describe('removal toasts', () => {
  const result = (o: Partial<RemovalResult>): RemovalResult => ({
    deleted: 0, freed_bytes: 0, skipped_changed: 0, failed_count: 0, failed: [], cancelled: false, needs_rescan: false, ...o
  });
  it.each([
    ['moved', result({ deleted: 2, freed_bytes: 2048 }), false, [['success', 'Moved 2 folders to the Trash, freeing 2.00 KB.']]],
    ['deleted one', result({ deleted: 1, freed_bytes: 10 }), true, [['success', 'Deleted 1 folder, freeing 10 B.']]],
    ['stopped before anything went', result({ cancelled: true }), true, [['warning', 'Deleted 0 folders, freeing 0 B. Stopped before the end.']]],
    ['nothing happened', result({}), false, []],
    [
      'skipped and failed',
      result({ skipped_changed: 1, failed_count: 2, failed: [['/a', 'cannot be read'], ['/b', 'x']] }),
      false,
      [
        ['warning', 'Skipped 1: changed since the scan, or no copy would have been left.'],
        ['error', 'Could not move 2 folders to the Trash. /a: cannot be read']
      ]
    ],
    ['a permanent failure', result({ failed_count: 1, failed: [['/a', 'path is too long']] }), true, [['error', 'Could not delete 1 folder. /a: path is too long']]]
  ])('%s', (_n, r, permanent, want) => {
    expect(folderRemovalToasts(r, permanent).map((t) => [t.type, t.text])).toEqual(want);
  });
});
