// The application version shown in the status bar: starts as the built-in version and is
// replaced once, on first use, by the shell's answer; a failure keeps the start value.
import { writable, type Readable } from 'svelte/store';
import { invoke } from './client/commandApi';

export const BUILT_IN_VERSION = '1.0.10';

const store = writable(BUILT_IN_VERSION);
let asked = false;

export const versionStore: Readable<string> = {
  subscribe(run) {
    if (!asked) {
      asked = true;
      invoke('plugin:app|version')
        .then((v) => store.set(v))
        .catch(() => {});
    }
    return store.subscribe(run);
  }
};
