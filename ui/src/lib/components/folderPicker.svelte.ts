// The folder picker's model: opens the folder chooser (the system's in the window, the page's own
// in a browser, there at the last folder or the home folder) and gives the new list of folders.
// A chooser that cannot open (refused, no dialog service) says so in `failure`.
import { choosePaths } from '../client/dialogs.svelte';
import { errorText } from '../utils/errorText';
import { appendUnique } from '../utils/folderList';

export class FolderPickerModel {
  failure = $state<string | null>(null);
  readonly #choose: typeof choosePaths;

  constructor(choose: typeof choosePaths = choosePaths) {
    this.#choose = choose;
  }

  /**
   * Asks for folders: in multiple mode the chosen ones are appended to `folders` (each once), in
   * single mode the choice replaces them. Null when nothing was chosen or the chooser failed.
   */
  async choose(folders: readonly string[], multiple: boolean, title: string): Promise<string[] | null> {
    this.failure = null;
    let chosen: string[];
    try {
      chosen = await this.#choose({ directory: true, multiple, title, start: folders.at(-1) });
    } catch (e) {
      this.failure = errorText(e);
      return null;
    }
    if (chosen.length === 0) return null;
    return multiple ? appendUnique(folders, chosen) : chosen;
  }
}
