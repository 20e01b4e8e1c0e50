import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '../components/mountForTest';
import { memorySettings, shell, toastSpies } from '../testing/scriptedShell';
import type { GroupRow, Overview } from './types';

vi.mock('../ipc', () => import('../testing/scriptedShell'));

const { DuplicateScan } = await import('./duplicatesPage.svelte');
const { FilesViewModel } = await import('./filesView.svelte');

const overview: Overview = { roots: ['/t'], generated_at: 1, has_directories: false, identical_sets: 0, overlaps: 0, duplicate_groups: 250 };

/** Group `n` of the result: three copies of one file, the first kept. */
const group = (n: number): GroupRow => ({
  hash: `h${n}`,
  files: [`/t/a/${n}.bin`, `/t/b/${n}.bin`, `/t/c/${n}.bin`],
  size: 1024,
  savings: 2048,
  keeper: `/t/a/${n}.bin`,
  locked: [false, false, false],
  targets: [false, true, true],
  bulk: false
});

type Query = { offset: number; limit: number; sort: string; filters: Record<string, unknown>; bulk: unknown };
const pages = () => shell.sent('get_groups').map((a) => a!.query as Query);

let stops: (() => void)[] = [];
function view(settings = memorySettings().settings) {
  const source = $state({
    result: overview as Overview | null,
    home: '/home/ann',
    version: 0,
    scan: new DuplicateScan(),
    afterRemoval: vi.fn()
  });
  const toasts = toastSpies();
  const m = new FilesViewModel(source, { toasts, settings });
  stops.push(m.start());
  return { m, source, toasts, settings };
}

/** Lets the answers asked for and the effects they start run. */
async function answered() {
  flushSync();
  await settle();
  flushSync();
}

/** With the view's timers on the test's clock: runs out every wait the view has started (the
 * plan's after a change, the typing pause), with the answers and effects they bring. */
async function waitsRunOut() {
  flushSync();
  await vi.runAllTimersAsync();
  flushSync();
}

beforeEach(() => {
  shell.reset({
    // 250 groups, answered a page at a time.
    get_groups: (a) => {
      const q = a!.query as Query;
      const rows = [];
      for (let i = q.offset; i < Math.min(250, q.offset + q.limit); i++) rows.push(group(i));
      return { rows, total: 250 };
    },
    get_facets: () => ({ base: null, facets: [], total: 0 }),
    bulk_plan: () => ({ groups: 0, files: 0, bytes: 0, locked: 0, untouched: 0, from: { facets: [], base: null, total: 0 } }),
    delete_progress: () => ({ running: false, done: 0, total: 0 })
  });
});
afterEach(() => {
  for (const stop of stops) stop();
  stops = [];
  vi.useRealTimers();
});

describe('FilesViewModel', () => {
  it('pages through the groups; a new sort or filter goes back to the first page, a removal stays on its page', async () => {
    const { m, source } = view();
    await answered();
    expect(pages().map((q) => q.offset)).toEqual([0]);
    await m.loader.next();
    await m.loader.next();
    expect(m.loader.page).toBe(2);
    expect(m.loader.rows.map((r) => r.hash)).toEqual(Array.from({ length: 50 }, (_, i) => `h${200 + i}`));
    // Past the last page nothing is asked.
    await m.loader.next();
    expect(pages()).toHaveLength(3);

    source.version = 1;
    await answered();
    expect(pages().at(-1)).toMatchObject({ offset: 200 });

    m.setSort('size');
    await answered();
    expect(pages().at(-1)).toMatchObject({ offset: 0, sort: 'size' });
    expect(m.loader.page).toBe(0);

    await m.loader.next();
    m.setFloor(1048576);
    await answered();
    expect(pages().at(-1)).toMatchObject({ offset: 0, sort: 'size', filters: { min_bytes: 1048576 } });
    expect(m.caption).toBe('sorted by file size · 1 MB or more');
  });

  it('keeps copies ticked on one page while the user pages on, and removes them all together', async () => {
    const { m, source, toasts } = view();
    shell.handlers.set('delete_duplicates', () => ({ deleted: 2, freed_bytes: 2048, skipped_changed: 0, failed_count: 0, failed: [], cancelled: false, needs_rescan: false }));
    await answered();
    m.setFiles(m.loader.rows[3], [1], true);
    await m.loader.next();
    m.setFiles(m.loader.rows[0], [2], true);
    expect([...source.scan.selectedFiles]).toEqual(['/t/b/3.bin', '/t/c/100.bin']);
    expect(m.count).toBe(2);
    expect(m.bytes).toBe(2048);
    // A new filter shows other rows; what was ticked stays ticked.
    m.setText('100');
    await answered();
    expect(source.scan.selectedFiles.size).toBe(2);

    await m.remove(false);
    expect(shell.sent('delete_duplicates')).toEqual([{ selection: null, extra: ['/t/b/3.bin', '/t/c/100.bin'], useTrash: true }]);
    expect(toasts.success).toHaveBeenCalledWith('Moved 2 files to the Trash, freeing 2.00 KB.');
    expect(source.scan.selectedFiles.size).toBe(0);
    expect(source.afterRemoval).toHaveBeenCalledWith(false, false);
  });

  it('a bulk selection takes the filters it was made under and sends them with each page', async () => {
    const { m } = view();
    await answered();
    m.setFilters({ under: '/t/b' });
    await answered();
    m.selectAllDuplicates();
    await answered();
    expect(pages().at(-1)!.bulk).toMatchObject({ under: '/t/b' });
    // Changing the filters afterwards leaves the selection as it was made.
    m.setFilters({ under: null });
    await answered();
    expect(m.bulk!.filters.under).toBe('/t/b');
    expect(pages().at(-1)).toMatchObject({ offset: 0, filters: { under: null }, bulk: { under: '/t/b' } });
    m.toggleAll();
    expect(m.bulk).toBeNull();
  });

  it('a change that leaves the query as it was asks neither the page nor the plan again', async () => {
    // The plan is asked a while after the last change: the view's waits run on the test's clock,
    // and each is run out before the calls are counted, however slow the machine.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { m, settings } = view();
    await waitsRunOut();
    m.selectAllDuplicates();
    await waitsRunOut();
    const before = [shell.sent('get_groups').length, shell.sent('bulk_plan').length];
    expect(before[1]).toBe(1);
    m.setSort('savings');
    // A setting outside the keep rules leaves the `keep` sent with each query as it was.
    settings.set('useTrash', false);
    await waitsRunOut();
    expect([shell.sent('get_groups').length, shell.sent('bulk_plan').length]).toEqual(before);
    expect(m.startPermanent).toBe(true);
  });

  it('once stopped, a removal that ends is only told in its toasts', async () => {
    const { m, source, toasts } = view();
    let finish: (r: unknown) => void = () => {};
    shell.handlers.set('delete_duplicates', () => new Promise((r) => (finish = r)));
    await answered();
    m.setFiles(m.loader.rows[0], [1], true);
    const removing = m.remove(true);
    await settle();
    expect(m.job).toMatchObject({ running: true, total: 1, permanent: true });
    stops.pop()!();
    finish({ deleted: 1, freed_bytes: 1024, skipped_changed: 0, failed_count: 0, failed: [], cancelled: false, needs_rescan: false });
    await removing;
    expect(toasts.success).toHaveBeenCalledWith('Deleted 1 file, freeing 1.00 KB.');
    expect(source.afterRemoval).not.toHaveBeenCalled();
  });
});
