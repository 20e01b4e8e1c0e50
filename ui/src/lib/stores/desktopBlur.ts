// The desktop-blur store: what the shell reports about the desktop's blur behind the window, and
// the state of the glass lens ("off", "on", or "unavailable" when WebGL 2 is missing or was lost).
import { writable } from 'svelte/store';

export type LensState = 'off' | 'on' | 'unavailable';

export interface DesktopBlurState {
  /** The record of `desktop_blur_status`, or null until it was read. */
  desktop: Record<string, unknown> | null;
  lens: LensState;
}

function createDesktopBlurStore() {
  const { subscribe, update, set } = writable<DesktopBlurState>({ desktop: null, lens: 'off' });
  return {
    subscribe,
    set,
    setDesktop: (desktop: Record<string, unknown> | null) => update((s) => ({ ...s, desktop })),
    setLens: (lens: LensState) => update((s) => (s.lens === lens ? s : { ...s, lens }))
  };
}

export const desktopBlurStore = createDesktopBlurStore();
