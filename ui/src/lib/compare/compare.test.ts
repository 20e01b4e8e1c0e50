import { describe, expect, it, vi } from 'vitest';
import { memorySettings, shell, toastSpies } from '../testing/scriptedShell';
import { busyValue, deepLinkFolders, sharesOf } from './compare';
import type { CompareReport } from './types';

vi.mock('../ipc', () => import('../testing/scriptedShell'));

const { ComparePage, Comparison } = await import('./comparePage.svelte');

const report = (is_identical: boolean): CompareReport => ({
  folder_a: '/a',
  folder_b: '/b',
  is_identical,
  summary: { identical_count: 3, only_in_a_count: 0, only_in_b_count: is_identical ? 0 : 1, modified_count: 0 },
  only_in_a: [],
  only_in_b: is_identical ? [] : ['x.txt'],
  modified: []
});

function page(answer: () => unknown, folderA = ['/a', '/ignored'], folderB = ['/b']) {
  shell.reset({ compare_folders: answer });
  const toasts = toastSpies();
  // "Include hidden files" starts as the settings say.
  const { settings } = memorySettings();
  settings.set('includeHidden', false);
  const p = new ComparePage({ comparison: new Comparison(), toasts, settings });
  p.folderA = folderA;
  p.folderB = folderB;
  const shown = () => Object.entries(toasts).flatMap(([kind, spy]) => spy.mock.calls.map(([m]) => [kind, m]));
  return { p, shown };
}

describe('comparing', () => {
  it.each([
    ['identical', async () => ({ success: true, data: report(true), error: null }), 'complete', null, ['success', 'The folders are identical.']],
    ['differing', async () => ({ success: true, data: report(false), error: null }), 'complete', null, ['info', 'The folders differ.']],
    ['an engine failure', async () => ({ success: false, data: null, error: 'Could not add /x to the scan.' }), 'error', 'Could not add /x to the scan.', ['error', 'Could not add /x to the scan.']],
    ['success without data', async () => ({ success: true, data: null, error: null }), 'error', 'Could not compare the folders.', ['error', 'Could not compare the folders.']],
    ['an empty error', async () => ({ success: false, data: null, error: '' }), 'error', 'Could not compare the folders.', ['error', 'Could not compare the folders.']],
    ['a failed call', () => Promise.reject('invalid args'), 'error', 'Could not compare the folders.', ['error', 'Could not compare the folders.']],
    ['a fault in the page', () => Promise.reject(new TypeError('x is undefined')), 'error', 'x is undefined', ['error', 'x is undefined']]
  ] as const)('%s', async (_, answer, status, error, toast) => {
    const { p, shown } = page(answer);
    await p.compare();
    expect([p.status, p.error]).toEqual([status, error]);
    expect(p.report !== null).toBe(status === 'complete');
    expect(shell.sent('compare_folders')).toEqual([{ folderA: '/a', folderB: '/b', includeHidden: false }]);
    expect(shown()).toEqual([toast]);
  });

  it('asks for both folders before calling', async () => {
    const { p, shown } = page(async () => ({ success: true, data: report(true), error: null }), ['/a'], []);
    p.includeHidden = true;
    await p.compare();
    expect(shell.sent('compare_folders')).toEqual([]);
    expect(p.status).toBe('idle');
    expect(shown()).toEqual([['warning', 'Select both folders to compare.']]);
  });

  it('shows "scanning" while the call runs and clears an old error', async () => {
    let finish: (r: unknown) => void = () => {};
    const { p } = page(() => new Promise((r) => (finish = r)), ['/a'], ['/b']);
    p.includeHidden = true;
    p.outcome.error = 'old';
    p.outcome.status = 'error';
    const done = p.compare();
    expect([p.status, p.error]).toEqual(['scanning', null]);
    finish({ success: true, data: report(false), error: null });
    await done;
    expect(p.status).toBe('complete');
    expect(shell.sent('compare_folders')).toEqual([{ folderA: '/a', folderB: '/b', includeHidden: true }]);
  });

  it('a deep link starts over with its folders and compares them; start over forgets all', async () => {
    const { p } = page(async () => ({ success: true, data: report(true), error: null }), [], []);
    p.outcome.error = 'old';
    p.outcome.status = 'error';
    await p.open(new URLSearchParams('?a=/x'));
    expect([p.status, p.folderA, shell.sent('compare_folders')]).toEqual(['error', [], []]);
    await p.open(new URLSearchParams('?a=/x&b=/y'));
    expect([p.status, p.folderA, p.folderB]).toEqual(['complete', ['/x'], ['/y']]);
    expect(shell.sent('compare_folders')).toEqual([{ folderA: '/x', folderB: '/y', includeHidden: false }]);
    p.startOver();
    expect([p.status, p.report, p.error, p.folderA, p.folderB]).toEqual(['idle', null, null, [], []]);
  });

  it('the outcome outlives the page', async () => {
    const outcome = new Comparison();
    shell.reset({ compare_folders: async () => ({ success: true, data: report(false), error: null }) });
    const first = new ComparePage({ comparison: outcome, toasts: toastSpies() });
    first.folderA = ['/a'];
    first.folderB = ['/b'];
    await first.compare();
    const again = new ComparePage({ comparison: outcome, toasts: toastSpies() });
    expect([again.status, again.report?.only_in_b, again.folderA]).toEqual(['complete', ['x.txt'], []]);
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
