// A repeating question with one timer: starting again stops the earlier timer first, answers
// replace the last one, failed questions are ignored, and a stop (the page left, the scan
// answered) ends it for good until the next start.

export interface Poller<T> {
  start(): void;
  stop(): void;
  readonly running: boolean;
}

/** Interval timers, replaceable in tests. */
export type IntervalTimers = { set: (f: () => void, ms: number) => unknown; clear: (id: unknown) => void };

export function createPoller<T>(
  ask: () => Promise<T>,
  onAnswer: (answer: T) => void,
  everyMs: number,
  timers: IntervalTimers = {
    set: (f, ms) => setInterval(f, ms),
    clear: (id) => clearInterval(id as ReturnType<typeof setInterval>)
  }
): Poller<T> {
  let timer: unknown = null;
  let generation = 0;
  const stop = () => {
    if (timer !== null) timers.clear(timer);
    timer = null;
    generation++;
  };
  return {
    start() {
      stop();
      const mine = generation;
      timer = timers.set(() => {
        ask().then(
          (answer) => {
            // An answer to a question asked before a stop lands nowhere.
            if (mine === generation) onAnswer(answer);
          },
          () => {}
        );
      }, everyMs);
    },
    stop,
    get running() {
      return timer !== null;
    }
  };
}
