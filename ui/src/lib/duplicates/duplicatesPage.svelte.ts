// The Duplicates page's state and what it asks the shell, apart from its components: the folders
// and options, the scan with its progress, the result restored or found, and the counts left after
// removals. The scan itself (`DuplicateScan`) outlives the page, so a result (or a running scan)
// is still there when the user comes back; polling belongs to the page and stops when it is left.
import {
  cancelScan,
  credentialExcludes,
  removedStatus,
  restoreLastScan,
  scanProgress,
  startScan
} from '../client/commandApi';
import { getHomeDir } from '../client/fileApi';
import type { EngineProgress } from '../client/types';
import type { SettingsStore } from '../settings/settingsStore.svelte';
import { settingsStore } from '../settings/settingsStore.svelte';
import { toastStore, type ToastStore } from '../stores/toastStore.svelte';
import { errorText } from '../utils/errorText';
import { focusHeading } from '../utils/focusHeading';
import { createPoller, type IntervalTimers } from '../utils/poller';
import { cancelFailureText, failedPathsWarning } from './captions';
import { keepSpec } from './keep';
import { liveFigures } from './liveFigures';
import { chooseView, defaultKeepAvoid, scanOptions, type ResultView } from './options';
import type { Overview, RemovedStatus } from './types';

export type ScanStatus = 'idle' | 'scanning' | 'complete' | 'error';

/** The duplicate scan's state for the whole life of the interface. The files ticked by hand
 * belong to the result they were ticked in: a new result empties them. */
export class DuplicateScan {
  #status = $state<ScanStatus>('idle');
  #result = $state.raw<Overview | null>(null);
  #error = $state<string | null>(null);
  #selectedFiles = $state.raw<Set<string>>(new Set());

  get status(): ScanStatus {
    return this.#status;
  }
  get result(): Overview | null {
    return this.#result;
  }
  get error(): string | null {
    return this.#error;
  }
  /** The files ticked by hand; replaced, never changed in place. */
  get selectedFiles(): Set<string> {
    return this.#selectedFiles;
  }

  /** A scan starts: no error, nothing ticked. */
  start(): void {
    this.#status = 'scanning';
    this.#error = null;
    this.#selectedFiles = new Set();
  }

  /** A result, found or restored. */
  complete(result: Overview): void {
    this.#result = result;
    this.#selectedFiles = new Set();
    this.#status = 'complete';
  }

  fail(error: string): void {
    this.#error = error;
    this.#status = 'error';
  }

  reset(): void {
    this.#status = 'idle';
    this.#result = null;
    this.#error = null;
    this.#selectedFiles = new Set();
  }

  toggleFile(path: string): void {
    const next = new Set(this.#selectedFiles);
    if (!next.delete(path)) next.add(path);
    this.#selectedFiles = next;
  }

  setSelection(paths: Iterable<string>): void {
    this.#selectedFiles = new Set(paths);
  }

  clearSelection(): void {
    this.#selectedFiles = new Set();
  }
}

/** The interface's one duplicate scan. */
export const duplicateScan = new DuplicateScan();

export interface DuplicatesPageDeps {
  scan?: DuplicateScan;
  toasts?: Pick<ToastStore, 'info' | 'warning' | 'error'>;
  settings?: Pick<SettingsStore, 'current' | 'set' | 'setKeepAvoid'>;
  timers?: IntervalTimers;
  /** The folders of a deep link: they replace a result that is not still being scanned. */
  linked?: string[];
}

export class DuplicatesPage {
  folders = $state<string[]>([]);
  minSize = $state(0);
  includeHidden = $state(true);
  threads = $state(0);
  analyzeDirs = $state(false);
  ignoreBuildOutput = $state(false);
  skipCredentials = $state(true);
  credentialNames = $state<string[]>([]);
  home = $state<string | null>(null);
  progress = $state.raw<EngineProgress | null>(null);
  cancelling = $state(false);
  restored = $state(false);
  removed = $state.raw<RemovedStatus | null>(null);
  /** Goes up after each removal, for the views to ask again. */
  version = $state(0);
  view = $state<ResultView>('files');
  /** The counts as they stand after removals, laid over the scan's overview; null until
   * something was removed. */
  live = $state.raw<Partial<Overview> | null>(null);
  /** How this session's removals went: all to the Trash, all deleted for good, or both; null
   * when none was made here (removals of an earlier session are only counted). */
  removedHow = $state<'trash' | 'deleted' | 'mixed' | null>(null);

  readonly scan: DuplicateScan;
  readonly toasts: NonNullable<DuplicatesPageDeps['toasts']>;
  readonly #settings: NonNullable<DuplicatesPageDeps['settings']>;
  readonly #linked: string[];
  readonly #poller;

  /** The result shown: the scan's overview with the counts left after removals. */
  readonly result: Overview | null = $derived.by(() => {
    const scanned = this.scan.result;
    return scanned && this.live ? { ...scanned, ...this.live } : scanned;
  });
  readonly showing: boolean = $derived.by(() => this.scan.status === 'complete' && this.result !== null);

  constructor(deps: DuplicatesPageDeps = {}) {
    this.scan = deps.scan ?? duplicateScan;
    this.toasts = deps.toasts ?? toastStore;
    this.#settings = deps.settings ?? settingsStore;
    this.#linked = deps.linked ?? [];
    const initial = this.#settings.current;
    this.folders = [...this.#linked];
    this.minSize = initial.minSize;
    this.includeHidden = initial.includeHidden;
    this.analyzeDirs = initial.analyzeDirs;
    this.ignoreBuildOutput = initial.ignoreBuildOutput;
    this.skipCredentials = initial.skipCredentials;
    this.#poller = createPoller(scanProgress, (answer) => (this.progress = answer), 200, deps.timers);
  }

  // -------------------------------------------------------------------------------------------
  // Opening.

  /** Reads the home folder and the credential names; shows the scan's result, else restores the
   * last one, unless a deep link asks for a new scan. */
  async open(): Promise<void> {
    await Promise.all([this.#readHome(), this.#readCredentialNames(), this.#openResult()]);
  }

  /** The page is left: no timers keep running. */
  leave(): void {
    this.#poller.stop();
  }

  async #readHome(): Promise<void> {
    try {
      this.home = (await getHomeDir()) || null;
    } catch {
      this.home = null;
    }
    if (this.#settings.current.keepAvoid === null) this.#settings.setKeepAvoid(defaultKeepAvoid(this.home));
  }

  async #readCredentialNames(): Promise<void> {
    try {
      this.credentialNames = await credentialExcludes();
    } catch {
      this.credentialNames = [];
    }
  }

  async #openResult(): Promise<void> {
    const scan = this.scan;
    if (this.#linked.length > 0) {
      if (scan.status !== 'scanning') scan.reset();
      return;
    }
    if (scan.status === 'complete' && scan.result) {
      const overview = scan.result;
      this.view = chooseView(overview);
      this.removed = await this.#readRemoved();
      await this.#refreshFigures(overview);
      return;
    }
    if (scan.status !== 'idle') return;
    let overview: Overview | null;
    try {
      overview = await restoreLastScan();
    } catch {
      return;
    }
    if (!overview || scan.status !== 'idle') return;
    this.restored = true;
    this.removed = await this.#readRemoved();
    if (scan.status !== 'idle') return;
    if (this.folders.length === 0) this.folders = [...overview.roots];
    scan.complete(overview);
    this.view = chooseView(overview);
    await this.#refreshFigures(overview);
  }

  async #readRemoved(): Promise<RemovedStatus | null> {
    try {
      return await removedStatus();
    } catch {
      return null;
    }
  }

  /** Asks the views for the counts left after removals; with nothing removed, the scan's. */
  async #refreshFigures(overview: Overview): Promise<void> {
    if (!((this.removed?.count ?? 0) > 0)) {
      this.live = null;
      return;
    }
    try {
      const figures = await liveFigures(overview, keepSpec(this.#settings.current));
      if (this.scan.result === overview) this.live = figures;
    } catch (failure) {
      // The views could not answer: the scan's figures stay.
      console.warn(`Could not count the results left after the removal: ${errorText(failure)}`);
    }
  }

  // -------------------------------------------------------------------------------------------
  // Scanning.

  /** Back to the folder picker with nothing chosen. */
  newScan = (): void => {
    this.live = null;
    this.removedHow = null;
    this.scan.reset();
    this.restored = false;
    this.folders = [];
  };

  runScan = async (): Promise<void> => {
    const scan = this.scan;
    if (this.folders.length === 0) {
      if (scan.result) this.newScan();
      this.toasts.warning('Select at least one folder to scan.');
      return;
    }
    scan.start();
    this.restored = false;
    this.cancelling = false;
    this.#settings.set('analyzeDirs', this.analyzeDirs);
    this.#settings.set('ignoreBuildOutput', this.ignoreBuildOutput);
    this.#settings.set('skipCredentials', this.skipCredentials);
    this.progress = null;
    this.#poller.start();
    const { folders, minSize, includeHidden, threads, analyzeDirs, ignoreBuildOutput, skipCredentials } = this;
    const options = scanOptions(
      { folders, minSize, includeHidden, threads, analyzeDirs, ignoreBuildOutput, skipCredentials },
      this.#settings.current.neverScan
    );
    try {
      const answer = await startScan(options);
      if (answer?.status === 'cancelled') {
        scan.reset();
        this.toasts.info('Scan cancelled.');
      } else if (answer?.overview) {
        const overview = answer.overview;
        this.removed = null;
        this.live = null;
        this.removedHow = null;
        scan.complete(overview);
        this.view = chooseView(overview);
        const warning = failedPathsWarning(overview.failed_paths ?? 0);
        if (warning) this.toasts.warning(warning);
        void focusHeading('duplicates-results-heading');
      } else {
        throw 'The scan gave no results.';
      }
    } catch (failure) {
      const text = errorText(failure);
      scan.fail(text);
      this.toasts.error(text);
    } finally {
      this.#poller.stop();
      this.cancelling = false;
    }
  };

  async cancel(): Promise<void> {
    this.cancelling = true;
    try {
      await cancelScan();
    } catch (failure) {
      this.cancelling = false;
      this.toasts.error(cancelFailureText(failure));
    }
  }

  /** Called by the result views after a removal. */
  afterRemoval = async (needsRescan: boolean, permanent = false): Promise<void> => {
    const how = permanent ? 'deleted' : 'trash';
    this.removedHow = this.removedHow === null || this.removedHow === how ? how : 'mixed';
    if (needsRescan) {
      await this.runScan();
      return;
    }
    this.removed = await this.#readRemoved();
    const overview = this.scan.result;
    if (overview) await this.#refreshFigures(overview);
    this.version += 1;
  };
}
