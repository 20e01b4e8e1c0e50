import { get } from 'svelte/store';
import { describe, expect, it } from 'vitest';
import type { RunResult } from '$lib/client/types';
import { createCompareStore, type CompareReport } from '$lib/stores/compareStore';
import { busyValue, deepLinkFolders, runComparison, sharesOf } from './compare';

const report = (is_identical: boolean): CompareReport => ({
  folder_a: '/a',
  folder_b: '/b',
  is_identical,
  summary: { identical_count: 3, only_in_a_count: 0, only_in_b_count: is_identical ? 0 : 1, modified_count: 0 },
  only_in_a: [],
  only_in_b: is_identical ? [] : ['x.txt'],
  modified: []
});

function harness(answer: () => Promise<RunResult<CompareReport>>) {
  const store = createCompareStore();
  const toasts: [string, string][] = [];
  const sent: unknown[] = [];
  const say = (kind: string) => (m: string) => (toasts.push([kind, m]), 0);
  const deps = {
    compare: (a: string, b: string, hidden: boolean) => (sent.push([a, b, hidden]), answer()),
    store,
    toasts: { success: say('success'), info: say('info'), warning: say('warning'), error: say('error') }
  };
  return { store, toasts, sent, deps };
}

describe('runComparison', () => {
  it.each([
    ['identical', async () => ({ success: true, data: report(true), error: null }), 'complete', null, ['success', 'The folders are identical.']],
    ['differing', async () => ({ success: true, data: report(false), error: null }), 'complete', null, ['info', 'The folders differ.']],
    ['an engine failure', async () => ({ success: false, data: null, error: 'Could not add /x to the scan.' }), 'error', 'Could not add /x to the scan.', ['error', 'Could not add /x to the scan.']],
    ['success without data', async () => ({ success: true, data: null, error: null }), 'error', 'Could not compare the folders.', ['error', 'Could not compare the folders.']],
    ['an empty error', async () => ({ success: false, data: null, error: '' }), 'error', 'Could not compare the folders.', ['error', 'Could not compare the folders.']],
    ['a failed call', () => Promise.reject('invalid args'), 'error', 'Could not compare the folders.', ['error', 'Could not compare the folders.']],
    ['a fault in the page', () => Promise.reject(new TypeError('x is undefined')), 'error', 'x is undefined', ['error', 'x is undefined']]
  ] as const)('%s', async (_, answer, status, error, toast) => {
    const h = harness(answer as () => Promise<RunResult<CompareReport>>);
    await runComparison(['/a', '/ignored'], ['/b'], false, h.deps);
    const s = get(h.store);
    expect([s.status, s.error]).toEqual([status, error]);
    expect(s.result !== null).toBe(status === 'complete');
    expect(h.sent).toEqual([['/a', '/b', false]]);
    expect(h.toasts).toEqual([toast]);
  });

  it('asks for both folders before calling', async () => {
    const h = harness(async () => ({ success: true, data: report(true), error: null }));
    await runComparison(['/a'], [], true, h.deps);
    expect(h.sent).toEqual([]);
    expect(get(h.store).status).toBe('idle');
    expect(h.toasts).toEqual([['warning', 'Select both folders to compare.']]);
  });

  it('shows "scanning" while the call runs and clears an old error', async () => {
    let finish: (r: RunResult<CompareReport>) => void = () => {};
    const h = harness(() => new Promise((r) => (finish = r)));
    h.store.setError('old');
    h.store.setStatus('error');
    const done = runComparison(['/a'], ['/b'], true, h.deps);
    expect([get(h.store).status, get(h.store).error]).toEqual(['scanning', null]);
    finish({ success: true, data: report(false), error: null });
    await done;
    expect(get(h.store).status).toBe('complete');
  });
});

describe('page derivations', () => {
  it.each([
    ['?a=/x&b=/y', { a: '/x', b: '/y' }],
    ['?a=C:\\x&b=%2Fy%20z', { a: 'C:\\x', b: '/y z' }],
    ['?a=/x', null],
    ['?b=/y', null],
    ['', null]
  ])('deep link %s', (query, folders) => {
    expect(deepLinkFolders(new URLSearchParams(query))).toEqual(folders);
  });

  it('shares each count of the total, and 0 of nothing', () => {
    expect(sharesOf({ identical_count: 6, only_in_a_count: 2, only_in_b_count: 0, modified_count: 2 })).toEqual({
      total: 10,
      identical: 0.6,
      onlyInA: 0.2,
      onlyInB: 0,
      modified: 0.2
    });
    expect(sharesOf({ identical_count: 0, only_in_a_count: 0, only_in_b_count: 0, modified_count: 0 })).toEqual({
      total: 0,
      identical: 0,
      onlyInA: 0,
      onlyInB: 0,
      modified: 0
    });
  });

  it.each([
    [0, false, 0],
    [1, false, 1 / 32],
    [32, false, 1],
    [33, false, 0],
    [40, false, 7 / 32],
    [7, true, 0.5]
  ])('busy meter at tick %d (reduced motion %s) is %d', (tick, still, value) => {
    expect(busyValue(tick, still)).toBe(value);
  });
});
