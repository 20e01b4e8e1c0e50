// The records the interface sends to and reads from the shell. Query records are built by the
// pages that use them and passed through as they are.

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
