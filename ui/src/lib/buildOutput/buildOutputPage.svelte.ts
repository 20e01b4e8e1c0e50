// The Build Output page's state and what it asks the shell, apart from its components: the look
// for build output with its progress, the selection, and the move to the Trash. A failure shows
// the shell's text and never moves anything the engine did not accept.
import { cleanCancel, cleanProgress, cleanScan, cleanTrash } from '../client/commandApi';
import { getHomeDir } from '../client/fileApi';
import { revealInFileManager } from '../client/plugins';
import type { EngineProgress } from '../client/types';
import type { SettingsStore } from '../settings/settingsStore.svelte';
import { settingsStore } from '../settings/settingsStore.svelte';
import { toastStore, type ToastStore } from '../stores/toastStore.svelte';
import { errorText } from '../utils/errorText';
import { focusHeading } from '../utils/focusHeading';
import { formatBytes, plural } from '../utils/formatUtils';
import { createPoller, type IntervalTimers } from '../utils/poller';
import {
  groupByProject,
  projectIndex,
  reportTotals,
  selectAllThatCanGo,
  selectExtraCopies,
  toggleGroup,
  type BuildGroup,
  type CleanReport,
  type CleanTrashAnswer
} from './report';

export interface BuildOutputPageDeps {
  toasts?: Pick<ToastStore, 'info' | 'success' | 'warning' | 'error'>;
  settings?: Pick<SettingsStore, 'current' | 'set'>;
  timers?: IntervalTimers;
}

/** Groups put in the page at first, and added each time the list's end comes near. */
export const GROUPS_AT_FIRST = 20;
/** Folder rows in a report's first frame: about a tall window's worth, in whole groups. */
export const ROWS_AT_FIRST = 80;

export class BuildOutputPage {
  home = $state<string | null>(null);
  scanning = $state(false);
  progress = $state.raw<EngineProgress | null>(null);
  report = $state.raw<CleanReport | null>(null);
  moved = $state.raw<ReadonlySet<string>>(new Set());
  selection = $state.raw<ReadonlySet<string>>(new Set());
  keepMain = $state(true);
  confirming = $state(false);
  moving = $state(false);
  lastMove = $state.raw<CleanTrashAnswer | null>(null);
  /** How many project groups are in the page: more are added as the list's end comes near. */
  shownGroups = $state(GROUPS_AT_FIRST);
  /** Whether every shown group has its rows: a new report first shows those of its first groups
   * only, and the page sets this once that frame is painted. */
  allRows = $state(true);

  // Worked out again only when the report or the moved set changes, never for a ticked box.
  readonly projects = $derived(this.report ? projectIndex(this.report) : new Map());
  readonly groups: BuildGroup[] = $derived(this.report ? groupByProject(this.report, this.moved, this.projects) : []);
  readonly totals = $derived(reportTotals(this.groups));
  readonly visibleGroups: BuildGroup[] = $derived(this.groups.slice(0, this.shownGroups));
  readonly #groupsWithRowsAtFirst = $derived.by(() => {
    let rows = 0;
    let n = 0;
    for (const g of this.groups) {
      rows += g.dirs.length;
      if (n > 0 && rows > ROWS_AT_FIRST) break;
      n++;
    }
    return n;
  });

  readonly toasts: NonNullable<BuildOutputPageDeps['toasts']>;
  readonly #settings: NonNullable<BuildOutputPageDeps['settings']>;
  readonly #poller;
  #left = false;

  constructor(deps: BuildOutputPageDeps = {}) {
    this.toasts = deps.toasts ?? toastStore;
    this.#settings = deps.settings ?? settingsStore;
    this.#poller = createPoller(
      () => cleanProgress(),
      (answer) => {
        if (answer) this.progress = answer;
      },
      250,
      deps.timers
    );
  }

  get folders(): string[] {
    return this.#settings.current.buildOutputFolders;
  }
  set folders(folders: string[]) {
    this.#settings.set('buildOutputFolders', [...folders]);
  }

  get olderS(): number {
    return this.#settings.current.buildOutputOlderS;
  }
  set olderS(seconds: number) {
    this.#settings.set('buildOutputOlderS', seconds);
  }

  /** Whether the group at `index` of the shown ones shows its rows now. */
  rowsShown(index: number): boolean {
    return this.allRows || index < this.#groupsWithRowsAtFirst;
  }

  /** The selected folders that are still there to move. */
  get toMove(): string[] {
    return [...this.selection].filter((p) => !this.moved.has(p));
  }

  /** The size of the selected folders that are still there: one look-up per folder, with no
   * index of the whole report built for it. */
  get selectedBytes(): number {
    if (this.selection.size === 0) return 0;
    let sum = 0;
    for (const g of this.groups) for (const d of g.dirs) if (this.selection.has(d.path)) sum += Number(d.bytes) || 0;
    return sum;
  }

  async open(): Promise<void> {
    try {
      this.home = (await getHomeDir()) || null;
    } catch {
      this.home = null;
    }
  }

  /** The page is left: the progress timer stops for good. */
  leave(): void {
    this.#left = true;
    this.#poller.stop();
  }

  #clearFindings(report: CleanReport | null) {
    this.report = report;
    this.moved = new Set();
    this.selection = new Set();
    this.lastMove = null;
    this.shownGroups = GROUPS_AT_FIRST;
    this.allRows = report === null;
  }

  /** The end of the shown groups is near: the next ones join the page. */
  showMoreGroups(all = false): void {
    if (this.shownGroups < this.groups.length)
      this.shownGroups = all ? this.groups.length : this.shownGroups + GROUPS_AT_FIRST;
  }

  /** "Find Build Output" and "Rescan". */
  async scan(): Promise<void> {
    const roots = [...this.folders];
    if (roots.length === 0) {
      this.toasts.warning('Add a folder to look in.');
      return;
    }
    this.scanning = true;
    this.progress = null;
    this.#poller.stop();
    if (!this.#left) this.#poller.start();
    try {
      this.#clearFindings(await cleanScan({ roots, older_s: this.olderS }));
      void focusHeading('build-output-results-heading');
    } catch (failure) {
      const text = errorText(failure);
      if (text.includes('cancelled')) this.toasts.info('Scan cancelled.');
      else this.toasts.error(`Could not look for build output: ${text}`);
    } finally {
      this.#poller.stop();
      this.scanning = false;
    }
  }

  /** "Stop": the running look then fails as cancelled. */
  async stop(): Promise<void> {
    try {
      await cleanCancel();
    } catch (failure) {
      this.toasts.error(errorText(failure));
    }
  }

  /** "New Scan": the folders and the age stay. */
  newScan(): void {
    this.#clearFindings(null);
  }

  selectAll(): void {
    if (this.report) this.selection = selectAllThatCanGo(this.report, this.moved, this.keepMain, this.projects);
  }

  selectExtraCopies(): void {
    if (this.report) this.selection = selectExtraCopies(this.report, this.moved, this.keepMain, this.projects);
  }

  unselectAll(): void {
    this.selection = new Set();
  }

  toggleGroup(group: BuildGroup): void {
    this.selection = toggleGroup(group, this.selection);
  }

  toggleFolder(path: string): void {
    const next = new Set(this.selection);
    if (!next.delete(path)) next.add(path);
    this.selection = next;
  }

  /** The dialog's "Move to Trash". */
  async move(): Promise<void> {
    const paths = this.toMove;
    this.moving = true;
    try {
      const answer = await cleanTrash(paths);
      const gone = (answer.moved ?? []).map((m) => m.path);
      const moved = new Set(this.moved);
      const selection = new Set(this.selection);
      for (const p of gone) {
        moved.add(p);
        selection.delete(p);
      }
      this.moved = moved;
      this.selection = selection;
      this.lastMove = answer;
      this.confirming = false;
      if (gone.length > 0)
        this.toasts.success(`Moved ${plural(gone.length, 'build folder')} to the Trash, freeing ${formatBytes(answer.bytes_moved)}.`);
      else this.toasts.warning('Nothing was moved.');
      if (answer.note) this.toasts.info(answer.note);
    } catch (failure) {
      this.toasts.error(`Could not move the build folders: ${errorText(failure)}`);
    } finally {
      this.moving = false;
    }
  }

  async reveal(path: string): Promise<void> {
    try {
      await revealInFileManager(path);
    } catch (failure) {
      this.toasts.error(`Could not show the folder in the file manager: ${errorText(failure)}`);
    }
  }
}
