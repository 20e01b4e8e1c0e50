// The results bar's export: the duplicates report copied to the clipboard or saved as a text
// file, for the findings shown (the view's report part and the overview's UTC offset). A failure
// is told in an error toast; only one export runs at a time.
import { copyReport, savedLine, saveReport } from '../client/dialogs.svelte';
import { toastStore, type ToastStore } from '../stores/toastStore.svelte';
import { errorText } from '../utils/errorText';
import { trimStops } from './captions';

export class ReportExport {
  /** An export is running: the menu is disabled. */
  exporting = $state(false);
  readonly #query: () => Record<string, unknown>;
  readonly #toasts: Pick<ToastStore, 'success' | 'error'>;

  /** `query` gives the report's query as it stands when the user asks. */
  constructor(query: () => Record<string, unknown>, toasts: Pick<ToastStore, 'success' | 'error'> = toastStore) {
    this.#query = query;
    this.#toasts = toasts;
  }

  copy = async (): Promise<void> => {
    this.exporting = true;
    try {
      await copyReport('duplicates', this.#query());
      this.#toasts.success('Copied the report to the clipboard.');
    } catch (failure) {
      this.#toasts.error(`Could not copy the report: ${trimStops(errorText(failure))}.`);
    } finally {
      this.exporting = false;
    }
  };

  save = async (): Promise<void> => {
    this.exporting = true;
    try {
      const saved = await saveReport('duplicates', this.#query());
      if (saved) this.#toasts.success(savedLine(saved));
    } catch (failure) {
      this.#toasts.error(`Could not save the report: ${trimStops(errorText(failure))}.`);
    } finally {
      this.exporting = false;
    }
  };
}
