// The settings store: the record is read once when the interface starts; from then on this copy
// is the truth and every change replaces it and writes the whole record back at once.
//
// The application keeps the record (`attach`): the served page's browser origin changes at every
// start, so the page's own storage cannot; the window and the served page share the
// application's record. In the window, whose origin is the application's own, the page's storage
// still holds a copy, read when the interface starts so the window shows its look at once, and
// carried over to the application once, when the application keeps no record yet; a change the
// window may not have handed over (it was reloaded or closed at once) is marked there and sent
// again at the next start. The served page uses no storage of its origin for settings: what
// another program may have left in a browser's storage never becomes a setting.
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

/** In the page's storage: "1" while a change may not have reached the application. */
export const SETTINGS_UNSENT_KEY = 'vorpane-settings-unsent';

/** The part of local storage the store uses. */
export interface SettingsStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** The application's keeping of the record, through the shell's settings commands. */
export interface SettingsKeeper {
  /** `stored` false: no record kept yet; `record` null: none, or one that cannot be read. */
  get(): Promise<{ stored: boolean; record: Record<string, unknown> | null }>;
  set(record: Settings): Promise<unknown>;
}

export class SettingsStore {
  #storage: SettingsStorage | null;
  #current = $state.raw<Settings>(defaultSettings());
  #loaded = $state(false);
  #keeper: SettingsKeeper | null = null;
  #changed = false;
  /** The record still to be sent, and the sending under way: one at a time, the latest wins. */
  #unsent: Settings | null = null;
  #sending: Promise<void> | null = null;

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

  /** Whether the application's record has been read (or could not be asked for). */
  get loaded(): boolean {
    return this.#loaded;
  }

  /**
   * Reads the application's record and keeps every later change there. A record that cannot be
   * read gives the defaults and is not written over until the user changes a setting; with none
   * kept yet, what the page's storage holds is carried over once. A change made before the
   * answer wins over the stored record.
   */
  async attach(keeper: SettingsKeeper): Promise<void> {
    let answer: Awaited<ReturnType<SettingsKeeper['get']>>;
    try {
      answer = await keeper.get();
    } catch (e) {
      // The page's storage alone, as before: better than losing every change.
      console.error(`The settings could not be read: ${e instanceof Error ? e.message : e}`);
      this.#loaded = true;
      return;
    }
    this.#keeper = keeper;
    this.#loaded = true;
    if (this.#changed || this.#storedText(SETTINGS_UNSENT_KEY) === '1') {
      this.#send(this.#current);
    } else if (answer.record !== null) {
      this.#current = loadSettings(JSON.stringify(answer.record));
      this.#cache(this.#current);
    } else if (answer.stored) {
      this.#current = defaultSettings();
    } else if (this.#storedText(SETTINGS_KEY) !== null) {
      this.#send(this.#current);
    }
  }

  /** Resolves when every change so far has been handed to the application. */
  async settled(): Promise<void> {
    while (this.#sending) await this.#sending;
  }

  #storedText(key: string): string | null {
    try {
      return this.#storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  #send(record: Settings): void {
    this.#unsent = record;
    if (this.#sending || !this.#keeper) return;
    const keeper = this.#keeper;
    this.#sending = (async () => {
      let handed = true;
      while (this.#unsent) {
        const next = this.#unsent;
        this.#unsent = null;
        try {
          await keeper.set(next);
          handed = true;
        } catch (e) {
          handed = false;
          console.error(`The settings could not be saved: ${e instanceof Error ? e.message : e}`);
        }
      }
      if (handed) this.#mark('0');
      this.#sending = null;
    })();
  }

  #mark(unsent: '0' | '1'): void {
    try {
      this.#storage?.setItem(SETTINGS_UNSENT_KEY, unsent);
    } catch {
      // Without page storage there is nothing to send again.
    }
  }

  #cache(record: Settings): void {
    try {
      this.#storage?.setItem(SETTINGS_KEY, JSON.stringify(record));
    } catch (e) {
      // Full or refused storage: the change holds for this run and is written with the next one.
      console.error(`The settings could not be saved: ${e instanceof Error ? e.message : e}`);
    }
  }

  #write(next: Settings): void {
    this.#current = next;
    this.#changed = true;
    this.#mark('1');
    this.#cache(next);
    this.#send(next);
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

// The page's storage in the application's window (its web view carries the shell's message
// handler, and its origin is the application's own); none in a browser served by
// `vorpane --serve`, whose origin's storage may hold what anyone left there.
function windowStorage(): SettingsStorage | null {
  const w = globalThis as unknown as { webkit?: { messageHandlers?: Record<string, unknown> } };
  if (!w.webkit?.messageHandlers?.vorpane) return null;
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The interface's one store, loaded when first imported: with the window's storage, and with
 * none in a browser. */
export const settingsStore = new SettingsStore(windowStorage());
