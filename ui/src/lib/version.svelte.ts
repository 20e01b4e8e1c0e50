// The application version shown in the status bar: starts as the built-in version and is
// replaced once, on first use, by the shell's answer; a failure keeps the start value.
import { invoke } from './client/commandApi';

export const BUILT_IN_VERSION = '1.0.10';

export class VersionStore {
  #value = $state(BUILT_IN_VERSION);
  #asked = false;

  /** The version to show; the first read asks the shell. */
  get value(): string {
    if (!this.#asked) {
      this.#asked = true;
      invoke('plugin:app|version')
        .then((v) => (this.#value = v))
        .catch(() => {});
    }
    return this.#value;
  }
}

export const versionStore = new VersionStore();
