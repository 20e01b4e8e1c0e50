// When a list goes back to its first page: at once when the text filter is empty, else 200 ms
// after the last change (each change within the wait starts it again). Typing therefore asks
// once per pause, and clearing the filter asks at once.

export const TEXT_WAIT_MS = 200;

export interface ReloadSchedule {
  changed(text: string): void;
  cancel(): void;
}

/** Runs `run` once `waitMs` have passed since the last `start` (each `start` begins the wait again). */
export interface Wait {
  start(): void;
  cancel(): void;
}

export function createWait(run: () => void, waitMs: number): Wait {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return {
    start() {
      cancel();
      timer = setTimeout(() => {
        timer = null;
        run();
      }, waitMs);
    },
    cancel
  };
}

export function createReloadSchedule(reload: () => void, waitMs = TEXT_WAIT_MS): ReloadSchedule {
  const wait = createWait(reload, waitMs);
  return {
    changed(text: string) {
      if (text === '') {
        wait.cancel();
        reload();
        return;
      }
      wait.start();
    },
    cancel: wait.cancel
  };
}

/**
 * What a list last answered for. The facet panel and the location tree load for the query of the
 * list's newest settled request rather than for the filters as they are being changed: the engine
 * answers one results query at a time, so facets asked beside the list would make the new page
 * wait for them. Answers (or failures) of requests older than the newest are ignored; a failure
 * still settles, so the facets follow the filters even when the list could not be read.
 */
export interface ListedQuery<Q> {
  /** Passes `answer` through; once it settles as the newest request, `onsettled(query)`. */
  track<T>(query: Q, answer: Promise<T>): Promise<T>;
}

export function createListedQuery<Q>(onsettled: (query: Q) => void): ListedQuery<Q> {
  let newest = 0;
  return {
    track<T>(query: Q, answer: Promise<T>): Promise<T> {
      const mine = ++newest;
      const settle = () => {
        if (mine === newest) onsettled(query);
      };
      return answer.then(
        (value) => {
          settle();
          return value;
        },
        (failure: unknown) => {
          settle();
          throw failure;
        }
      );
    }
  };
}
