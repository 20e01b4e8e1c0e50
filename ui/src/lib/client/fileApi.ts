// The file manager's calls.
import { invoke } from '../ipc';
import { normalizePath } from '../utils/pathUtils';
import type { Operation } from './types';

/** The entries of a folder; hidden ones too unless the caller says otherwise. */
export const listDirectory = <T = unknown>(path: string, includeHidden = true) =>
  invoke<T>('list_directory', { path, includeHidden });
export const batchCopy = <T = unknown>(operations: Operation[]) =>
  invoke<T>('batch_copy', { operations });
export const batchMove = <T = unknown>(operations: Operation[]) =>
  invoke<T>('batch_move', { operations });

/** The user's home folder in backend form; null or "" as the shell gives it. */
export async function getHomeDir(): Promise<string | null> {
  const home = await invoke<string | null>('get_home_dir');
  return home ? normalizePath(home) : home;
}
