// The disk-space records as the page reads them from the shell.

export interface SkippedCounts {
  recorded: boolean;
  denied: number;
  privacy: number;
  unreadable: number;
  partial: number;
  other_volume: number;
  app_library: number;
  credentials: number;
  excluded: number;
  trash?: number;
}

export interface SpaceOverview {
  generated_at: number;
  roots: string[];
  /** The selected folders this scan could not walk, each with why (only in a scan's answer). */
  failed_roots?: { path: string; reason: string }[];
  bytes: number;
  files: number;
  volume: { mount: string; total: number; free: number; available?: number };
  skipped: SkippedCounts;
  incomplete_dirs: number;
  dataless_files: number;
  dataless_logical: number;
  removed_count: number;
  removed_bytes: number;
  types: { type: string; files: number }[];
}

export interface Rest {
  count: number;
  bytes: number;
}

/** A folder, a file, or the whole scan ("all"). */
export interface SpaceNode {
  id: number | null;
  kind: 'dir' | 'file' | 'all';
  name: string;
  path: string;
  bytes: number;
  logical: number;
  type: string;
  files: number;
  dirs: number;
  mtime: number;
  incomplete: boolean;
  protected: boolean;
  root: boolean;
  dataless: number | boolean;
  hard_linked: boolean;
  children?: SpaceNode[];
  children_rest?: Rest;
}

export interface SpaceGroup {
  key: string;
  items: SpaceNode[];
  rest: Rest;
  bytes: number;
}

export type GroupBy = 'folder' | 'type' | 'size';

export interface ChildrenAnswer {
  node: SpaceNode;
  trail: { id: number | null; name: string }[];
  by: GroupBy;
  groups: SpaceGroup[];
  types: { type: string; bytes: number }[];
}

export interface SkippedEntry {
  reason: string;
  path: string;
  name: string;
  node: number | null;
  dir: boolean;
}

export interface SuggestionKind {
  key: string;
  count: number;
  bytes: number;
  items: SpaceNode[];
}

export interface HistoryAnswer {
  mount: string;
  entries: { generated_at: number; used: number; bytes: number; same_roots: boolean }[];
  previous: number | null;
  /** `under`: not recorded before, so it held less than this then (or was not there). */
  growth: { path: string; id: number | null; before: number | null; now: number; delta: number; under?: number }[];
  shrink: { path: string; delta: number }[];
}

export interface SpaceTrashResult {
  deleted: number;
  freed_bytes: number;
  skipped_changed: number;
  failed: [string, string][];
  failed_count: number;
  cancelled: boolean;
  needs_rescan: boolean;
}
