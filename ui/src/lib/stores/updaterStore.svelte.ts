// The update flow as the interface drives it: checking, the bar's "available" state, "Later",
// and installing with download progress. The shell's update commands do the work; an install
// that succeeds restarts the application and so never returns to this page. In a browser the
// restarted application serves at the same address: the page waits for it and loads again.
import { commandRegistered, invoke, updateAvailability, updateCheck, updateInstall } from '../client/commandApi';
import { listen } from '../ipc';
import { errorText } from '../utils/errorText';
import type { UpdateAvailability, UpdateInfo } from '../client/types';

export type { UpdateAvailability, UpdateInfo };

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'latest' | 'failed' | 'installing' | 'restarting';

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
  /** While an install waits for the system's permission: where the prompt is, and how long it
   * stays open. */
  prompt: string | null;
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
  /** Absent: the install never says where it asks for the permission. */
  onPermission?(handler: (text: string) => void): Promise<() => Promise<void>>;
  /** Absent: nothing follows an install. Else waits, after an install that answered or lost
   * the shell on its way, for the shell to answer as the version given (a browser's page while
   * the application starts again); answers true once it does (the page then loads again), false
   * when it does not. */
  awaitRestart?(version: string): Promise<boolean>;
}

/** The text a call rejects with when the shell cannot be reached at all. */
export const UNREACHABLE_PREFIX = 'vorpane could not be reached:';

/** How the shell's failure begins when the update is installed but vorpane could not start again
 * (this vorpane goes on): shown as it is, not as a failed install. */
const NOT_RESTARTED = /^vorpane \S+ is installed, but vorpane could not start again/;

/** The longest the page waits for the restarted vorpane, and for one answer of it. */
export const RESTART_WAIT_MS = 120_000;
const ANSWER_WAIT_MS = 5_000;

// The promise's value, or a rejection once ms have passed without one.
function within<T>(promise: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<T>((_, reject) => {
    timer = setTimeout(() => reject(new Error('no answer in time')), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Asks the shell for its version until it is the one given, for at most RESTART_WAIT_MS, each
// question bounded too: the process being replaced may still answer for a moment, and then
// nothing answers until the new one serves (or a connection that is never answered).
async function answersAs(version: string): Promise<boolean> {
  const until = Date.now() + RESTART_WAIT_MS;
  while (Date.now() < until) {
    await new Promise((resolve) => setTimeout(resolve, 500));
    try {
      const left = Math.max(1, Math.min(ANSWER_WAIT_MS, until - Date.now()));
      if ((await within(invoke('plugin:app|version'), left)) === version) return true;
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
  onPermission: (handler) =>
    listen('update-permission', (p) => {
      const text = (p as { text?: unknown } | null)?.text;
      if (typeof text === 'string') handler(text);
    }),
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

export class UpdaterStore {
  #state = $state.raw<UpdaterState>({
    phase: 'idle',
    info: null,
    error: null,
    downloaded: 0,
    total: null,
    dismissed: false,
    installError: false,
    checks: true,
    installs: true,
    reason: null,
    prompt: null
  });
  #view = $derived(viewOf(this.#state));
  readonly #client: UpdaterClient;
  /** The shell's last answer on checking and installing; asked again before each check after
   * the first, since where the permission can be asked changes while vorpane runs. */
  #known: Promise<void>;
  #askedFirst = true;
  /** Whether updates can be checked at all in this build. */
  readonly available: boolean;

  constructor(client: UpdaterClient) {
    this.#client = client;
    this.available = client.available !== false;
    this.#known = this.#askAvailability();
  }

  #askAvailability(): Promise<void> {
    const client = this.#client;
    return client.available === false || !client.availability
      ? Promise.resolve()
      : client.availability().then(
          (a) =>
            this.#update((s) => ({
              ...s,
              checks: a?.checks !== false,
              installs: a?.installs !== false,
              reason: a?.installs === false && typeof a?.reason === 'string' ? a.reason : null
            })),
          () => {}
        );
  }

  /** The flow as the bar and the Settings page show it. */
  get view(): UpdaterView {
    return this.#view;
  }

  #update(change: (s: UpdaterState) => UpdaterState): void {
    this.#state = change(this.#state);
  }

  check = async (quiet = false): Promise<void> => {
    if (this.#client.available === false) return;
    if (!this.#askedFirst) this.#known = this.#askAvailability();
    this.#askedFirst = false;
    await this.#known;
    if (!this.#state.checks) return;
    const phase = this.#state.phase;
    if (phase === 'checking' || phase === 'installing' || phase === 'restarting') return;
    this.#update((s) => ({ ...s, phase: 'checking', error: null, installError: false }));
    let answer: UpdateInfo | null;
    try {
      answer = (await this.#client.check()) ?? null;
    } catch (e) {
      this.#update((s) =>
        quiet
          ? { ...s, info: null, phase: 'idle', error: null }
          : { ...s, info: null, phase: 'failed', error: `Could not check for updates: ${errorText(e)}` }
      );
      return;
    }
    this.#update((s) => {
      const dismissed = answer !== null && answer.version !== s.info?.version ? false : s.dismissed;
      return { ...s, info: answer, dismissed, phase: answer === null ? 'latest' : 'available' };
    });
  };

  install = async (): Promise<void> => {
    if (this.#state.phase !== 'available' || !this.#state.installs) return;
    const client = this.#client;
    const version = this.#state.info?.version ?? '';
    this.#update((s) => ({ ...s, phase: 'installing', error: null, downloaded: 0, total: null, prompt: null }));
    let stop: (() => Promise<void>) | null = null;
    let stopPrompt: (() => Promise<void>) | null = null;
    let installed = false;
    let failure: unknown = null;
    try {
      stop = await client.onProgress((p) =>
        this.#update((s) => ({
          ...s,
          downloaded: Number(p?.downloaded) || 0,
          total: typeof p?.total === 'number' ? p.total : null
        }))
      );
      stopPrompt = (await client.onPermission?.((text) => this.#update((s) => ({ ...s, prompt: text })))) ?? null;
      await client.install();
      installed = true;
    } catch (e) {
      failure = e;
    } finally {
      await stop?.().catch(() => {});
      await stopPrompt?.().catch(() => {});
      this.#update((s) => ({ ...s, prompt: null }));
    }
    const restarting = installed || String(failure).startsWith(UNREACHABLE_PREFIX);
    if (restarting && client.awaitRestart) {
      this.#update((s) => ({ ...s, phase: 'restarting' }));
      if (await client.awaitRestart(version)) return;
    }
    if (installed && !client.awaitRestart) return;
    const text = errorText(failure);
    const error = installed
      ? `vorpane ${version} was installed, but it did not start again. Start vorpane again to use the new version.`
      : NOT_RESTARTED.test(text)
        ? text
        : `Could not install the update: ${text}`;
    this.#update((s) => ({ ...s, phase: 'failed', error, installError: true, dismissed: false }));
  };

  dismiss = (): void => this.#update((s) => ({ ...s, dismissed: true }));
}

export function createUpdaterStore(client: UpdaterClient): UpdaterStore {
  return new UpdaterStore(client);
}

/** The interface's one update flow. */
export const updaterStore = createUpdaterStore(shellUpdaterClient);
