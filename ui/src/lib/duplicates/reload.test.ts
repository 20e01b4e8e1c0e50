import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createReloadSchedule } from './reload';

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
