// The records the Duplicates page reads from the shell's answers. Fields are as the shell
// returns them; optional ones may be absent in older results.

/** A selected folder the scan could not walk: its path and, in words, why. */
export interface FailedRoot {
  path: string;
  reason: string;
}

/** The engine's scan summary, as `start_scan` and `restore_last_scan` answer it. */
export interface Overview {
  roots: string[];
  generated_at: number;
  has_directories: boolean;
  identical_sets: number;
  overlaps: number;
  overlaps_capped?: boolean;
  redundant_pairs?: number;
  duplicate_groups: number;
  duplicate_files?: number;
  failed_paths?: number;
  /** The selected folders that could not be scanned and why, as the scan found them. */
  failed_roots?: FailedRoot[];
  bytes_scanned?: number;
  space_savings?: number;
  deletable_savings?: number;
  dataless_skipped?: number;
  dataless_bytes?: number;
  reclaimable?: number;
  deletable_reclaimable?: number;
  dirs_analyzed?: number;
  dirs_incomplete?: number;
  [other: string]: unknown;
}

export interface GroupRow {
  hash: string;
  files: string[];
  mtimes?: number[];
  count?: number;
  size: number;
  savings: number;
  deletable?: number;
  keeper?: string | null;
  /** Per listed file: in a protected location. */
  locked?: boolean[];
  /** Per listed file: would be deleted under the keep rules. */
  targets?: boolean[];
  clones?: number[];
  /** Per listed file: shares its storage with a file outside the scan. */
  elsewhere?: boolean[];
  bulk?: boolean;
}

export interface SetMember {
  path: string;
  newest_mtime: number;
  skipped_entries: number;
  locked: boolean;
}

export interface SetRow {
  index: number;
  digest: string;
  count: number;
  file_count: number;
  bytes: number;
  deletable: number;
  reclaimable: number;
  common_parent: string;
  dirs: SetMember[];
}

export interface OverlapSide {
  path: string;
  files: number;
  bytes: number;
  shared_files: number;
  shared_bytes: number;
  only: string[];
  only_count: number;
  complete: boolean;
  identical_copies: number;
  skipped_entries: number;
  newest_mtime: number;
  locked: boolean;
}

export type Relation = 'same_content' | 'a_in_b' | 'b_in_a' | 'overlap';

export interface OverlapRow {
  relation: Relation;
  a: OverlapSide;
  b: OverlapSide;
}

export interface Facet {
  key: string;
  count: number;
  bytes: number;
}

export interface FacetAnswer {
  base: string | null;
  facets: Facet[];
  total: number;
}

/** The filters the result views send. */
export interface ViewFilters {
  text: string;
  min_bytes: number;
  under: string | null;
  name: string | null;
  ext?: string | null;
  redundant_only?: boolean;
}

/** The last `removed_status` answer. */
export interface RemovedStatus {
  count: number;
  [other: string]: unknown;
}
