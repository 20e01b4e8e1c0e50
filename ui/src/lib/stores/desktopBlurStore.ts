// What the glass look knows about the desktop: the shell's blur status record (null until read,
// or when it cannot be read) and the state of the refraction lens.
import { writable } from 'svelte/store';

export interface DesktopBlurStatus {
  active: boolean;
  detail?: string;
  [key: string]: unknown;
}

export type LensState = 'off' | 'on' | 'unavailable';

export interface DesktopBlurState {
  desktop: DesktopBlurStatus | null;
  lens: LensState;
}

const store = writable<DesktopBlurState>({ desktop: null, lens: 'off' });

export const desktopBlurStore = {
  subscribe: store.subscribe,
  setDesktop(desktop: DesktopBlurStatus | null): void {
    store.update((s) => ({ ...s, desktop }));
  },
  setLens(lens: LensState): void {
    store.update((s) => ({ ...s, lens }));
  }
};
