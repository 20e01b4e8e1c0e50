// @vitest-environment node
import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('../ipc', () => ({ invoke: (...a: unknown[]) => invoke(...a) }));

const api = await import('./commandApi');
const files = await import('./fileApi');
const plugins = await import('./plugins');
const { sortScanReport } = await import('./scanReport');

beforeEach(() => {
  invoke.mockClear();
  invoke.mockResolvedValue('answer');
});

const options = { paths: ['/a'] };
const query = { offset: 0 };

// Each row: the call, the command, and the arguments exactly as sent.
describe('wrappers send the exact command and argument keys', () => {
  it.each([
    [() => api.startScan(options), 'start_scan', { options }],
    [() => api.restoreLastScan(), 'restore_last_scan', undefined],
    [() => api.scanProgress(), 'scan_progress', undefined],
    [() => api.cancelScan(), 'cancel_scan', undefined],
    [() => api.getGroups(query), 'get_groups', { query }],
    [() => api.getFacets(query), 'get_facets', { query }],
    [() => api.getIdenticalSets(query), 'get_identical_sets', { query }],
    [() => api.getSetMembers(3), 'get_set_members', { index: 3 }],
    [() => api.getOverlaps(query), 'get_overlaps', { query }],
    [() => api.bulkPlan(query), 'bulk_plan', { query }],
    [() => api.protectedLocations(), 'protected_locations', undefined],
    [() => api.settingsGet(), 'settings_get', undefined],
    [
      () => api.settingsSet({ minSize: 1 }, 'r1', false),
      'settings_set',
      { record: { minSize: 1 }, base: 'r1', replaceDamaged: false }
    ],
    [() => api.setProtectedLocations([]), 'set_protected_locations', { paths: [] }],
    [
      () => api.deleteDuplicates(null, ['/x'], false),
      'delete_duplicates',
      { selection: null, extra: ['/x'], useTrash: false }
    ],
    [() => api.deleteFoldersPermanently([]), 'delete_folders_permanently', { items: [] }],
    [() => api.trashFolders([]), 'trash_folders', { items: [] }],
    [() => api.removedStatus(), 'removed_status', undefined],
    [() => api.credentialExcludes(), 'credential_excludes', undefined],
    [() => api.deleteProgress(), 'delete_progress', undefined],
    [() => api.cancelDelete(), 'cancel_delete', undefined],
    [
      () => api.compareFolders('/a', '/b', true),
      'compare_folders',
      { folderA: '/a', folderB: '/b', includeHidden: true }
    ],
    [() => api.duplicatesReportCopy(query), 'duplicates_report_copy', { query }],
    [() => api.duplicatesReportSave(query), 'duplicates_report_save', { query }],
    [() => api.duplicatesReportText(query), 'duplicates_report_text', { query }],
    [() => api.startSpaceScan(options), 'start_space_scan', { options }],
    [() => api.restoreLastSpaceScan(), 'restore_last_space_scan', undefined],
    [() => api.spaceScanProgress(), 'space_scan_progress', undefined],
    [() => api.cancelSpaceScan(), 'cancel_space_scan', undefined],
    [() => api.spaceOverview(), 'space_overview', undefined],
    [() => api.spaceChildren(query), 'space_children', { query }],
    [() => api.spaceLargest(query), 'space_largest', { query }],
    [() => api.spaceSuggest(), 'space_suggest', { query: {} }],
    [() => api.spaceSuggest(query), 'space_suggest', { query }],
    [() => api.spaceSkipped(), 'space_skipped', { query: {} }],
    [() => api.spaceHistory(), 'space_history', undefined],
    [() => api.spaceReportCopy(query), 'space_report_copy', { query }],
    [() => api.spaceReportSave(query), 'space_report_save', { query }],
    [() => api.spaceReportText(query), 'space_report_text', { query }],
    [() => api.spaceTrash([]), 'space_trash', { items: [] }],
    [
      () => api.cleanScan({ roots: ['/r'], older_s: 600 }),
      'clean_scan',
      { query: { roots: ['/r'], older_s: 600 } }
    ],
    [() => api.cleanProgress(), 'clean_progress', undefined],
    [() => api.cleanCancel(), 'clean_cancel', undefined],
    [() => api.cleanTrash(['/p']), 'clean_trash', { paths: ['/p'] }],
    [() => api.deleteFiles(['/p']), 'delete_files', { paths: ['/p'], useTrash: true }],
    [() => api.deleteFiles(['/p'], false), 'delete_files', { paths: ['/p'], useTrash: false }],
    [() => api.updateCheck(), 'update_check', undefined],
    [() => api.updateInstall(), 'update_install', undefined],
    [() => api.updateAvailability(), 'update_availability', undefined],
    [() => api.desktopBlurStatus(), 'desktop_blur_status', undefined],
    [() => api.watchDesktopBlur(), 'watch_desktop_blur', undefined],
    [() => files.listDirectory('/a'), 'list_directory', { path: '/a', includeHidden: true }],
    [() => files.listDirectory('/a', false), 'list_directory', { path: '/a', includeHidden: false }],
    [() => files.batchCopy([['/a', '/b']]), 'batch_copy', { operations: [['/a', '/b']] }],
    [() => files.batchMove([['/a', '/b']]), 'batch_move', { operations: [['/a', '/b']] }],
    [
      () => plugins.revealInFileManager('/a/b'),
      'plugin:opener|reveal_item_in_dir',
      { paths: ['/a/b'] }
    ],
    [
      () => plugins.revealInFileManager(['/a', '/b']),
      'plugin:opener|reveal_item_in_dir',
      { paths: ['/a', '/b'] }
    ]
  ])('%#: %s', async (call, command, args) => {
    await expect(call()).resolves.toBe('answer');
    expect(invoke).toHaveBeenCalledTimes(1);
    if (args === undefined) expect(invoke.mock.calls[0]).toEqual([command]);
    else expect(invoke.mock.calls[0]).toEqual([command, args]);
  });

  it('passes a failure through with the shell text', async () => {
    invoke.mockRejectedValue('A scan is already running. Wait for it to finish or cancel it.');
    await expect(api.startScan(options)).rejects.toBe(
      'A scan is already running. Wait for it to finish or cancel it.'
    );
  });
});

describe('answers that are post-processed', () => {
  it.each([
    [null, null],
    ['', ''],
    ['/home/ann', '/home/ann']
  ])('get_home_dir %j', async (answer, home) => {
    invoke.mockResolvedValue(answer);
    await expect(files.getHomeDir()).resolves.toBe(home);
    expect(invoke).toHaveBeenCalledWith('get_home_dir');
  });

  it('scan_duplicates sorts each group through sortScanReport', async () => {
    invoke.mockResolvedValue({
      success: true,
      data: { groups: [{ files: ['/b', { path: '/a', mtime: '2020-01-01T00:00:00Z' }] }] },
      error: null
    });
    const r = await api.scanDuplicates(options);
    expect(invoke).toHaveBeenCalledWith('scan_duplicates', { options });
    expect(r.data).toEqual({ groups: [{ files: ['/b', '/a'], mtimes: [0, Date.UTC(2020, 0, 1)] }] });
  });
});

describe('sortScanReport', () => {
  const t = (iso: string) => Date.parse(iso);
  it('orders files oldest first, equal times by path, bad times as 0', () => {
    const answer = {
      success: true,
      error: null,
      data: {
        groups_total: 1,
        groups: [
          {
            savings: 10,
            files: [
              { path: '/z', mtime: '2021-05-01T00:00:00Z' },
              { path: '/c', mtime: '2020-01-01T00:00:00.500Z' },
              { path: '/b', mtime: '2020-01-01T00:00:00.500Z' },
              { path: '/y', mtime: '' },
              { path: '/x' },
              { path: '/w', mtime: 'yesterday' },
              '/v'
            ]
          }
        ]
      }
    };
    const out = sortScanReport(answer);
    expect(out.data.groups_total).toBe(1);
    expect(out.data.groups[0]).toEqual({
      savings: 10,
      files: ['/v', '/w', '/x', '/y', '/b', '/c', '/z'],
      mtimes: [0, 0, 0, 0, t('2020-01-01T00:00:00.500Z'), t('2020-01-01T00:00:00.500Z'), t('2021-05-01T00:00:00Z')]
    });
  });

  it.each([
    [{ success: false, data: null, error: 'Could not complete the scan.' }],
    [{ success: true, data: null, error: null }],
    [{ success: true, data: { groups: 'x' }, error: null }],
    ['text'],
    [null]
  ])('leaves %j unchanged', (answer) => {
    expect(sortScanReport(answer)).toBe(answer);
  });
});

describe('commands the shell answers', () => {
  it.each(['desktop_blur_status', 'watch_desktop_blur', 'update_check', 'update_install'])(
    '%s is called, not shown as not available',
    (name) => {
      expect(api.commandRegistered(name)).toBe(true);
    }
  );
});
