// The file manager's calls.
import { invoke } from './commandApi';
import { normalizePath } from '../utils/pathUtils';
import type { Operation } from './types';

/** The entries of a folder; hidden ones too unless the caller says otherwise. */
export const listDirectory = (path: string, includeHidden = true) =>
  invoke('list_directory', { path, includeHidden });
export const batchCopy = (operations: Operation[]) => invoke('batch_copy', { operations });
export const batchMove = (operations: Operation[]) => invoke('batch_move', { operations });

/** The user's home folder in backend form; null or "" as the shell gives it. */
export async function getHomeDir(): Promise<string | null> {
  const home = await invoke('get_home_dir');
  return home ? normalizePath(home) : home;
}
