// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { EngineProgress } from '../client/types';
import { comparedReadout, meterFill, percentCompared, progressLine } from './progress';
import { phaseWord } from './options';

const rec = (o: Partial<EngineProgress>): EngineProgress => ({
  phase: 0, files_found: 0, done: 0, total: 0, bytes_done: 0, bytes_total: 0, stalled_ms: 0, current_path: null, ...o
});

describe('progress figures', () => {
  it.each([
    ['no record', null, null, 0.03, '--'],
    ['finding files', rec({ phase: 1, bytes_total: 100, bytes_done: 50 }), null, 0.15, '--'],
    ['phase 3, nothing known', rec({ phase: 3 }), null, 0.3, '--'],
    ['phase 3, bytes floor', rec({ phase: 3, bytes_done: 999, bytes_total: 1000 }), 99, 0.3 + 0.3 * 0.99, '99%'],
    ['phase 3, counts rounded', rec({ phase: 3, done: 2, total: 3 }), 67, 0.3 + 0.3 * 0.67, '67%'],
    ['phase 4, bytes over total capped', rec({ phase: 4, bytes_done: 150, bytes_total: 100 }), 100, 0.95, '100%'],
    ['phase 4 half', rec({ phase: 4, bytes_done: 50, bytes_total: 100 }), 50, 0.6 + 0.35 * 0.5, '50%'],
    ['grouping', rec({ phase: 2 }), null, 0.25, '--'],
    ['folders', rec({ phase: 5 }), null, 0.96, '--'],
    ['saving', rec({ phase: 6 }), null, 0.98, '--'],
    ['done', rec({ phase: 7 }), null, 1, '--'],
    ['unknown phase', rec({ phase: 42 }), null, 0.1, '--']
  ])('%s', (_name, p, percent, meter, readout) => {
    expect(percentCompared(p)).toBe(percent);
    expect(meterFill(p)).toBeCloseTo(meter as number, 10);
    expect(comparedReadout(p)).toBe(readout);
  });

  it('says "Reading folders" until a percent is known', () => {
    expect(progressLine(rec({ phase: 3 }))).toBe('Reading folders');
    expect(progressLine(rec({ phase: 4, bytes_done: 1024, bytes_total: 2048, done: 1, total: 2 }))).toBe(
      '1.00 KB of 2.00 KB read · 1 of 2 files compared'
    );
  });

  it.each([
    [0, 'Starting…'], [1, 'Finding files'], [2, 'Grouping by size'], [3, 'Comparing file beginnings'],
    [4, 'Comparing full contents'], [5, 'Analysing folders'], [6, 'Saving results'], [7, 'Done'],
    [8, 'Working…'], [-1, 'Working…'], [1.5, 'Working…']
  ])('phase %s is "%s"', (phase, word) => expect(phaseWord(phase)).toBe(word));
});
