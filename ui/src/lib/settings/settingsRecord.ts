// The user's settings: one JSON object, kept by the application (settingsStore) with a copy in
// the page's local storage. Loading never writes; keys this version does not know are kept and
// written back with the record.

export const SETTINGS_KEY = 'vorpane-settings';

export type NeverScanKind = 'name' | 'folder' | 'file';
export interface NeverScanEntry {
  kind: NeverScanKind;
  value: string;
}

export type KeepFallback = 'oldest' | 'newest' | 'shortest_path';
export interface KeepTypeRule {
  ext: string;
  prefer_under: string[];
  avoid_under: string[];
  fallback: KeepFallback;
}

export type WindowStyle = 'solid' | 'translucent' | 'glass';
export type GlassBackdrop = 'auto' | 'ambient' | 'desktop';

export interface Settings {
  minSize: number;
  includeHidden: boolean;
  /** 0: one worker per processor. */
  threadCount: number;
  useTrash: boolean;
  analyzeDirs: boolean;
  settingsVersion: number;
  ignoreBuildOutput: boolean;
  folderMinBytes: number;
  skipCredentials: boolean;
  windowStyle: WindowStyle | string;
  background: string;
  accent: string;
  glassOpacity: number;
  glassBlur: number;
  glassBackdrop: GlassBackdrop;
  glassLens: boolean;
  neverScan: NeverScanEntry[];
  protectedFolders: string[];
  keepPrefer: string[];
  /** null until the Duplicates page fills in its first-run defaults. */
  keepAvoid: string[] | null;
  keepFallback: KeepFallback;
  keepByType: KeepTypeRule[];
  checkUpdatesAtLaunch: boolean;
  buildOutputFolders: string[];
  buildOutputOlderS: number;
  /** Keys of other versions, kept as they were. */
  [unknown: string]: unknown;
}

/** A fresh record of the defaults. */
export function defaultSettings(): Settings {
  return {
    minSize: 0,
    includeHidden: true,
    threadCount: 0,
    useTrash: true,
    analyzeDirs: false,
    settingsVersion: 2,
    ignoreBuildOutput: true,
    folderMinBytes: 1048576,
    skipCredentials: true,
    windowStyle: 'glass',
    background: 'instrument',
    accent: 'mint',
    glassOpacity: 55,
    glassBlur: 20,
    glassBackdrop: 'ambient',
    glassLens: true,
    neverScan: [],
    protectedFolders: [],
    keepPrefer: [],
    keepAvoid: null,
    keepFallback: 'oldest',
    keepByType: [],
    checkUpdatesAtLaunch: true,
    buildOutputFolders: [],
    buildOutputOlderS: 86400
  };
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v);

/** The non-empty texts of a list; anything but a list gives an empty list. */
function keepTexts(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string' && x !== '') : [];
}

function keepFallback(v: unknown): KeepFallback {
  return v === 'newest' || v === 'shortest_path' ? v : 'oldest';
}

const NEVER_SCAN_KINDS: readonly unknown[] = ['name', 'folder', 'file'];

/**
 * The stored text as a record, or null when it is damaged: not a JSON object, or with a
 * `protectedFolders` that is not a list (which folders the user protected is then not known).
 */
function readRecord(stored: string): Record<string, unknown> | null {
  let parsed: unknown;
  try {
    parsed = JSON.parse(stored);
  } catch {
    return null;
  }
  if (!isObject(parsed)) return null;
  if ('protectedFolders' in parsed && !Array.isArray(parsed.protectedFolders)) return null;
  return parsed;
}

/** Whether a stored text is there but damaged (see `readRecord`): such a copy is never used. */
export function settingsTextDamaged(stored: string | null | undefined): boolean {
  return !!stored && readRecord(stored) === null;
}

/**
 * The record in use for a stored text: the defaults under whatever the text holds, records
 * from before version 2 with folder analysis switched off, and each checked key through its rule.
 * A missing, empty or damaged text gives the defaults.
 */
export function loadSettings(stored: string | null | undefined): Settings {
  const parsed = stored ? readRecord(stored) : null;
  if (!parsed) return defaultSettings();
  const s: Settings = { ...defaultSettings(), ...parsed } as Settings;

  // Older records had folder analysis on by default; it is switched off once.
  if (!((s.settingsVersion as unknown as number) >= 2)) {
    s.analyzeDirs = false;
    s.settingsVersion = 2;
  }
  const backdrop: unknown = s.glassBackdrop;
  s.glassBackdrop =
    backdrop === 'auto' || backdrop === 'ambient' || backdrop === 'desktop' ? backdrop : 'ambient';
  s.glassLens = (s.glassLens as unknown) !== false;
  s.checkUpdatesAtLaunch = (s.checkUpdatesAtLaunch as unknown) !== false;
  s.neverScan = Array.isArray(s.neverScan)
    ? s.neverScan.filter(
        (e: unknown) =>
          isObject(e) &&
          NEVER_SCAN_KINDS.includes(e.kind) &&
          typeof e.value === 'string' &&
          e.value !== ''
      )
    : [];
  s.protectedFolders = keepTexts(s.protectedFolders);
  s.keepPrefer = keepTexts(s.keepPrefer);
  s.keepAvoid = s.keepAvoid === null ? null : keepTexts(s.keepAvoid);
  s.keepFallback = keepFallback(s.keepFallback);
  s.keepByType = Array.isArray(s.keepByType)
    ? s.keepByType
        .filter((r: unknown) => isObject(r) && typeof r.ext === 'string')
        .map((r) => ({
          ...r,
          prefer_under: keepTexts(r.prefer_under),
          avoid_under: keepTexts(r.avoid_under),
          fallback: keepFallback(r.fallback)
        }))
    : [];
  s.buildOutputFolders = keepTexts(s.buildOutputFolders);
  const older: unknown = s.buildOutputOlderS;
  s.buildOutputOlderS = typeof older === 'number' && older >= 600 ? older : 86400;
  return s;
}

/** Each path once, the first occurrence keeping its place. */
export function withoutDuplicates(paths: readonly string[]): string[] {
  return [...new Set(paths)];
}

/** A whole number within [low, high]. */
export function clampWhole(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, Math.round(value)));
}

/** The scan options every scan derives from the never-scan list, in list order. */
export function neverScanOptions(entries: readonly NeverScanEntry[]): {
  excludes: string[];
  exclude_paths: string[];
} {
  return {
    excludes: entries.filter((e) => e.kind === 'name').map((e) => e.value),
    exclude_paths: entries.filter((e) => e.kind !== 'name').map((e) => e.value)
  };
}
