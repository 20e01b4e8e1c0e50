// The page's own chooser's model (see PageChooser.svelte): the folder shown and its items, the
// path typed, the list's current row, the items ticked, and what "Open" and "Choose" answer.
// "Choose" answers what the page says will be chosen: the ticked items, else the folder the path
// field holds (opened first when it was typed and not yet opened); a path that could not be
// opened cannot be chosen.
import type { BrowserEntry, DirectoryListing } from '../browser/pane';
import { listDirectory } from '../client/fileApi';
import { errorText } from '../utils/errorText';
import { displayPath, normalizePath, parentPath } from '../utils/pathUtils';

export interface PageChooserOptions {
  /** Folders are chosen, else files. */
  directory: boolean;
  multiple: boolean;
  onchoose: (paths: string[]) => void;
  list?: (path: string, hidden: boolean) => Promise<DirectoryListing>;
}

export class PageChooserModel {
  shown = $state('');
  typed = $state('');
  items = $state.raw<BrowserEntry[]>([]);
  failure = $state<string | null>(null);
  loading = $state(false);
  ticked = $state.raw<string[]>([]);
  /** The list's current row (its place in `items`). */
  current = $state(0);
  /** The path that last failed to open. */
  failed = $state<string | null>(null);

  readonly directory: boolean;
  readonly multiple: boolean;
  readonly #onchoose: (paths: string[]) => void;
  readonly #list: NonNullable<PageChooserOptions['list']>;

  constructor(options: PageChooserOptions) {
    this.directory = options.directory;
    this.multiple = options.multiple;
    this.#onchoose = options.onchoose;
    this.#list = options.list ?? ((path, hidden) => listDirectory(path, hidden) as Promise<DirectoryListing>);
  }

  get noun(): string {
    return this.directory ? 'folder' : 'file';
  }

  /** A folder when choosing folders, a file when choosing files. */
  choosable = (e: BrowserEntry): boolean => e.is_dir === this.directory;

  /** The folder above the one shown, or null at a root. */
  get up(): string | null {
    return this.shown ? parentPath(this.shown) : null;
  }

  get line(): string {
    return this.directory
      ? this.multiple
        ? 'Tick one or more folders, or choose the folder shown.'
        : 'Tick a folder, or choose the folder shown.'
      : this.multiple
        ? 'Tick one or more files.'
        : 'Tick a file.';
  }

  /** The folder the path field holds, in the engine's form ('' for none). */
  get fieldPath(): string {
    return normalizePath(this.typed.trim());
  }

  /** Whether the path field holds the folder shown. */
  get fieldIsShown(): boolean {
    return this.shown !== '' && this.typed.trim() === displayPath(this.shown);
  }

  get chosenLine(): string {
    if (this.ticked.length > 0) return `Chosen: ${this.ticked.map((p) => displayPath(p)).join(', ')}`;
    if (!this.directory) return 'No file chosen yet.';
    const field = this.fieldPath;
    if (this.fieldIsShown) return `Chosen: ${displayPath(this.shown)}`;
    if (field === '') return 'No folder chosen yet.';
    return field === this.failed ? `${displayPath(field)} cannot be chosen.` : `Chosen: ${displayPath(field)}`;
  }

  get canChoose(): boolean {
    if (this.ticked.length > 0) return true;
    if (!this.directory) return false;
    if (this.fieldIsShown) return true;
    const field = this.fieldPath;
    return field !== '' && field !== this.failed;
  }

  show = async (path: string): Promise<void> => {
    const target = normalizePath(path.trim());
    if (!target) return;
    this.loading = true;
    this.failure = null;
    try {
      const listing = await this.#list(target, true);
      if (listing.error) throw listing.error;
      const shown = listing.path || target;
      // The folder shown again (its path typed, say) keeps the current row where it was.
      const kept = shown === this.shown ? this.items[this.current]?.path : undefined;
      this.shown = shown;
      this.typed = displayPath(this.shown);
      this.failed = null;
      const byName = (a: BrowserEntry, b: BrowserEntry) => a.name.localeCompare(b.name);
      const folders = listing.entries.filter((e) => e.is_dir).sort(byName);
      this.items = this.directory ? folders : [...folders, ...listing.entries.filter((e) => !e.is_dir).sort(byName)];
      this.current = Math.max(0, this.items.findIndex((e) => e.path === kept));
    } catch (e) {
      this.failure = `${displayPath(target)} cannot be opened: ${errorText(e)}`;
      this.failed = target;
    } finally {
      this.loading = false;
    }
  };

  tick = (path: string): void => {
    if (this.ticked.includes(path)) this.ticked = this.ticked.filter((p) => p !== path);
    else this.ticked = this.multiple ? [...this.ticked, path] : [path];
  };

  /** Opens a folder; a file is chosen at once (with the files ticked before, in multiple mode). */
  open = (item: BrowserEntry): void => {
    if (item.is_dir) void this.show(item.path);
    else this.#onchoose(this.multiple && this.ticked.length > 0 ? [...new Set([...this.ticked, item.path])] : [item.path]);
  };

  /** The ticked items, or, when none is ticked and folders are chosen, the folder the path field
   * holds: opened first when it is not the one shown, and chosen only when it opened. */
  choose = async (): Promise<void> => {
    if (this.ticked.length > 0) {
      this.#onchoose(this.ticked);
      return;
    }
    if (!this.canChoose) return;
    if (!this.fieldIsShown) {
      const field = this.fieldPath;
      await this.show(field);
      if (this.failed !== null || this.failure !== null) return;
    }
    if (this.shown) this.#onchoose([this.shown]);
  };
}
