import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createToastStore } from './toastStore.svelte';

describe('toastStore', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('numbers toasts from 0 and removes each after its time', () => {
    const toasts = createToastStore();
    expect(toasts.info('a')).toBe(0);
    expect(toasts.error('b')).toBe(1);
    expect(toasts.add('warning', 'kept', 0)).toBe(2);
    expect(toasts.list.map((t) => [t.type, t.message])).toEqual([
      ['info', 'a'],
      ['error', 'b'],
      ['warning', 'kept']
    ]);
    vi.advanceTimersByTime(5000);
    expect(toasts.list.map((t) => t.id)).toEqual([1, 2]);
    vi.advanceTimersByTime(3000);
    expect(toasts.list.map((t) => t.id)).toEqual([2]);
    vi.advanceTimersByTime(60000);
    toasts.remove(2);
    expect(toasts.list).toEqual([]);
  });

  it('clears every toast', () => {
    const toasts = createToastStore();
    toasts.success('x');
    toasts.warning('y');
    toasts.clear();
    expect(toasts.list).toEqual([]);
    expect(toasts.info('z')).toBe(2);
  });
});
