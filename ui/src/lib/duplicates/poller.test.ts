// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPoller } from '../utils/poller';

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
