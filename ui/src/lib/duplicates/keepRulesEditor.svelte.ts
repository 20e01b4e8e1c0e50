// The "Keep Rules" dialog's state and changes: preferred and avoided folders (each added through
// the folder chooser), the fallback and the rules by file type. Every change is saved to the
// settings at once, so the lists and the plan follow it while the dialog is open.
import { choosePaths } from '../client/dialogs.svelte';
import type { KeepFallback } from '../settings/settingsRecord';
import type { SettingsStore } from '../settings/settingsStore.svelte';
import { settingsStore } from '../settings/settingsStore.svelte';
import { toastStore, type ToastStore } from '../stores/toastStore.svelte';
import { errorText } from '../utils/errorText';
import { movedUp, normaliseExtension, withTypeRule } from './keepRules';
import { defaultKeepAvoid } from './options';

export interface KeepRulesEditorDeps {
  settings?: Pick<SettingsStore, 'current' | 'set' | 'setKeepPrefer' | 'setKeepAvoid'>;
  toasts?: Pick<ToastStore, 'error'>;
}

export class KeepRulesEditor {
  /** The extension typed for a new rule by file type. */
  extText = $state('');
  /** The typed extension, normalised; null while it is not one. */
  readonly ext = $derived(normaliseExtension(this.extText));
  readonly #settings: NonNullable<KeepRulesEditorDeps['settings']>;
  readonly #toasts: NonNullable<KeepRulesEditorDeps['toasts']>;
  readonly #home: () => string | null;

  constructor(home: () => string | null, deps: KeepRulesEditorDeps = {}) {
    this.#home = home;
    this.#settings = deps.settings ?? settingsStore;
    this.#toasts = deps.toasts ?? toastStore;
  }

  get rules() {
    return this.#settings.current;
  }

  get avoid(): string[] {
    return this.#settings.current.keepAvoid ?? [];
  }

  /** The chosen folder, or null when the user cancelled or the chooser failed (said in a toast). */
  async #chooseFolder(title: string): Promise<string | null> {
    try {
      return (await choosePaths({ directory: true, multiple: false, title }))[0] ?? null;
    } catch (e) {
      this.#toasts.error(errorText(e));
      return null;
    }
  }

  addPrefer = async (): Promise<void> => {
    const folder = await this.#chooseFolder('Keep Copies in This Folder');
    if (folder) this.#settings.setKeepPrefer([...this.#settings.current.keepPrefer, folder]);
  };

  movePreferUp(i: number): void {
    this.#settings.setKeepPrefer(movedUp(this.#settings.current.keepPrefer, i));
  }

  removePrefer(i: number): void {
    this.#settings.setKeepPrefer(this.#settings.current.keepPrefer.filter((_, j) => j !== i));
  }

  addAvoid = async (): Promise<void> => {
    const folder = await this.#chooseFolder('Avoid Keeping Copies in This Folder');
    if (folder) this.#settings.setKeepAvoid([...(this.#settings.current.keepAvoid ?? []), folder]);
  };

  removeAvoid(i: number): void {
    this.#settings.setKeepAvoid(this.avoid.filter((_, j) => j !== i));
  }

  resetAvoid(): void {
    this.#settings.setKeepAvoid(defaultKeepAvoid(this.#home()));
  }

  setFallback(fallback: KeepFallback): void {
    this.#settings.set('keepFallback', fallback);
  }

  /** Asks the folder for the typed extension and adds (or replaces) its rule. */
  addTypeRule = async (): Promise<void> => {
    const chosenExt = this.ext;
    if (!chosenExt) return;
    const folder = await this.#chooseFolder(`Keep ${chosenExt} Files in This Folder`);
    if (!folder) return;
    const now = this.#settings.current;
    this.#settings.set('keepByType', withTypeRule(now.keepByType, chosenExt, folder, now.keepFallback));
    this.extText = '';
  };

  removeTypeRule(i: number): void {
    this.#settings.set(
      'keepByType',
      this.#settings.current.keepByType.filter((_, j) => j !== i)
    );
  }
}
