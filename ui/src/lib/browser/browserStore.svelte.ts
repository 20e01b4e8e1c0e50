// The Browser page's store, one for the whole life of the interface: the two panes, the active
// one, whether hidden files are listed, and the duplicate map of the last scan; with the page's
// busy flags and the actions that call the shell (listing, copy, move, the Trash, the duplicate
// scan). Panes are replaced whole ($state.raw), never changed in place, so a folder of 50,000
// entries is never wrapped in proxies.
import { deleteFiles, scanDuplicates } from '../client/commandApi';
import type { OperationAnswer } from '../client/types';
import { batchCopy, batchMove, getHomeDir, listDirectory } from '../client/fileApi';
import { confirm } from '../client/dialogs.svelte';
import { neverScanLists } from '../duplicates/options';
import { settingsStore } from '../settings/settingsStore.svelte';
import { toastStore } from '../stores/toastStore.svelte';
import { errorText } from '../utils/errorText';
import { formatBytes, plural } from '../utils/formatUtils';
import {
  clearSelection,
  clickRow,
  copyTargets,
  cursorRow,
  duplicateCounts,
  emptyPane,
  findByPrefix,
  leftKey,
  loaded,
  moveCursor,
  needsListing,
  refreshed,
  reportToasts,
  rightKey,
  scanFolders,
  selectAll,
  setExpanded,
  toggleAtCursor,
  upTarget,
  type BrowserEntry,
  type Pane
} from './pane';

export type Side = 'left' | 'right';

export const other = (side: Side): Side => (side === 'left' ? 'right' : 'left');

const PAGE_STEP = 20;
/** Further than any list is long: Home and End clamp it to the first and the last row. */
const ALL_THE_WAY = 1e9;
/** Letters typed within this many milliseconds of each other make one name to find. */
const FIND_PAUSE = 1000;

/** The keys that move the cursor, and by how many rows. */
const CURSOR_STEPS = new Map<string, number>([
  ['ArrowDown', 1],
  ['j', 1],
  ['J', 1],
  ['ArrowUp', -1],
  ['k', -1],
  ['K', -1],
  ['PageDown', PAGE_STEP],
  ['PageUp', -PAGE_STEP],
  ['Home', -ALL_THE_WAY],
  ['End', ALL_THE_WAY]
]);

/** Whether a key press belongs to a text field or an open dialog, where the page's keys do not
 * apply. */
export function keysNotForPage(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.closest('[role=dialog], [role=alertdialog], [aria-modal=true]')) return true;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (!(target instanceof HTMLInputElement)) return false;
  return !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image'].includes(target.type);
}

export class BrowserStore {
  panes = $state.raw<Record<Side, Pane>>({ left: emptyPane(), right: emptyPane() });
  active = $state<Side>('left');
  showHidden = $state(true);
  groups = $state.raw<Map<string, string[]>>(new Map());
  counts = $derived(duplicateCounts(this.groups));
  summary = $state.raw<{ groups: number; savings: string } | null>(null);
  busy = $state(false);
  scanning = $state(false);

  // Type-to-find: the letters typed so far and when the last came.
  #typed = '';
  #typedAt = 0;

  // Each pane's newest listing request: an older answer that arrives late is dropped.
  #requests: Record<Side, number> = { left: 0, right: 0 };

  // Cursor moves wait for the next animation frame and are applied there together, in the order
  // their keys came: a key that repeats faster than the screen draws moves the cursor once per
  // frame, by as many rows as it was pressed, and the page's change lands in the frame the engine
  // draws anyway instead of asking for a drawing of its own between frames. Whatever reads or
  // changes a pane applies the waiting moves first (settle), so no key is lost or reordered.
  #moves: { side: Side; k: number; shift: boolean }[] = [];
  #frame = 0;
  #fallback: ReturnType<typeof setTimeout> | undefined;

  #queueMove(side: Side, k: number, shift: boolean): void {
    this.#moves.push({ side, k, shift });
    if (this.#frame) return;
    this.#frame = requestAnimationFrame(() => this.settle());
    // A page that draws no frames (hidden) still moves its cursor.
    this.#fallback = setTimeout(() => this.settle(), 250);
  }

  /** Applies the cursor moves still waiting for their frame. */
  settle(): void {
    if (!this.#frame) return;
    cancelAnimationFrame(this.#frame);
    clearTimeout(this.#fallback);
    this.#frame = 0;
    const moves = this.#moves;
    this.#moves = [];
    const panes = { ...this.panes };
    for (const m of moves) panes[m.side] = moveCursor(panes[m.side], m.k, m.shift);
    this.panes = panes;
  }

  #set(side: Side, pane: Pane): void {
    this.panes = { ...this.panes, [side]: pane };
  }

  #list = (path: string) => listDirectory(path, this.showHidden);

  /** The page opens: both panes show the home folder, then the left one `link` when given. */
  async start(link: string | null): Promise<void> {
    this.summary = null;
    try {
      const home = await getHomeDir();
      if (home) await Promise.all([this.load('left', home), this.load('right', home)]);
    } catch {
      // Without a home folder the panes wait for a folder from the address or a breadcrumb.
    }
    if (link) await this.load('left', link);
  }

  /** Lists `path` into the pane; the cursor goes to `cursorOn` when it is listed. */
  async load(side: Side, path: string, cursorOn?: string | null): Promise<void> {
    this.settle();
    const mine = ++this.#requests[side];
    this.#set(side, { ...this.panes[side], loading: true, error: null });
    try {
      const answer = await this.#list(path);
      // A user timing mark: how long the page takes from here to drawn rows is what a large
      // folder costs the page itself (bench/ui_browser_bench.mjs observes it). Observers get the
      // entry; the timeline does not keep it.
      performance.mark('list_directory answered');
      performance.clearMarks('list_directory answered');
      if (mine !== this.#requests[side]) return;
      this.settle();
      const pane = this.panes[side];
      this.#set(side, answer.error ? { ...pane, loading: false, error: answer.error } : loaded(pane, answer, cursorOn));
    } catch (failure) {
      if (mine !== this.#requests[side]) return;
      this.#set(side, { ...this.panes[side], loading: false, error: errorText(failure) || 'Could not open the folder.' });
    }
  }

  /** Lists the pane's folder and its expanded folders again. */
  async refresh(side: Side): Promise<void> {
    this.settle();
    const mine = ++this.#requests[side];
    const next = await refreshed(this.panes[side], this.#list);
    if (mine === this.#requests[side]) this.#set(side, next);
  }

  /** Opens the pane's parent folder with the cursor on the folder left (Backspace). */
  goUp(side: Side, keepCursor = true): void {
    this.settle();
    const up = upTarget(this.panes[side]);
    if (up) void this.load(side, up.path, keepCursor ? up.cursor : null);
  }

  /** Expands a folder (listing it first when its children are not cached) or collapses it. */
  async toggleExpanded(side: Side, path: string): Promise<void> {
    this.settle();
    const pane = this.panes[side];
    if (pane.expanded.has(path)) {
      this.#set(side, setExpanded(pane, path, false));
      return;
    }
    let children: BrowserEntry[] | undefined;
    if (needsListing(pane, path)) {
      try {
        const answer = await this.#list(path);
        children = answer.error ? [] : answer.entries;
      } catch {
        children = [];
      }
    }
    this.settle();
    const now = this.panes[side];
    // The pane moved to another folder meanwhile: the answer no longer belongs to it.
    if (now.path !== pane.path || now.entries !== pane.entries) return;
    this.#set(side, setExpanded(now, path, true, children));
  }

  /** Opens a folder in the pane (Enter, a double-click). */
  open(side: Side, entry: BrowserEntry): void {
    if (entry.is_dir) void this.load(side, entry.path);
  }

  click(side: Side, path: string, keys: { shift: boolean; ctrl: boolean }): void {
    this.settle();
    this.active = side;
    this.#set(side, clickRow(this.panes[side], path, keys));
  }

  /** Type-to-find: a letter looks for the next name after the cursor that starts with it; a letter
   * typed soon after another extends the name looked for, and the same letter typed again steps
   * on to the next such name. True when the key was taken. */
  #find(side: Side, key: string, at: number): boolean {
    const going = this.#typed !== '' && at - this.#typedAt < FIND_PAUSE;
    // The vi keys move the cursor unless a name is being typed.
    if (!going && 'jkhlJKHL'.includes(key)) return false;
    this.settle();
    this.#typedAt = at;
    const again = !going || this.#typed === key;
    this.#typed = going && this.#typed !== key ? this.#typed + key : key;
    this.#set(side, findByPrefix(this.panes[side], this.#typed, again));
    return true;
  }

  /** The page's keys, for the active pane; true when the key was one of them. Tab is never one:
   * it moves the focus on through the page. */
  key(e: KeyboardEvent): boolean {
    const side = this.active;
    const ctrl = e.ctrlKey || e.metaKey;
    // Other shortcuts (Alt+Left, Ctrl+Tab…) stay the window's; Ctrl+A is the one the page takes.
    if (e.altKey || (ctrl && e.key !== 'a' && e.key !== 'A')) return false;
    if (!ctrl && e.key.length === 1 && e.key !== ' ') {
      if (this.#find(side, e.key, Date.now())) return true;
    } else {
      this.#typed = '';
    }
    const step = CURSOR_STEPS.get(e.key);
    if (step !== undefined) {
      this.#queueMove(side, step, e.shiftKey);
      return true;
    }
    this.settle();
    const pane = this.panes[side];
    switch (e.key) {
      case 'ArrowRight':
      case 'l': {
        const step = rightKey(pane);
        if ('expand' in step) void this.toggleExpanded(side, step.expand);
        else this.#set(side, step.pane);
        return true;
      }
      case 'ArrowLeft':
      case 'h':
        this.#set(side, leftKey(pane));
        return true;
      case 'Enter': {
        const row = cursorRow(pane);
        if (row) this.open(side, row.entry);
        return true;
      }
      case ' ':
        this.#set(side, toggleAtCursor(pane));
        return true;
      case 'a':
      case 'A':
        if (!ctrl) return false;
        this.#set(side, selectAll(pane));
        return true;
      case 'Escape':
        this.#set(side, clearSelection(pane));
        return true;
      case 'Delete':
        void this.trash();
        return true;
      case 'Backspace':
        this.goUp(side);
        return true;
      case 'F5':
        void this.transfer('copy');
        return true;
      case 'F6':
        void this.transfer('move');
        return true;
    }
    return false;
  }

  #report(answer: OperationAnswer, done: string[], doneText: (items: string) => string): void {
    for (const t of reportToasts(done, answer.failed ?? [], doneText)) {
      if (t.kind === 'success') toastStore.success(t.text);
      else toastStore.error(t.text);
    }
  }

  /** The selection of the active pane, or null after the warning that there is none. */
  #selection(): string[] | null {
    this.settle();
    const selected = [...this.panes[this.active].selected];
    if (selected.length === 0) {
      toastStore.warning('Select one or more items first.');
      return null;
    }
    return selected;
  }

  /** Copies or moves the active pane's selection into the other pane's folder (F5, F6). */
  async transfer(kind: 'copy' | 'move'): Promise<void> {
    if (this.busy) return;
    const side = this.active;
    const selected = this.#selection();
    if (!selected) return;
    const target = this.panes[other(side)].path;
    if (!target) {
      toastStore.warning('The other pane has no folder open.');
      return;
    }
    this.busy = true;
    try {
      const operations = copyTargets(selected, target);
      const answer = await (kind === 'copy' ? batchCopy(operations) : batchMove(operations));
      this.#report(answer, answer.succeeded ?? [], (items) => (kind === 'copy' ? `Copied ${items}.` : `Moved ${items}.`));
      if (kind === 'copy') {
        this.#set(side, clearSelection(this.panes[side]));
        await this.refresh(other(side));
      } else {
        await this.refresh(side);
        await this.refresh(other(side));
      }
    } catch (failure) {
      toastStore.error(
        failure instanceof Error ? failure.message : kind === 'copy' ? 'Could not copy the items.' : 'Could not move the items.'
      );
    } finally {
      this.busy = false;
    }
  }

  /** Moves the active pane's selection to the Trash after the user confirms (Delete). */
  async trash(): Promise<void> {
    if (this.busy) return;
    const selected = this.#selection();
    if (!selected) return;
    let yes: boolean;
    try {
      yes = await confirm(`Move ${plural(selected.length, 'item')} to the Trash?`, {
        title: 'Move to Trash',
        kind: 'warning'
      });
    } catch (failure) {
      // A confirmation that cannot be asked is said, never taken for a no in silence.
      toastStore.error(`Could not ask before moving to the Trash: ${errorText(failure)}`);
      return;
    }
    if (!yes) return;
    this.busy = true;
    try {
      const answer = await deleteFiles(selected, true);
      this.#report(answer, answer.deleted ?? [], (items) => `Moved ${items} to the Trash.`);
      await this.refresh('left');
      await this.refresh('right');
    } catch {
      toastStore.error('Could not move the items to the Trash.');
    } finally {
      this.busy = false;
    }
  }

  /** Lists both panes again with hidden files shown or left out. */
  async setShowHidden(on: boolean): Promise<void> {
    this.showHidden = on;
    await this.refresh('left');
    await this.refresh('right');
  }

  /** A one-shot duplicate scan of the folders open in the panes; marks the files with copies. */
  async findDuplicates(): Promise<void> {
    if (this.scanning) return;
    const paths = scanFolders(this.panes.left, this.panes.right);
    if (paths.length === 0) {
      toastStore.warning('Open a folder in either pane first.');
      return;
    }
    const settings = settingsStore.current;
    this.scanning = true;
    try {
      const answer = await scanDuplicates({
        paths,
        min_size: 0,
        max_size: 0,
        include_hidden: this.showHidden,
        threads: 0,
        skip_credentials: settings.skipCredentials,
        ...neverScanLists(settings.neverScan)
      });
      if (answer.success && answer.data) {
        const groups = answer.data.groups ?? [];
        this.groups = new Map(groups.map((g) => [g.hash, g.files]));
        const count = answer.data.summary?.duplicate_groups ?? groups.length;
        const savings = formatBytes(answer.data.summary?.space_savings ?? 0);
        this.summary = { groups: count, savings };
        toastStore.success(`Found ${plural(count, 'duplicate group')}. ${savings} can be reclaimed.`);
      } else {
        toastStore.error(answer.error || 'Could not complete the scan.');
      }
    } catch {
      toastStore.error('Could not complete the scan.');
    } finally {
      this.scanning = false;
    }
  }
}

export const browserStore = new BrowserStore();
