// "Show" in the detail panes: a copy or a folder revealed in the file manager. A failure says
// which path could not be shown (a failure raised inside the page itself carries its own message).
import { revealInFileManager } from '../client/plugins';
import { toastStore, type ToastStore } from '../stores/toastStore.svelte';

export async function revealPath(path: string, toasts: Pick<ToastStore, 'error'> = toastStore): Promise<void> {
  try {
    await revealInFileManager(path);
  } catch (failure) {
    toasts.error(failure instanceof Error ? failure.message : `Could not show ${path}.`);
  }
}
