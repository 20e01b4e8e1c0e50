// The Settings page's model: what the page reads of the shell to explain the settings (the
// credential names skipped, the places always protected, the desktop's blur) and the actions
// that add to the lists through the choosers. Every setting itself is written through the
// settings store at once.
import { credentialExcludes, desktopBlurStatus, protectedLocations, type DesktopBlurStatus } from '../client/commandApi';
import { choosePaths } from '../client/dialogs.svelte';
import type { ProtectedLocations } from '../client/types';
import { toastStore, type ToastStore } from '../stores/toastStore.svelte';
import { errorText } from '../utils/errorText';
import type { NeverScanKind } from './settingsRecord';
import { settingsStore, type SettingsStore } from './settingsStore.svelte';

export interface SettingsPageDeps {
  settings?: SettingsStore;
  toasts?: Pick<ToastStore, 'info'>;
  choose?: typeof choosePaths;
}

export class SettingsPage {
  credentials = $state<string[] | null>(null);
  locations = $state.raw<ProtectedLocations | null>(null);
  blur = $state.raw<DesktopBlurStatus | null>(null);
  /** The shell cannot say whether the desktop blurs windows. */
  blurUnavailable = $state(false);
  /** An info or error line where the page has something to say about the last action. */
  notice = $state.raw<{ kind: 'info' | 'error'; text: string } | null>(null);
  nameToAdd = $state('');

  readonly #settings: SettingsStore;
  readonly #toasts: Pick<ToastStore, 'info'>;
  readonly #choose: typeof choosePaths;

  constructor(deps: SettingsPageDeps = {}) {
    this.#settings = deps.settings ?? settingsStore;
    this.#toasts = deps.toasts ?? toastStore;
    this.#choose = deps.choose ?? choosePaths;
  }

  /** A name holds no "/": a path goes in as a folder or a file. */
  get nameHasSlash(): boolean {
    return this.nameToAdd.includes('/');
  }

  get nameUsable(): boolean {
    return this.nameToAdd.trim() !== '' && !this.nameHasSlash;
  }

  /** On opening: the credential names and the desktop's blur. */
  open(): Promise<void> {
    return Promise.all([
      credentialExcludes().then(
        (names) => void (this.credentials = names),
        () => void (this.credentials = null)
      ),
      desktopBlurStatus().then(
        (status) => void (this.blur = status),
        () => void (this.blurUnavailable = true)
      )
    ]).then(() => {});
  }

  /** The always-protected places; read on opening and after every change of the user's list. */
  readLocations(): Promise<void> {
    return protectedLocations().then(
      (l) => void (this.locations = l),
      () => void (this.locations = null)
    );
  }

  addNeverScan(kind: NeverScanKind, value: string): void {
    if (!this.#settings.addNeverScan({ kind, value })) this.#toasts.info(`${value} is already in the list.`);
  }

  async #choosePaths(title: string, directory: boolean): Promise<string[]> {
    this.notice = null;
    try {
      return await this.#choose({ directory, multiple: true, title });
    } catch (e) {
      this.notice = { kind: 'error', text: `Could not open the chooser: ${errorText(e)}` };
      return [];
    }
  }

  addNeverScanPaths = async (kind: 'folder' | 'file'): Promise<void> => {
    const paths = await this.#choosePaths(
      kind === 'folder' ? 'Select Folders to Never Scan' : 'Select Files to Never Scan',
      kind === 'folder'
    );
    for (const path of paths) this.addNeverScan(kind, path);
  };

  /** Adds the name typed, when it is one. */
  submitName = (): void => {
    if (!this.nameUsable) return;
    this.notice = null;
    this.addNeverScan('name', this.nameToAdd.trim());
    this.nameToAdd = '';
  };

  addProtected = async (): Promise<void> => {
    const paths = await this.#choosePaths('Select Folders to Protect', true);
    if (paths.length > 0) this.#settings.setProtectedFolders([...this.#settings.current.protectedFolders, ...paths]);
  };
}
