// The page's own chooser's model (see PageChooser.svelte): the folder shown and its items, the
// path typed, the items ticked, and what "Open" and "Choose" answer.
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

  get chosenLine(): string {
    return this.ticked.length > 0
      ? `Chosen: ${this.ticked.map((p) => displayPath(p)).join(', ')}`
      : this.directory
        ? `Chosen: ${displayPath(this.shown)}`
        : 'No file chosen yet.';
  }

  get canChoose(): boolean {
    return this.ticked.length > 0 || (this.directory && this.shown !== '');
  }

  show = async (path: string): Promise<void> => {
    const target = normalizePath(path.trim());
    if (!target) return;
    this.loading = true;
    this.failure = null;
    try {
      const listing = await this.#list(target, true);
      if (listing.error) throw listing.error;
      this.shown = listing.path || target;
      this.typed = displayPath(this.shown);
      const byName = (a: BrowserEntry, b: BrowserEntry) => a.name.localeCompare(b.name);
      const folders = listing.entries.filter((e) => e.is_dir).sort(byName);
      this.items = this.directory ? folders : [...folders, ...listing.entries.filter((e) => !e.is_dir).sort(byName)];
    } catch (e) {
      this.failure = `${displayPath(target)} cannot be opened: ${errorText(e)}`;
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

  /** The ticked items, or the folder shown when none is ticked and folders are chosen. */
  choose = (): void => {
    if (this.ticked.length > 0) this.#onchoose(this.ticked);
    else if (this.directory && this.shown) this.#onchoose([this.shown]);
  };
}
