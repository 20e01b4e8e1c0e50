// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createRemovalJob, removalPercent, type RemovalJobState, type RemovalProgress } from './removalJob';

describe('removal bar fill', () => {
  it.each([
    [0, 0, 0],
    [5, 0, 0],
    [0, 10, 0],
    [3, 12, 25],
    [12, 12, 100],
    [15, 12, 100],
    [Number.NaN, 4, 0]
  ])('%d of %d fills %d percent', (done, total, percent) => {
    expect(removalPercent(done, total)).toBe(percent);
  });
});

describe('removal job', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(answers: (RemovalProgress | 'fail')[]) {
    const seen: (RemovalJobState | null)[] = [];
    let i = 0;
    const askProgress = vi.fn(async () => {
      const a = answers[Math.min(i++, answers.length - 1)];
      if (a === 'fail') throw 'busy';
      return a;
    });
    const cancel = vi.fn(async () => true);
    const job = createRemovalJob((s) => seen.push(s), { askProgress, cancel });
    return { job, seen, askProgress, cancel };
  }

  it('starts at 0 of the total, shows running polls every 300 ms, ignores failures and stale figures, ends cleared', async () => {
    const { job, seen, askProgress } = setup([
      { running: false, done: 7, total: 7 }, // the previous removal's figures
      'fail',
      { running: true, done: 2, total: 9 },
      { running: true, done: 6, total: 9 }
    ]);
    let finish: (v: string) => void = () => {};
    const result = job.run(4, true, () => new Promise<string>((r) => (finish = r)));
    expect(job.state).toEqual({ running: true, done: 0, total: 4, permanent: true });
    await vi.advanceTimersByTimeAsync(299);
    expect(askProgress).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(600);
    expect(job.state).toEqual({ running: true, done: 2, total: 9, permanent: true });
    await vi.advanceTimersByTimeAsync(300);
    expect(job.state?.done).toBe(6);
    finish('answer');
    await expect(result).resolves.toBe('answer');
    expect(job.state).toBeNull();
    expect(seen.at(-1)).toBeNull();
    expect(seen.map((s) => s?.done ?? null)).toEqual([0, 2, 6, null]);
    const asked = askProgress.mock.calls.length;
    await vi.advanceTimersByTimeAsync(3000);
    expect(askProgress).toHaveBeenCalledTimes(asked);
  });

  it('a failed call stops polling and clears the state; a second job is refused while one runs', async () => {
    const { job, askProgress } = setup([{ running: true, done: 1, total: 2 }]);
    let fail: (e: unknown) => void = () => {};
    const first = job.run(2, false, () => new Promise((_, r) => (fail = r)));
    const second = vi.fn(async () => 1);
    await expect(job.run(1, false, second)).rejects.toThrow('A delete is already running');
    expect(second).not.toHaveBeenCalled();
    expect(job.state?.permanent).toBe(false);
    fail('refused');
    await expect(first).rejects.toBe('refused');
    expect(job.state).toBeNull();
    await vi.advanceTimersByTimeAsync(1000);
    expect(askProgress).not.toHaveBeenCalled();
  });

  it('stop asks cancel_delete; leaving the page stops polling and reports nothing more', async () => {
    const { job, seen, askProgress, cancel } = setup([{ running: true, done: 1, total: 2 }]);
    let finish: () => void = () => {};
    const done = job.run(2, false, () => new Promise<void>((r) => (finish = r)));
    await job.stop();
    expect(cancel).toHaveBeenCalledTimes(1);
    job.dispose();
    await vi.advanceTimersByTimeAsync(1000);
    expect(askProgress).not.toHaveBeenCalled();
    finish();
    await done;
    expect(seen).toEqual([{ running: true, done: 0, total: 2, permanent: false }]);
  });
});
