// The frame's model: what every page shares and what the interface asks the shell at start.
// The look follows the settings, the system's wishes (less transparency, more contrast) and the
// desktop's blur behind the window, which is read at start and again whenever the desktop says
// it changed; the protected folders go to the shell at start and after every change; an update
// check runs shortly after launch when wanted. A failure here never stops the interface: it is
// written to the console and the interface goes on without it.
import { desktopBlurStatus, setAsideLeft, setProtectedLocations, watchDesktopBlur } from '../client/commandApi';
import { effectiveWindowStyle } from '../design/themes';
import { listen } from '../ipc';
import type { Settings } from '../settings/settingsRecord';
import { settingsStore } from '../settings/settingsStore.svelte';
import { desktopBlurStore, type DesktopBlurStore } from '../stores/desktopBlur.svelte';
import { toastStore } from '../stores/toastStore.svelte';
import { updaterStore } from '../stores/updaterStore.svelte';
import { errorText } from '../utils/errorText';
import { effectiveBackdrop } from './rootLook';

/** How long after launch the quiet update check runs. */
export const LAUNCH_CHECK_DELAY_MS = 4000;

export interface AppShellDeps {
  settings?: () => Settings;
  blur?: Pick<DesktopBlurStore, 'desktop' | 'setDesktop'>;
  checkForUpdate?: (quiet: boolean) => Promise<void>;
  log?: Pick<Console, 'warn' | 'error'>;
}

export class AppShell {
  drawerOpen = $state(false);
  /** The system's wishes: either one makes every window style solid. */
  reduceTransparency = $state(false);
  moreContrast = $state(false);

  readonly #settings: () => Settings;
  readonly #blur: NonNullable<AppShellDeps['blur']>;
  readonly #check: (quiet: boolean) => Promise<void>;
  readonly #log: Pick<Console, 'warn' | 'error'>;

  constructor(deps: AppShellDeps = {}) {
    this.#settings = deps.settings ?? (() => settingsStore.current);
    this.#blur = deps.blur ?? desktopBlurStore;
    this.#check = deps.checkForUpdate ?? ((quiet) => updaterStore.check(quiet));
    this.#log = deps.log ?? console;
  }

  get windowStyle(): ReturnType<typeof effectiveWindowStyle> {
    return effectiveWindowStyle(this.#settings().windowStyle, this.reduceTransparency, this.moreContrast);
  }

  get backdrop(): ReturnType<typeof effectiveBackdrop> {
    return effectiveBackdrop(this.#settings().glassBackdrop, this.#blur.desktop);
  }

  /** Follows the system's wishes while the frame is shown; returns the stop. */
  followSystemWishes(media: (query: string) => MediaQueryList = (q) => window.matchMedia(q)): () => void {
    const watch = (query: string, set: (matches: boolean) => void) => {
      const list = media(query);
      set(list.matches);
      const changed = (e: MediaQueryListEvent) => set(e.matches);
      list.addEventListener('change', changed);
      return () => list.removeEventListener('change', changed);
    };
    const stopTransparency = watch('(prefers-reduced-transparency: reduce)', (m) => (this.reduceTransparency = m));
    const stopContrast = watch('(prefers-contrast: more)', (m) => (this.moreContrast = m));
    return () => {
      stopTransparency();
      stopContrast();
    };
  }

  /** The shell keeps no settings: it gets the whole list (an empty one too, so that its list is
   * cleared). */
  sendProtectedFolders(paths: string[]): Promise<void> {
    return setProtectedLocations(paths).then(
      () => {},
      (e) => this.#log.error(`Could not apply protected folders: ${errorText(e)}`)
    );
  }

  /** Says where each item lies that a removal which did not finish set aside and that could not
   * go back under its name (the name was taken meanwhile, or its folder cannot be reached because
   * its volume is away), and which records of such items could not be read; the toasts stay until
   * dismissed. */
  tellSetAsideLeft(): Promise<void> {
    return setAsideLeft().then(
      ({ left, unreadable }) => {
        for (const { path, aside, why } of left) {
          toastStore.add(
            'error',
            why === 'away'
              ? `${path} could not be put back after a removal that did not finish, because its volume is away: it is whole, at ${aside}, and goes back under its name once the volume is there again.`
              : `${path} could not be put back after a removal that did not finish, because its name is taken: it is whole, at ${aside}.`,
            0
          );
        }
        for (const path of unreadable) {
          toastStore.add(
            'error',
            `A record of items set aside by a removal that did not finish could not be read: ${path}. It is left as it is, and what it names stays set aside.`,
            0
          );
        }
      },
      (e) => this.#log.warn(`Could not read the items left set aside: ${errorText(e)}`)
    );
  }

  readDesktopBlur = async (): Promise<void> => {
    try {
      this.#blur.setDesktop(await desktopBlurStatus());
    } catch (e) {
      this.#log.warn(`Could not read the desktop blur status: ${errorText(e)}`);
    }
  };

  /** Reads the desktop's blur, then follows its changes until the returned stop is called. */
  followDesktopBlur(): () => void {
    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    void (async () => {
      await this.readDesktopBlur();
      try {
        const stop = await listen('desktop-blur-changed', () => void this.readDesktopBlur());
        if (gone) void stop();
        else unlisten = stop;
      } catch (e) {
        this.#log.warn(`Could not watch the desktop blur settings: ${errorText(e)}`);
      }
      watchDesktopBlur().catch((e) => this.#log.warn(`Could not watch the desktop blur settings: ${errorText(e)}`));
    })();
    return () => {
      gone = true;
      void unlisten?.();
    };
  }

  /** The quiet update check after launch; returns what cancels it. */
  scheduleLaunchCheck(delayMs = LAUNCH_CHECK_DELAY_MS): () => void {
    const timer = setTimeout(() => void this.#check(true), delayMs);
    return () => clearTimeout(timer);
  }
}
