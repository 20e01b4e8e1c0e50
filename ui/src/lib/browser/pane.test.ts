// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  clickRow,
  copyTargets,
  duplicateCounts,
  emptyPane,
  flatList,
  leftKey,
  loaded,
  moveCursor,
  refreshed,
  reportToasts,
  rightKey,
  scanFolders,
  scrollToShow,
  setExpanded,
  toggleAtCursor,
  upTarget,
  visibleRange,
  type BrowserEntry,
  type DirectoryListing,
  type Pane
} from './pane';

const entry = (path: string, is_dir = false): BrowserEntry => ({
  name: path.slice(path.lastIndexOf('/') + 1),
  path,
  is_dir,
  size: 1,
  modified: 0,
  is_hidden: false,
  is_symlink: false
});
const listing = (path: string, entries: BrowserEntry[], error: string | null = null): DirectoryListing => ({
  path,
  entries,
  error
});
const files = (n: number) => Array.from({ length: n }, (_, i) => entry(`/d/f${i}`));
const paneOf = (entries: BrowserEntry[], cursor?: string): Pane => {
  const p = loaded(emptyPane(), listing('/d', entries));
  return cursor === undefined ? { ...p, cursor: null, anchor: null } : { ...p, cursor, anchor: cursor };
};
const paths = (p: Pane) => flatList(p).rows.map((r) => r.entry.path);

describe('keys', () => {
  it.each([
    ['Shift+Down with no cursor selects the first item only', 10, undefined, 1, true, '/d/f0', ['/d/f0']],
    ['Down with no cursor lands on the first item', 10, undefined, 1, false, '/d/f0', []],
    ['Page Down on ten items lands on the last', 10, '/d/f0', 20, false, '/d/f9', []],
    ['Page Up stops at the first', 10, '/d/f3', -20, false, '/d/f0', []],
    ['Shift+Down twice spans from the anchor', 10, '/d/f2', 2, true, '/d/f4', ['/d/f2', '/d/f3', '/d/f4']],
    ['Shift+Up spans backwards', 10, '/d/f2', -2, true, '/d/f0', ['/d/f0', '/d/f1', '/d/f2']]
  ])('%s', (_, n, cursor, k, shift, at, selected) => {
    const next = moveCursor(paneOf(files(n), cursor), k, shift);
    expect(next.cursor).toBe(at);
    expect([...next.selected].sort()).toEqual(selected);
  });

  it('moving on an empty folder changes nothing', () => {
    const p = paneOf([]);
    expect(moveCursor(p, 1, true)).toBe(p);
  });

  it('Right expands, Left inside the folder goes to it, a second Left collapses it', () => {
    let p = paneOf([entry('/d/sub', true), entry('/d/z')], '/d/sub');
    expect(rightKey(p)).toEqual({ expand: '/d/sub' });
    p = setExpanded(p, '/d/sub', true, [entry('/d/sub/a'), entry('/d/sub/b')]);
    expect(flatList(p).rows.map((r) => [r.entry.path, r.depth])).toEqual([
      ['/d/sub', 0],
      ['/d/sub/a', 1],
      ['/d/sub/b', 1],
      ['/d/z', 0]
    ]);
    // On an expanded folder Right steps down.
    const right = rightKey(p);
    expect('pane' in right && right.pane.cursor).toBe('/d/sub/a');
    p = leftKey({ ...p, cursor: '/d/sub/b' });
    expect(p.cursor).toBe('/d/sub');
    p = leftKey(p);
    expect(p.expanded.has('/d/sub')).toBe(false);
    expect(paths(p)).toEqual(['/d/sub', '/d/z']);
    expect(p.children.has('/d/sub')).toBe(true);
    // Left on a top-level item has nowhere to go.
    expect(leftKey({ ...p, cursor: '/d/z' }).cursor).toBe('/d/z');
  });

  it('Space toggles the item under the cursor and anchors there', () => {
    const p = toggleAtCursor(paneOf(files(3), '/d/f1'));
    expect([...p.selected]).toEqual(['/d/f1']);
    expect(toggleAtCursor(p).selected.size).toBe(0);
  });

  it('Backspace loads the parent with the cursor on the folder left', () => {
    expect(upTarget({ ...emptyPane(), path: '/home/ann/docs' })).toEqual({ path: '/home/ann', cursor: '/home/ann/docs' });
    expect(upTarget({ ...emptyPane(), path: '/home' })).toEqual({ path: '/', cursor: '/home' });
    expect(upTarget({ ...emptyPane(), path: '/' })).toBeNull();
    const p = loaded(emptyPane(), listing('/home/ann', [entry('/home/ann/a', true), entry('/home/ann/docs', true)]), '/home/ann/docs');
    expect([p.cursor, p.anchor]).toEqual(['/home/ann/docs', '/home/ann/docs']);
    expect(loaded(emptyPane(), listing('/', [entry('/a', true)]), '/gone').cursor).toBe('/a');
    expect(loaded(emptyPane(), listing('/e', [])).cursor).toBeNull();
  });

  it('keeps one flat list while only the cursor moves', () => {
    const p = paneOf(files(1000), '/d/f0');
    const first = flatList(p);
    const moved = moveCursor(moveCursor(p, 1, false), 20, true);
    expect(flatList(moved)).toBe(first);
    expect(moved.cursor).toBe('/d/f21');
    expect(moved.selected.size).toBe(21);
    expect(flatList(setExpanded(moved, '/d/f3', false))).not.toBe(first);
  });
});

describe('clicks', () => {
  const p = paneOf(files(6), '/d/f1');
  it.each([
    ['a plain click selects one', {}, '/d/f4', ['/d/f4'], '/d/f4'],
    ['Shift spans from the anchor', { shift: true }, '/d/f3', ['/d/f1', '/d/f2', '/d/f3'], '/d/f1'],
    ['Shift+Ctrl adds the span', { shift: true, ctrl: true, selected: ['/d/f5'] }, '/d/f2', ['/d/f1', '/d/f2', '/d/f5'], '/d/f1'],
    ['Ctrl toggles off', { ctrl: true, selected: ['/d/f5'] }, '/d/f5', [], '/d/f5'],
    ['Ctrl toggles on', { ctrl: true, selected: ['/d/f5'] }, '/d/f0', ['/d/f0', '/d/f5'], '/d/f0'],
    ['Shift with the anchor gone selects the clicked only', { shift: true, anchor: '/x' }, '/d/f3', ['/d/f3'], '/d/f3']
  ])('%s', (_, o: { shift?: boolean; ctrl?: boolean; selected?: string[]; anchor?: string }, path, selected, anchor) => {
    const start = { ...p, selected: new Set(o.selected ?? []), anchor: o.anchor ?? p.anchor };
    const next = clickRow(start, path, { shift: !!o.shift, ctrl: !!o.ctrl });
    expect([...next.selected].sort()).toEqual(selected);
    expect(next.cursor).toBe(path);
    expect(next.anchor).toBe(anchor);
  });
});

describe('refresh', () => {
  it('lists expanded folders one after another, dropping one that now answers an error', async () => {
    let p = paneOf([entry('/d/a', true), entry('/d/b', true), entry('/d/c', true), entry('/d/f')], '/d/f');
    for (const f of ['/d/a', '/d/b', '/d/c']) p = setExpanded(p, f, true, []);
    p = { ...p, selected: new Set(['/d/f']) };
    const calls: string[] = [];
    let running = 0;
    const answers: Record<string, DirectoryListing> = {
      '/d': listing('/d', [entry('/d/a', true), entry('/d/b', true), entry('/d/c', true), entry('/d/f')]),
      '/d/a': listing('/d/a', [entry('/d/a/new')]),
      '/d/b': listing('/d/b', [], 'This folder does not exist.')
    };
    const next = await refreshed(p, async (path) => {
      running++;
      expect(running).toBe(1);
      calls.push(path);
      await new Promise((r) => setTimeout(r, 1));
      running--;
      if (path === '/d/c') throw new Error('gone');
      return answers[path];
    });
    expect(calls).toEqual(['/d', '/d/a', '/d/b', '/d/c']);
    expect([...next.expanded]).toEqual(['/d/a']);
    expect(paths(next)).toEqual(['/d/a', '/d/a/new', '/d/b', '/d/c', '/d/f']);
    expect(next.selected.size).toBe(0);
    expect([next.cursor, next.anchor]).toEqual(['/d/f', '/d/f']);
  });

  it.each([
    // The row that took its place, else the one before, else the first.
    { cursor: '/d/f1', left: ['/d/f0', '/d/f2', '/d/f3'], now: '/d/f2' },
    { cursor: '/d/f1', left: ['/d/f0', '/d/f3'], now: '/d/f0' },
    { cursor: '/d/f2', left: ['/d/f0'], now: '/d/f0' },
    { cursor: '/d/f3', left: ['/d/f0', '/d/f1'], now: '/d/f1' },
    { cursor: '/d/f0', left: ['/d/new'], now: '/d/new' }
  ])('moves the cursor from $cursor to its nearest neighbour still listed when its item is gone', async ({ cursor, left, now }) => {
    const p = paneOf(files(4), cursor);
    const next = await refreshed(p, async () => listing('/d', left.map((path) => entry(path))));
    expect([next.cursor, next.anchor]).toEqual([now, now]);
  });

  it('an error for the folder itself only sets the error', async () => {
    const p = paneOf(files(2), '/d/f1');
    const next = await refreshed(p, async () => listing('/d', [], 'This folder does not exist.'));
    expect(next.error).toBe('This folder does not exist.');
    expect(next.entries).toBe(p.entries);
    expect(next.cursor).toBe('/d/f1');
    const thrown = await refreshed(p, async () => Promise.reject(new Error('x')));
    expect(thrown.error).toBe('Could not refresh the folder.');
  });
});

describe('operations', () => {
  it.each([
    ['/', ['/home/a.txt'], [['/home/a.txt', '/a.txt']]],
    ['/mnt/x/', ['/home/d'], [['/home/d', '/mnt/x/d']]],
    ['/mnt', ['/a', '/b'], [['/a', '/mnt/a'], ['/b', '/mnt/b']]]
  ])('targets into %s', (folder, selected, pairs) => {
    expect(copyTargets(selected, folder)).toEqual(pairs);
  });

  it('reports the done items once, three failures by name and the count of the rest', () => {
    const failed = [1, 2, 3, 4, 5].map((i) => [`/d/f${i}`, 'bad'] as [string, string]);
    const copied = (items: string) => `Copied ${items}.`;
    expect(reportToasts(['/d/a', '/d/b'], failed, copied)).toEqual([
      { kind: 'success', text: 'Copied 2 items.' },
      { kind: 'error', text: 'f1: bad' },
      { kind: 'error', text: 'f2: bad' },
      { kind: 'error', text: 'f3: bad' },
      { kind: 'error', text: '2 more failures are not shown.' }
    ]);
    expect(reportToasts([], failed.slice(0, 4), copied).map((t) => t.text)).toEqual(['f1: bad', 'f2: bad', 'f3: bad', '1 more failure is not shown.']);
    expect(reportToasts(['/d/a'], [], copied)).toEqual([{ kind: 'success', text: 'Copied 1 item.' }]);
  });

  it('two panes on one folder scan it once', () => {
    const a = emptyPane();
    expect(scanFolders({ ...a, path: '/d' }, { ...a, path: '/d' })).toEqual(['/d']);
    expect(scanFolders({ ...a, path: '' }, { ...a, path: '/e' })).toEqual(['/e']);
  });

  it('marks each file of a group with the group size', () => {
    const counts = duplicateCounts(new Map([['h1', ['/a', '/b', '/c']], ['h2', ['/d', '/e']]]));
    expect([...counts]).toEqual([['/a', 3], ['/b', 3], ['/c', 3], ['/d', 2], ['/e', 2]]);
  });
});

describe('window of rows', () => {
  it.each([
    ['the top', 50000, 0, 640, { start: 0, end: 32 }],
    ['the middle', 50000, 32 * 1000, 640, { start: 988, end: 1032 }],
    ['the end', 50000, 32 * 49980, 640, { start: 49968, end: 50000 }],
    ['a short list', 10, 0, 640, { start: 0, end: 10 }]
  ])('draws the rows in view and twelve around them at %s', (_, count, top, height, range) => {
    expect(visibleRange(count, top, height)).toEqual(range);
  });

  it.each([
    ['a row in view stays', 5, 0, 320, 0],
    ['a row above comes to the top', 3, 320, 320, 96],
    ['a row below comes to the bottom', 20, 0, 320, 352]
  ])('%s', (_, index, top, height, next) => {
    expect(scrollToShow(index, top, height)).toBe(next);
  });
});
