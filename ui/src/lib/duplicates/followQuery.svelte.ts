// A result list's way back to its first page when its query changes.
import { untrack } from 'svelte';
import { createReloadSchedule } from './reload';

/**
 * Calls `reload` whenever `key()` changes (a new result, sort or filter): at once, or after the
 * pause of the reload schedule while the text filter `text()` is being typed. The list's loader
 * reads the query when it asks; only the key decides when it asks. Call inside an effect scope
 * (a component being set up, or a view model's effect root); the wait ends with it.
 */
export function reloadOnQuery(key: () => unknown, text: () => string, reload: () => void): void {
  const schedule = createReloadSchedule(reload);
  $effect(() => {
    void key();
    const typed = text();
    untrack(() => schedule.changed(typed));
    return () => schedule.cancel();
  });
}
