import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPoller } from '../utils/poller';
import { createScanStore } from './scanStore';

describe('poller', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks every interval, ignores failures, and stops for good', async () => {
    let n = 0;
    const answers: number[] = [];
    const ask = vi.fn(async () => {
      n++;
      if (n === 2) throw 'busy';
      return n;
    });
    const p = createPoller(ask, (a) => answers.push(a), 200);
    p.start();
    await vi.advanceTimersByTimeAsync(650);
    expect(answers).toEqual([1, 3]);
    p.stop();
    expect(p.running).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(ask).toHaveBeenCalledTimes(3);
  });

  it('drops an answer that arrives after the stop, and a restart keeps one timer', async () => {
    let release: (v: number) => void = () => {};
    const answers: number[] = [];
    const p = createPoller(() => new Promise<number>((r) => (release = r)), (a) => answers.push(a), 200);
    p.start();
    await vi.advanceTimersByTimeAsync(200);
    p.stop();
    release(7);
    await vi.advanceTimersByTimeAsync(0);
    expect(answers).toEqual([]);
    p.start();
    p.start();
    expect(vi.getTimerCount()).toBe(1);
    p.stop();
  });
});

describe('scan store', () => {
  it('a new result empties the ticked files; reset clears everything', () => {
    const s = createScanStore();
    s.toggleFile('/a');
    s.toggleFile('/b');
    s.toggleFile('/a');
    expect([...s.get().selectedFiles]).toEqual(['/b']);
    s.setStatus('complete');
    s.setResult({ roots: [], generated_at: 1, has_directories: false, identical_sets: 0, overlaps: 0, duplicate_groups: 0 });
    expect(s.get().selectedFiles.size).toBe(0);
    s.setError('x');
    s.reset();
    expect(s.get()).toEqual({ status: 'idle', result: null, error: null, selectedFiles: new Set() });
  });
});
