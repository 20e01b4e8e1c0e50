// The desktop framework's plugin command the pages call directly: showing an item in the file
// manager. A refused or failed call rejects like a command. The chooser and the message box are
// the dialogs service's (dialogs.svelte.ts), which picks them or the page's own.
import { invoke } from './commandApi';

/** Shows one item, or several, in the system file manager. */
export function revealInFileManager(paths: string | string[]): Promise<unknown> {
  return invoke('plugin:opener|reveal_item_in_dir', {
    paths: Array.isArray(paths) ? paths : [paths]
  });
}
