// The Duplicates page's option lists, phase words and the options record of a scan.
import type { ScanOptions } from '../client/types';
import type { NeverScanEntry } from '../settings/settingsRecord';

export interface Choice {
  label: string;
  value: number;
}

export const MIN_SIZE_CHOICES: readonly Choice[] = [
  { label: 'No minimum', value: 0 },
  { label: '1 KB', value: 1024 },
  { label: '1 MB', value: 1048576 },
  { label: '10 MB', value: 10485760 },
  { label: '100 MB', value: 104857600 }
];

export const THREAD_CHOICES: readonly Choice[] = [
  { label: 'Auto (CPU count)', value: 0 },
  { label: '4 threads', value: 4 },
  { label: '8 threads', value: 8 },
  { label: '16 threads (NVMe)', value: 16 },
  { label: '32 threads (fast NVMe)', value: 32 }
];

/** The size floors of both result views. */
export const SIZE_FLOORS: readonly Choice[] = [
  { label: 'Any size', value: 0 },
  { label: '1 MB or more', value: 1048576 },
  { label: '10 MB or more', value: 10485760 },
  { label: '100 MB or more', value: 104857600 },
  { label: '1 GB or more', value: 1073741824 }
];

/** The floor's label; a value not in the list shows as its bytes. */
export function floorLabel(bytes: number): string {
  return SIZE_FLOORS.find((c) => c.value === bytes)?.label ?? `${bytes} bytes or more`;
}

const PHASES = [
  'Starting…',
  'Finding files',
  'Grouping by size',
  'Comparing file beginnings',
  'Comparing full contents',
  'Analysing folders',
  'Saving results',
  'Done'
];

export function phaseWord(phase: number): string {
  return Number.isInteger(phase) && phase >= 0 && phase < PHASES.length ? PHASES[phase] : 'Working…';
}

export interface PageOptions {
  folders: string[];
  minSize: number;
  includeHidden: boolean;
  threads: number;
  analyzeDirs: boolean;
  ignoreBuildOutput: boolean;
  skipCredentials: boolean;
}

/** Never-scan entries split as the scan takes them: names, and folders or files by path. */
export function neverScanLists(entries: readonly NeverScanEntry[]): {
  excludes: string[];
  exclude_paths: string[];
} {
  return {
    excludes: entries.filter((e) => e.kind === 'name').map((e) => e.value),
    exclude_paths: entries.filter((e) => e.kind !== 'name').map((e) => e.value)
  };
}

/** The options record of `start_scan`; folder analysis always looks at hidden files. */
export function scanOptions(page: PageOptions, neverScan: readonly NeverScanEntry[]): ScanOptions {
  return {
    paths: [...page.folders],
    min_size: page.minSize,
    max_size: 0,
    include_hidden: page.analyzeDirs ? true : page.includeHidden,
    threads: page.threads,
    analyze_dirs: page.analyzeDirs,
    use_default_excludes: page.ignoreBuildOutput,
    skip_credentials: page.skipCredentials,
    ...neverScanLists(neverScan)
  };
}

/** The address parameters `path`, in order, empty ones left out. */
export function deepLinkFolders(params: URLSearchParams): string[] {
  return params.getAll('path').filter((p) => p !== '');
}

/** The first-run folders to avoid keeping copies in. */
export function defaultKeepAvoid(home: string | null): string[] {
  if (!home) return ['/tmp'];
  const base = home.replace(/\/+$/, '');
  return [`${base}/Downloads`, `${base}/Desktop`, '/tmp'];
}

export type ResultView = 'folders' | 'files';

/** Folders when the scan found identical or overlapping folders, else files. */
export function chooseView(o: {
  has_directories: boolean;
  identical_sets: number;
  overlaps: number;
}): ResultView {
  return o.has_directories && o.identical_sets + o.overlaps > 0 ? 'folders' : 'files';
}
