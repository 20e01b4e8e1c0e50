// The Compare page's state and what it asks the shell, apart from its components: the two
// folders, one call of `compare_folders`, and its outcome with a toast. The outcome lasts for the
// whole life of the interface, so a result stays when the user leaves the page and comes back;
// the folders being chosen belong to the page.
import { compareFolders } from '../client/commandApi';
import type { RunResult } from '../client/types';
import type { SettingsStore } from '../settings/settingsStore.svelte';
import { settingsStore } from '../settings/settingsStore.svelte';
import { toastStore, type ToastStore } from '../stores/toastStore.svelte';
import { focusHeading } from '../utils/focusHeading';
import { deepLinkFolders } from './compare';
import type { CompareReport, CompareStatus } from './types';

export const COMPARE_FAILED = 'Could not compare the folders.';

/** A comparison's outcome: its status, the report of a complete one, the text of a failed one. */
export class Comparison {
  status = $state<CompareStatus>('idle');
  result = $state.raw<CompareReport | null>(null);
  error = $state<string | null>(null);

  reset(): void {
    this.status = 'idle';
    this.result = null;
    this.error = null;
  }
}

/** The interface's one comparison. */
export const comparison = new Comparison();

export interface ComparePageDeps {
  comparison?: Comparison;
  toasts?: Pick<ToastStore, 'success' | 'info' | 'warning' | 'error'>;
  settings?: Pick<SettingsStore, 'current'>;
}

export class ComparePage {
  folderA = $state<string[]>([]);
  folderB = $state<string[]>([]);
  includeHidden = $state(false);

  readonly outcome: Comparison;
  readonly toasts: NonNullable<ComparePageDeps['toasts']>;

  constructor(deps: ComparePageDeps = {}) {
    this.outcome = deps.comparison ?? comparison;
    this.toasts = deps.toasts ?? toastStore;
    this.includeHidden = (deps.settings ?? settingsStore).current.includeHidden;
  }

  get status(): CompareStatus {
    return this.outcome.status;
  }

  get report(): CompareReport | null {
    return this.outcome.result;
  }

  get error(): string | null {
    return this.outcome.error;
  }

  /** A deep link "/compare?a=…&b=…" starts over with its two folders and compares them. */
  async open(params: URLSearchParams): Promise<void> {
    const link = deepLinkFolders(params);
    if (!link) return;
    this.outcome.reset();
    this.folderA = [link.a];
    this.folderB = [link.b];
    await this.compare();
  }

  startOver(): void {
    this.outcome.reset();
    this.folderA = [];
    this.folderB = [];
  }

  /** Compares the first folder of each list and records the outcome. */
  async compare(): Promise<void> {
    if (this.folderA.length === 0 || this.folderB.length === 0) {
      this.toasts.warning('Select both folders to compare.');
      return;
    }
    const outcome = this.outcome;
    outcome.status = 'scanning';
    outcome.error = null;
    const fail = (text: string) => {
      outcome.error = text;
      outcome.status = 'error';
      this.toasts.error(text);
      // The button that started it is gone: the focus goes to what the comparison brought.
      void focusHeading('compare-error');
    };
    let answer: RunResult<CompareReport>;
    try {
      answer = await compareFolders(this.folderA[0], this.folderB[0], this.includeHidden);
    } catch (e) {
      // A fault inside the page names itself; a failed call says what failed.
      fail(e instanceof Error && e.message ? e.message : COMPARE_FAILED);
      return;
    }
    if (answer?.success === true && answer.data) {
      outcome.result = answer.data;
      outcome.status = 'complete';
      if (answer.data.is_identical) this.toasts.success('The folders are identical.');
      else this.toasts.info('The folders differ.');
      void focusHeading('compare-results-heading');
      return;
    }
    fail(answer?.error ? answer.error : COMPARE_FAILED);
  }
}
