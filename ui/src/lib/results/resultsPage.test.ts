import { beforeEach, describe, expect, it, vi } from 'vitest';
import { shell } from '../testing/scriptedShell';

vi.mock('../ipc', () => import('../testing/scriptedShell'));

const { ResultsPage } = await import('./resultsPage.svelte');
const { createSpaceTray } = await import('../space/tray.svelte');

const { handlers, sent } = shell;
const idle = { phase: 0, files_found: 0 };
const spaceOverview = { generated_at: 5000, roots: ['/h'], bytes: 1, files: 1, volume: { mount: '/', total: 10, free: 5 } };

beforeEach(() => {
  shell.reset({
    get_home_dir: () => '/h',
    scan_progress: () => idle,
    space_scan_progress: () => idle,
    restore_last_scan: () => ({ generated_at: 1, roots: ['/h/a'], duplicate_groups: 2 }),
    removed_status: () => ({ count: 3 }),
    restore_last_space_scan: () => spaceOverview,
    space_suggest: () => ({ kinds: [] }),
    space_history: () => ({ mount: '/', entries: [], growth: [], previous: null })
  });
});

describe('opening the Results page', () => {
  it('restores both saved scans and attaches the cleanup tray to the disk-space scan', async () => {
    const tray = createSpaceTray(false);
    tray.attach('4999');
    tray.add({ kind: 'file', id: 3, path: '/h/x', name: 'x', bytes: 1, type: 'other', files: 1, dirs: 0, hard_linked: false });
    const p = new ResultsPage(tray);
    expect(p.loading).toBe(true);
    await p.open();
    expect(p.loading).toBe(false);
    expect(p.duplicates?.duplicate_groups).toBe(2);
    expect(p.removed?.count).toBe(3);
    expect(p.space).toEqual(spaceOverview);
    expect(sent('space_suggest')).toEqual([{ query: { limit: 1 } }]);
    expect(tray.count).toBe(0);
  });

  it('does not restore a kind of scan that is running, and still shows the other', async () => {
    handlers.set('scan_progress', () => ({ phase: 3, files_found: 10 }));
    const p = new ResultsPage(createSpaceTray(false));
    await p.open();
    expect(p.duplicateScanRunning).toBe(true);
    expect(sent('restore_last_scan')).toEqual([]);
    expect(sent('removed_status')).toEqual([]);
    expect(p.space).toEqual(spaceOverview);
  });

  it('takes every failed call for an absent answer', async () => {
    for (const c of ['get_home_dir', 'scan_progress', 'removed_status', 'space_suggest', 'space_history']) handlers.delete(c);
    const p = new ResultsPage(createSpaceTray(false));
    await p.open();
    expect([p.home, p.duplicateScanRunning, p.removed, p.suggestions, p.history]).toEqual([null, false, null, null, null]);
    expect(p.duplicates).not.toBeNull();
    expect(p.loading).toBe(false);

    handlers.delete('restore_last_scan');
    handlers.delete('restore_last_space_scan');
    const q = new ResultsPage(createSpaceTray(false));
    await q.open();
    expect([q.duplicates, q.space, q.loading]).toEqual([null, null, false]);
    expect(sent('space_history')).toHaveLength(1);
  });
});
