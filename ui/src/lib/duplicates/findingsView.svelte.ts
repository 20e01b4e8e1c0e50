// What the files view and the folders view share: the result they show, the filters and the
// sort the filter bar sets, the query the facet panel follows, and the removal job. Each view
// keeps one of these (a `FilesViewModel` or a `FoldersViewModel`) for as long as it is shown;
// `start` wires the reloads and `stop` ends them with the view.
import type { SettingsStore } from '../settings/settingsStore.svelte';
import { settingsStore } from '../settings/settingsStore.svelte';
import { toastStore, type ToastStore } from '../stores/toastStore.svelte';
import { errorText } from '../utils/errorText';
import { createRemovalJob, type RemovalJob, type RemovalJobState } from '../utils/removalJob';
import type { DuplicateScan } from './duplicatesPage.svelte';
import type { Choice } from './options';
import { createListedQuery, type ListedQuery } from './reload';
import type { Overview, ViewFilters } from './types';

/** What a findings view reads from the Duplicates page (`DuplicatesPage` is one). */
export interface FindingsSource {
  readonly result: Overview | null;
  readonly home: string | null;
  /** Goes up after each removal. */
  readonly version: number;
  /** The scan, which holds the files ticked by hand. */
  readonly scan: DuplicateScan;
  /** Called after a removal that removed something, with its `needs_rescan` flag and whether it
   * deleted for good (else it moved to the Trash). */
  afterRemoval(needsRescan: boolean, permanent: boolean): void | Promise<void>;
}

export interface FindingsViewDeps {
  toasts?: Pick<ToastStore, 'success' | 'info' | 'warning' | 'error'>;
  settings?: Pick<SettingsStore, 'current' | 'set' | 'setProtectedFolders'>;
}

/** The filters of a list's newest settled answer, and the version of the results it read. */
export interface Listed {
  filters: ViewFilters;
  versionText: string;
}

/** A sort the filter bar offers: the value sent and the label shown. */
export interface SortChoice<S extends string> {
  value: S;
  label: string;
}

/** What the filter bar shows and sets. */
export interface FilterBarModel {
  /** The sorts offered, or null where the list has no sort. */
  readonly sorts: readonly SortChoice<string>[] | null;
  readonly sort: string;
  setSort(value: string): void;
  /** The name of the size floor's list. */
  readonly floorLabel: string;
  readonly floors: readonly Choice[];
  readonly filters: ViewFilters;
  setFloor(bytes: number): void;
  setText(text: string): void;
}

export abstract class FindingsView<S extends string> implements FilterBarModel {
  abstract readonly sorts: readonly SortChoice<string>[] | null;
  abstract readonly floorLabel: string;
  abstract readonly floors: readonly Choice[];

  // Both are set by the constructor.
  sort = $state<S>('' as S);
  filters = $state<ViewFilters>({ text: '', min_bytes: 0, under: null, name: null });
  /** What the lists last answered for: the facet panel loads for it. */
  listed = $state.raw<Listed | null>(null);
  /** The removal running, or null. */
  job = $state.raw<RemovalJobState | null>(null);

  readonly source: FindingsSource;
  readonly toasts: NonNullable<FindingsViewDeps['toasts']>;
  readonly settings: NonNullable<FindingsViewDeps['settings']>;
  protected readonly listedQuery: ListedQuery<Listed>;
  protected readonly removal: RemovalJob;
  /** False once the view was left: a removal that ends later is only told in its toasts. */
  protected shown = true;
  #lastOverview: Overview | null = null;
  #root: (() => void) | null = null;

  /** The result shown; the last one while the page drops it on its way to another screen. */
  readonly overview: Overview = $derived.by(() => {
    const now = this.source.result;
    if (now) this.#lastOverview = now;
    return (now ?? this.#lastOverview) as Overview;
  });
  get home(): string | null {
    return this.source.home;
  }
  get version(): number {
    return this.source.version;
  }
  get scanned(): number {
    return this.overview.bytes_scanned ?? 0;
  }

  constructor(source: FindingsSource, sort: S, filters: ViewFilters, deps: FindingsViewDeps) {
    this.source = source;
    this.toasts = deps.toasts ?? toastStore;
    this.settings = deps.settings ?? settingsStore;
    this.sort = sort;
    this.filters = filters;
    this.listedQuery = createListedQuery<Listed>((q) => (this.listed = q));
    this.removal = createRemovalJob((state) => (this.job = state));
  }

  /** The query a list page is asked with, as the facets will follow it. */
  protected asked(): Listed {
    return { filters: { ...this.filters }, versionText: `${this.overview.generated_at}:${this.version}` };
  }

  /** Wires the reloads that follow the query, the version and the selection. */
  protected abstract connect(): void;

  /** Starts following the page; returns `stop`. */
  start(): () => void {
    this.#root ??= $effect.root(() => this.connect());
    return () => this.stop();
  }

  /** The view is left: no reloads, no polling; a removal still running ends unseen. */
  stop(): void {
    this.shown = false;
    this.#root?.();
    this.#root = null;
    this.removal.dispose();
  }

  setFilters(change: Partial<ViewFilters>): void {
    this.filters = { ...this.filters, ...change };
  }

  setSort(value: string): void {
    this.sort = value as S;
  }

  setText(text: string): void {
    this.setFilters({ text });
  }

  abstract setFloor(bytes: number): void;

  stopRemoval = async (): Promise<void> => {
    try {
      await this.removal.stop();
    } catch (failure) {
      this.toasts.error(errorText(failure));
    }
  };
}
