// The files view's state and what it asks the shell: duplicate groups one page at a time (sort,
// size floor, facets and the path filter go to the engine with each page), the chosen group, the
// selection for removal with its bulk plan, the copies pinned by hand, and the removal.
import { untrack } from 'svelte';
import { bulkPlan, deleteDuplicates, getGroups, setProtectedLocations } from '../client/commandApi';
import { errorText } from '../utils/errorText';
import { createPageLoader, type PageLoader } from '../utils/pagedLoader.svelte';
import { homeRelativePath } from '../utils/pathUtils';
import { filesCaption, type GroupSortKey } from './captions';
import {
  hasSelection,
  selectedBytes,
  selectedCount,
  setFiles,
  toggleRow,
  untick,
  withoutKept,
  type BulkSelection,
  type FileSelection
} from './fileSelection';
import { FindingsView, type FindingsSource, type FindingsViewDeps, type SortChoice } from './findingsView.svelte';
import { reloadOnQuery } from './followQuery.svelte';
import { keepSpec } from './keep';
import { folderName } from './keepRules';
import { SIZE_FLOORS } from './options';
import { createWait } from './reload';
import { fileFailureText, fileRemovalText, fileReviewNotes, REMOVAL_CALL_FAILED, type BulkPlan, type RemovalResult } from './review';
import { groupReclaim, reclaimScale } from './rows';
import type { GroupRow } from './types';

export const GROUP_SORTS: readonly SortChoice<GroupSortKey>[] = [
  { value: 'savings', label: 'Reclaim' },
  { value: 'size', label: 'Size' },
  { value: 'count', label: 'Copies' }
];

/** Rows a page. */
const PAGE_SIZE = 100;
/** The bulk plan waits this long after the last change of what it depends on. */
const PLAN_WAIT_MS = 150;

export class FilesViewModel extends FindingsView<GroupSortKey> {
  readonly sorts = GROUP_SORTS;
  readonly floorLabel = 'Smallest file';
  readonly floors = SIZE_FLOORS;

  /** The group whose copies the detail pane shows, by hash. */
  chosen = $state<string | null>(null);
  // What is selected for removal and how the copies to keep are chosen; all of it lives while
  // the view is shown, except the ticked paths, which belong to the result (the duplicate scan).
  bulk = $state.raw<BulkSelection | null>(null);
  tickedBytes = $state.raw<Map<string, number>>(new Map());
  /** The copy kept by hand, by group hash. */
  pins = $state.raw<Map<string, string>>(new Map());
  /** The folders a removal is limited to ("Select Duplicates in"). */
  deleteOnly = $state.raw<string[]>([]);
  plan = $state.raw<BulkPlan | null>(null);
  planLoading = $state(false);
  reviewing = $state(false);

  readonly loader: PageLoader<GroupRow> = createPageLoader<GroupRow>(
    (offset, limit) =>
      this.listedQuery.track(
        this.asked(),
        getGroups({ offset, limit, sort: this.sort, filters: { ...this.filters }, bulk: this.bulkFilters, keep: this.keep })
      ),
    PAGE_SIZE
  );
  readonly #planWait = createWait(() => void this.askPlan(), PLAN_WAIT_MS);
  #planRequest = 0;

  readonly keep = $derived(
    keepSpec(
      this.settings.current,
      [...this.pins].map(([hash, path]) => ({ hash, path })),
      this.deleteOnly
    )
  );
  readonly bulkFilters = $derived(this.bulk?.filters ?? null);
  /** The group the detail pane shows: the chosen one, else the first of the page. */
  readonly shownRow: GroupRow | null = $derived(
    this.loader.rows.find((r) => r.hash === this.chosen) ?? this.loader.rows[0] ?? null
  );
  readonly scale = $derived(reclaimScale(this.loader.rows.map(groupReclaim)));
  readonly caption = $derived(filesCaption(this.sort, this.filters, this.home));
  readonly selection: FileSelection = $derived({
    ticked: this.source.scan.selectedFiles,
    tickedBytes: this.tickedBytes,
    bulk: this.bulk
  });
  readonly count = $derived(selectedCount(this.selection, this.plan));
  readonly bytes = $derived(selectedBytes(this.selection, this.plan));
  readonly anything = $derived(hasSelection(this.selection));
  /** A bulk selection counts as something to review until its plan says it holds nothing. */
  readonly reviewable = $derived(this.count > 0 || (this.bulk !== null && (this.plan === null || this.planLoading)));
  readonly report = $derived({ groups: { sort: this.sort, filters: { ...this.filters }, keep: this.keep } });
  readonly deletable = $derived(this.overview.deletable_savings ?? 0);
  readonly savings = $derived(this.overview.space_savings ?? 0);
  readonly underName = $derived(this.filters.under ? folderName(this.filters.under, this.home) : null);
  /** The notes of the review: what the bulk plan found, and the copies ticked by hand. */
  readonly reviewNotes = $derived(fileReviewNotes(this.bulk !== null ? this.plan : null, this.source.scan.selectedFiles.size));
  /** Whether the review starts on "delete permanently". */
  readonly startPermanent = $derived(!this.settings.current.useTrash);

  // The effects below run again only when these texts change, not at each new equal value.
  readonly #queryKey = $derived(JSON.stringify([this.overview.generated_at, this.sort, this.filters]));
  readonly #refreshKey = $derived(JSON.stringify([this.version, this.bulkFilters, this.keep]));
  readonly #planKey = $derived(
    JSON.stringify([this.version, this.bulk ? [this.bulk.filters, [...this.bulk.excluded]] : null, this.keep])
  );

  constructor(source: FindingsSource, deps: FindingsViewDeps = {}) {
    super(source, 'savings', { text: '', min_bytes: 0, under: null, name: null, ext: null }, deps);
  }

  protected connect(): void {
    // A new result, sort or filter: back to the first page (after a pause while typing).
    reloadOnQuery(
      () => this.#queryKey,
      () => this.filters.text,
      () => void this.loader.reload()
    );
    // A removal, a change of the bulk filters or of the keep rules: the same page again.
    let lastRefresh: string | null = null;
    $effect(() => {
      const k = this.#refreshKey;
      if (lastRefresh !== null && lastRefresh !== k) untrack(() => void this.loader.refresh());
      lastRefresh = k;
    });
    // The bulk plan follows the bulk selection (with its exclusions), the keep rules and the
    // version, a while after the last change; only the newest answer is kept.
    $effect(() => {
      void this.#planKey;
      untrack(() => this.#planWait.start());
    });
    // A listed group whose kept copy (or a locked one) is ticked: untick it, so it is not sent.
    $effect(() => {
      const rows = this.loader.rows;
      untrack(() => {
        const now: FileSelection = { ticked: this.source.scan.selectedFiles, tickedBytes: this.tickedBytes, bulk: this.bulk };
        const next = withoutKept(now, rows);
        if (next !== now) this.#apply(next);
      });
    });
  }

  override stop(): void {
    this.#planWait.cancel();
    this.#planRequest++;
    super.stop();
  }

  setFloor(bytes: number): void {
    this.setFilters({ min_bytes: bytes });
  }

  /** Asks the plan of the bulk selection now; an older answer still on its way is dropped. */
  askPlan = async (): Promise<void> => {
    this.#planWait.cancel();
    const mine = ++this.#planRequest;
    const bulk = this.bulk;
    if (!bulk) {
      this.plan = null;
      this.planLoading = false;
      return;
    }
    this.planLoading = true;
    const query = { filters: { ...bulk.filters }, excluded: [...bulk.excluded], keep: this.keep, limit: 20 };
    try {
      const answer = await bulkPlan(query);
      if (mine === this.#planRequest) this.plan = answer;
    } catch (failure) {
      if (mine === this.#planRequest) this.toasts.error(errorText(failure));
    } finally {
      if (mine === this.#planRequest) this.planLoading = false;
    }
  };

  #apply(next: FileSelection): void {
    this.bulk = next.bulk;
    this.tickedBytes = next.tickedBytes;
    if (next.ticked !== this.source.scan.selectedFiles) this.source.scan.setSelection(next.ticked);
  }

  choose(row: GroupRow): void {
    this.chosen = row.hash;
  }

  /** The row's check box: every selectable copy of the group, or none. */
  toggleGroup(row: GroupRow): void {
    this.#apply(toggleRow(row, this.selection));
  }

  /** The detail pane's check boxes: the copies at `indices` of `row` selected or not. */
  setFiles(row: GroupRow, indices: number[], on: boolean): void {
    this.#apply(setFiles(row, indices, on, this.selection));
  }

  selectAllDuplicates = (): void => {
    this.bulk = { filters: { ...this.filters }, excluded: new Set() };
  };

  selectDuplicatesIn(under: string): void {
    this.deleteOnly = [under];
    this.bulk = { filters: { ...this.filters, under }, excluded: new Set() };
  }

  /** The list header's box: every duplicate matching the filters, or nothing. */
  toggleAll(): void {
    if (this.bulk) this.unselectAll();
    else this.selectAllDuplicates();
  }

  unselectAll = (): void => {
    this.bulk = null;
    this.deleteOnly = [];
    this.tickedBytes = new Map();
    this.source.scan.clearSelection();
  };

  /** Keeps `path` of `row` instead of the copy the rules chose; it is no longer selected. */
  keepCopy(row: GroupRow, path: string): void {
    this.pins = new Map(this.pins).set(row.hash, path);
    this.#apply(untick(this.selection, path));
  }

  /** The group's kept copy is the rules' choice again. */
  usePinRules(hash: string): void {
    const next = new Map(this.pins);
    next.delete(hash);
    this.pins = next;
  }

  clearPins(): void {
    this.pins = new Map();
  }

  setDeleteOnly(folders: string[]): void {
    this.deleteOnly = folders;
  }

  review = (): void => {
    this.reviewing = true;
    void this.askPlan();
  };

  cancelReview = (): void => {
    this.reviewing = false;
  };

  /** Adds `folder` to the protected locations, tells the shell, and asks the plan and the page again. */
  protect = async (folder: string): Promise<void> => {
    this.settings.setProtectedFolders([...this.settings.current.protectedFolders, folder]);
    try {
      await setProtectedLocations(this.settings.current.protectedFolders);
    } catch (failure) {
      this.toasts.error(errorText(failure));
      return;
    }
    this.toasts.success(`Protected ${homeRelativePath(folder, this.home)}. Nothing in it will be deleted.`);
    void this.askPlan();
    void this.loader.refresh();
  };

  /** Removes the selection (the bulk rule and the copies ticked by hand), to the Trash or for good. */
  remove = async (permanent: boolean): Promise<void> => {
    this.reviewing = false;
    const bulk = this.bulk;
    const selectionRule = bulk ? { filters: { ...bulk.filters }, excluded: [...bulk.excluded], keep: this.keep } : null;
    const extra = [...this.source.scan.selectedFiles];
    let result: RemovalResult;
    try {
      result = await this.removal.run(this.count, permanent, () => deleteDuplicates(selectionRule, extra, !permanent));
    } catch (failure) {
      this.toasts.error(failure instanceof Error ? failure.message : REMOVAL_CALL_FAILED);
      return;
    }
    // Nothing removed is never told as a success.
    if ((result.deleted ?? 0) > 0) this.toasts.success(fileRemovalText(result, permanent));
    else this.toasts.warning(fileRemovalText(result, permanent));
    const failed = fileFailureText(result, permanent);
    if (failed) this.toasts.error(failed);
    this.unselectAll();
    // A removal that ends after the page was left is only told in its toasts.
    if (this.shown && (result.deleted ?? 0) > 0) await this.source.afterRemoval(result.needs_rescan === true, permanent);
  };

  /** Where the bulk plan's copies are, for the review; nothing without a bulk plan. */
  get planLocations() {
    const withPlan = this.bulk !== null && this.plan !== null;
    return {
      locations: withPlan ? this.plan!.from.facets : [],
      base: withPlan ? this.plan!.from.base : null,
      more: withPlan ? Math.max(0, this.plan!.from.total - this.plan!.from.facets.length) : 0
    };
  }
}
