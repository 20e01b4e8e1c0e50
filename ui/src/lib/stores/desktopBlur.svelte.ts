// The desktop-blur store: what the shell reports about the desktop's blur behind the window, and
// the state of the glass lens ("off", "on", or "unavailable" when WebGL 2 is missing or was lost).
export type LensState = 'off' | 'on' | 'unavailable';

export class DesktopBlurStore {
  /** The record of `desktop_blur_status`, or null until it was read. */
  desktop = $state.raw<Record<string, unknown> | null>(null);
  lens = $state<LensState>('off');

  setDesktop(desktop: Record<string, unknown> | null): void {
    this.desktop = desktop;
  }

  setLens(lens: LensState): void {
    this.lens = lens;
  }
}

export const desktopBlurStore = new DesktopBlurStore();
