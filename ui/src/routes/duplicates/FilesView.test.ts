import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { eventually } from '$lib/testing/eventually';
import { cleanup, mountForTest, settle } from '$lib/components/mountForTest';
import type { GroupRow } from '$lib/duplicates/types';

// Every command the view sends goes through here; each test says what the shell answers.
const answers: Record<string, (args: Record<string, unknown>) => unknown> = {};
const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
  const answer = answers[cmd];
  if (!answer) throw `no answer for ${cmd}`;
  return answer(args);
});
vi.mock('$lib/ipc', () => ({ invoke: (cmd: string, args: Record<string, unknown>) => invoke(cmd, args) }));
const { default: FilesView } = await import('./FilesView.svelte');
const { duplicateScan } = await import('$lib/duplicates/duplicatesPage.svelte');
const { toastStore } = await import('$lib/stores/toastStore.svelte');

const row: GroupRow = {
  hash: 'h1',
  files: ['/t/a/x.bin', '/t/b/x.bin', '/t/c/x.bin'],
  size: 1024,
  savings: 2048,
  keeper: '/t/a/x.bin',
  locked: [false, false, false],
  targets: [false, true, true],
  bulk: false
};
const overview = { roots: ['/t'], generated_at: 1, has_directories: false, identical_sets: 0, overlaps: 0, duplicate_groups: 1 };
const plan = { groups: 1, files: 2, bytes: 2048, locked: 0, untouched: 0, from: { facets: [], base: null, total: 0 } };
const nothing = { deleted: 0, freed_bytes: 0, skipped_changed: 0, failed_count: 0, failed: [], cancelled: false, needs_rescan: false };

let host: HTMLElement;
const calls = (cmd: string) => invoke.mock.calls.filter((c) => c[0] === cmd).map((c) => c[1] ?? {});
const button = (text: string) => [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const line = () => host.querySelector('[data-testid=selection-line]')?.textContent;
const toasts = () => toastStore.list.map((t) => `${t.type}: ${t.message}`);

async function render(onremoved = vi.fn()) {
  const page = {
    result: overview,
    home: '/home/ann',
    version: 0,
    restored: false,
    removed: null,
    view: 'files',
    scan: duplicateScan,
    runScan: () => {},
    newScan: () => {},
    afterRemoval: onremoved
  };
  host = mountForTest(FilesView as never, { page });
  await eventually(() => expect(host.querySelector('[data-testid=group-detail]')).not.toBeNull());
  return onremoved;
}

beforeEach(() => {
  for (const k of Object.keys(answers)) delete answers[k];
  answers.get_groups = (a) => ({ rows: [{ ...row, bulk: (a.query as { bulk: unknown }).bulk !== null }], total: 1 });
  answers.get_facets = () => ({ base: null, facets: [], total: 0 });
  answers.bulk_plan = () => plan;
  answers.delete_progress = () => ({ running: false, done: 0, total: 0 });
  duplicateScan.reset();
  toastStore.clear();
});
afterEach(() => {
  cleanup();
  invoke.mockClear();
  vi.useRealTimers();
});

describe('FilesView selection and removal', { timeout: 30000 }, () => {
  it('asks the bulk plan once, 150 ms after the last change, and counts it in the bar', async () => {
    // The plan's wait runs on the test's clock: the untick comes within it however slow the machine.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await render();
    answers.bulk_plan = (a) => {
      const n = 2 - (a.query as { excluded: string[] }).excluded.length;
      return { ...plan, files: n, bytes: n * 1024 };
    };
    button('Select All Duplicates').click();
    flushSync();
    await vi.advanceTimersByTimeAsync(0);
    const box = () => host.querySelector('input[aria-label="Delete /t/b/x.bin"]') as HTMLInputElement;
    expect(box().checked).toBe(true);
    // Unticking inside the bulk selection restarts the wait.
    await vi.advanceTimersByTimeAsync(100);
    box().click();
    flushSync();
    await vi.advanceTimersByTimeAsync(149);
    expect(calls('bulk_plan')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await eventually(() => expect(line()).toBe('1 copy · 1.00 KB selected. One copy of each file is always kept.'));
    expect(calls('bulk_plan')).toHaveLength(1);
    const query = calls('bulk_plan')[0].query as Record<string, unknown>;
    expect(query.limit).toBe(20);
    expect(query.filters).toMatchObject({ under: null });
    expect(query.excluded).toEqual(['/t/b/x.bin']);
    expect((query.keep as { fallback: string }).fallback).toBe('oldest');
  });

  it('removes the ticked copies to the Trash; nothing removed is a warning and skips the after-removal step', async () => {
    const onremoved = await render();
    answers.delete_duplicates = () => nothing;
    (host.querySelector('input[aria-label="Delete /t/c/x.bin"]') as HTMLInputElement).click();
    flushSync();
    expect(line()).toBe('1 copy · 1.00 KB selected. One copy of each file is always kept.');
    button('Review and Delete…').click();
    flushSync();
    expect(host.querySelector('[data-testid=review-notes]')!.textContent).toContain('Plus 1 copy ticked by hand.');
    button('Move 1 to Trash').click();
    await eventually(() => expect(toasts()).toContain('warning: Moved 0 files to the Trash, freeing 0 B.'));
    expect(calls('delete_duplicates')).toEqual([{ selection: null, extra: ['/t/c/x.bin'], useTrash: true }]);
    expect(onremoved).not.toHaveBeenCalled();
    expect(duplicateScan.selectedFiles.size).toBe(0);
    expect(line()).toBe('Tick copies on the right, or whole groups in the list.');
  });

  it('a permanent bulk removal sends the rule; failures, a stop and skips are told; a refused call says it could not delete', async () => {
    const onremoved = await render();
    answers.delete_duplicates = () => ({
      ...nothing,
      deleted: 1,
      freed_bytes: 1024,
      skipped_changed: 1,
      failed_count: 1,
      failed: [['/t/b/x.bin', 'Permission denied']],
      cancelled: true,
      needs_rescan: true
    });
    button('Select All Duplicates').click();
    await eventually(() => expect(line()).toContain('2 copies'));
    button('Review and Delete…').click();
    await eventually(() => expect(button('Move 2 to Trash')?.disabled).toBe(false));
    (host.querySelector('[data-testid=review-dialog] input[type=checkbox]') as HTMLInputElement).click();
    flushSync();
    button('Delete 2 Permanently').click();
    await eventually(() => expect(onremoved).toHaveBeenCalledWith(true, true));
    const sent = calls('delete_duplicates')[0] as { selection: { excluded: string[]; filters: unknown }; extra: string[]; useTrash: boolean };
    expect(sent.useTrash).toBe(false);
    expect(sent.extra).toEqual([]);
    expect(sent.selection.excluded).toEqual([]);
    expect(toasts()).toEqual([
      'success: Deleted 1 file, freeing 1.00 KB. Stopped before the end. Skipped 1: changed since the scan, or no copy would have been left.',
      'error: Could not delete 1 file. /t/b/x.bin: Permission denied'
    ]);

    toastStore.clear();
    answers.delete_duplicates = () => Promise.reject('A delete is already running. Wait for it to finish or stop it.');
    await settle();
    (host.querySelector('input[aria-label="Delete /t/c/x.bin"]') as HTMLInputElement).click();
    flushSync();
    button('Review and Delete…').click();
    flushSync();
    button('Move 1 to Trash').click();
    await eventually(() => expect(toasts()).toEqual(['error: Could not delete the files.']));
    expect(duplicateScan.selectedFiles.size).toBe(1);
  });

  it('while a removal runs the bar shows its progress and Stop asks the shell to cancel', async () => {
    // The progress is polled on the test's clock (the waits below move it on as they check), so
    // the polls that would follow the end are certain to have come due when they are counted.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await render();
    let finish: (r: unknown) => void = () => {};
    answers.delete_duplicates = () => new Promise((r) => (finish = r));
    answers.delete_progress = () => ({ running: true, done: 1, total: 2 });
    answers.cancel_delete = () => true;
    (host.querySelector('input[aria-label="Delete /t/b/x.bin"]') as HTMLInputElement).click();
    (host.querySelector('input[aria-label="Delete /t/c/x.bin"]') as HTMLInputElement).click();
    flushSync();
    button('Review and Delete…').click();
    flushSync();
    button('Move 2 to Trash').click();
    await eventually(() => expect(host.querySelector('[data-testid=removal-progress]')!.textContent).toContain('Moving to the Trash… 1 of 2'));
    expect(button('Review and Delete…')).toBeUndefined();
    button('Stop').click();
    await eventually(() => expect(calls('cancel_delete')).toHaveLength(1));
    finish({ ...nothing, deleted: 1, freed_bytes: 1024, cancelled: true });
    await eventually(() => expect(toasts()).toEqual(['success: Moved 1 file to the Trash, freeing 1.00 KB. Stopped before the end.']));
    expect(host.querySelector('[data-testid=removal-progress]')).toBeNull();
    const polls = calls('delete_progress').length;
    expect(polls).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(3000);
    expect(calls('delete_progress')).toHaveLength(polls);
  });

  it('"Keep" pins the copy, unticks it and sends the pin with the next page', async () => {
    await render();
    (host.querySelector('input[aria-label="Delete /t/b/x.bin"]') as HTMLInputElement).click();
    flushSync();
    const keep = host.querySelector('[data-testid=group-detail] li:nth-child(2) button[title="Keep this copy instead"]') as HTMLButtonElement;
    keep.click();
    flushSync();
    expect(duplicateScan.selectedFiles.size).toBe(0);
    await eventually(() => {
      const last = calls('get_groups').at(-1)!.query as { keep: { pins: unknown[] } };
      expect(last.keep.pins).toEqual([{ hash: 'h1', path: '/t/b/x.bin' }]);
    });
    expect(host.querySelector('[data-testid=pins]')!.textContent).toContain('1 chosen by hand');
  });
});

describe('FilesView list and facets', { timeout: 30000 }, () => {
  type Filters = { min_bytes: number; text: string };
  const facetFilters = () => calls('get_facets').map((c) => (c.query as { filters: Filters }).filters);

  it('asks the facets only once the list has answered, for the filters of that answer', async () => {
    await render();
    expect(facetFilters()).toEqual([expect.objectContaining({ min_bytes: 0, text: '' })]);
    const waiting: (() => void)[] = [];
    const answerGroups = answers.get_groups;
    answers.get_groups = (a) => new Promise((r) => waiting.push(() => r(answerGroups(a))));
    const floor = host.querySelector('select[aria-label="Smallest file"]') as HTMLSelectElement;
    floor.value = '1048576';
    floor.dispatchEvent(new Event('change', { bubbles: true }));
    await eventually(() => expect(waiting).toHaveLength(1));
    // A path typed while the page is asked: the list waits for the typing to pause, then asks
    // again; the facets wait for the list.
    const box = host.querySelector('input[aria-label="Filter by path"]') as HTMLInputElement;
    box.value = 'dir';
    box.dispatchEvent(new Event('input', { bubbles: true }));
    await eventually(() => expect(waiting).toHaveLength(2));
    expect(calls('get_groups').at(-1)!.query).toMatchObject({ filters: { min_bytes: 1048576, text: 'dir' } });
    expect(facetFilters()).toHaveLength(1);
    // The size floor's answer is stale (a newer page was asked): no facets for it. What the
    // answer sets off runs in promise callbacks and effects, all of them done before the next task.
    waiting.shift()!();
    await settle();
    expect(facetFilters()).toHaveLength(1);
    waiting.shift()!();
    await eventually(() => expect(facetFilters()).toHaveLength(2));
    expect(facetFilters()[1]).toMatchObject({ min_bytes: 1048576, text: 'dir', under: null });
    // A failed page still brings the facets to the filters asked.
    answers.get_groups = () => {
      throw 'The results could not be read.';
    };
    floor.value = '0';
    floor.dispatchEvent(new Event('change', { bubbles: true }));
    await eventually(() => expect(facetFilters()).toHaveLength(3));
    expect(facetFilters()[2]).toMatchObject({ min_bytes: 0, text: 'dir' });
    expect(host.querySelector('[role=alert]')!.textContent).toBe('The results could not be read.');
  });
});
