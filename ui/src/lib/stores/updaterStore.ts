// The update flow as the interface drives it: checking, the bar's "available" state, "Later",
// and installing with download progress. The shell's update commands do the work; an install
// that succeeds restarts the application and so never returns to this page. In a browser the
// restarted application serves at the same address: the page waits for it and loads again.
import { derived, get, writable, type Readable } from 'svelte/store';
import { commandRegistered, invoke, updateAvailability, updateCheck, updateInstall } from '../client/commandApi';
import { listen } from '../ipc';
import { errorText } from '../utils/errorText';

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'latest' | 'failed' | 'installing' | 'restarting';

/** The answer of `update_check` when there is an update. */
export interface UpdateInfo {
  version: string;
  notes?: string | null;
  [key: string]: unknown;
}

/** What this build does about updates: whether it checks for them at all (an endpoint and its
 * keys are built in), and whether it installs them (a packaged build; one built from source is
 * updated by rebuilding it). */
export interface UpdateAvailability {
  checks: boolean;
  installs: boolean;
  /** Why this build or machine does not install updates, when it does not. */
  reason?: string | null;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export interface UpdaterState {
  phase: UpdatePhase;
  info: UpdateInfo | null;
  error: string | null;
  downloaded: number;
  total: number | null;
  dismissed: boolean;
  installError: boolean;
  /** From the shell's answer; both true until it has answered. */
  checks: boolean;
  installs: boolean;
  /** Why updates are not installed here, from the same answer. */
  reason: string | null;
}

export interface UpdaterView extends UpdaterState {
  /** Share downloaded, 0..1, when the size is known. */
  fraction: number | null;
  /** The bar offers the update. */
  banner: boolean;
  /** The bar shows a failed install. */
  installFailed: boolean;
}

/** What the store needs of the shell; the tests give a fake. */
export interface UpdaterClient {
  /** False while the shell has no updater: nothing is asked of it then. */
  available?: boolean;
  check(): Promise<UpdateInfo | null>;
  install(): Promise<unknown>;
  /** Absent: the build checks and installs. */
  availability?(): Promise<UpdateAvailability>;
  onProgress(handler: (progress: UpdateProgress) => void): Promise<() => Promise<void>>;
  /** Absent: nothing follows an install. Else waits, after an install that answered or lost
   * the shell on its way, for the shell to answer as the version given (a browser's page while
   * the application starts again); answers true once it does (the page then loads again), false
   * when it does not. */
  awaitRestart?(version: string): Promise<boolean>;
}

/** The text a call rejects with when the shell cannot be reached at all. */
export const UNREACHABLE_PREFIX = 'vorpane could not be reached:';

// Asks the shell for its version until it is the one given, for at most two minutes: the
// process being replaced may still answer for a moment, and then nothing answers until the new
// one serves.
async function answersAs(version: string): Promise<boolean> {
  const until = Date.now() + 120_000;
  while (Date.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    try {
      if ((await invoke('plugin:app|version')) === version) return true;
    } catch {
      // Not serving yet.
    }
  }
  return false;
}

export const shellUpdaterClient: UpdaterClient = {
  available: commandRegistered('update_check') && commandRegistered('update_install'),
  check: () => updateCheck(),
  install: () => updateInstall(),
  availability: () => updateAvailability(),
  onProgress: (handler) => listen('update-progress', (p) => handler(p as UpdateProgress)),
  async awaitRestart(version) {
    if (!(await answersAs(version))) return false;
    location.reload();
    return true;
  }
};

export function viewOf(s: UpdaterState): UpdaterView {
  const fraction =
    s.total !== null && s.total !== 0 && Number.isFinite(s.total)
      ? Math.min(1, s.downloaded / s.total)
      : null;
  return {
    ...s,
    fraction,
    banner: s.phase === 'available' && !s.dismissed,
    installFailed: s.phase === 'failed' && s.installError && !s.dismissed
  };
}

export function createUpdaterStore(client: UpdaterClient) {
  const state = writable<UpdaterState>({
    phase: 'idle',
    info: null,
    error: null,
    downloaded: 0,
    total: null,
    dismissed: false,
    installError: false,
    checks: true,
    installs: true,
    reason: null
  });
  // What this build does about updates, asked once; checks wait for the answer.
  const known: Promise<void> =
    client.available === false || !client.availability
      ? Promise.resolve()
      : client.availability().then(
          (a) =>
            state.update((s) => ({
              ...s,
              checks: a?.checks !== false,
              installs: a?.installs !== false,
              reason: a?.installs === false && typeof a?.reason === 'string' ? a.reason : null
            })),
          () => {}
        );
  const view: Readable<UpdaterView> = derived(state, viewOf);

  async function check(quiet = false): Promise<void> {
    if (client.available === false) return;
    await known;
    if (!get(state).checks) return;
    const phase = get(state).phase;
    if (phase === 'checking' || phase === 'installing' || phase === 'restarting') return;
    state.update((s) => ({ ...s, phase: 'checking', error: null, installError: false }));
    let answer: UpdateInfo | null;
    try {
      answer = (await client.check()) ?? null;
    } catch (e) {
      state.update((s) =>
        quiet
          ? { ...s, info: null, phase: 'idle', error: null }
          : { ...s, info: null, phase: 'failed', error: `Could not check for updates: ${errorText(e)}` }
      );
      return;
    }
    state.update((s) => {
      // A different version shows its bar again, even after "Later".
      const dismissed = answer !== null && answer.version !== s.info?.version ? false : s.dismissed;
      return { ...s, info: answer, dismissed, phase: answer === null ? 'latest' : 'available' };
    });
  }

  async function install(): Promise<void> {
    if (get(state).phase !== 'available' || !get(state).installs) return;
    const version = get(state).info?.version ?? '';
    state.update((s) => ({ ...s, phase: 'installing', error: null, downloaded: 0, total: null }));
    let stop: (() => Promise<void>) | null = null;
    let installed = false;
    let failure: unknown = null;
    try {
      stop = await client.onProgress((p) =>
        state.update((s) => ({
          ...s,
          downloaded: Number(p?.downloaded) || 0,
          total: typeof p?.total === 'number' ? p.total : null
        }))
      );
      await client.install();
      installed = true;
    } catch (e) {
      failure = e;
    } finally {
      await stop?.().catch(() => {});
    }
    // An install that answered has put the new version in place and vorpane starts again; one
    // that lost the shell may have done so too.
    const restarting = installed || String(failure).startsWith(UNREACHABLE_PREFIX);
    if (restarting && client.awaitRestart) {
      state.update((s) => ({ ...s, phase: 'restarting' }));
      if (await client.awaitRestart(version)) return;
    }
    // Without a wait, an install that answered leaves the page as it is: the window closes.
    if (installed && !client.awaitRestart) return;
    const error = installed
      ? `vorpane ${version} was installed, but it did not start again. Start vorpane again to use the new version.`
      : `Could not install the update: ${errorText(failure)}`;
    state.update((s) => ({ ...s, phase: 'failed', error, installError: true, dismissed: false }));
  }

  return {
    subscribe: view.subscribe,
    /** Whether updates can be checked at all in this build. */
    available: client.available !== false,
    check,
    install,
    dismiss: () => state.update((s) => ({ ...s, dismissed: true }))
  };
}

export type UpdaterStore = ReturnType<typeof createUpdaterStore>;

/** The interface's one update flow. */
export const updaterStore = createUpdaterStore(shellUpdaterClient);
