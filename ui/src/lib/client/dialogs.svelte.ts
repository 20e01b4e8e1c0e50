// Every chooser, confirmation, save and copy of the pages goes through here. In the application's
// window the shell shows the system's dialogs and owns the clipboard; in a browser served by
// `vorpane --serve` there is no window for them, so the page shows its own chooser and
// confirmation (drawn by DialogHost), downloads a saved report under the name the engine
// proposes, and copies through the browser's clipboard. A refused or failed call rejects with its
// text for the caller to show; none is swallowed.
import {
  duplicatesReportCopy,
  duplicatesReportSave,
  duplicatesReportText,
  invoke,
  spaceReportCopy,
  spaceReportSave,
  spaceReportText
} from './commandApi';
import { getHomeDir } from './fileApi';
import { inWindow } from '../ipc';
import { normalizePaths } from '../utils/pathUtils';
import type { Query } from './types';

export interface ChooseOptions {
  /** Folders when true, files when false. */
  directory: boolean;
  multiple: boolean;
  title: string;
  /** Where the page's own chooser opens (the home folder when absent). */
  start?: string | null;
}

export type MessageKind = 'info' | 'warning' | 'error';

export interface ConfirmOptions {
  title: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** A question the page's own dialogs show: the host draws the first, and `answer` settles it. */
export type PageDialog =
  | { kind: 'choose'; options: ChooseOptions; start: string; answer: (paths: string[]) => void }
  | {
      kind: 'confirm';
      message: string;
      title: string;
      tone: MessageKind;
      okLabel: string;
      cancelLabel: string;
      answer: (yes: boolean) => void;
    };

/** The questions waiting for the page's own dialogs, oldest first (kept as they are, unproxied,
 * so that each answer finds its own question). */
class PageDialogQueue {
  queue = $state.raw<PageDialog[]>([]);
}
export const pageDialogs = new PageDialogQueue();

function ask<T>(make: (answer: (value: T) => void) => PageDialog): Promise<T> {
  return new Promise<T>((resolve) => {
    const dialog = make((value) => {
      pageDialogs.queue = pageDialogs.queue.filter((d) => d !== dialog);
      resolve(value);
    });
    pageDialogs.queue = [...pageDialogs.queue, dialog];
  });
}

/** The chosen paths in backend form; an empty list when the user cancelled. */
export async function choosePaths(options: ChooseOptions): Promise<string[]> {
  const { directory, multiple, title } = options;
  if (inWindow()) {
    return normalizePaths(await invoke('plugin:dialog|open', { options: { directory, multiple, title } }));
  }
  const start = options.start || (await getHomeDir().catch(() => null)) || '/';
  return ask<string[]>((answer) => ({ kind: 'choose', options, start, answer }));
}

/** The message box's arguments for a confirmation, and the answer that means yes. */
export function confirmRequest(
  message: string,
  { title, kind = 'warning', okLabel, cancelLabel }: ConfirmOptions
): { args: Record<string, unknown>; yes: string } {
  if (okLabel === undefined && cancelLabel === undefined) {
    return { args: { message, title, kind, buttons: 'OkCancel' }, yes: 'Ok' };
  }
  const ok = okLabel ?? 'Ok';
  return {
    args: { message, title, kind, buttons: { OkCancelCustom: [ok, cancelLabel ?? 'Cancel'] } },
    yes: ok
  };
}

/** Asks the user; true when the OK button was chosen. */
export async function confirm(message: string, options: ConfirmOptions): Promise<boolean> {
  if (inWindow()) {
    const { args, yes } = confirmRequest(message, options);
    return (await invoke('plugin:dialog|message', args)) === yes;
  }
  return ask<boolean>((answer) => ({
    kind: 'confirm',
    message,
    title: options.title,
    tone: options.kind ?? 'warning',
    okLabel: options.okLabel ?? 'Ok',
    cancelLabel: options.cancelLabel ?? 'Cancel',
    answer
  }));
}

/** The text reports the pages export. */
export type ReportKind = 'duplicates' | 'space';

const REPORTS = {
  duplicates: { copy: duplicatesReportCopy, save: duplicatesReportSave, text: duplicatesReportText },
  space: { copy: spaceReportCopy, save: spaceReportSave, text: spaceReportText }
} as const;

/** Puts the report on the clipboard: the system's in the window, the browser's in a page. */
export async function copyReport(report: ReportKind, query: Query): Promise<void> {
  if (inWindow()) {
    await REPORTS[report].copy(query);
    return;
  }
  const { text } = await REPORTS[report].text(query);
  await copyText(text);
}

/** How a save ended: the file as the save dialog gave it, or the name the browser downloaded. */
export interface SavedReport {
  file: string;
  downloaded: boolean;
}

/** Saves the report: through the save dialog in the window, as a download in a browser. Null
 * when the user cancelled the dialog. */
export async function saveReport(report: ReportKind, query: Query): Promise<SavedReport | null> {
  if (inWindow()) {
    const file = await REPORTS[report].save(query);
    return file ? { file, downloaded: false } : null;
  }
  const { text, file_name } = await REPORTS[report].text(query);
  download(file_name, text);
  return { file: file_name, downloaded: true };
}

/** The toast of a save that succeeded. */
export const savedLine = (saved: SavedReport): string =>
  saved.downloaded ? `Downloaded the report as ${saved.file}.` : `Saved the report as ${saved.file}.`;

/** Hands text to the browser as a download of that name, exactly its UTF-8 bytes. */
export function download(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has taken its copy once the click has been handled.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

/** Puts text on the browser's clipboard. Where the asynchronous clipboard is missing or refuses
 * (a page on http://127.0.0.1 may not have it), a selected text area is copied instead. */
export async function copyText(text: string): Promise<void> {
  let refusal = 'the browser offers no clipboard';
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      return;
    } catch (e) {
      refusal = e instanceof Error ? e.message : String(e);
    }
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  const focused = document.activeElement as HTMLElement | null;
  document.body.append(area);
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch {
    copied = false;
  } finally {
    area.remove();
    focused?.focus?.();
  }
  if (!copied) throw `The browser refused the clipboard (${refusal})`;
}
