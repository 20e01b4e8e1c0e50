// Whether the current page takes the whole height of the window (no scrolling page area, no
// status bar). A page sets it while it needs the room and clears it otherwise.
export class LayoutStore {
  /** The page takes the whole height of the window. */
  workspace = $state(false);

  setWorkspace(on: boolean): void {
    this.workspace = on;
  }
}

export const layoutStore = new LayoutStore();
