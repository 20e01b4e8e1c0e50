// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { stallLine } from './stall';

describe('stallLine', () => {
  it.each([
    [null, null],
    [{ phase: 1, current_path: '', stalled_ms: 9000 }, null],
    [{ phase: 1, current_path: null, stalled_ms: 9000 }, null],
    [{ phase: 1, current_path: '/mnt/x', stalled_ms: 4999 }, null],
    [
      { phase: 1, current_path: '/mnt/x', stalled_ms: 5000 },
      'Waiting 5 s to open /mnt/x. If the system asks for permission to read it, answer the dialog, or click Cancel to stop the scan.'
    ],
    [{ phase: 4, current_path: '/big.iso', stalled_ms: 12500 }, 'Still reading /big.iso (13 s)'],
    [{ phase: 3, current_path: '/a', stalled_ms: 7400 }, 'Still reading /a (7 s)']
  ])('%j', (progress, line) => {
    expect(stallLine(progress)).toBe(line);
  });
});
