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
  settingsTextDamaged,
  withoutDuplicates,
  type NeverScanEntry,
  type Settings
} from './settingsRecord';
import type { SettingsProblem } from '../client/commandApi';
import { errorText } from '../utils/errorText';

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
  /** `stored` false: no record kept yet; `record` null: none in force. */
  get(): Promise<{
    stored: boolean;
    record: Record<string, unknown> | null;
    revision?: string;
    problem?: SettingsProblem | null;
  }>;
  /** Saves when the stored revision is still `base`; `saved` false when it changed since. */
  set(
    record: Settings,
    base: string | null,
    replaceDamaged: boolean
  ): Promise<{ saved: boolean; revision: string; keptAs: string | null } | null | void>;
}

/** A save the application refused or could not make: its words, and the settings it changed. */
export interface SaveFailure {
  text: string;
  keys: readonly string[];
}

/** A change of the record: applied again to the stored record when another page saved first. */
type Change = { keys: readonly string[]; apply: (s: Settings) => Settings };

/** How often a change is applied again to a record that other pages keep changing. */
const SAVE_ATTEMPTS = 5;

export class SettingsStore {
  #storage: SettingsStorage | null;
  /** The page's storage held a damaged copy at start: it is never carried over. */
  #localDamaged = false;
  #current = $state.raw<Settings>(defaultSettings());
  #loaded = $state(false);
  #keeper: SettingsKeeper | null = null;
  /** What the application holds, and its revision (null until read). */
  #stored: Settings = defaultSettings();
  #revision: string | null = null;
  /** Changes not yet stored, oldest first, and the sending under way: one save at a time. */
  #pending: Change[] = [];
  #sending: Promise<void> | null = null;
  /** The settings file cannot be read: where and why, and what is in force meanwhile. */
  problem = $state.raw<SettingsProblem | null>(null);
  /** The last save that failed, shown where the change was made; cleared by the next save. */
  saveFailure = $state.raw<SaveFailure | null>(null);
  /** Where the damaged settings file was moved when the user's change replaced it. */
  keptAs = $state<string | null>(null);

  constructor(storage: SettingsStorage | null) {
    this.#storage = storage;
    let stored: string | null = null;
    try {
      stored = storage?.getItem(SETTINGS_KEY) ?? null;
    } catch {
      // Storage that cannot be read gives the defaults, like an unreadable record.
    }
    this.#current = loadSettings(stored);
    this.#localDamaged = settingsTextDamaged(stored);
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
   * Reads the application's record and keeps every later change there. With none kept yet, what
   * the page's storage holds is carried over once. A change made before the answer is applied to
   * the stored record.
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
    this.#take(answer);
    if (this.#pending.length > 0) {
      this.#current = this.#withPending();
      this.#send();
    } else if (this.#storedText(SETTINGS_UNSENT_KEY) === '1' && !this.#localDamaged) {
      this.#carryOver();
    } else if (answer.record !== null) {
      this.#current = this.#stored;
      this.#cache(this.#current);
    } else if (answer.stored) {
      this.#current = defaultSettings();
    } else if (this.#storedText(SETTINGS_KEY) !== null && !this.#localDamaged) {
      this.#carryOver();
    }
  }

  /** Resolves when every change so far has been handed to the application. */
  async settled(): Promise<void> {
    while (this.#sending) await this.#sending;
  }

  /** Reads the record again (after the user repaired or restored the file by hand). */
  async reload(): Promise<void> {
    if (!this.#keeper) return;
    await this.settled();
    try {
      this.#take(await this.#keeper.get());
      this.#current = this.#stored;
      this.#cache(this.#current);
    } catch (e) {
      this.saveFailure = { text: `The settings could not be read: ${errorText(e)}`, keys: [] };
    }
  }

  /**
   * The user's decision about a settings file that cannot be read while no earlier record is in
   * force: it is moved aside (`keptAs` names where) and the record in use, the defaults unless
   * changed since, replaces it.
   */
  async replaceDamaged(): Promise<void> {
    const keeper = this.#keeper;
    if (!keeper) return;
    await this.settled();
    const record = this.#current;
    try {
      const answer = await keeper.set(record, this.#revision, true);
      if (answer && answer.saved) {
        this.#saved(record, answer);
      } else {
        await this.reload();
      }
    } catch (e) {
      this.saveFailure = { text: errorText(e), keys: [] };
    }
  }

  #take(answer: Awaited<ReturnType<SettingsKeeper['get']>>): void {
    this.#stored = answer.record !== null ? loadSettings(JSON.stringify(answer.record)) : defaultSettings();
    this.#revision = answer.revision ?? null;
    this.problem = answer.problem ?? null;
  }

  #withPending(): Settings {
    return this.#pending.reduce((s, change) => change.apply(s), this.#stored);
  }

  /** The record the page's storage holds replaces the application's, as a whole. */
  #carryOver(): void {
    const record = this.#current;
    this.#pending.push({ keys: [], apply: () => record });
    this.#send();
  }

  #storedText(key: string): string | null {
    try {
      return this.#storage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  #saved(record: Settings, answer: { revision: string; keptAs: string | null }): void {
    this.#stored = record;
    this.#revision = answer.revision;
    if (answer.keptAs) this.keptAs = answer.keptAs;
    this.problem = null;
    this.saveFailure = null;
  }

  #send(): void {
    if (this.#sending || !this.#keeper) return;
    const keeper = this.#keeper;
    this.#sending = (async () => {
      let attempts = 0;
      while (this.#pending.length > 0) {
        const count = this.#pending.length;
        const record = this.#current;
        try {
          const answer = await keeper.set(record, this.#revision, false);
          if (!answer || answer.saved) {
            this.#pending.splice(0, count);
            this.#saved(record, answer ?? { revision: this.#revision ?? '', keptAs: null });
            attempts = 0;
            continue;
          }
          // Another page or instance saved since this record was read: read what it stored and
          // apply these changes to it, so that neither change undoes the other.
          if (++attempts >= SAVE_ATTEMPTS) {
            throw new Error('the settings kept changing elsewhere meanwhile; try again');
          }
          this.#take(await keeper.get());
          this.#current = this.#withPending();
        } catch (e) {
          this.#failed(e);
        }
      }
      if (!this.saveFailure) this.#mark('0');
      this.#sending = null;
    })();
  }

  /** A save that failed: said where the change was made, and every control shows what is stored. */
  #failed(e: unknown): void {
    const keys = [...new Set(this.#pending.flatMap((c) => c.keys))];
    this.#pending = [];
    const reason = errorText(e);
    const text = /^The settings (were not saved|cannot be kept)/.test(reason)
      ? reason
      : `The settings were not saved: ${reason}`;
    console.error(text);
    this.saveFailure = { text, keys };
    this.#current = this.#stored;
    this.#cache(this.#current);
    this.#mark('0');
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

  #write(keys: readonly string[], apply: (s: Settings) => Settings): void {
    this.#current = apply(this.#current);
    this.#pending.push({ keys, apply });
    this.#mark('1');
    this.#cache(this.#current);
    this.#send();
  }

  set<K extends PlainKey>(key: K, value: Settings[K]): void {
    this.#write([key], (s) => ({ ...s, [key]: value }));
  }

  /** Percent, 20 to 95. */
  setGlassOpacity(value: number): void {
    const v = clampWhole(value, 20, 95);
    this.#write(['glassOpacity'], (s) => ({ ...s, glassOpacity: v }));
  }

  /** Pixels, 0 to 60. */
  setGlassBlur(value: number): void {
    const v = clampWhole(value, 0, 60);
    this.#write(['glassBlur'], (s) => ({ ...s, glassBlur: v }));
  }

  /** Any of background, accent and window style at once. */
  setTheme(theme: Partial<Pick<Settings, 'background' | 'accent' | 'windowStyle'>>): void {
    this.#write(['background', 'accent', 'windowStyle'], (s) => {
      const next = { ...s };
      if (theme.background !== undefined) next.background = theme.background;
      if (theme.accent !== undefined) next.accent = theme.accent;
      if (theme.windowStyle !== undefined) next.windowStyle = theme.windowStyle;
      return next;
    });
  }

  /** The whole list as the page shows it; applied again elsewhere, only the paths added and
   * removed by this change are. */
  setProtectedFolders(paths: readonly string[]): void {
    this.#writeList('protectedFolders', paths);
  }

  setKeepPrefer(paths: readonly string[]): void {
    this.#writeList('keepPrefer', paths);
  }

  setKeepAvoid(paths: readonly string[]): void {
    this.#writeList('keepAvoid', paths);
  }

  /** A path list changed: what this change added and removed, applied to the list it finds. */
  #writeList(key: 'protectedFolders' | 'keepPrefer' | 'keepAvoid', paths: readonly string[]): void {
    const before = new Set(this.#current[key] ?? []);
    const wanted = withoutDuplicates(paths);
    const removed = new Set([...before].filter((p) => !wanted.includes(p)));
    const added = wanted.filter((p) => !before.has(p));
    let first = true;
    this.#write([key], (s) => {
      if (first) {
        first = false;
        return { ...s, [key]: wanted };
      }
      const list = (s[key] ?? []).filter((p) => !removed.has(p));
      return { ...s, [key]: withoutDuplicates([...list, ...added]) };
    });
  }

  /** False (and nothing written) when the same kind and value are listed already. */
  addNeverScan(entry: NeverScanEntry): boolean {
    const list = this.#current.neverScan;
    if (list.some((e) => e.kind === entry.kind && e.value === entry.value)) return false;
    const added = { kind: entry.kind, value: entry.value };
    this.#write(['neverScan'], (s) =>
      s.neverScan.some((e) => e.kind === added.kind && e.value === added.value)
        ? s
        : { ...s, neverScan: [...s.neverScan, added] }
    );
    return true;
  }

  removeNeverScan(entry: NeverScanEntry): void {
    this.#write(['neverScan'], (s) => ({
      ...s,
      neverScan: s.neverScan.filter((e) => !(e.kind === entry.kind && e.value === entry.value))
    }));
  }

  /** The defaults, written at once. */
  reset(): void {
    this.#write(Object.keys(defaultSettings()), () => defaultSettings());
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
