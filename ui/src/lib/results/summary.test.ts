// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { diskFigures } from '../space/figures';
import { historyChart, scanRunning, suggestionBlock } from './summary';

describe('figures of the Results page', () => {
  it.each([
    [null, false],
    [{ phase: 0, files_found: 0 }, false],
    [{ phase: 0, files_found: 3 }, true],
    [{ phase: 2, files_found: 0 }, true]
  ])('progress %j counts as running: %s', (progress, running) => {
    expect(scanRunning(progress)).toBe(running);
  });

  it.each([
    [[5, 5], 4.9, 5.1],
    [[0, 0, 0], 0, 1],
    [[100, 200], 75, 225]
  ])('history of %j is charted from %d to %d', (used, min, max) => {
    const chart = historyChart({ entries: used.map((u, i) => ({ used: u, generated_at: i, bytes: 0, same_roots: true })) });
    expect(chart?.range.min).toBeCloseTo(min, 9);
    expect(chart?.range.max).toBeCloseTo(max, 9);
  });

  it('draws no history with one scan', () => {
    expect(historyChart({ entries: [{ used: 5, generated_at: 0, bytes: 0, same_roots: true }] })).toBeNull();
  });

  it('shows Used as 0 B when the disk reports more free than total', () => {
    expect(diskFigures({ volume: { mount: '/', total: 100, free: 200 }, bytes: 0 }).used).toBe(0);
  });

  it('gives suggestion rows only for kinds found, and no block when they add up to nothing', () => {
    const block = suggestionBlock([
      { key: 'build_output', count: 2, bytes: 400 },
      { key: 'caches', count: 0, bytes: 0 },
      { key: 'stale_large_files', count: 1, bytes: 100 }
    ]);
    expect(block?.total).toBe(500);
    expect(block?.rows.map((r) => [r.label, r.share])).toEqual([
      ['Build output', 1],
      ['Large and untouched', 0.25]
    ]);
    expect(suggestionBlock([{ key: 'caches', count: 3, bytes: 0 }])).toBeNull();
    expect(suggestionBlock(null)).toBeNull();
  });
});
