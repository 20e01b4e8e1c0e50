// A removal running in the shell, as the page shows it: the progress the shell reports
// ({running, done, total}) and whether the removal is permanent. While the removal call runs,
// `delete_progress` is asked every 300 ms (failed polls are ignored); the polling stops when the
// call ends, whatever its outcome, or when the page is left. "Stop" asks `cancel_delete`.
import { cancelDelete, deleteProgress } from '../client/commandApi';
import type { RemovalProgress } from '../client/types';
import { createPoller, type IntervalTimers } from './poller';

export type { RemovalProgress };

export interface RemovalJobState extends RemovalProgress {
  permanent: boolean;
}

export interface RemovalJobDeps {
  askProgress?: () => Promise<RemovalProgress>;
  cancel?: () => Promise<unknown>;
  everyMs?: number;
  timers?: IntervalTimers;
}

export interface RemovalJob {
  /** The job shown, or null while none runs. */
  readonly state: RemovalJobState | null;
  /**
   * Runs `call` as the job: the state starts at {running, 0 of `total`} and is null again when
   * the call has ended. Refused (rejects, `call` not made) while another job runs.
   */
  run<T>(total: number, permanent: boolean, call: () => Promise<T>): Promise<T>;
  /** Asks the running removal to stop at its next item. */
  stop(): Promise<unknown>;
  /** The page is left: no more polling; a call still running ends unseen. */
  dispose(): void;
}

/** The share of the bar to fill, in percent: 0 while the total is unknown, never above 100. */
export function removalPercent(done: number, total: number): number {
  if (!(total > 0) || !(done > 0)) return 0;
  return Math.min(100, (done / total) * 100);
}

export function createRemovalJob(
  onchange: (state: RemovalJobState | null) => void,
  deps: RemovalJobDeps = {}
): RemovalJob {
  const ask = deps.askProgress ?? (() => deleteProgress());
  const cancel = deps.cancel ?? cancelDelete;
  let state: RemovalJobState | null = null;
  let disposed = false;
  const set = (next: RemovalJobState | null) => {
    state = next;
    if (!disposed) onchange(next);
  };
  const poller = createPoller(
    ask,
    (answer) => {
      // The shell keeps the last removal's figures until the next one starts: an answer that
      // says nothing runs is about an earlier removal (or this one has not begun), not news.
      if (state === null || !answer || answer.running !== true) return;
      set({
        running: true,
        done: Number(answer.done) || 0,
        total: Number(answer.total) || 0,
        permanent: state.permanent
      });
    },
    deps.everyMs ?? 300,
    deps.timers
  );

  return {
    get state() {
      return state;
    },
    async run<T>(total: number, permanent: boolean, call: () => Promise<T>): Promise<T> {
      if (state !== null) throw new Error('A delete is already running. Wait for it to finish or stop it.');
      set({ running: true, done: 0, total, permanent });
      if (!disposed) poller.start();
      try {
        return await call();
      } finally {
        poller.stop();
        set(null);
      }
    },
    stop: () => cancel(),
    dispose() {
      disposed = true;
      poller.stop();
    }
  };
}
