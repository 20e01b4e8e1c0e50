// The two lists the Disk Space page opens in a dialog: the items a map's "more" item stands for,
// and the items the scan left out. Both load in batches while the user scrolls, keep their rows
// when a batch fails (the error and "Retry" show under them), and show an item in the file
// manager on "Reveal" (the page's own, which says when that fails).
import { spaceChildren, spaceSkipped } from '../client/commandApi';
import { formatCount, plural } from '../utils/formatUtils';
import { createAppendLoader, type AppendLoader, type Slice } from '../utils/pagedLoader.svelte';
import { homeRelativePath, parentPath } from '../utils/pathUtils';
import { remainderBatch, remainderQuery, REMAINDER_BATCH, type MapItem } from './figures';
import { groupLabel, skippedTotals } from './labels';
import type { ChildrenAnswer, SkippedEntry, SpaceNode, SpaceOverview } from './types';

/** Within this many pixels of the list's end, the next batch is asked for. */
const NEAR_END_PX = 200;

/** What a list dialog reads and calls of its list. */
export interface BatchedList<T> {
  readonly loader: AppendLoader<T>;
  readonly nextBatch: number;
  scrolled(list: Pick<HTMLElement, 'scrollHeight' | 'scrollTop' | 'clientHeight'>): void;
  retry(): Promise<void>;
  more(): Promise<void>;
}

/** A list of a dialog: its rows so far and how it loads more. */
export class ItemList<T, E> implements BatchedList<T> {
  loader = $state.raw<AppendLoader<T>>(null as unknown as AppendLoader<T>);
  readonly batch: number;
  readonly #fetch: (offset: number, extra: E) => Promise<Slice<T>>;
  readonly #home: string | null;
  /** Shows an item in the file manager. */
  readonly reveal: (path: string) => Promise<void>;

  constructor(
    fetch: (offset: number, extra: E) => Promise<Slice<T>>,
    extra: E,
    batch: number,
    home: string | null,
    reveal: (path: string) => Promise<void>
  ) {
    this.#fetch = fetch;
    this.batch = batch;
    this.#home = home;
    this.reveal = reveal;
    this.loader = createAppendLoader(fetch, extra);
  }

  /** Loads the list anew for `extra`; the rows of the list before are dropped. */
  protected restart(extra: E): Promise<void> {
    this.loader = createAppendLoader(this.#fetch, extra);
    return this.loader.reload();
  }

  /** The first batch. */
  load = (): Promise<void> => this.loader.reload();

  /** After a failure: the batch that failed again, or the first when none had loaded. */
  retry = (): Promise<void> => (this.loader.rows.length ? this.loader.more() : this.loader.reload());

  /** The next batch. */
  more = (): Promise<void> => this.loader.more();

  /** The list scrolled: the next batch once its end is near. */
  scrolled = (list: Pick<HTMLElement, 'scrollHeight' | 'scrollTop' | 'clientHeight'>): void => {
    if (list.scrollHeight - list.scrollTop - list.clientHeight < NEAR_END_PX) void this.loader.more();
  };

  /** The "Show N More" count; 0 hides the button. */
  get nextBatch(): number {
    return Math.min(this.batch, this.loader.remaining);
  }

  /** The line under an item's name: the folder holding it, home-relative. */
  where(path: string): string {
    return homeRelativePath(parentPath(path) ?? path, this.#home);
  }
}

/** The items a "more" item of the map stands for, largest first. */
export class RemainderList extends ItemList<SpaceNode, ReturnType<typeof remainderQuery>> {
  readonly item: MapItem;
  readonly title: string;

  constructor(item: MapItem, view: ChildrenAnswer, home: string | null, reveal: (path: string) => Promise<void>) {
    super(
      (o, q) => remainderBatch(o, item, q, (x) => spaceChildren(x)),
      remainderQuery(item, view),
      REMAINDER_BATCH,
      home,
      reveal
    );
    this.item = item;
    const count = formatCount(item.more?.count ?? 0);
    this.title = item.more?.folder
      ? `${count} more in ${item.more.folder.name}`
      : item.group === 'all'
        ? view.node.kind === 'all'
          ? `${count} more in the scan`
          : `${count} more in ${view.node.name}`
        : `${count} more · ${groupLabel(item.group)}`;
  }
}

/** Items asked for per batch of the left-out list. */
export const SKIPPED_BATCH = 200;

/** The places the scan could not read or left out, all of them or those of one reason. */
export class SkippedList extends ItemList<SkippedEntry, { reason: string | null }> {
  reason = $state<string | null>(null);
  readonly #overview: () => Pick<SpaceOverview, 'skipped'> | null;

  /** `overview` gives the scan's overview as it is now (its counts by reason). */
  constructor(
    overview: () => Pick<SpaceOverview, 'skipped'> | null,
    home: string | null,
    reveal: (path: string) => Promise<void>
  ) {
    super(
      async (offset, r) => {
        const answer = await spaceSkipped({ reason: r.reason, offset, limit: SKIPPED_BATCH });
        return { rows: answer?.items ?? [], total: Number(answer?.total) || 0 };
      },
      { reason: null },
      SKIPPED_BATCH,
      home,
      reveal
    );
    this.#overview = overview;
  }

  /** The number of items left out, by reason. */
  get counts(): Record<string, number> {
    return (this.#overview()?.skipped ?? {}) as unknown as Record<string, number>;
  }

  get totals(): ReturnType<typeof skippedTotals> {
    return skippedTotals(this.counts);
  }

  get subtitle(): string {
    const { unread, excluded } = this.totals;
    return (
      [
        unread > 0 ? `${plural(unread, 'item')} could not be read` : null,
        excluded > 0 ? `${plural(excluded, 'item')} excluded` : null
      ]
        .filter(Boolean)
        .join(', ') + '. Their size is not in the totals.'
    );
  }

  /** Shows the items of one reason, or of every reason (null). */
  choose = (reason: string | null): Promise<void> => {
    this.reason = reason;
    return this.restart({ reason });
  };
}
