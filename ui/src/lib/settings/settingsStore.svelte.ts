// The settings store: the record is read once when the interface starts; from then on this copy
// is the truth and every change replaces it and writes the whole record back at once.
import {
  clampWhole,
  defaultSettings,
  loadSettings,
  SETTINGS_KEY,
  withoutDuplicates,
  type NeverScanEntry,
  type Settings
} from './settingsRecord';

/** The keys with a plain setter: the value is stored as given. */
export type PlainKey =
  | 'minSize'
  | 'includeHidden'
  | 'threadCount'
  | 'useTrash'
  | 'analyzeDirs'
  | 'ignoreBuildOutput'
  | 'folderMinBytes'
  | 'skipCredentials'
  | 'windowStyle'
  | 'glassBackdrop'
  | 'glassLens'
  | 'keepFallback'
  | 'keepByType'
  | 'checkUpdatesAtLaunch'
  | 'buildOutputFolders'
  | 'buildOutputOlderS';

/** The part of local storage the store uses. */
export interface SettingsStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export class SettingsStore {
  #storage: SettingsStorage | null;
  #current = $state.raw<Settings>(defaultSettings());

  constructor(storage: SettingsStorage | null) {
    this.#storage = storage;
    let stored: string | null = null;
    try {
      stored = storage?.getItem(SETTINGS_KEY) ?? null;
    } catch {
      // Storage that cannot be read gives the defaults, like an unreadable record.
    }
    this.#current = loadSettings(stored);
  }

  /** The record in use; replaced, never changed in place. */
  get current(): Settings {
    return this.#current;
  }

  #write(next: Settings): void {
    this.#current = next;
    try {
      this.#storage?.setItem(SETTINGS_KEY, JSON.stringify(next));
    } catch (e) {
      // Full or refused storage: the change holds for this run and is written with the next one.
      console.error(`The settings could not be saved: ${e instanceof Error ? e.message : e}`);
    }
  }

  set<K extends PlainKey>(key: K, value: Settings[K]): void {
    this.#write({ ...this.#current, [key]: value });
  }

  /** Percent, 20 to 95. */
  setGlassOpacity(value: number): void {
    this.#write({ ...this.#current, glassOpacity: clampWhole(value, 20, 95) });
  }

  /** Pixels, 0 to 60. */
  setGlassBlur(value: number): void {
    this.#write({ ...this.#current, glassBlur: clampWhole(value, 0, 60) });
  }

  /** Any of background, accent and window style at once. */
  setTheme(theme: Partial<Pick<Settings, 'background' | 'accent' | 'windowStyle'>>): void {
    const next = { ...this.#current };
    if (theme.background !== undefined) next.background = theme.background;
    if (theme.accent !== undefined) next.accent = theme.accent;
    if (theme.windowStyle !== undefined) next.windowStyle = theme.windowStyle;
    this.#write(next);
  }

  setProtectedFolders(paths: readonly string[]): void {
    this.#write({ ...this.#current, protectedFolders: withoutDuplicates(paths) });
  }

  setKeepPrefer(paths: readonly string[]): void {
    this.#write({ ...this.#current, keepPrefer: withoutDuplicates(paths) });
  }

  setKeepAvoid(paths: readonly string[]): void {
    this.#write({ ...this.#current, keepAvoid: withoutDuplicates(paths) });
  }

  /** False (and nothing written) when the same kind and value are listed already. */
  addNeverScan(entry: NeverScanEntry): boolean {
    const list = this.#current.neverScan;
    if (list.some((e) => e.kind === entry.kind && e.value === entry.value)) return false;
    this.#write({ ...this.#current, neverScan: [...list, { kind: entry.kind, value: entry.value }] });
    return true;
  }

  removeNeverScan(entry: NeverScanEntry): void {
    this.#write({
      ...this.#current,
      neverScan: this.#current.neverScan.filter(
        (e) => !(e.kind === entry.kind && e.value === entry.value)
      )
    });
  }

  /** The defaults, written at once. */
  reset(): void {
    this.#write(defaultSettings());
  }
}

function browserStorage(): SettingsStorage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The interface's one store, loaded when first imported. */
export const settingsStore = new SettingsStore(browserStorage());
