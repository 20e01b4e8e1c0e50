import { beforeEach, describe, expect, it, vi } from 'vitest';
import { memorySettings, shell, toastSpies } from '../testing/scriptedShell';
import type { CleanReport } from './report';

vi.mock('../ipc', () => import('../testing/scriptedShell'));

const { BuildOutputPage, GROUPS_AT_FIRST, ROWS_AT_FIRST } = await import('./buildOutputPage.svelte');

const { handlers, sent } = shell;

const dir = (path: string, project: string | null, bytes = 100, eligible = true) => ({
  path,
  kind: 'target',
  bytes,
  project,
  duplicate_set: null,
  trash: { eligible, refusal: eligible ? null : 'changed just now', newest_change: 0 }
});

const report: CleanReport = {
  generated_at: 100,
  older_than_s: 86400,
  roots: [{ path: '/h/work', given: '/h/work', error: null }],
  git: { available: true },
  build_dirs: [dir('/h/work/a/target', '/h/work/a', 300), dir('/h/work/a/dist', '/h/work/a', 200), dir('/h/work/b/target', '/h/work/b', 50, false)],
  projects: [
    { path: '/h/work/a', git: { is_main_checkout: false }, verdict: 'main_has_everything', reasons: [] },
    { path: '/h/work/b', git: { is_main_checkout: false }, verdict: 'main_has_everything', reasons: [] }
  ],
  duplicate_sets: []
};

function page(folders: string[] = ['/h/work']) {
  const toasts = toastSpies();
  const { settings, storage } = memorySettings();
  settings.set('buildOutputFolders', folders);
  return { p: new BuildOutputPage({ toasts, settings }), toasts, settings, storage };
}

beforeEach(() => {
  shell.reset({ get_home_dir: () => '/h', clean_progress: () => ({ phase: 1, files_found: 7 }) });
  vi.useRealTimers();
});

describe('looking for build output', () => {
  it('without a folder warns and sends nothing', async () => {
    const { p, toasts } = page([]);
    await p.scan();
    expect(toasts.warning).toHaveBeenCalledWith('Add a folder to look in.');
    expect(sent('clean_scan')).toEqual([]);
  });

  it('sends the folders and the age, follows the progress while it runs, and stops polling after', async () => {
    vi.useFakeTimers();
    let answer!: (r: CleanReport) => void;
    handlers.set('clean_scan', () => new Promise((r) => (answer = r)));
    const { p } = page();
    p.olderS = 3600;
    const scan = p.scan();
    expect(p.scanning).toBe(true);
    await vi.advanceTimersByTimeAsync(600);
    expect(p.progress?.files_found).toBe(7);
    answer(report);
    await scan;
    expect(sent('clean_scan')).toEqual([{ query: { roots: ['/h/work'], older_s: 3600 } }]);
    expect(p.scanning).toBe(false);
    expect(p.report).toBe(report);
    const polls = sent('clean_progress').length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent('clean_progress').length).toBe(polls);
  });

  it.each([
    ['The scan was cancelled.', 'info', 'Scan cancelled.'],
    ['Build output is already being looked for or moved. Wait for it to finish.', 'error', 'Could not look for build output: Build output is already being looked for or moved. Wait for it to finish.']
  ])('a failed look "%s" shows a toast and keeps the last report', async (text, tone, shown) => {
    const { p, toasts } = page();
    handlers.set('clean_scan', () => report);
    await p.scan();
    p.selectAll();
    handlers.set('clean_scan', () => Promise.reject(text));
    await p.scan();
    expect(toasts[tone as 'info' | 'error']).toHaveBeenCalledWith(shown);
    expect(p.report).toBe(report);
    expect(p.selection.size).toBe(2);
  });

  it('leaving the page stops the progress timer', async () => {
    vi.useFakeTimers();
    handlers.set('clean_scan', () => new Promise(() => {}));
    const { p } = page();
    void p.scan();
    await vi.advanceTimersByTimeAsync(300);
    p.leave();
    const polls = sent('clean_progress').length;
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent('clean_progress').length).toBe(polls);
  });

  it('puts a long report in the page a part at a time, from the start again for each look', async () => {
    const many: CleanReport = {
      ...report,
      build_dirs: Array.from({ length: 45 }, (_, i) => dir(`/h/work/p${i}/target`, `/h/work/p${i}`, 1000 - i)),
      projects: []
    };
    handlers.set('clean_scan', () => many);
    const { p } = page();
    await p.scan();
    const shown = () => p.visibleGroups.map((g) => g.path);
    expect(shown()).toEqual(p.groups.slice(0, GROUPS_AT_FIRST).map((g) => g.path));
    p.showMoreGroups();
    expect(shown()).toHaveLength(2 * GROUPS_AT_FIRST);
    p.showMoreGroups(true);
    expect(shown()).toEqual(p.groups.map((g) => g.path));
    p.showMoreGroups();
    expect(shown()).toHaveLength(45);
    await p.scan();
    expect(shown()).toHaveLength(GROUPS_AT_FIRST);
  });

  it("shows a new report's rows for its first groups only until the page has painted them", async () => {
    // Groups of 30, 30, 30 and 1 folders: the first two fit the first frame's rows, a third would not.
    const sizes = [30, 30, 30, 1];
    const many: CleanReport = {
      ...report,
      build_dirs: sizes.flatMap((n, g) => Array.from({ length: n }, (_, i) => dir(`/h/work/p${g}/d${i}`, `/h/work/p${g}`, 1000 * (9 - g)))),
      projects: []
    };
    expect(60).toBeLessThanOrEqual(ROWS_AT_FIRST);
    expect(90).toBeGreaterThan(ROWS_AT_FIRST);
    handlers.set('clean_scan', () => many);
    const { p } = page();
    await p.scan();
    expect([0, 1, 2, 3].map((i) => p.rowsShown(i))).toEqual([true, true, false, false]);
    p.allRows = true;
    expect([0, 1, 2, 3].map((i) => p.rowsShown(i))).toEqual([true, true, true, true]);
    // One group larger than the first frame's rows still shows its rows.
    handlers.set('clean_scan', () => ({ ...many, build_dirs: many.build_dirs.map((d) => ({ ...d, project: '/h/work/p0' })) }));
    await p.scan();
    expect([p.rowsShown(0), p.allRows]).toEqual([true, false]);
  });

  it('keeps the folders and the age in the settings as they change', () => {
    const { p, storage } = page([]);
    p.folders = ['/h/one', '/h/two'];
    p.olderS = 259200;
    const saved = JSON.parse([...storage.values()].at(-1)!);
    expect(saved.buildOutputFolders).toEqual(['/h/one', '/h/two']);
    expect(saved.buildOutputOlderS).toBe(259200);
  });
});

describe('moving build folders', () => {
  async function withReport() {
    const made = page();
    handlers.set('clean_scan', () => report);
    await made.p.scan();
    made.p.selectAll();
    made.p.confirming = true;
    return made;
  }

  it('takes a moved folder out of its group, the counts and the selection, and lists what stayed', async () => {
    const { p, toasts } = await withReport();
    expect(p.totals).toEqual({ count: 3, bytes: 550, eligible: 2, eligibleBytes: 500 });
    expect(p.selectedBytes).toBe(500);
    handlers.set('clean_trash', () => ({
      moved: [{ path: '/h/work/a/target', bytes: 300 }],
      skipped: [{ path: '/h/work/a/dist', reason: 'changed since the look' }],
      bytes_moved: 300,
      note: '2 processes (of root) could not be examined, so the in-use check cannot tell whether they use these folders'
    }));
    await p.move();
    expect(toasts.info).toHaveBeenCalledWith(
      '2 processes (of root) could not be examined, so the in-use check cannot tell whether they use these folders'
    );
    expect(sent('clean_trash')).toEqual([{ paths: ['/h/work/a/target', '/h/work/a/dist'] }]);
    expect(toasts.success).toHaveBeenCalledWith('Moved 1 build folder to the Trash, freeing 300 B.');
    expect(p.confirming).toBe(false);
    expect([...p.selection]).toEqual(['/h/work/a/dist']);
    expect(p.groups.map((g) => g.dirs.map((d) => d.path))).toEqual([['/h/work/a/dist'], ['/h/work/b/target']]);
    expect(p.totals).toEqual({ count: 2, bytes: 250, eligible: 1, eligibleBytes: 200 });
    expect(p.lastMove?.skipped).toHaveLength(1);
    // What is left to move is only what was not moved.
    p.selectAll();
    expect(p.toMove).toEqual(['/h/work/a/dist']);
  });

  it('warns when nothing moved, and a failed move changes nothing and keeps the dialog', async () => {
    const { p, toasts } = await withReport();
    handlers.set('clean_trash', () => ({ moved: [], skipped: [], bytes_moved: 0 }));
    await p.move();
    expect(toasts.warning).toHaveBeenCalledWith('Nothing was moved.');
    p.confirming = true;
    handlers.set('clean_trash', () => Promise.reject('Look for build output first.'));
    await p.move();
    expect(toasts.error).toHaveBeenCalledWith('Could not move the build folders: Look for build output first.');
    expect(p.moved.size).toBe(0);
    expect(p.selection.size).toBe(2);
    expect(p.confirming).toBe(true);
    expect(p.moving).toBe(false);
  });

  it('"New Scan" forgets the report and the selection but keeps the folders and the age', async () => {
    const { p } = await withReport();
    p.newScan();
    expect([p.report, p.selection.size, p.lastMove]).toEqual([null, 0, null]);
    expect(p.folders).toEqual(['/h/work']);
  });
});
