// The Disk Space page's state and what it asks the shell, apart from its components: the scan
// and its progress, the overview, the map view with its lists, the list dialogs (a "more" item's
// items, the items left out), the suggestions and the history, the export of the report, showing
// an item in the file manager and the move to the Trash. Every failure shows the shell's text and
// keeps what was shown.
import { copyReport, saveReport, savedLine } from '../client/dialogs.svelte';
import {
  cancelSpaceScan,
  restoreLastSpaceScan,
  spaceChildren,
  spaceHistory,
  spaceLargest,
  spaceOverview,
  spaceScanProgress,
  spaceSuggest,
  spaceTrash,
  startSpaceScan
} from '../client/commandApi';
import { getHomeDir } from '../client/fileApi';
import { revealInFileManager } from '../client/plugins';
import { focusHeading } from '../utils/focusHeading';
import type { EngineProgress, ScanOptions } from '../client/types';
import { neverScanOptions, type NeverScanEntry } from '../settings/settingsRecord';
import { toastStore, type ToastStore } from '../stores/toastStore.svelte';
import { errorText } from '../utils/errorText';
import { displayPath, isInsidePath } from '../utils/pathUtils';
import { createPoller, type IntervalTimers } from '../utils/poller';
import { createRemovalJob, type RemovalJobState } from '../utils/removalJob';
import { itemFolder, mapQuery, nearestSurvivingFolder, reportQuery, trimStops, wholeDiskRoot, type MapItem } from './figures';
import { RemainderList, SkippedList } from './itemLists.svelte';
import { spaceTray, type SpaceTray, type TrayItem } from './tray.svelte';
import type {
  ChildrenAnswer,
  GroupBy,
  HistoryAnswer,
  SkippedEntry,
  SpaceNode,
  SpaceOverview,
  SpaceTrashResult,
  SuggestionKind
} from './types';

/** A failure whose toast is already shown. */
const SHOWN = Symbol('shown');

export type SpaceTab = 'map' | 'suggestions' | 'breakdown' | 'history';

/** The section shown lasts for the whole life of the interface. */
let lastTab: SpaceTab = 'map';

export interface SpacePageDeps {
  toasts?: Pick<ToastStore, 'info' | 'success' | 'warning' | 'error'>;
  tray?: SpaceTray;
  settings?: () => { skipCredentials: boolean; neverScan: readonly NeverScanEntry[] };
  timers?: IntervalTimers;
  windows?: boolean;
  /** Shows items in the file manager; the desktop's by default. */
  reveal?: (path: string) => Promise<unknown>;
}

export interface TrashDialog {
  /** The one item, or null when the dialog shows the tray. */
  single: TrayItem | null;
}

export class SpacePage {
  home = $state<string | null>(null);
  folders = $state<string[]>([]);
  /** Whether the last scan has been restored (or there was none): until then the page is busy. */
  opened = $state(false);
  scanning = $state(false);
  progress = $state.raw<EngineProgress | null>(null);
  overview = $state.raw<SpaceOverview | null>(null);
  view = $state.raw<ChildrenAnswer | null>(null);
  viewNode = $state<number | null>(null);
  groupBy = $state<GroupBy>('folder');
  mapStyle = $state<'bubbles' | 'treemap'>('bubbles');
  largestFolders = $state.raw<SpaceNode[]>([]);
  largestFiles = $state.raw<SpaceNode[]>([]);
  hovered = $state.raw<MapItem | null>(null);
  selected = $state.raw<SpaceNode | null>(null);
  loading = $state(false);
  #tab = $state<SpaceTab>(lastTab);
  exporting = $state(false);
  loadedOnce = $state(false);

  suggestions = $state.raw<{ kinds: SuggestionKind[] } | null>(null);
  chosenKind = $state('build_output');
  showAll = $state(false);
  history = $state.raw<HistoryAnswer | null>(null);

  trash = $state.raw<TrashDialog | null>(null);
  removal = $state.raw<RemovalJobState | null>(null);
  result = $state.raw<SpaceTrashResult | null>(null);
  #moving = $state(false);

  /** The open list of a map's "more" item, or of the items the scan left out. */
  remainder = $state.raw<RemainderList | null>(null);
  skipped = $state.raw<SkippedList | null>(null);

  readonly toasts: NonNullable<SpacePageDeps['toasts']>;
  readonly tray: SpaceTray;
  readonly #settings: NonNullable<SpacePageDeps['settings']>;
  readonly #windows: boolean | undefined;
  readonly #reveal: (path: string) => Promise<unknown>;
  readonly #poller;
  readonly #job;
  #left = false;

  constructor(deps: SpacePageDeps = {}) {
    this.toasts = deps.toasts ?? toastStore;
    this.tray = deps.tray ?? spaceTray;
    this.#settings = deps.settings ?? (() => ({ skipCredentials: true, neverScan: [] }));
    this.#windows = deps.windows;
    this.#reveal = deps.reveal ?? revealInFileManager;
    this.#poller = createPoller(
      spaceScanProgress,
      (answer) => {
        if (answer) this.progress = answer;
      },
      250,
      deps.timers
    );
    this.#job = createRemovalJob((state) => (this.removal = state), { everyMs: 200, timers: deps.timers });
  }

  get tab(): SpaceTab {
    return this.#tab;
  }
  set tab(tab: SpaceTab) {
    this.#tab = tab;
    lastTab = tab;
  }

  get moving(): boolean {
    return this.#moving;
  }

  /** The total size of every suggestion. */
  get suggestionsTotal(): number {
    return (this.suggestions?.kinds ?? []).reduce((sum, k) => sum + (Number(k.bytes) || 0), 0);
  }

  /** The item of the details panel: hovered, else selected, else the node shown. */
  get focused(): SpaceNode | null {
    return this.hovered?.node ?? this.selected ?? this.view?.node ?? null;
  }

  /** The tab to show: the map when the chosen section has nothing to show. */
  get shownTab(): SpaceTab {
    if (this.#tab === 'suggestions' && !(this.suggestionsTotal > 0)) return 'map';
    if (this.#tab === 'history' && this.loadedOnce && !((this.history?.entries.length ?? 0) > 0)) return 'map';
    return this.#tab;
  }

  // -------------------------------------------------------------------------------------------
  // Opening and scanning.

  async open(): Promise<void> {
    try {
      await this.#restore();
    } finally {
      this.opened = true;
    }
  }

  async #restore(): Promise<void> {
    try {
      this.home = (await getHomeDir()) || null;
    } catch {
      this.home = null;
    }
    let overview: SpaceOverview | null;
    try {
      overview = await restoreLastSpaceScan();
    } catch {
      return;
    }
    if (!overview || this.#left || this.scanning) return;
    this.#setOverview(overview);
    if (this.folders.length === 0) this.folders = [...(overview.roots ?? [])];
    await this.fullLoad(null);
  }

  /** The page is left: no timers keep running. */
  leave(): void {
    this.#left = true;
    this.#poller.stop();
    this.#job.dispose();
  }

  #setOverview(overview: SpaceOverview) {
    this.overview = overview;
    this.tray.attach(String(overview.generated_at));
  }

  scanHome = () => (this.home ? this.scan([this.home]) : Promise.resolve());
  scanWholeDisk = () => this.scan([wholeDiskRoot(this.home, this.#windows)]);

  async scan(paths: string[] = this.folders): Promise<void> {
    if (paths.length === 0) {
      this.toasts.warning('Select a folder to scan.');
      return;
    }
    this.folders = [...paths];
    this.scanning = true;
    this.progress = null;
    if (!this.#left) this.#poller.start();
    const settings = this.#settings();
    const options: ScanOptions = {
      paths: [...paths],
      min_size: 0,
      max_size: 0,
      include_hidden: true,
      threads: 0,
      skip_credentials: settings.skipCredentials,
      ...neverScanOptions(settings.neverScan)
    };
    try {
      const answer = await startSpaceScan(options);
      if (answer?.status === 'cancelled') {
        this.toasts.info('Scan cancelled.');
      } else if (answer?.overview) {
        this.tray.clear();
        this.#setOverview(answer.overview);
        this.#sayFailedRoots(answer.overview.failed_roots ?? []);
        this.selected = null;
        this.#poller.stop();
        this.scanning = false;
        await this.fullLoad(null);
        void focusHeading('space-results-heading');
      }
    } catch (failure) {
      this.toasts.error(`Could not complete the scan: ${errorText(failure)}`);
    } finally {
      this.#poller.stop();
      this.scanning = false;
    }
  }

  /** The selected folders a finished scan could not walk, each with why. */
  #sayFailedRoots(failed: NonNullable<SpaceOverview['failed_roots']>): void {
    if (failed.length === 0) return;
    const list = failed.map((f) => `${displayPath(f.path)} ${f.reason}`).join('; ');
    const lead = failed.length === 1 ? 'One selected folder was not scanned' : `${failed.length} selected folders were not scanned`;
    this.toasts.warning(`${lead}: ${list}.`);
  }

  async stop(): Promise<void> {
    try {
      await cancelSpaceScan();
    } catch (failure) {
      this.toasts.error(errorText(failure));
    }
  }

  // -------------------------------------------------------------------------------------------
  // Views.

  /** The map view of a node, the history and the suggestions, together. */
  async fullLoad(node: number | null): Promise<void> {
    await Promise.all([this.loadView(node), this.loadHistory(), this.loadSuggestions()]);
    this.loadedOnce = true;
  }

  /** The map view of a node and its largest folders and files; a failure keeps what was shown. */
  async loadView(node: number | null, query = mapQuery(node, this.groupBy)): Promise<boolean> {
    this.loading = true;
    try {
      const [view, folders, files] = await Promise.all([
        spaceChildren(query),
        spaceLargest({ node: node ?? null, kind: 'folders', limit: 50 }),
        spaceLargest({ node: node ?? null, kind: 'files', limit: 100 })
      ]);
      this.view = view;
      this.viewNode = node;
      this.largestFolders = folders?.items ?? [];
      this.largestFiles = files?.items ?? [];
      this.hovered = null;
      return true;
    } catch (failure) {
      this.toasts.error(errorText(failure));
      return false;
    } finally {
      this.loading = false;
    }
  }

  /** Opens a folder on the map: the node shown becomes that folder. */
  openNode = (node: number | null) => this.loadView(node);

  async setGroupBy(by: GroupBy): Promise<void> {
    if (by === this.groupBy) return;
    const before = this.groupBy;
    this.groupBy = by;
    this.loading = true;
    try {
      this.view = await spaceChildren(mapQuery(this.viewNode, by));
      this.hovered = null;
    } catch (failure) {
      this.groupBy = before;
      this.toasts.error(errorText(failure));
    } finally {
      this.loading = false;
    }
  }

  /** Shows an item in the file manager; a failure says why. */
  reveal = async (path: string): Promise<void> => {
    try {
      await this.#reveal(path);
    } catch (failure) {
      this.toasts.error(`Could not show the item in the file manager: ${errorText(failure)}`);
    }
  };

  /** Opens the list of the items a "more" item of the map stands for. */
  openRemainder(item: MapItem): void {
    if (!this.view) return;
    this.remainder = new RemainderList(item, this.view, this.home, this.reveal);
    void this.remainder.load();
  }

  /** From the remainder list: the folder opens on the map. */
  openFromRemainder(node: SpaceNode): void {
    this.remainder = null;
    void this.openNode(node.id);
  }

  /** From the remainder list: the folder holding the file opens, the file selected. */
  showInFolderFromRemainder(node: SpaceNode): void {
    this.remainder = null;
    void this.showInFolder(node);
  }

  /** Opens the list of the items the scan could not read or left out. */
  openSkipped(): void {
    if (!this.overview) return;
    this.skipped = new SkippedList(() => this.overview, this.home, this.reveal);
    void this.skipped.load();
  }

  /** From the left-out list: the folder that holds the entry opens on the map. */
  async showSkipped(entry: Pick<SkippedEntry, 'node'>): Promise<void> {
    this.skipped = null;
    this.tab = 'map';
    if (this.groupBy !== 'folder') this.groupBy = 'folder';
    await this.openNode(entry.node);
  }

  /** "Show in Folder" applies to a file with a path, unless the map already shows its folder. */
  canShowInFolder(node: SpaceNode | null): boolean {
    if (!node || node.kind !== 'file' || !node.path) return false;
    return !(this.groupBy === 'folder' && this.view?.node.path === itemFolder(node, this.#windows));
  }

  /** Opens the folder holding a file, grouped by folder, with the file selected. */
  async showInFolder(file: SpaceNode): Promise<void> {
    const parent = itemFolder(file, this.#windows);
    this.loading = true;
    try {
      const view = await spaceChildren({ node: null, path: parent, by: 'folder', limit: 150, depth: 3, nested_limit: 12 });
      const node = view.node.kind === 'all' ? null : view.node.id;
      const [folders, files] = await Promise.all([
        spaceLargest({ node, kind: 'folders', limit: 50 }),
        spaceLargest({ node, kind: 'files', limit: 100 })
      ]);
      this.groupBy = 'folder';
      this.view = view;
      this.viewNode = node;
      this.largestFolders = folders?.items ?? [];
      this.largestFiles = files?.items ?? [];
      this.hovered = null;
      this.selected = file;
    } catch (failure) {
      this.toasts.error(errorText(failure));
    } finally {
      this.loading = false;
    }
  }

  async loadSuggestions(): Promise<void> {
    try {
      this.suggestions = await spaceSuggest({ limit: 50 });
    } catch {
      this.suggestions = null;
    }
    const kinds = this.suggestions?.kinds ?? [];
    const chosen = kinds.find((k) => k.key === this.chosenKind);
    if (!chosen || !(chosen.count > 0)) {
      const first = kinds.find((k) => k.count > 0);
      if (first) this.chosenKind = first.key;
    }
  }

  async loadHistory(): Promise<void> {
    try {
      this.history = await spaceHistory();
    } catch {
      this.history = null;
    }
  }

  // -------------------------------------------------------------------------------------------
  // Export.

  async exportReport(how: 'copy' | 'save'): Promise<void> {
    if (!this.view || this.exporting) return;
    this.exporting = true;
    const node = this.view.node.kind === 'all' ? null : this.view.node.id;
    const query = reportQuery(node, this.overview?.generated_at ?? Date.now());
    try {
      if (how === 'copy') {
        await copyReport('space', query);
        this.toasts.success('Copied the report to the clipboard.');
      } else {
        const saved = await saveReport('space', query);
        if (saved) this.toasts.success(savedLine(saved));
      }
    } catch (failure) {
      const verb = how === 'copy' ? 'copy' : 'save';
      this.toasts.error(`Could not ${verb} the report: ${trimStops(errorText(failure))}.`);
    } finally {
      this.exporting = false;
    }
  }

  // -------------------------------------------------------------------------------------------
  // The cleanup and the move to the Trash.

  /** Adds or removes an item, with the toast of a refusal. */
  toggleTray(item: TrayItem): void {
    const outcome = this.tray.toggle(item);
    if (outcome.done === 'refused') this.toasts[outcome.tone](outcome.message);
  }

  addAllToTray(items: readonly TrayItem[]): void {
    const message = this.tray.addAll(items);
    if (message) this.toasts.info(message);
  }

  openTrash(single: TrayItem | null): void {
    this.result = null;
    this.trash = { single };
  }

  closeTrash(): void {
    if (this.#moving) return;
    this.trash = null;
    this.result = null;
  }

  /** The items the dialog shows: the tray's, live, or the one item. */
  get trashItems(): TrayItem[] {
    if (!this.trash) return [];
    return this.trash.single ? [this.trash.single] : this.tray.items;
  }

  async moveToTrash(): Promise<void> {
    if (!this.trash || this.#moving) return;
    const fromTray = this.trash.single === null;
    const items = this.trashItems.filter((i) => i.kind !== 'all' && i.id !== null && i.id !== undefined);
    if (items.length === 0) return;
    this.#moving = true;
    this.result = null;
    try {
      const result = await this.#job.run(items.length, false, () =>
        spaceTrash(items.map((i) => ({ kind: i.kind, id: i.id })))
      );
      if (fromTray) this.tray.clear();
      else for (const i of items) this.tray.remove(i);
      if ((result?.deleted ?? 0) > 0) {
        const failed = new Set((result.failed ?? []).map(([path]) => path));
        const notFailed = items.map((i) => i.path).filter((p) => !failed.has(p));
        // The answer says which items were moved when it lists every other one as failed; items
        // skipped as changed or never reached are not listed, and then the engine, which leaves
        // what was moved out of its results, tells which folders are still there.
        const moved = result.deleted + failed.size === items.length ? notFailed : null;
        // A selection that went, or may have gone with its folder, is not shown any more.
        const sel = this.selected?.path;
        if (sel !== undefined && notFailed.some((r) => r === sel || isInsidePath(sel, r, this.#windows))) this.selected = null;
        const overview = await spaceOverview();
        this.#setOverview(overview);
        const node = !this.view
          ? null
          : moved
            ? nearestSurvivingFolder(this.view, moved, this.#windows)
            : await this.#nearestFolderStillHeld(this.view);
        const [viewed] = await Promise.all([this.loadView(node), this.loadHistory(), this.loadSuggestions()]);
        // The failed view load has shown its own toast.
        if (!viewed) throw SHOWN;
      }
      this.result = result;
    } catch (failure) {
      if (failure !== SHOWN) this.toasts.error(errorText(failure));
      this.trash = null;
      this.result = null;
    } finally {
      this.#moving = false;
    }
  }

  /** From the node shown up its trail, the first folder the results still hold; null for the
   * whole scan. */
  async #nearestFolderStillHeld(view: ChildrenAnswer): Promise<number | null> {
    for (let i = view.trail.length - 1; i >= 0; i--) {
      const id = view.trail[i].id;
      try {
        await spaceChildren({ node: id, by: 'folder', limit: 0 });
        return id;
      } catch {
        // Moved with the items, or unreadable: the folder above is tried.
      }
    }
    return null;
  }

  stopMove = () => this.#job.stop().catch((failure) => this.toasts.error(errorText(failure)));
}
