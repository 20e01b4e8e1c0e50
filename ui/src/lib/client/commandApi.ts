// One asynchronous wrapper per shell command the pages call. Argument keys are sent exactly as
// the shell reads them (two-word keys in camelCase, query records under `query`). Answers are
// passed on unchanged, but for `scan_duplicates`; a failed command rejects with the shell's
// error text, which the wrappers never catch.
import { invoke } from '../ipc';
import { sortScanReport } from './scanReport';
import type {
  EngineProgress,
  FolderDelete,
  ProtectedLocations,
  Query,
  RunResult,
  ScanOptions
} from './types';

// Duplicate finder.

/** A complete scan in memory; each group's files come sorted oldest first, with `mtimes`. */
export async function scanDuplicates<T = unknown>(options: ScanOptions): Promise<RunResult<T>> {
  return sortScanReport(await invoke<RunResult<T>>('scan_duplicates', { options }));
}
export const startScan = <T = unknown>(options: ScanOptions) => invoke<T>('start_scan', { options });
export const restoreLastScan = <T = unknown>() => invoke<T>('restore_last_scan');
export const scanProgress = () => invoke<EngineProgress>('scan_progress');
export const cancelScan = () => invoke<unknown>('cancel_scan');
export const getGroups = <T = unknown>(query: Query) => invoke<T>('get_groups', { query });
export const getFacets = <T = unknown>(query: Query) => invoke<T>('get_facets', { query });
export const getIdenticalSets = <T = unknown>(query: Query) =>
  invoke<T>('get_identical_sets', { query });
export const getSetMembers = <T = unknown>(index: number) =>
  invoke<T>('get_set_members', { index });
export const getOverlaps = <T = unknown>(query: Query) => invoke<T>('get_overlaps', { query });
export const bulkPlan = <T = unknown>(query: Query) => invoke<T>('bulk_plan', { query });
export const protectedLocations = () => invoke<ProtectedLocations>('protected_locations');
export const setProtectedLocations = (paths: string[]) =>
  invoke<unknown>('set_protected_locations', { paths });
export const deleteDuplicates = <T = unknown>(
  selection: Query | null,
  extra: string[],
  useTrash: boolean
) => invoke<T>('delete_duplicates', { selection, extra, useTrash });
export const deleteFoldersPermanently = <T = unknown>(items: FolderDelete[]) =>
  invoke<T>('delete_folders_permanently', { items });
export const trashFolders = <T = unknown>(items: FolderDelete[]) =>
  invoke<T>('trash_folders', { items });
export const removedStatus = <T = unknown>() => invoke<T>('removed_status');
export const credentialExcludes = () => invoke<string[]>('credential_excludes');
export const deleteProgress = <T = unknown>() => invoke<T>('delete_progress');
export const cancelDelete = () => invoke<unknown>('cancel_delete');
export const compareFolders = <T = unknown>(
  folderA: string,
  folderB: string,
  includeHidden: boolean
) => invoke<RunResult<T>>('compare_folders', { folderA, folderB, includeHidden });
export const duplicatesReportCopy = <T = unknown>(query: Query) =>
  invoke<T>('duplicates_report_copy', { query });
export const duplicatesReportSave = <T = unknown>(query: Query) =>
  invoke<T>('duplicates_report_save', { query });

// Disk space.

export const startSpaceScan = <T = unknown>(options: ScanOptions) =>
  invoke<T>('start_space_scan', { options });
export const restoreLastSpaceScan = <T = unknown>() => invoke<T>('restore_last_space_scan');
export const spaceScanProgress = () => invoke<EngineProgress>('space_scan_progress');
export const cancelSpaceScan = () => invoke<unknown>('cancel_space_scan');
export const spaceOverview = <T = unknown>() => invoke<T>('space_overview');
export const spaceChildren = <T = unknown>(query: Query) => invoke<T>('space_children', { query });
export const spaceLargest = <T = unknown>(query: Query) => invoke<T>('space_largest', { query });
export const spaceSuggest = <T = unknown>(query: Query = {}) =>
  invoke<T>('space_suggest', { query });
export const spaceSkipped = <T = unknown>(query: Query = {}) =>
  invoke<T>('space_skipped', { query });
export const spaceHistory = <T = unknown>() => invoke<T>('space_history');
export const spaceReportCopy = <T = unknown>(query: Query) =>
  invoke<T>('space_report_copy', { query });
export const spaceReportSave = <T = unknown>(query: Query) =>
  invoke<T>('space_report_save', { query });
export const spaceTrash = <T = unknown>(items: unknown[]) => invoke<T>('space_trash', { items });

// Build output.

export const cleanScan = <T = unknown>(query: { roots: string[]; older_s: number }) =>
  invoke<T>('clean_scan', { query });
export const cleanProgress = <T = unknown>() => invoke<T>('clean_progress');
export const cleanCancel = () => invoke<unknown>('clean_cancel');
export const cleanTrash = <T = unknown>(paths: string[]) => invoke<T>('clean_trash', { paths });

// Files, updates and desktop.

/** Commands the client wraps but the shell does not answer yet: the desktop blur status. No
 * page calls them; what needs them shows as not available. */
const UNREGISTERED_COMMANDS: ReadonlySet<string> = new Set(['desktop_blur_status']);

/** Whether the shell answers the command (false for the commands above). */
export const commandRegistered = (name: string): boolean => !UNREGISTERED_COMMANDS.has(name);

export const deleteFiles = <T = unknown>(paths: string[], useTrash = true) =>
  invoke<T>('delete_files', { paths, useTrash });
export const updateCheck = <T = unknown>() => invoke<T>('update_check');
export const updateInstall = <T = unknown>() => invoke<T>('update_install');
export const desktopBlurStatus = <T = unknown>() => invoke<T>('desktop_blur_status');
export const watchDesktopBlur = <T = unknown>() => invoke<T>('watch_desktop_blur');
