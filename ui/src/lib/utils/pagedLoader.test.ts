import { describe, expect, it } from 'vitest';
import { createAppendLoader, createPageLoader, type Slice } from './pagedLoader.svelte';

/** A fetch whose answers the test releases by hand, in any order. */
function deferredFetch<T>() {
  const calls: {
    args: unknown[];
    resolve: (s: Slice<T>) => void;
    reject: (e: unknown) => void;
  }[] = [];
  const fn = (...args: unknown[]) =>
    new Promise<Slice<T>>((resolve, reject) => calls.push({ args, resolve, reject }));
  return { fn, calls };
}

describe('createPageLoader', () => {
  it('counts pages and the shown range', async () => {
    const f = deferredFetch<number>();
    const loader = createPageLoader(f.fn, 10);
    expect([loader.pages, loader.first, loader.last]).toEqual([1, 0, 0]);

    let done = loader.reload();
    f.calls[0].resolve({ rows: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9], total: 25 });
    await done;
    expect([loader.page, loader.pages, loader.first, loader.last]).toEqual([0, 3, 1, 10]);

    done = loader.next();
    expect(f.calls[1].args).toEqual([10, 10]);
    f.calls[1].resolve({ rows: [10, 11, 12, 13, 14, 15, 16, 17, 18, 19], total: 25 });
    await done;
    done = loader.next();
    f.calls[2].resolve({ rows: [20, 21, 22, 23, 24], total: 25 });
    await done;
    expect([loader.page, loader.first, loader.last]).toEqual([2, 21, 25]);

    await loader.next(); // already on the last page: no request
    expect(f.calls.length).toBe(3);

    // The list shrank to 12 rows: refresh lands on the last page the old total allows, and the
    // next refresh on the last page of the new one.
    done = loader.refresh();
    expect(f.calls[3].args).toEqual([20, 10]);
    f.calls[3].resolve({ rows: [], total: 12 });
    await done;
    done = loader.refresh();
    expect(f.calls[4].args).toEqual([10, 10]);
    f.calls[4].resolve({ rows: [10, 11], total: 12 });
    await done;

    done = loader.prev();
    expect(f.calls[5].args).toEqual([0, 10]);
    f.calls[5].resolve({ rows: [0], total: 12 });
    await done;
    await loader.prev(); // page 0: no request
    expect(f.calls.length).toBe(6);
  });

  it('drops a stale answer and a stale failure', async () => {
    const f = deferredFetch<string>();
    const loader = createPageLoader(f.fn, 5);
    const first = loader.reload();
    const second = loader.reload();
    expect(loader.loading).toBe(true);
    f.calls[1].resolve({ rows: ['new'], total: 1 });
    await second;
    expect(loader.loading).toBe(false);
    f.calls[0].resolve({ rows: ['old'], total: 9 });
    await first;
    expect(loader.rows).toEqual(['new']);
    expect(loader.total).toBe(1);

    // A late failure of an old request neither sets the error nor ends the newer load.
    const third = loader.reload();
    const fourth = loader.reload();
    f.calls[2].reject(new Error('late'));
    await third;
    expect(loader.error).toBeNull();
    expect(loader.loading).toBe(true);
    f.calls[3].resolve({ rows: ['x'], total: 1 });
    await fourth;
    expect([loader.loading, loader.rows]).toEqual([false, ['x']]);
  });

  it('keeps its rows on failure and shows the text; a new load clears it', async () => {
    const f = deferredFetch<string>();
    const loader = createPageLoader(f.fn, 5);
    let done = loader.reload();
    f.calls[0].resolve({ rows: ['a'], total: 1 });
    await done;
    done = loader.reload();
    f.calls[1].reject('Scan results are unavailable');
    await done;
    expect([loader.rows, loader.error, loader.loading]).toEqual([
      ['a'],
      'Scan results are unavailable',
      false
    ]);
    done = loader.reload();
    expect(loader.error).toBeNull();
    f.calls[2].reject(new Error('broken'));
    await done;
    expect(loader.error).toBe('broken');
  });
});

describe('createAppendLoader', () => {
  it('appends pages and reports what remains', async () => {
    const f = deferredFetch<number>();
    const loader = createAppendLoader(f.fn, 'extra');
    await loader.more(); // nothing loaded, nothing known: no request
    expect(f.calls.length).toBe(0);
    let done = loader.reload();
    expect(f.calls[0].args).toEqual([0, 'extra']);
    f.calls[0].resolve({ rows: [1, 2], total: 5 });
    await done;
    expect(loader.remaining).toBe(3);
    done = loader.more();
    await loader.more(); // still loading: ignored
    expect(f.calls.length).toBe(2);
    expect(f.calls[1].args).toEqual([2, 'extra']);
    f.calls[1].resolve({ rows: [3, 4, 5], total: 5 });
    await done;
    expect([loader.rows, loader.remaining]).toEqual([[1, 2, 3, 4, 5], 0]);
    await loader.more();
    expect(f.calls.length).toBe(2);
  });

  it('a reload makes a pending more stale', async () => {
    const f = deferredFetch<string>();
    const loader = createAppendLoader(f.fn, null);
    let done = loader.reload();
    f.calls[0].resolve({ rows: ['a'], total: 3 });
    await done;
    const more = loader.more();
    const reload = loader.reload();
    f.calls[2].resolve({ rows: ['fresh'], total: 1 });
    await reload;
    f.calls[1].resolve({ rows: ['b', 'c'], total: 3 });
    await more;
    expect([loader.rows, loader.total, loader.loading]).toEqual([['fresh'], 1, false]);
    // A failing more keeps the rows.
    done = loader.reload();
    f.calls[3].resolve({ rows: ['a'], total: 2 });
    await done;
    done = loader.more();
    f.calls[4].reject(new Error('gone'));
    await done;
    expect([loader.rows, loader.error]).toEqual([['a'], 'gone']);
  });
});
