// List loaders for pages that show long lists. Only the newest request may write its answer:
// an answer or failure that arrives after a newer request started is dropped without touching
// rows, total, page, error or loading. A failed load keeps the old rows and sets `error`.
import { errorText } from './errorText';

export interface Slice<T> {
  rows: T[];
  total: number;
}

/** The fields both loaders share, and the one way a request may write them. */
class ListState<T> {
  // Answers are replaced, never changed in place: no deep proxies over every row and its
  // arrays, which reading a page of rows would otherwise build and go through.
  rows = $state.raw<T[]>([]);
  total = $state(0);
  loading = $state(false);
  error = $state<string | null>(null);
  /** Number of the newest request. */
  request = 0;

  /** Runs request `id`; `apply` writes its answer only while `id` is still the newest. */
  async run(id: number, fetch: () => Promise<Slice<T>>, apply: (answer: Slice<T>) => void) {
    this.loading = true;
    this.error = null;
    try {
      const answer = await fetch();
      if (id !== this.request) return;
      apply(answer);
      this.total = answer.total;
    } catch (failure) {
      if (id !== this.request) return;
      this.error = errorText(failure);
    } finally {
      if (id === this.request) this.loading = false;
    }
  }
}

export interface PageLoader<T> {
  readonly rows: T[];
  readonly total: number;
  readonly loading: boolean;
  readonly error: string | null;
  readonly page: number;
  readonly size: number;
  readonly pages: number;
  readonly first: number;
  readonly last: number;
  /** Loads page 0. */
  reload(): Promise<void>;
  /** Loads the current page again, or the last one when the list got shorter. */
  refresh(): Promise<void>;
  next(): Promise<void>;
  prev(): Promise<void>;
}

/** One page at a time; `fetchPage` takes an offset and a limit. */
export function createPageLoader<T>(
  fetchPage: (offset: number, limit: number) => Promise<Slice<T>>,
  size: number
): PageLoader<T> {
  const s = new ListState<T>();
  let page = $state(0);
  const pages = () => Math.max(1, Math.ceil(s.total / size));
  const load = (target: number) =>
    s.run(
      ++s.request,
      () => fetchPage(target * size, size),
      (answer) => {
        s.rows = answer.rows;
        page = target;
      }
    );

  return {
    get rows() {
      return s.rows;
    },
    get total() {
      return s.total;
    },
    get loading() {
      return s.loading;
    },
    get error() {
      return s.error;
    },
    get page() {
      return page;
    },
    get size() {
      return size;
    },
    get pages() {
      return pages();
    },
    get first() {
      return s.total === 0 ? 0 : page * size + 1;
    },
    get last() {
      return page * size + s.rows.length;
    },
    reload: () => load(0),
    refresh: () => load(Math.min(page, pages() - 1)),
    next: async () => {
      if (page + 1 < pages()) await load(page + 1);
    },
    prev: async () => {
      if (page > 0) await load(page - 1);
    }
  };
}

export interface AppendLoader<T> {
  readonly rows: T[];
  readonly total: number;
  readonly loading: boolean;
  readonly error: string | null;
  readonly remaining: number;
  /** Loads from offset 0, replacing the rows. */
  reload(): Promise<void>;
  /** Appends the next rows; nothing while loading or when every row is loaded. */
  more(): Promise<void>;
}

/**
 * Rows accumulate; `fetchFrom` takes an offset and the fixed `extra` argument. A `more` shares
 * the number of the load it continues, so a reload makes it stale.
 */
export function createAppendLoader<T, E>(
  fetchFrom: (offset: number, extra: E) => Promise<Slice<T>>,
  extra: E
): AppendLoader<T> {
  const s = new ListState<T>();

  return {
    get rows() {
      return s.rows;
    },
    get total() {
      return s.total;
    },
    get loading() {
      return s.loading;
    },
    get error() {
      return s.error;
    },
    get remaining() {
      return Math.max(0, s.total - s.rows.length);
    },
    reload: () =>
      s.run(
        ++s.request,
        () => fetchFrom(0, extra),
        (answer) => {
          s.rows = answer.rows;
        }
      ),
    more: async () => {
      if (s.loading || s.rows.length >= s.total) return;
      const offset = s.rows.length;
      await s.run(
        s.request,
        () => fetchFrom(offset, extra),
        (answer) => {
          s.rows = [...s.rows, ...answer.rows];
        }
      );
    }
  };
}
