import { describe, expect, it, vi } from 'vitest';
import { createAppendLoader } from '../utils/pagedLoader.svelte';
import {
  chartRange,
  diskFigures,
  itemFolder,
  mapGroups,
  nearestSurvivingFolder,
  remainderBatch,
  remainderQuery,
  scanVersusUsed,
  shrinkText,
  wholeDiskRoot,
  type MapItem
} from './figures';
import { groupLabel, scanPhase, skippedTotals } from './labels';
import type { SpaceNode } from './types';

const node = (id: number, path: string, kind: SpaceNode['kind'] = 'dir', extra: Partial<SpaceNode> = {}): SpaceNode =>
  ({ id, kind, path, name: path.split('/').pop(), bytes: 100, logical: 100, type: 'other', files: 1, dirs: 0, ...extra }) as SpaceNode;

describe('figures of the page', () => {
  it.each([
    [[10, 10, 10], 9.8, 10.2],
    [[0, 0], 0, 1],
    [[100, 200], 75, 225],
    [[1, 100], 0, 124.75]
  ])('chart range of %j is %d to %d', (values, min, max) => {
    const r = chartRange(values);
    expect(r.min).toBeCloseTo(min, 9);
    expect(r.max).toBeCloseTo(max, 9);
  });

  it.each([
    [0, 'Starting…', 0.04],
    [1, 'Finding files', 0.35],
    [3, 'Working…', 0.1],
    [5, 'Adding up folder sizes', 0.75],
    [6, 'Saving results', 0.92],
    [7, 'Done', 1]
  ])('phase %d reads %s with the meter at %d', (phase, word, meter) => {
    expect(scanPhase(phase)).toEqual({ word, meter });
  });

  it.each([
    [null, false, '/'],
    ['D:/Users/me', true, 'D:/'],
    ['//server/share/me', true, 'C:/'],
    [null, true, 'C:/'],
    ['/home/me', false, '/']
  ])('the whole disk of home %s (Windows %s) is %s', (home, windows, root) => {
    expect(wholeDiskRoot(home, windows)).toBe(root);
  });

  it.each([
    [{ total: 1000, free: 250 }, 600, 0.75, 0.6],
    [{ total: 1000, free: 250 }, 900, 0.75, 0.75],
    [{ total: 0, free: 0 }, 10, 0, 0],
    [{ total: 1000, free: 1000 }, 10, 0, 0],
    [{ total: 1000, free: 2000 }, 10, 0, 0]
  ])('disk %j with %d scanned: used share %d, coverage %d', (volume, bytes, used, coverage) => {
    const f = diskFigures({ volume: { mount: '/', ...volume }, bytes });
    expect(f.usedShare).toBeCloseTo(used, 9);
    expect(f.coverage).toBeCloseTo(coverage, 9);
  });

  it.each([
    ['df figures: used is total less free, the free shown is available', { total: 1000, free: 300, available: 250 }, 700, 250],
    ['a file written before available was kept', { total: 950, free: 250 }, 700, 250]
  ])('%s', (_name, volume, used, shown) => {
    const f = diskFigures({ volume: { mount: '/', ...volume }, bytes: 0 });
    expect([f.used, f.free]).toEqual([used, shown]);
  });

  it.each([
    ['a tmpfs scan of exactly the used space says nothing more', { total: 67108864, free: 65961984 }, 1146880, null],
    ['used space beyond the scan', { total: 1000, free: 200 }, 500, 'outside'],
    ['a scan larger than the used space', { total: 1000, free: 600 }, 500, 'larger'],
    ['a disk of unknown size', { total: 0, free: 0 }, 500, null]
  ])('%s', (_name, volume, bytes, note) => {
    expect(scanVersusUsed(diskFigures({ volume: { mount: '/', ...volume }, bytes }))).toBe(note);
  });

  it('counts skipped places as unread or excluded', () => {
    expect(skippedTotals({ denied: 2, partial: 1, other_volume: 4, excluded: 1, recorded: true })).toEqual({
      unread: 3,
      excluded: 5
    });
  });

  it('shows a shrink with one true minus sign', () => {
    expect(shrinkText(-2048)).toBe('−2.00 KB');
    expect(shrinkText(2048)).toBe('−2.00 KB');
  });

  it.each([
    ['over_1g', 'Over 1 GB'],
    ['media', 'Media'],
    ['all', ''],
    ['weird', 'weird']
  ])('group %s is labelled %s', (key, label) => expect(groupLabel(key)).toBe(label));

  it.each([
    [node(1, '/a/b'), '/a/b'],
    [node(1, '/a/b.txt', 'file'), '/a'],
    [node(1, '/b.txt', 'file'), '/'],
    [node(1, 'b.txt', 'file'), 'b.txt']
  ])('the folder of %j is %s', (n, folder) => expect(itemFolder(n, false)).toBe(folder));

  it('gives a file at the top of a drive its drive root', () => {
    expect(itemFolder(node(1, 'C:/b.txt', 'file'), true)).toBe('C:/');
  });
});

describe('the nearest folder that survives a removal', () => {
  const view = {
    node: { path: '/h/a/b/c' },
    trail: [
      { id: null, name: 'All' },
      { id: 1, name: '/h' },
      { id: 2, name: 'a' },
      { id: 3, name: 'b' },
      { id: 4, name: 'c' }
    ]
  };
  it.each([
    [[], 4],
    [['/h/a/b/c'], 3],
    [['/h/a/b'], 2],
    [['/h/a/bc'], 4],
    [['/h/a/b/c', '/h/a/b', '/h/a'], 1]
  ])('after removing %j the map shows %s', (removed, id) => {
    expect(nearestSurvivingFolder(view, removed, false)).toBe(id);
  });

  it('falls back to the whole scan when nothing on the trail survives', () => {
    expect(nearestSurvivingFolder({ node: { path: '/h' }, trail: [{ id: 1, name: '/h' }] }, ['/h'], false)).toBeNull();
  });
});

describe('map items', () => {
  it('nests children and adds a "more" item for each rest with a count and bytes', () => {
    const child = node(3, '/r/a/x', 'file');
    const a = node(2, '/r/a', 'dir', { children: [child], children_rest: { count: 4, bytes: 40 } });
    const nested = mapGroups({
      by: 'folder',
      groups: [{ key: 'all', items: [a], rest: { count: 2, bytes: 0 }, bytes: 100 }]
    });
    expect(nested).toHaveLength(1);
    const [top] = nested[0].items;
    expect(nested[0].items).toHaveLength(1); // a rest of 0 bytes draws nothing
    expect(top.children?.map((c) => [c.node?.id ?? null, c.weight, c.more?.count, c.more?.shown])).toEqual([
      [3, 100, undefined, undefined],
      [null, 40, 4, 1]
    ]);

    const flat = mapGroups({
      by: 'type',
      groups: [
        { key: 'media', items: [a], rest: { count: 7, bytes: 70 }, bytes: 170 },
        { key: 'code', items: [], rest: { count: 0, bytes: 0 }, bytes: 0 }
      ]
    });
    expect(flat[0].items.map((i) => [i.node?.id ?? null, i.children, i.more?.count])).toEqual([
      [2, undefined, undefined],
      [null, undefined, 7]
    ]);
  });

  it('gives a folder and a file with the same id keys of their own', () => {
    const file = node(4, '/r/a/f', 'file');
    const dir = node(4, '/r/b', 'dir', { children: [node(5, '/r/b/g', 'file'), node(5, '/r/b/h', 'dir')] });
    for (const by of ['folder', 'type'] as const) {
      const items = mapGroups({ by, groups: [{ key: 'all', items: [dir, file], rest: { count: 0, bytes: 0 }, bytes: 300 }] })[0].items;
      const keys = items.flatMap((i) => [i.key, ...(i.children ?? []).map((c) => c.key)]);
      expect(new Set(keys).size, by).toBe(keys.length);
    }
  });
});

describe('the remainder list', () => {
  const view = { node: node(9, '/r'), by: 'type' as const };
  const more: MapItem = { key: 'm', node: null, group: 'media', weight: 1, more: { count: 250, bytes: 1, shown: 40, folder: null } };

  it('loads a count of 250 as 100, 100 and 50 rows, then stops asking', async () => {
    const query = remainderQuery(more, view);
    expect(query).toEqual({ node: 9, by: 'type', per_group: 100, group: 'media' });
    const ask = vi.fn(async (q: Record<string, unknown>) => ({
      groups: [
        { key: 'code', items: [], rest: { count: 0, bytes: 0 }, bytes: 0 },
        {
          key: 'media',
          items: Array.from({ length: q.per_group as number }, (_, i) => node(i, `/r/${i}`, 'file')),
          rest: { count: 0, bytes: 0 },
          bytes: 0
        }
      ]
    }));
    const loader = createAppendLoader((o: number, q: Record<string, unknown>) => remainderBatch(o, more, q, ask), query);
    await loader.reload();
    await loader.more();
    await loader.more();
    await loader.more();
    expect(ask.mock.calls.map(([q]) => [q.offset, q.per_group])).toEqual([
      [40, 100],
      [140, 100],
      [240, 50]
    ]);
    expect(loader.rows).toHaveLength(250);
    expect(loader.remaining).toBe(0);
  });

  it('a short answer ends the list at what came back', async () => {
    const ask = async () => ({ groups: [{ key: 'all', items: [node(1, '/r/a')], rest: { count: 0, bytes: 0 }, bytes: 0 }] });
    const nestedMore: MapItem = { ...more, group: 'all', more: { count: 250, bytes: 1, shown: 12, folder: node(5, '/r/f') } };
    const q = remainderQuery(nestedMore, { node: node(9, '/r'), by: 'folder' });
    expect(q).toEqual({ node: 5, by: 'folder', limit: 100, depth: 1 });
    expect(await remainderBatch(0, nestedMore, q, ask)).toEqual({ rows: [node(1, '/r/a')], total: 1 });
  });
});
