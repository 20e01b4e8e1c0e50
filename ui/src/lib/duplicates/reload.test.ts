// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createListedQuery, createReloadSchedule } from './reload';

describe('reload schedule', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('waits out typing, asks once, and asks at once when cleared', async () => {
    const reload = vi.fn();
    const s = createReloadSchedule(reload);
    s.changed('a');
    await vi.advanceTimersByTimeAsync(150);
    s.changed('ab');
    await vi.advanceTimersByTimeAsync(150);
    expect(reload).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(50);
    expect(reload).toHaveBeenCalledTimes(1);
    s.changed('abc');
    s.changed('');
    expect(reload).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(500);
    expect(reload).toHaveBeenCalledTimes(2);
    s.changed('x');
    s.cancel();
    await vi.advanceTimersByTimeAsync(500);
    expect(reload).toHaveBeenCalledTimes(2);
  });
});

describe('listed query', () => {
  it('settles with the newest request only, on an answer or a failure, and passes both through', async () => {
    const settled: string[] = [];
    const listed = createListedQuery<string>((q) => settled.push(q));
    let answerOld!: (v: number) => void;
    const old = listed.track('old', new Promise<number>((r) => (answerOld = r)));
    let failNew!: (e: unknown) => void;
    const newer = listed.track('new', new Promise<number>((_, f) => (failNew = f)));
    answerOld(1);
    expect(await old).toBe(1);
    expect(settled).toEqual([]);
    failNew('refused');
    await expect(newer).rejects.toBe('refused');
    expect(settled).toEqual(['new']);
    expect(await listed.track('again', Promise.resolve(2))).toBe(2);
    expect(settled).toEqual(['new', 'again']);
  });
});
