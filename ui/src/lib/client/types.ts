// The records the interface sends to and reads from the shell. Query records are built by the
// pages that use them and passed through as they are. This module imports nothing, so every
// module may take its types from here without closing a loop of imports.

/** Options of every scan. */
export interface ScanOptions {
  paths: string[];
  min_size?: number;
  max_size?: number | null;
  include_hidden?: boolean;
  threads?: number;
  analyze_dirs?: boolean;
  use_default_excludes?: boolean;
  skip_credentials?: boolean;
  excludes?: string[];
  exclude_paths?: string[];
}

/** The answer of the progress polls. */
export interface EngineProgress {
  phase: number;
  files_found: number;
  done: number;
  total: number;
  bytes_done: number;
  bytes_total: number;
  stalled_ms: number;
  current_path: string | null;
}

/** The answer of `scan_duplicates` and `compare_folders`. */
export interface RunResult<T = unknown> {
  success: boolean;
  data: T | null;
  error: string | null;
}

/** A query record of the duplicate views, the disk-space views or the build-output finder. */
export type Query = Record<string, unknown>;

/** One duplicate folder to remove, as the Duplicates page builds it. */
export type FolderDelete = Record<string, unknown>;

/** A copy or move: the source and the target, in backend form. */
export type Operation = [from: string, to: string];

/** The folders the shell always protects, by kind. */
export interface ProtectedLocations {
  system: string[];
  home: string[];
  stores: string[];
  packages: string[];
}

/** The answer of a copy, a move or a removal. */
export interface OperationAnswer {
  succeeded?: string[];
  deleted?: string[];
  failed?: [string, string][];
}

/** The duplicate report of `scan_duplicates`, as the page reads it. */
export interface ScanReport {
  groups?: { hash: string; files: string[] }[];
  summary?: { duplicate_groups?: number; space_savings?: number };
}

/** The answer of `update_check` when there is an update. */
export interface UpdateInfo {
  version: string;
  notes?: string | null;
  [key: string]: unknown;
}

/** What this build does about updates: whether it checks for them at all (an endpoint and its
 * keys are built in), and whether it installs them (a packaged build; one built from source is
 * updated by rebuilding it). */
export interface UpdateAvailability {
  checks: boolean;
  installs: boolean;
  /** Why this build or machine does not install updates, when it does not. */
  reason?: string | null;
}

/** The answer of `delete_progress`: the removal running, and how far it is. */
export interface RemovalProgress {
  running: boolean;
  done: number;
  total: number;
}
