import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { eventually } from '$lib/testing/eventually';
import { shell, toastSpies } from '../testing/scriptedShell';
import type { SpaceNode } from './types';

vi.mock('../ipc', () => import('../testing/scriptedShell'));

const { SpacePage } = await import('./spacePage.svelte');
const { createSpaceTray } = await import('./tray.svelte');

const { handlers, calls, sent } = shell;

const node = (id: number | null, path: string, kind: SpaceNode['kind'] = 'dir', extra: Partial<SpaceNode> = {}): SpaceNode =>
  ({
    id,
    kind,
    path,
    name: path.split('/').pop() || path,
    bytes: 100,
    logical: 100,
    type: 'other',
    files: 1,
    dirs: 0,
    mtime: 0,
    incomplete: false,
    protected: false,
    root: false,
    dataless: 0,
    hard_linked: false,
    ...extra
  }) as SpaceNode;

const overview = (generated_at = 1000) => ({
  generated_at,
  roots: ['/home/me'],
  bytes: 500,
  files: 5,
  volume: { mount: '/', total: 1000, free: 200 },
  skipped: { recorded: true },
  incomplete_dirs: 0,
  dataless_files: 0,
  dataless_logical: 0,
  removed_count: 0,
  removed_bytes: 0,
  types: []
});

const viewOf = (n: SpaceNode, trail: { id: number | null; name: string }[]) => ({
  node: n,
  trail,
  by: 'folder',
  groups: [{ key: 'all', items: [], rest: { count: 0, bytes: 0 }, bytes: 0 }],
  types: []
});

function page() {
  const t = toastSpies();
  const tray = createSpaceTray(false);
  const p = new SpacePage({ toasts: t, tray, windows: false, settings: () => ({ skipCredentials: true, neverScan: [{ kind: 'name', value: 'secret' }] }) });
  return { p, t, tray };
}

function answerViews(byNode: Record<string, ReturnType<typeof viewOf>>) {
  handlers.set('space_children', (a) => {
    const q = a!.query as Record<string, unknown>;
    const v = byNode[String(q.node)];
    if (!v) throw 'No such folder.';
    return v;
  });
  handlers.set('space_largest', () => ({ items: [] }));
  handlers.set('space_history', () => ({ mount: '/', entries: [], previous: null, growth: [], shrink: [] }));
  handlers.set('space_suggest', () => ({
    kinds: [
      { key: 'build_output', count: 0, bytes: 0, items: [] },
      { key: 'caches', count: 2, bytes: 30, items: [] }
    ]
  }));
}

beforeEach(() => shell.reset({ get_home_dir: () => '/home/me' }));
afterEach(() => vi.useRealTimers());

describe('opening the page', () => {
  it('without saved results stays empty and asks for no view', async () => {
    handlers.set('restore_last_space_scan', () => null);
    const { p } = page();
    await p.open();
    expect(p.home).toBe('/home/me');
    expect(p.overview).toBeNull();
    expect(sent('space_children')).toEqual([]);
  });

  it('restores the last results: their roots, the whole scan on the map, history and suggestions', async () => {
    handlers.set('restore_last_space_scan', () => overview());
    const all = node(null, '', 'all');
    answerViews({ null: viewOf(all, []) });
    const { p, tray } = page();
    tray.attach('999');
    tray.add(node(4, '/home/me/x'));
    await p.open();
    expect(p.folders).toEqual(['/home/me']);
    expect(p.view?.node).toEqual(all);
    expect(sent('space_children')).toEqual([{ query: { node: null, by: 'folder', limit: 150, depth: 3, nested_limit: 12 } }]);
    expect(sent('space_largest')).toEqual([
      { query: { node: null, kind: 'folders', limit: 50 } },
      { query: { node: null, kind: 'files', limit: 100 } }
    ]);
    expect(sent('space_suggest')).toEqual([{ query: { limit: 50 } }]);
    // The chosen kind had nothing: the first kind with items is chosen.
    expect(p.chosenKind).toBe('caches');
    expect(p.loadedOnce).toBe(true);
    // Another scan's results: the tray is emptied.
    expect(tray.count).toBe(0);
  });
});

describe('scanning', () => {
  it('with no folder warns and sends nothing', async () => {
    const { p, t } = page();
    await p.scan([]);
    expect(t.warning).toHaveBeenCalledWith('Select a folder to scan.');
    expect(calls).toEqual([]);
  });

  it('polls progress every 250 ms while it runs and stops for good when cancelled', async () => {
    vi.useFakeTimers();
    let finish!: (v: unknown) => void;
    handlers.set('start_space_scan', () => new Promise((r) => (finish = r)));
    handlers.set('space_scan_progress', () => ({ phase: 1, files_found: 42 }));
    const { p, t, tray } = page();
    tray.add(node(4, '/home/me/x'));
    const scan = p.scanWholeDisk();
    expect(p.scanning).toBe(true);
    expect(sent('start_space_scan')).toEqual([
      {
        options: {
          paths: ['/'],
          min_size: 0,
          max_size: 0,
          include_hidden: true,
          threads: 0,
          skip_credentials: true,
          excludes: ['secret'],
          exclude_paths: []
        }
      }
    ]);
    await vi.advanceTimersByTimeAsync(760);
    expect(sent('space_scan_progress')).toHaveLength(3);
    expect(p.progress?.files_found).toBe(42);
    finish({ status: 'cancelled' });
    await scan;
    expect(t.info).toHaveBeenCalledWith('Scan cancelled.');
    expect(p.scanning).toBe(false);
    expect(tray.count).toBe(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent('space_scan_progress')).toHaveLength(3);
  });

  it('a failed scan says so and keeps the results shown', async () => {
    handlers.set('start_space_scan', () => Promise.reject('Could not complete the scan.'));
    const { p, t } = page();
    p.overview = overview() as unknown as typeof p.overview;
    await p.scan(['/data']);
    expect(t.error).toHaveBeenCalledWith('Could not complete the scan: Could not complete the scan.');
    expect(p.overview?.generated_at).toBe(1000);
    expect(p.scanning).toBe(false);
  });

  it('a completed scan empties the tray and shows the whole new scan', async () => {
    handlers.set('start_space_scan', () => ({ status: 'completed', overview: overview(2000) }));
    answerViews({ null: viewOf(node(null, '', 'all'), []) });
    const { p, tray } = page();
    tray.attach('2000');
    tray.add(node(4, '/home/me/x'));
    p.selected = node(4, '/home/me/x');
    await p.scan(['/home/me']);
    expect(tray.count).toBe(0);
    expect(p.selected).toBeNull();
    expect(p.overview?.generated_at).toBe(2000);
    expect(p.view?.node.kind).toBe('all');
  });

  it('a scan that could not walk some of its folders names each one and why', async () => {
    const failed = [
      { path: '/gone', reason: 'does not exist' },
      { path: '/locked', reason: 'cannot be read (permission denied)' }
    ];
    handlers.set('start_space_scan', () => ({ status: 'completed', overview: { ...overview(2000), failed_roots: failed } }));
    answerViews({ null: viewOf(node(null, '', 'all'), []) });
    const { p, t } = page();
    await p.scan(['/home/me', '/gone', '/locked']);
    expect(t.warning).toHaveBeenCalledWith(
      '2 selected folders were not scanned: /gone does not exist; /locked cannot be read (permission denied).'
    );
    expect(p.overview?.generated_at).toBe(2000);
  });

  it('leaving the page stops the progress timer', async () => {
    vi.useFakeTimers();
    handlers.set('start_space_scan', () => new Promise(() => {}));
    handlers.set('space_scan_progress', () => ({ phase: 1 }));
    const { p } = page();
    void p.scan(['/a']);
    await vi.advanceTimersByTimeAsync(300);
    p.leave();
    await vi.advanceTimersByTimeAsync(3000);
    expect(sent('space_scan_progress')).toHaveLength(1);
  });
});

describe('views, export and failures', () => {
  it('a failed view keeps the previous one and shows the shell’s text', async () => {
    const root = node(1, '/home/me', 'dir', { root: true });
    answerViews({ 1: viewOf(root, [{ id: 1, name: '/home/me' }]) });
    const { p, t } = page();
    await p.loadView(1);
    expect(await p.loadView(7)).toBe(false);
    expect(t.error).toHaveBeenCalledWith('No such folder.');
    expect(p.view?.node).toEqual(root);
    expect(p.loading).toBe(false);
  });

  it('grouping by type asks again for the same node; a failure keeps the grouping', async () => {
    const root = node(1, '/home/me', 'dir', { root: true });
    answerViews({ 1: viewOf(root, [{ id: 1, name: '/home/me' }]) });
    const { p, t } = page();
    await p.loadView(1);
    await p.setGroupBy('type');
    expect(sent('space_children').at(-1)).toEqual({ query: { node: 1, by: 'type', limit: 150, per_group: 40 } });
    handlers.set('space_children', () => Promise.reject('gone'));
    await p.setGroupBy('size');
    expect(p.groupBy).toBe('type');
    expect(t.error).toHaveBeenCalledWith('gone');
  });

  it.each([
    ['copy', () => undefined, ['success', 'Copied the report to the clipboard.']],
    ['copy', () => Promise.reject('No clipboard here...'), ['error', 'Could not copy the report: No clipboard here.']],
    ['save', () => '/tmp/r.txt', ['success', 'Saved the report as /tmp/r.txt.']],
    ['save', () => null, null],
    ['save', () => Promise.reject('Disk full.'), ['error', 'Could not save the report: Disk full.']]
  ] as const)('export by %s', async (how, answer, toast) => {
    handlers.set(`space_report_${how}`, answer);
    const { p, t } = page();
    p.overview = overview() as never;
    p.view = viewOf(node(3, '/home/me/a'), []) as never;
    await p.exportReport(how);
    expect(sent(`space_report_${how}`)[0]?.query).toMatchObject({ node: 3, type: null, contents: 50, folders: 50, files: 100 });
    const shown = [...Object.entries(t)].flatMap(([tone, f]) => f.mock.calls.map((c) => [tone, c[0]]));
    expect(shown).toEqual(toast ? [toast] : []);
    expect(p.exporting).toBe(false);
  });

  it('in a browser, copies through the page and downloads the report under its proposed name', async () => {
    shell.window = false;
    handlers.set('space_report_text', () => ({ text: 'Disk Space Report\n', file_name: 'disk-space-a-2026-12-17.txt' }));
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    Object.assign(URL, { createObjectURL: vi.fn(() => 'blob:report'), revokeObjectURL: vi.fn() });
    const clicked: { name: string; href: string }[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push({ name: this.download, href: this.href });
    });
    const { p, t } = page();
    p.overview = overview() as never;
    p.view = viewOf(node(3, '/home/me/a'), []) as never;
    await p.exportReport('copy');
    expect(writeText).toHaveBeenCalledWith('Disk Space Report\n');
    await p.exportReport('save');
    expect(clicked).toHaveLength(1);
    expect(clicked[0].name).toBe('disk-space-a-2026-12-17.txt');
    expect(sent('space_report_copy')).toEqual([]);
    expect(sent('space_report_save')).toEqual([]);
    expect(sent('space_report_text')).toHaveLength(2);
    expect(t.success.mock.calls.map((c) => c[0])).toEqual([
      'Copied the report to the clipboard.',
      'Downloaded the report as disk-space-a-2026-12-17.txt.'
    ]);
    click.mockRestore();
    Reflect.deleteProperty(navigator, 'clipboard');
  });

  it('shows the map when the chosen section has nothing to show', () => {
    const { p } = page();
    p.tab = 'suggestions';
    p.suggestions = { kinds: [{ key: 'caches', count: 0, bytes: 0, items: [] }] };
    expect(p.shownTab).toBe('map');
    p.suggestions = { kinds: [{ key: 'caches', count: 1, bytes: 5, items: [] }] };
    expect(p.shownTab).toBe('suggestions');
    p.tab = 'history';
    p.loadedOnce = true;
    expect(p.shownTab).toBe('map');
    p.tab = 'map';
  });
});

describe('moving to the Trash', () => {
  const a = node(2, '/home/me/a');
  const b = node(3, '/home/me/a/b');
  const c = node(5, '/home/me/c', 'file');
  const root = node(1, '/home/me', 'dir', { root: true });
  const trail = [
    { id: 1, name: '/home/me' },
    { id: 2, name: 'a' },
    { id: 3, name: 'b' }
  ];

  /** The shell answers the move with `answer` (the rest of a removal result as nothing failed)
   * and the map's views of b and the root, which the test may take away. */
  function answerMove(answer: Record<string, unknown>) {
    handlers.set('space_trash', () => ({ deleted: 1, freed_bytes: 100, skipped_changed: 0, failed: [], failed_count: 0, cancelled: false, needs_rescan: false, ...answer }));
    handlers.set('delete_progress', () => ({ running: false }));
    handlers.set('space_overview', () => ({ ...overview(), removed_count: 1 }));
    const views: Record<string, ReturnType<typeof viewOf>> = { 3: viewOf(b, trail), 1: viewOf(root, trail.slice(0, 1)) };
    answerViews(views);
    return views;
  }

  it('a refused move closes the dialog and leaves the tray as it was', async () => {
    handlers.set('space_trash', () => Promise.reject('A delete is already running. Wait for it to finish or stop it.'));
    handlers.set('delete_progress', () => ({ running: false }));
    const { p, t, tray } = page();
    tray.add(b);
    tray.add(c);
    p.openTrash(null);
    await p.moveToTrash();
    expect(t.error).toHaveBeenCalledWith('A delete is already running. Wait for it to finish or stop it.');
    expect(p.trash).toBeNull();
    expect(tray.items.map((i) => i.path)).toEqual(['/home/me/a/b', '/home/me/c']);
  });

  it('after a move the tray is empty and the map shows the nearest folder left', async () => {
    answerMove({ failed: [['/home/me/c', 'is in a protected location']], failed_count: 1 });
    const { p, tray } = page();
    await p.loadView(3);
    p.selected = b;
    tray.add(a);
    tray.add(c);
    p.openTrash(null);
    await p.moveToTrash();
    expect(sent('space_trash')).toEqual([{ items: [{ kind: 'dir', id: 2 }, { kind: 'file', id: 5 }] }]);
    expect(tray.count).toBe(0);
    expect(p.overview?.removed_count).toBe(1);
    expect(p.selected).toBeNull();
    expect(p.view?.node).toEqual(root);
    expect(p.result?.deleted).toBe(1);
    expect(p.trash).not.toBeNull();
    expect(p.moving).toBe(false);
  });

  it.each([
    ['skipped as changed', { skipped_changed: 1 }],
    ['never reached after a stop', { cancelled: true }]
  ])('a folder %s stays on the map: the map follows what was moved', async (_, answer) => {
    // The results still hold /home/me/a and its folder b: only the file c went.
    answerMove(answer);
    const { p, tray } = page();
    await p.loadView(3);
    tray.add(c);
    tray.add(a);
    p.openTrash(null);
    await p.moveToTrash();
    expect(p.view?.node).toEqual(b);
    expect(p.viewNode).toBe(3);
    expect(p.result?.deleted).toBe(1);
  });

  it('a folder the engine no longer holds gives way to the nearest one it does', async () => {
    const views = answerMove({ skipped_changed: 1 });
    const { p, tray } = page();
    await p.loadView(3);
    delete views[3]; // /home/me/a went, and b with it; c was skipped as changed
    tray.add(a);
    tray.add(c);
    p.openTrash(null);
    await p.moveToTrash();
    expect(p.view?.node).toEqual(root);
  });

  it('one item moved from the details leaves the rest of the tray', async () => {
    handlers.set('space_trash', () => ({ deleted: 0, freed_bytes: 0, skipped_changed: 1, failed: [], failed_count: 0, cancelled: false, needs_rescan: false }));
    handlers.set('delete_progress', () => ({ running: false }));
    const { p, tray } = page();
    tray.add(a);
    tray.add(c);
    p.openTrash(c);
    expect(p.trashItems).toEqual([c]);
    await p.moveToTrash();
    expect(tray.items.map((i) => i.path)).toEqual(['/home/me/a']);
    expect(sent('space_overview')).toEqual([]);
    expect(p.result?.skipped_changed).toBe(1);
  });
});

describe('the list dialogs', () => {
  async function opened() {
    handlers.set('restore_last_space_scan', () => ({
      ...overview(),
      skipped: { recorded: true, denied: 3, excluded: 2 }
    }));
    const all = node(null, '', 'all');
    const docs = node(7, '/home/me/docs');
    answerViews({ null: viewOf(all, []), 7: viewOf(docs, [{ id: 7, name: 'docs' }]) });
    const reveal = vi.fn(async (path: string) => {
      if (path.endsWith('locked')) throw 'The file manager refused.';
    });
    const t = toastSpies();
    const p = new SpacePage({ toasts: t, tray: createSpaceTray(false), windows: false, reveal });
    await p.open();
    return { p, t, reveal };
  }

  it('lists what the scan left out, by reason, and shows the folder that holds an entry on the map', async () => {
    const entry = { reason: 'denied', path: '/home/me/docs/locked', name: 'locked', node: 7, dir: true };
    handlers.set('space_skipped', (a) => {
      const q = a!.query as { reason: string | null; offset: number };
      return { items: q.reason === 'excluded' ? [] : [entry], total: q.reason === 'excluded' ? 0 : 1 };
    });
    const { p, t, reveal } = await opened();
    p.openSkipped();
    const list = p.skipped!;
    await eventually(() => expect(list.loader.rows).toEqual([entry]));
    expect(list.totals).toEqual({ unread: 3, excluded: 2 });
    expect(list.subtitle).toBe('3 items could not be read, 2 items excluded. Their size is not in the totals.');
    expect(list.where(entry.path)).toBe('~/docs');

    await list.reveal(entry.path);
    expect(reveal).toHaveBeenCalledWith('/home/me/docs/locked');
    expect(t.error).toHaveBeenCalledWith('Could not show the item in the file manager: The file manager refused.');

    await list.choose('excluded');
    expect([list.reason, list.loader.rows, list.loader.total]).toEqual(['excluded', [], 0]);
    expect(sent('space_skipped').map((a) => a!.query)).toEqual([
      { reason: null, offset: 0, limit: 200 },
      { reason: 'excluded', offset: 0, limit: 200 }
    ]);

    p.groupBy = 'type';
    await p.showSkipped(entry);
    expect([p.skipped, p.tab, p.groupBy, p.view?.node.id]).toEqual([null, 'map', 'folder', 7]);
  });

  it('names the items a "more" item stands for after what holds them, and opens one on the map', async () => {
    const { p } = await opened();
    const more = { group: 'all', weight: 300, more: { count: 250, shown: 10 } } as never;
    handlers.set('space_children', (a) => {
      const q = a!.query as Record<string, unknown>;
      if (q.node === 7) return viewOf(node(7, '/home/me/docs'), [{ id: 7, name: 'docs' }]);
      return { ...viewOf(node(null, '', 'all'), []), groups: [{ key: 'all', items: [node(7, '/home/me/docs')] }] };
    });
    p.openRemainder(more);
    const list = p.remainder!;
    expect(list.title).toBe('250 more in the scan');
    await eventually(() => expect(list.loader.rows.map((r) => r.id)).toEqual([7]));
    expect(sent('space_children').at(-1)).toEqual({ query: { node: null, by: 'folder', limit: 100, depth: 1, offset: 10 } });

    p.openFromRemainder(list.loader.rows[0]);
    expect(p.remainder).toBeNull();
    await eventually(() => expect(p.view?.node.id).toBe(7));
  });
});
