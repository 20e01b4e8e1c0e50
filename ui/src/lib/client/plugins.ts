// The desktop framework's plugin commands the pages use: the chooser, the message box and
// showing an item in the file manager. A refused or failed call rejects like a command.
import { invoke } from './commandApi';
import { normalizePaths } from '../utils/pathUtils';

export interface OpenOptions {
  directory: boolean;
  multiple: boolean;
  title: string;
}

/** The chooser's answer as it comes: null when cancelled, one path or a list. */
export function openDialog(options: OpenOptions): Promise<string | string[] | null> {
  // A copy goes out, so the caller's object stays as it was.
  return invoke('plugin:dialog|open', { options: { ...options } });
}

/** The chosen paths in backend form; an empty list when the user cancelled. */
export async function choosePaths(options: OpenOptions): Promise<string[]> {
  return normalizePaths(await openDialog(options));
}

export type MessageKind = 'info' | 'warning' | 'error';

export interface ConfirmOptions {
  title: string;
  kind?: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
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
  const { args, yes } = confirmRequest(message, options);
  return (await invoke('plugin:dialog|message', args)) === yes;
}

/** Shows one item, or several, in the system file manager. */
export function revealInFileManager(paths: string | string[]): Promise<unknown> {
  return invoke('plugin:opener|reveal_item_in_dir', {
    paths: Array.isArray(paths) ? paths : [paths]
  });
}
