// The folders view's state and what it asks the shell: identical folder sets and overlapping
// folder pairs, each paged through the engine with the same filters, the chosen row of each, the
// member lists of sets (fetched once per set and kept for the view's life), and the folders
// selected for removal, which stay selected across both tabs and go together after one review.
import { untrack } from 'svelte';
import { deleteFoldersPermanently, getIdenticalSets, getOverlaps, getSetMembers, trashFolders } from '../client/commandApi';
import { formatCount } from '../utils/formatUtils';
import { createPageLoader, type PageLoader } from '../utils/pagedLoader.svelte';
import { foldersCaption, type FolderSortKey } from './captions';
import { FindingsView, type FindingsSource, type FindingsViewDeps, type SortChoice } from './findingsView.svelte';
import {
  checkSelection,
  folderDeletes,
  folderRemovalToasts,
  memberItem,
  outermostPaths,
  pageChecked,
  pageRefusalText,
  reviewLocations,
  rowBoxChange,
  selectableCount,
  selectPage,
  selectSet,
  setState,
  toggleItem,
  type FolderItem,
  type FolderSelection,
  type SelectionChange,
  type SetState
} from './folderSelection';
import { reloadOnQuery } from './followQuery.svelte';
import { keepSpec, reportKeep } from './keep';
import { SIZE_FLOORS } from './options';
import { reclaimScale } from './rows';
import type { OverlapRow, OverlapSide, SetMember, SetRow } from './types';

export type FolderTab = 'identical' | 'overlapping';

export const SET_SORTS: readonly SortChoice<FolderSortKey>[] = [
  { value: 'reclaim', label: 'Reclaim' },
  { value: 'size', label: 'Size' },
  { value: 'count', label: 'Copies' }
];

/** Rows a page, in both lists. */
const PAGE_SIZE = 100;

/** The key of an overlap row: its two paths. */
export const pairKey = (r: OverlapRow): string => `${r.a.path}\u0000${r.b.path}`;

export class FoldersViewModel extends FindingsView<FolderSortKey> {
  readonly floorLabel = 'Smallest folder';
  readonly floors = SIZE_FLOORS;

  tab = $state<FolderTab>('identical');
  chosenSet = $state<string | null>(null);
  chosenPair = $state<string | null>(null);
  /** The full member lists fetched, by set index. */
  members = $state<Record<number, SetMember[]>>({});
  readonly #asking = new Map<number, Promise<void>>();
  selection = $state.raw<FolderSelection>(new Map());
  /** "Select Duplicates on This Page" is fetching the members it needs. */
  selecting = $state(false);
  reviewing = $state(false);

  readonly sets: PageLoader<SetRow> = createPageLoader<SetRow>(
    (offset, limit) =>
      this.listedQuery.track(this.asked(), getIdenticalSets({ offset, limit, filters: { ...this.filters }, sort: this.sort })),
    PAGE_SIZE
  );
  readonly overlaps: PageLoader<OverlapRow> = createPageLoader<OverlapRow>(
    (offset, limit) => this.listedQuery.track(this.asked(), getOverlaps({ offset, limit, filters: { ...this.filters } })),
    PAGE_SIZE
  );

  /** The sort is offered on the identical tab only; overlaps are not sorted. */
  readonly sorts = $derived(this.tab === 'identical' ? SET_SORTS : null);
  readonly shownSet: SetRow | null = $derived(
    this.sets.rows.find((r) => r.digest === this.chosenSet) ?? this.sets.rows[0] ?? null
  );
  readonly shownPair: OverlapRow | null = $derived(
    this.overlaps.rows.find((r) => pairKey(r) === this.chosenPair) ?? this.overlaps.rows[0] ?? null
  );
  readonly pageSets = $derived(this.sets.rows.map((r) => ({ count: r.count, bytes: r.bytes, members: this.membersOf(r) })));
  /** Every set of the page has all its copies but one selected. */
  readonly allOnPage = $derived(pageChecked(this.pageSets, this.selection));
  readonly outermost = $derived(outermostPaths(this.selection));
  readonly review = $derived(this.reviewing ? reviewLocations(this.selection) : null);
  /** The list of the tab shown. */
  readonly loader: PageLoader<SetRow> | PageLoader<OverlapRow> = $derived(this.tab === 'identical' ? this.sets : this.overlaps);
  readonly caption = $derived(foldersCaption(this.tab, this.sort, this.filters, this.home));
  readonly scale = $derived(reclaimScale(this.sets.rows.map((r) => r.deletable)));
  readonly keep = $derived(keepSpec(this.settings.current));
  readonly report = $derived({
    groups: { keep: reportKeep(this.keep) },
    sets: { sort: this.sort, filters: { ...this.filters, redundant_only: false } },
    overlaps: { filters: { ...this.filters } }
  });
  readonly deletable = $derived(this.overview.deletable_reclaimable ?? 0);
  readonly reclaimable = $derived(this.overview.reclaimable ?? 0);
  readonly pairsText = $derived(
    this.overview.overlaps_capped
      ? `the ${formatCount(this.overview.overlaps)} largest overlapping pairs`
      : `${formatCount(this.overview.overlaps)} overlapping pairs`
  );

  // The lists go back to their first page only when this text changes, not at each equal value.
  readonly #queryKey = $derived(JSON.stringify([this.overview.generated_at, this.sort, this.filters]));

  constructor(source: FindingsSource, deps: FindingsViewDeps = {}) {
    super(source, 'reclaim', { text: '', min_bytes: 0, under: null, name: null, redundant_only: false }, deps);
    // The size floor starts where the user left it last time.
    this.filters = { ...this.filters, min_bytes: this.settings.current.folderMinBytes };
  }

  protected connect(): void {
    reloadOnQuery(
      () => this.#queryKey,
      () => this.filters.text,
      () => {
        void this.sets.reload();
        void this.overlaps.reload();
      }
    );
    let lastVersion: number | null = null;
    $effect(() => {
      const v = this.version;
      if (lastVersion !== null && lastVersion !== v) {
        // A removal may have taken members of a set: a cached list would offer copies that are gone.
        this.members = {};
        untrack(() => {
          void this.sets.refresh();
          void this.overlaps.refresh();
        });
      }
      lastVersion = v;
    });
    $effect(() => {
      if (this.tab === 'identical' && this.shownSet) void this.fetchMembers(this.shownSet);
    });
  }

  /** Sets the size floor and keeps it as the folders' floor for the next time. */
  setFloor(bytes: number): void {
    this.setFilters({ min_bytes: bytes });
    this.settings.set('folderMinBytes', bytes);
  }

  /** "Hide partial overlaps". */
  setRedundantOnly(on: boolean): void {
    this.setFilters({ redundant_only: on });
  }

  showTab(tab: FolderTab): void {
    this.tab = tab;
  }

  chooseSet(row: SetRow): void {
    this.chosenSet = row.digest;
  }

  choosePair(row: OverlapRow): void {
    this.chosenPair = pairKey(row);
  }

  /** The full member list of a set: its own rows when complete, else one query, cached. */
  fetchMembers(row: SetRow): Promise<void> {
    if (this.members[row.index]) return Promise.resolve();
    if (row.dirs.length >= row.count) {
      this.members[row.index] = row.dirs;
      return Promise.resolve();
    }
    let asked = this.#asking.get(row.index);
    if (!asked) {
      asked = getSetMembers(row.index)
        .then((list) => {
          this.members[row.index] = list;
        })
        .catch(() => {
          // The list stays incomplete; the pane says the rest are loading.
        })
        .finally(() => this.#asking.delete(row.index));
      this.#asking.set(row.index, asked);
    }
    return asked;
  }

  membersOf(row: SetRow): SetMember[] {
    return this.members[row.index] ?? row.dirs;
  }

  /** Takes an accepted change; a refused one leaves the selection and says why. */
  #apply(change: SelectionChange): void {
    if (change.refused !== null) this.toasts.warning(change.refused);
    else this.selection = change.selection;
  }

  /** How much of the set is selected: none, some or all but one. */
  rowState(row: SetRow): SetState {
    const list = this.membersOf(row);
    return setState(list, this.selection, selectableCount(row.count, list));
  }

  /** The set row's box: every copy but one, or none (the members are fetched first). */
  async toggleSet(row: SetRow): Promise<void> {
    await this.fetchMembers(row);
    this.#apply(rowBoxChange(this.selection, row.count, this.membersOf(row), row.bytes));
  }

  /** "Keep": every other copy of the set is selected, `path` stays. */
  async keepMember(row: SetRow, path: string): Promise<void> {
    await this.fetchMembers(row);
    const list = this.membersOf(row);
    // Protected copies never go: they stay out of the selection like the kept one.
    const locked = list.filter((m) => m.locked).map((m) => m.path);
    this.#apply(selectSet(this.selection, list.map((m) => m.path), row.bytes, path, locked));
  }

  toggleMember(row: SetRow, path: string): void {
    this.#apply(toggleItem(this.selection, memberItem(path, row.bytes, this.membersOf(row))));
  }

  /** Every set of the page that is not fully selected yet, each but one copy. */
  selectPageSets = async (): Promise<void> => {
    if (this.selecting) return;
    this.selecting = true;
    try {
      const rows = this.sets.rows.filter((r) => selectableCount(r.count, this.membersOf(r)) > 0);
      await Promise.all(rows.map((r) => this.fetchMembers(r)));
      const result = selectPage(
        this.selection,
        rows.map((r) => ({ count: r.count, bytes: r.bytes, members: this.membersOf(r) }))
      );
      this.selection = result.selection;
      if (result.refusals > 0) this.toasts.info(pageRefusalText(result.refusals));
    } finally {
      this.selecting = false;
    }
  };

  /** The list header's box: the page's sets, or nothing when they are all selected. */
  async togglePage(): Promise<void> {
    if (this.allOnPage) this.selection = new Map();
    else await this.selectPageSets();
  }

  /** The item of an overlap side that holds nothing unique: the other side keeps its files. */
  sideItem(row: OverlapRow, side: OverlapSide): FolderItem {
    const other = row.a.path === side.path ? row.b : row.a;
    return { path: side.path, bytes: side.bytes, why: { kind: 'contained', keeper: other.path } };
  }

  toggleSide(row: OverlapRow, side: OverlapSide): void {
    this.#apply(toggleItem(this.selection, this.sideItem(row, side)));
  }

  unselectAll = (): void => {
    this.selection = new Map();
  };

  openReview = (): void => {
    const refused = checkSelection(this.selection);
    if (refused !== null) {
      this.toasts.error(refused);
      return;
    }
    if (this.outermost.length > 0) this.reviewing = true;
  };

  cancelReview = (): void => {
    this.reviewing = false;
  };

  /** Removes the selected folders, to the Trash or for good. */
  removeFolders = async (permanent: boolean): Promise<void> => {
    this.reviewing = false;
    const refused = checkSelection(this.selection);
    if (refused !== null) {
      this.toasts.error(refused);
      return;
    }
    const items = folderDeletes(this.selection);
    try {
      const result = await this.removal.run(items.length, permanent, () =>
        permanent ? deleteFoldersPermanently(items) : trashFolders(items)
      );
      for (const t of folderRemovalToasts(result, permanent)) this.toasts[t.type](t.text);
      this.selection = new Map();
      // A removal that ends after the view was left is only told in its toasts.
      if (this.shown && result.deleted > 0) void this.source.afterRemoval(result.needs_rescan, permanent);
    } catch (failure) {
      // A failure raised inside the page itself carries its own message.
      this.toasts.error(failure instanceof Error ? failure.message : 'Could not delete the folders.');
    }
  };
}
