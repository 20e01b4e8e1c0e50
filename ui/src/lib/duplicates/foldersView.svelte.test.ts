import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '../components/mountForTest';
import { memorySettings, shell, toastSpies } from '../testing/scriptedShell';
import type { Overview, SetMember, SetRow } from './types';

vi.mock('../ipc', () => import('../testing/scriptedShell'));

const { DuplicateScan } = await import('./duplicatesPage.svelte');
const { FoldersViewModel } = await import('./foldersView.svelte');

const overview: Overview = { roots: ['/t'], generated_at: 1, has_directories: true, identical_sets: 150, overlaps: 0, duplicate_groups: 0 };

const member = (path: string): SetMember => ({ path, newest_mtime: 0, skipped_entries: 0, locked: false });
/** Set `n`: three copies of one folder; the row lists only the first two. */
const set = (n: number): SetRow => ({
  index: n,
  digest: `d${n}`,
  count: 3,
  file_count: 1,
  bytes: 100,
  deletable: 200,
  reclaimable: 200,
  common_parent: '/t',
  dirs: [member(`/t/a/${n}`), member(`/t/b/${n}`)]
});

type Query = { offset: number; limit: number; filters: Record<string, unknown>; sort?: string };
const asked = (command: string) => shell.sent(command).map((a) => a!.query as Query);

let stops: (() => void)[] = [];
function view(folderMinBytes = 1048576) {
  const source = $state({
    result: overview as Overview | null,
    home: '/home/ann',
    version: 0,
    scan: new DuplicateScan(),
    afterRemoval: vi.fn()
  });
  const { settings } = memorySettings();
  settings.set('folderMinBytes', folderMinBytes);
  const toasts = toastSpies();
  const m = new FoldersViewModel(source, { toasts, settings });
  stops.push(m.start());
  return { m, source, settings, toasts };
}

async function answered() {
  flushSync();
  await settle();
  flushSync();
}

beforeEach(() => {
  shell.reset({
    // 150 sets, answered a page at a time.
    get_identical_sets: (a) => {
      const q = a!.query as Query;
      const rows = [];
      for (let i = q.offset; i < Math.min(150, q.offset + q.limit); i++) rows.push(set(i));
      return { rows, total: 150 };
    },
    get_overlaps: () => ({ rows: [], total: 0 }),
    get_set_members: (a) => {
      const n = a!.index as number;
      return [member(`/t/a/${n}`), member(`/t/b/${n}`), member(`/t/c/${n}`)];
    },
    get_facets: () => ({ base: null, facets: [], total: 0 })
  });
});
afterEach(() => {
  for (const stop of stops) stop();
  stops = [];
});

describe('FoldersViewModel', () => {
  it('starts at the saved size floor; a new floor is saved and both lists go back to their first page', async () => {
    const { m, settings } = view(10485760);
    await answered();
    expect(asked('get_identical_sets')).toEqual([{ offset: 0, limit: 100, sort: 'reclaim', filters: expect.objectContaining({ min_bytes: 10485760 }) }]);
    expect(asked('get_overlaps')).toHaveLength(1);
    await m.sets.next();
    expect(m.sets.page).toBe(1);

    m.setFloor(0);
    await answered();
    expect(settings.current.folderMinBytes).toBe(0);
    expect(asked('get_identical_sets').at(-1)).toMatchObject({ offset: 0, filters: { min_bytes: 0 } });
    expect(asked('get_overlaps').at(-1)).toMatchObject({ offset: 0, filters: { min_bytes: 0 } });
    expect(m.sets.page).toBe(0);

    // "Hide partial overlaps" filters both lists, but the report's sets never send it.
    m.showTab('overlapping');
    m.setRedundantOnly(true);
    await answered();
    expect(asked('get_overlaps').at(-1)!.filters).toMatchObject({ redundant_only: true });
    expect(m.sorts).toBeNull();
    expect(m.caption).toBe('folders that mostly hold the same files · partial overlaps hidden');
    expect(m.report.sets.filters.redundant_only).toBe(false);
    expect(m.report.overlaps.filters.redundant_only).toBe(true);
  });

  it('fetches a set\'s missing members once, and keeps the selection across pages and tabs', async () => {
    const { m } = view();
    await answered();
    // The first set is shown, so its members are asked at once.
    expect(shell.sent('get_set_members')).toEqual([{ index: 0 }]);
    const first = m.sets.rows[0];
    await m.toggleSet(first);
    expect(shell.sent('get_set_members')).toHaveLength(1);
    expect(m.rowState(first)).toBe('all');
    expect(m.outermost).toEqual(['/t/b/0', '/t/c/0']);

    await m.sets.next();
    await m.toggleSet(m.sets.rows[0]);
    m.showTab('overlapping');
    await m.sets.prev();
    m.showTab('identical');
    expect(m.selection.size).toBe(4);
    expect(m.rowState(m.sets.rows[0])).toBe('all');
    expect(m.allOnPage).toBe(false);
  });

  it('selects every set of the page, and the page box clears them again', async () => {
    const { m } = view();
    await answered();
    await m.togglePage();
    expect(m.allOnPage).toBe(true);
    expect(m.selection.size).toBe(200);
    expect(shell.sent('get_set_members')).toHaveLength(100);
    await m.togglePage();
    expect(m.selection.size).toBe(0);
  });

  it('a removal empties the member cache: the shown set asks for its members again', async () => {
    const { m, source } = view();
    await answered();
    await m.fetchMembers(m.sets.rows[0]);
    expect(shell.sent('get_set_members')).toHaveLength(1);
    source.version = 1;
    await answered();
    expect(shell.sent('get_set_members')).toHaveLength(2);
    expect(asked('get_identical_sets').at(-1)).toMatchObject({ offset: 0 });
  });
});
