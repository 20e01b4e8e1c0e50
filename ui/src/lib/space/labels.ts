// The words and colours of the Disk Space page: file types, size bands, skip reasons, scan
// phases and suggestion kinds.
import { tokens } from '../design/tokens';

export const TYPE_KEYS = ['media', 'documents', 'code', 'archives', 'applications', 'system', 'other'] as const;
export type TypeKey = (typeof TYPE_KEYS)[number];

const TYPE_LABELS: Record<TypeKey, string> = {
  media: 'Media',
  documents: 'Documents',
  code: 'Code',
  archives: 'Archives',
  applications: 'Applications',
  system: 'System',
  other: 'Other'
};

/** The colour of items that stand for the rest of a list. */
export const MORE_COLOR = '#4b5470';

const isType = (key: string): key is TypeKey => Object.hasOwn(TYPE_LABELS, key);

export function typeLabel(key: string): string {
  return isType(key) ? TYPE_LABELS[key] : key;
}

/** The type's colour; "other" for a type the page does not know. */
export function typeColor(key: string | null | undefined): string {
  return key && isType(key) ? tokens.types[key] : tokens.types.other;
}

const SIZE_BANDS: Record<string, string> = {
  over_1g: 'Over 1 GB',
  '100m_1g': '100 MB – 1 GB',
  '10m_100m': '10 – 100 MB',
  '1m_10m': '1 – 10 MB',
  under_1m: 'Under 1 MB',
  all: ''
};

/** A group's label: its type label, else its size-band label, else its key. */
export function groupLabel(key: string): string {
  if (isType(key)) return TYPE_LABELS[key];
  if (Object.hasOwn(SIZE_BANDS, key)) return SIZE_BANDS[key];
  return key;
}

export interface SkipReason {
  key: string;
  label: string;
  explanation: string;
  /** True for the reasons counted as "could not be read", false for "excluded". */
  unread: boolean;
}

export const SKIP_REASONS: readonly SkipReason[] = [
  {
    key: 'denied',
    label: 'No permission',
    explanation:
      'Your account does not have permission to open these, because they belong to another user or to the system. Their contents are not counted.',
    unread: true
  },
  {
    key: 'privacy',
    label: 'Blocked by privacy settings',
    explanation:
      'macOS privacy protection refused access. Allow vorpane under System Settings › Privacy & Security, then scan again.',
    unread: true
  },
  {
    key: 'unreadable',
    label: 'Could not be read',
    explanation:
      'These could not be opened or checked, or their path is too long. Their contents are not counted.',
    unread: true
  },
  {
    key: 'partial',
    label: 'Listed in part',
    explanation: 'Reading these folders stopped partway. What was read before then is counted.',
    unread: true
  },
  {
    key: 'other_volume',
    label: 'Another disk',
    explanation: 'Disks and shares mounted inside the scanned folder. Scan one on its own to see it.',
    unread: false
  },
  {
    key: 'app_library',
    label: 'App library',
    explanation:
      'Another app’s library, such as Photos or Music. Opening one asks for access to it, so it is left closed and not counted.',
    unread: false
  },
  {
    key: 'credentials',
    label: 'Credentials and keys',
    explanation:
      'SSH keys, cloud logins and other credential stores are never read while Settings › Skip credentials and keys is on.',
    unread: false
  },
  {
    key: 'excluded',
    label: 'Never Scan',
    explanation: 'Folders and files listed under Settings › Never Scan.',
    unread: false
  },
  {
    key: 'trash',
    label: 'Trash',
    explanation:
      'What you moved to the Trash is not scanned or counted, so a copy in the Trash is never taken for a file you still have. Empty the Trash to free its space.',
    unread: false
  }
];

export function skipReason(key: string): SkipReason | undefined {
  return SKIP_REASONS.find((r) => r.key === key);
}

/** The counts of places not scanned: those that could not be read and those excluded. */
export function skippedTotals(skipped: Record<string, unknown> | null | undefined): {
  unread: number;
  excluded: number;
} {
  let unread = 0;
  let excluded = 0;
  for (const r of SKIP_REASONS) {
    const n = Number(skipped?.[r.key]) || 0;
    if (r.unread) unread += n;
    else excluded += n;
  }
  return { unread, excluded };
}

const PHASES: Record<number, [word: string, meter: number]> = {
  0: ['Starting…', 0.04],
  1: ['Finding files', 0.35],
  5: ['Adding up folder sizes', 0.75],
  6: ['Saving results', 0.92],
  7: ['Done', 1]
};

/** The words and the meter's value for a phase of the disk-space scan. */
export function scanPhase(phase: number | null | undefined): { word: string; meter: number } {
  const known = PHASES[phase ?? 0];
  return known ? { word: known[0], meter: known[1] } : { word: 'Working…', meter: 0.1 };
}

export interface SuggestionInfo {
  label: string;
  explanation: string;
}

const SUGGESTIONS: Record<string, SuggestionInfo> = {
  build_output: {
    label: 'Build output',
    explanation:
      'Dependency and build folders that build tools recreate, such as node_modules, target beside a Cargo.toml, zig-out and DerivedData. The next build recreates them and takes longer.'
  },
  caches: {
    label: 'Caches',
    explanation:
      'The contents of cache folders (~/.cache, ~/Library/Caches, package manager caches), listed entry by entry. Programs rebuild or download them again when needed.'
  },
  partial_downloads: {
    label: 'Unfinished downloads',
    explanation:
      'Downloads that never completed (.part, .crdownload, .incomplete). A download still in progress changes before it is moved, so it is skipped.'
  },
  stale_large_files: {
    label: 'Large and untouched',
    explanation:
      'Installers, archives, packages and build files of 100 MB or more that have not been modified for a year. Photos, videos and documents are never listed for age alone.'
  }
};

export function suggestionInfo(key: string): SuggestionInfo {
  return SUGGESTIONS[key] ?? { label: key, explanation: '' };
}
