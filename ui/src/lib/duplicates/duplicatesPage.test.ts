import { beforeEach, describe, expect, it, vi } from 'vitest';
import { memorySettings, shell, toastSpies } from '../testing/scriptedShell';
import type { Overview } from './types';

vi.mock('../ipc', () => import('../testing/scriptedShell'));

const { DuplicateScan, DuplicatesPage } = await import('./duplicatesPage.svelte');

const { handlers, sent } = shell;

const overview = (extra: Partial<Overview> = {}): Overview => ({
  roots: ['/t'],
  generated_at: 1,
  has_directories: false,
  identical_sets: 0,
  overlaps: 0,
  duplicate_groups: 2,
  duplicate_files: 3,
  ...extra
});

function page(linked: string[] = []) {
  const t = toastSpies();
  const { settings } = memorySettings();
  const scan = new DuplicateScan();
  const p = new DuplicatesPage({ scan, toasts: t, settings, linked, timers: { set: () => 0, clear: () => {} } });
  return { p, t, scan, settings };
}

beforeEach(() =>
  shell.reset({
    get_home_dir: () => '/home/me',
    credential_excludes: () => ['id_rsa'],
    removed_status: () => ({ count: 0 })
  })
);

describe('the scan', () => {
  it('a new result empties the ticked files; reset clears everything', () => {
    const s = new DuplicateScan();
    s.toggleFile('/a');
    s.toggleFile('/b');
    s.toggleFile('/a');
    expect([...s.selectedFiles]).toEqual(['/b']);
    s.complete({ roots: [], generated_at: 1, has_directories: false, identical_sets: 0, overlaps: 0, duplicate_groups: 0 });
    expect(s.status).toBe('complete');
    expect(s.selectedFiles.size).toBe(0);
    s.fail('x');
    s.reset();
    expect([s.status, s.result, s.error, s.selectedFiles]).toEqual(['idle', null, null, new Set()]);
  });
});

describe('opening the page', () => {
  it('restores the last scan with its folders, and fills in the first-run keep rules', async () => {
    handlers.set('restore_last_scan', () => overview({ has_directories: true, identical_sets: 1 }));
    const { p, scan, settings } = page();
    await p.open();
    expect([scan.status, p.restored, p.folders, p.view, p.showing]).toEqual(['complete', true, ['/t'], 'folders', true]);
    expect(p.credentialNames).toEqual(['id_rsa']);
    expect(settings.current.keepAvoid).toEqual(['/home/me/Downloads', '/home/me/Desktop', '/tmp']);
  });

  it('a deep link drops a finished result and restores nothing; a running scan is left alone', async () => {
    handlers.set('restore_last_scan', () => overview());
    const { p, scan } = page(['/x', '/y']);
    scan.complete(overview());
    await p.open();
    expect([scan.status, p.folders]).toEqual(['idle', ['/x', '/y']]);
    const again = page(['/x']);
    again.scan.start();
    await again.p.open();
    expect(again.scan.status).toBe('scanning');
    expect(sent('restore_last_scan')).toEqual([]);
  });

  it('lays the counts left after removals over the scan', async () => {
    handlers.set('restore_last_scan', () => overview());
    handlers.set('removed_status', () => ({ count: 1 }));
    handlers.set('get_groups', () => ({ rows: [{ files: ['/a', '/b'], savings: 5 }], total: 1 }));
    const { p } = page();
    await p.open();
    expect(p.result).toMatchObject({ roots: ['/t'], duplicate_groups: 1, duplicate_files: 1, space_savings: 5 });
    expect(p.version).toBe(0);
    await p.afterRemoval(false);
    expect(p.version).toBe(1);
  });
});

describe('scanning', () => {
  it('sends the options, keeps them in the settings, and shows the result with a warning for unread folders', async () => {
    handlers.set('start_scan', () => ({ status: 'complete', overview: overview({ failed_paths: 1 }) }));
    const { p, t, scan, settings } = page(['/t']);
    scan.toggleFile('/old');
    p.analyzeDirs = true;
    await p.runScan();
    expect(sent('start_scan')).toEqual([{ options: expect.objectContaining({ paths: ['/t'], analyze_dirs: true, include_hidden: true }) }]);
    expect(settings.current.analyzeDirs).toBe(true);
    expect([scan.status, scan.selectedFiles.size, p.restored]).toEqual(['complete', 0, false]);
    expect(t.warning).toHaveBeenCalledWith('1 of the selected folders could not be read and was skipped.');
  });

  it.each([
    ['cancelled', () => ({ status: 'cancelled' }), 'idle', null, ['info', 'Scan cancelled.']],
    ['refused', () => Promise.reject('A scan is already running.'), 'error', 'A scan is already running.', ['error', 'A scan is already running.']],
    ['without a result', () => ({ status: 'complete' }), 'error', 'The scan gave no results.', ['error', 'The scan gave no results.']]
  ] as const)('%s', async (_, answer, status, error, [tone, text]) => {
    handlers.set('start_scan', answer);
    const { p, t, scan } = page(['/t']);
    await p.runScan();
    expect([scan.status, scan.error, p.cancelling]).toEqual([status, error, false]);
    expect(t[tone]).toHaveBeenCalledWith(text);
  });

  it('with no folder asks for one, and a shown result goes back to the picker', async () => {
    const { p, t, scan } = page();
    scan.complete(overview());
    await p.runScan();
    expect([scan.status, scan.result]).toEqual(['idle', null]);
    expect(t.warning).toHaveBeenCalledWith('Select at least one folder to scan.');
    expect(sent('start_scan')).toEqual([]);
  });
});
