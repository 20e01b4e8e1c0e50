// The shell's commands as the pages call them: each command's answer type, declared once in
// `CommandAnswers`, and one asynchronous wrapper per command. Argument keys are sent exactly as
// the shell reads them (two-word keys in camelCase, query records under `query`). Answers are
// passed on unchanged, but for `scan_duplicates`; a failed command rejects with the shell's
// error text, which the wrappers never catch.
import type { DirectoryListing } from '../browser/pane';
import type { CleanReport, CleanTrashAnswer } from '../buildOutput/report';
import type { CompareReport } from '../compare/types';
import type { BulkPlan, RemovalResult } from '../duplicates/review';
import type {
  FacetAnswer,
  GroupRow,
  OverlapRow,
  Overview,
  RemovedStatus,
  SetMember,
  SetRow
} from '../duplicates/types';
import { invoke as send } from '../ipc';
import type {
  ChildrenAnswer,
  HistoryAnswer,
  SkippedEntry,
  SpaceNode,
  SpaceOverview,
  SpaceTrashResult,
  SuggestionKind
} from '../space/types';
import type { Slice } from '../utils/pagedLoader.svelte';
import { sortScanReport } from './scanReport';
import type {
  EngineProgress,
  FolderDelete,
  OperationAnswer,
  ProtectedLocations,
  Query,
  RemovalProgress,
  RunResult,
  ScanOptions,
  ScanReport,
  UpdateAvailability,
  UpdateInfo
} from './types';

/** How a scan call ends: cancelled, or done with the scan's overview. */
/** The settings file that cannot be read: where it is, why, and what is in force meanwhile. */
export interface SettingsProblem {
  path: string;
  reason: string;
  /** The record the last save kept beside the file is in force. */
  lastGoodInForce: boolean;
  /** No record is in force: every removal waits for the user's decision. */
  removalsRefused: boolean;
}

export interface SettingsAnswer {
  stored: boolean;
  record: Record<string, unknown> | null;
  /** Names the stored record; a save names the one it was based on. */
  revision?: string;
  problem?: SettingsProblem | null;
}

export interface SettingsSaveAnswer {
  /** False when the stored record changed since the one the save was based on. */
  saved: boolean;
  revision: string;
  /** Where the damaged file was moved before the record replaced it. */
  keptAs: string | null;
}

export interface ScanEnd<T> {
  status: string;
  overview?: T;
}

/** The desktop's blur behind the window, as the shell reports it. */
export type DesktopBlurStatus = { active: boolean; detail: string };

/** A text report as a page in a browser takes it out itself: its text and proposed file name. */
export interface ReportText {
  text: string;
  file_name: string;
}

/** Each command's answer, as the interface reads it; `unknown` where no page reads it. */
export interface CommandAnswers {
  // Duplicate finder.
  scan_duplicates: RunResult<ScanReport>;
  start_scan: ScanEnd<Overview>;
  restore_last_scan: Overview | null;
  scan_progress: EngineProgress;
  cancel_scan: unknown;
  get_groups: Slice<GroupRow>;
  get_facets: FacetAnswer;
  get_identical_sets: Slice<SetRow>;
  get_set_members: SetMember[];
  get_overlaps: Slice<OverlapRow>;
  bulk_plan: BulkPlan;
  protected_locations: ProtectedLocations;
  set_protected_locations: unknown;
  delete_duplicates: RemovalResult;
  delete_folders_permanently: RemovalResult;
  trash_folders: RemovalResult;
  removed_status: RemovedStatus;
  credential_excludes: string[];
  delete_progress: RemovalProgress;
  cancel_delete: unknown;
  set_aside_left: { left: { path: string; aside: string; why: 'taken' | 'away' }[]; unreadable: string[] };
  compare_folders: RunResult<CompareReport>;
  duplicates_report_copy: unknown;
  /** The saved file's path; null when the user cancelled. */
  duplicates_report_save: string | null;
  duplicates_report_text: ReportText;
  // Disk space.
  start_space_scan: ScanEnd<SpaceOverview>;
  restore_last_space_scan: SpaceOverview | null;
  space_scan_progress: EngineProgress;
  cancel_space_scan: unknown;
  space_overview: SpaceOverview;
  space_children: ChildrenAnswer;
  space_largest: { items: SpaceNode[] };
  space_suggest: { kinds: SuggestionKind[] };
  space_skipped: { items: SkippedEntry[]; total: number };
  space_history: HistoryAnswer;
  space_report_copy: unknown;
  /** The saved file's path; null when the user cancelled. */
  space_report_save: string | null;
  space_report_text: ReportText;
  space_trash: SpaceTrashResult;
  // Build output.
  clean_scan: CleanReport;
  clean_progress: EngineProgress;
  clean_cancel: unknown;
  clean_trash: CleanTrashAnswer;
  // Files, updates and desktop.
  list_directory: DirectoryListing;
  batch_copy: OperationAnswer;
  batch_move: OperationAnswer;
  delete_files: OperationAnswer;
  get_home_dir: string | null;
  update_check: UpdateInfo | null;
  update_install: unknown;
  update_availability: UpdateAvailability;
  desktop_blur_status: DesktopBlurStatus;
  watch_desktop_blur: unknown;
  // Settings.
  /** The application's record: `stored` false when it keeps none yet; `record` the record in
   * force (null when none); `problem` set while the file cannot be read. */
  settings_get: SettingsAnswer;
  settings_set: SettingsSaveAnswer;
  // The desktop framework's plugin commands.
  'plugin:app|version': string;
  /** The chooser's answer as it comes: null when cancelled, one path or a list. */
  'plugin:dialog|open': string | string[] | null;
  /** The label of the button chosen. */
  'plugin:dialog|message': unknown;
  'plugin:opener|reveal_item_in_dir': unknown;
}

export type Command = keyof CommandAnswers;

/** Calls a command; the answer has the type `CommandAnswers` declares for it. */
export function invoke<C extends Command>(
  command: C,
  ...args: [Record<string, unknown>?]
): Promise<CommandAnswers[C]> {
  return send(command, ...args) as Promise<CommandAnswers[C]>;
}

// Duplicate finder.

/** A complete scan in memory; each group's files come sorted oldest first, with `mtimes`. */
export async function scanDuplicates(options: ScanOptions): Promise<RunResult<ScanReport>> {
  return sortScanReport(await invoke('scan_duplicates', { options }));
}
export const startScan = (options: ScanOptions) => invoke('start_scan', { options });
export const restoreLastScan = () => invoke('restore_last_scan');
export const scanProgress = () => invoke('scan_progress');
export const cancelScan = () => invoke('cancel_scan');
export const getGroups = (query: Query) => invoke('get_groups', { query });
export const getFacets = (query: Query) => invoke('get_facets', { query });
export const getIdenticalSets = (query: Query) => invoke('get_identical_sets', { query });
export const getSetMembers = (index: number) => invoke('get_set_members', { index });
export const getOverlaps = (query: Query) => invoke('get_overlaps', { query });
export const bulkPlan = (query: Query) => invoke('bulk_plan', { query });
export const protectedLocations = () => invoke('protected_locations');
export const setProtectedLocations = (paths: string[]) =>
  invoke('set_protected_locations', { paths });
export const deleteDuplicates = (selection: Query | null, extra: string[], useTrash: boolean) =>
  invoke('delete_duplicates', { selection, extra, useTrash });
export const deleteFoldersPermanently = (items: FolderDelete[]) =>
  invoke('delete_folders_permanently', { items });
export const trashFolders = (items: FolderDelete[]) => invoke('trash_folders', { items });
export const removedStatus = () => invoke('removed_status');
export const credentialExcludes = () => invoke('credential_excludes');
export const deleteProgress = () => invoke('delete_progress');
export const setAsideLeft = () => invoke('set_aside_left');
export const cancelDelete = () => invoke('cancel_delete');
export const compareFolders = (folderA: string, folderB: string, includeHidden: boolean) =>
  invoke('compare_folders', { folderA, folderB, includeHidden });
export const duplicatesReportCopy = (query: Query) => invoke('duplicates_report_copy', { query });
export const duplicatesReportSave = (query: Query) => invoke('duplicates_report_save', { query });
export const duplicatesReportText = (query: Query) => invoke('duplicates_report_text', { query });

// Disk space.

export const startSpaceScan = (options: ScanOptions) => invoke('start_space_scan', { options });
export const restoreLastSpaceScan = () => invoke('restore_last_space_scan');
export const spaceScanProgress = () => invoke('space_scan_progress');
export const cancelSpaceScan = () => invoke('cancel_space_scan');
export const spaceOverview = () => invoke('space_overview');
export const spaceChildren = (query: Query) => invoke('space_children', { query });
export const spaceLargest = (query: Query) => invoke('space_largest', { query });
export const spaceSuggest = (query: Query = {}) => invoke('space_suggest', { query });
export const spaceSkipped = (query: Query = {}) => invoke('space_skipped', { query });
export const spaceHistory = () => invoke('space_history');
export const spaceReportCopy = (query: Query) => invoke('space_report_copy', { query });
export const spaceReportSave = (query: Query) => invoke('space_report_save', { query });
export const spaceReportText = (query: Query) => invoke('space_report_text', { query });
export const spaceTrash = (items: unknown[]) => invoke('space_trash', { items });

// Build output.

export const cleanScan = (query: { roots: string[]; older_s: number }) =>
  invoke('clean_scan', { query });
export const cleanProgress = () => invoke('clean_progress');
export const cleanCancel = () => invoke('clean_cancel');
export const cleanTrash = (paths: string[]) => invoke('clean_trash', { paths });

// Files, updates and desktop.

/** Commands the client wraps but the shell does not answer yet (none at present). No page calls
 * them; what needs them shows as not available. */
const UNREGISTERED_COMMANDS: ReadonlySet<string> = new Set<string>();

/** Whether the shell answers the command (false for the commands above). */
export const commandRegistered = (name: string): boolean => !UNREGISTERED_COMMANDS.has(name);

export const deleteFiles = (paths: string[], useTrash = true) =>
  invoke('delete_files', { paths, useTrash });
export const updateCheck = () => invoke('update_check');
export const updateInstall = () => invoke('update_install');
export const updateAvailability = () => invoke('update_availability');
export const desktopBlurStatus = () => invoke('desktop_blur_status');
export const watchDesktopBlur = () => invoke('watch_desktop_blur');

// Settings.

export const settingsGet = () => invoke('settings_get');
export const settingsSet = (record: object, base: string | null, replaceDamaged: boolean) =>
  invoke('settings_set', { record, base, replaceDamaged });
