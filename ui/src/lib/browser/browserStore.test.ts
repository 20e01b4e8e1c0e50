import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BrowserStore, other } from './browserStore.svelte';
import { emptyPane, loaded, type BrowserEntry } from './pane';

const files = (dir: string, n: number): BrowserEntry[] =>
  Array.from({ length: n }, (_, i) => ({
    name: `f${i}`,
    path: `${dir}/f${i}`,
    is_dir: false,
    size: 1,
    modified: 0,
    is_hidden: false,
    is_symlink: false
  }));

describe('cursor keys wait for the next frame', () => {
  let frames: Map<number, FrameRequestCallback>;
  let ids = 0;
  beforeEach(() => {
    frames = new Map();
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.set(++ids, cb) && ids);
    vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
  });
  afterEach(() => vi.unstubAllGlobals());

  const storeOf = () => {
    const store = new BrowserStore();
    store.panes = {
      left: loaded(emptyPane(), { path: '/l', entries: files('/l', 30), error: null }),
      right: loaded(emptyPane(), { path: '/r', entries: files('/r', 5), error: null })
    };
    return store;
  };
  const press = (store: BrowserStore, keys: string[]) => {
    for (const k of keys) {
      if (k === 'other pane') {
        store.active = other(store.active);
        continue;
      }
      const shift = k.startsWith('Shift+');
      store.key(new KeyboardEvent('keydown', { key: shift ? k.slice(6) : k, shiftKey: shift }));
    }
  };
  const runFrame = () => {
    const now = [...frames.values()];
    frames.clear();
    for (const cb of now) cb(0);
  };

  it.each([
    // Every press counts, however many came before the frame.
    { keys: ['j', 'ArrowDown', 'j'], cursor: '/l/f3', selected: [], right: '/r/f0' },
    { keys: ['PageDown', 'k', 'PageDown'], cursor: '/l/f29', selected: [], right: '/r/f0' },
    // A key that is not a move applies the moves before it, in order.
    { keys: ['j', 'j', ' '], cursor: '/l/f2', selected: ['/l/f2'], right: '/r/f0' },
    { keys: ['Shift+j', 'Shift+j', 'Escape', 'j'], cursor: '/l/f3', selected: [], right: '/r/f0' },
    // The other pane's keys move its own cursor (its list took the focus).
    { keys: ['j', 'other pane', 'j', 'j'], cursor: '/l/f1', selected: [], right: '/r/f2' },
    // Tab is not the page's: it moves the focus on.
    { keys: ['j', 'Tab', 'j'], cursor: '/l/f2', selected: [], right: '/r/f0' },
    // Home and End go to the first and the last row.
    { keys: ['End', 'k', 'Home', 'j'], cursor: '/l/f1', selected: [], right: '/r/f0' }
  ])('$keys', ({ keys, cursor, selected, right }) => {
    const store = storeOf();
    press(store, keys);
    runFrame();
    expect(store.panes.left.cursor).toBe(cursor);
    expect([...store.panes.left.selected]).toEqual(selected);
    expect(store.panes.right.cursor).toBe(right);
    expect(frames.size).toBe(0);
  });

  it('changes the pane once, in the frame', () => {
    const store = storeOf();
    const before = store.panes;
    press(store, ['Shift+j', 'Shift+j']);
    expect(store.panes).toBe(before);
    expect(frames.size).toBe(1);
    runFrame();
    expect(store.panes.left.cursor).toBe('/l/f2');
    expect([...store.panes.left.selected]).toEqual(['/l/f0', '/l/f1', '/l/f2']);
  });

  it('moves the cursor without frames too', () => {
    vi.useFakeTimers();
    try {
      const store = storeOf();
      press(store, ['j']);
      vi.advanceTimersByTime(1000);
      expect(store.panes.left.cursor).toBe('/l/f1');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('type-to-find', () => {
  const named = (names: string[]): BrowserEntry[] =>
    names.map((name) => ({ name, path: `/t/${name}`, is_dir: false, size: 1, modified: 0, is_hidden: false, is_symlink: false }));
  afterEach(() => vi.useRealTimers());

  // A step is a key, or a pause long enough to start a new name.
  it.each([
    { steps: ['b'], cursor: 'banana' },
    { steps: ['b', 'b'], cursor: 'Blue' },
    { steps: ['b', 'b', 'b'], cursor: 'banana' },
    { steps: ['a', 'p', 'r'], cursor: 'apricot' },
    { steps: ['c', 'x'], cursor: 'cherry' },
    { steps: ['z'], cursor: 'apple' },
    // Without a name being typed the vi keys move the cursor; within one they are letters.
    { steps: ['j', 'j'], cursor: 'banana' },
    { steps: ['c', 'pause', 'j'], cursor: 'jam' },
    { steps: ['a', 'j'], cursor: 'apricot' },
    { steps: ['b', 'pause', 'b'], cursor: 'Blue' }
  ])('$steps', ({ steps, cursor }) => {
    vi.useFakeTimers();
    const store = new BrowserStore();
    store.panes = { left: loaded(emptyPane(), { path: '/t', entries: named(['apple', 'apricot', 'banana', 'Blue', 'cherry', 'jam']), error: null }), right: emptyPane() };
    for (const s of steps) {
      if (s === 'pause') vi.advanceTimersByTime(1500);
      else store.key(new KeyboardEvent('keydown', { key: s }));
    }
    store.settle();
    expect(store.panes.left.cursor).toBe(`/t/${cursor}`);
  });
});
