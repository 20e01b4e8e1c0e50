// Whether the current page takes the whole height of the window (no scrolling page area, no
// status bar). A page sets it while it needs the room and clears it otherwise.
import { writable } from 'svelte/store';

const workspace = writable(false);

export const layoutStore = {
  subscribe: (run: (value: { workspace: boolean }) => void) =>
    workspace.subscribe((w) => run({ workspace: w })),
  setWorkspace(on: boolean): void {
    workspace.set(on);
  }
};
