import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BrowserStore } from './browserStore.svelte';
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
    { keys: ['j', 'Tab', 'j', 'j'], cursor: '/l/f1', selected: [], right: '/r/f2' }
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
