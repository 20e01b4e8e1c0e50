// The cleanup tray: the folders and files the user collects from every view of the Disk Space
// page before moving them to the Trash. One tray for the whole interface, so it survives leaving
// and reopening the page; it belongs to one scan's results and empties when another is attached.
import { onWindows } from '../utils/platform';
import { isInsidePath } from '../utils/pathUtils';
import type { SpaceNode } from './types';

export type TrayItem = Pick<
  SpaceNode,
  'kind' | 'id' | 'path' | 'name' | 'bytes' | 'type' | 'files' | 'dirs' | 'hard_linked'
> &
  Partial<Pick<SpaceNode, 'protected' | 'root'>>;

export interface TrayState {
  items: TrayItem[];
  key: string | null;
}

/** What a toggle did, and the toast it asks for. */
export type ToggleOutcome =
  | { done: 'added' | 'removed' }
  | { done: 'refused'; tone: 'warning' | 'info'; message: string };

const pick = (n: TrayItem): TrayItem => ({
  kind: n.kind,
  id: n.id,
  path: n.path,
  name: n.name,
  bytes: n.bytes,
  type: n.type,
  files: n.files,
  dirs: n.dirs,
  hard_linked: n.hard_linked
});

function ordered(items: TrayItem[]): TrayItem[] {
  return [...items].sort((a, b) => b.bytes - a.bytes || a.path.localeCompare(b.path));
}

export function createSpaceTray(windows = onWindows) {
  let state = $state.raw<TrayState>({ items: [], key: null });
  const items = () => state.items;
  const setItems = (list: TrayItem[]) => (state = { ...state, items: ordered(list) });

  const has = (item: Pick<TrayItem, 'path'>) => items().some((i) => i.path === item.path);
  const coveredBy = (item: Pick<TrayItem, 'path'>): TrayItem | null =>
    items().find((i) => i.kind === 'dir' && isInsidePath(item.path, i.path, windows)) ?? null;
  const canAdd = (item: Partial<TrayItem> | null | undefined): boolean =>
    !!item && item.kind !== 'all' && item.id !== null && item.id !== undefined && !item.protected && !item.root;

  function add(item: TrayItem): boolean {
    if (!canAdd(item) || has(item) || coveredBy(item)) return false;
    const kept =
      item.kind === 'dir' ? items().filter((i) => !isInsidePath(i.path, item.path, windows)) : items();
    setItems([...kept, pick(item)]);
    return true;
  }

  const remove = (item: Pick<TrayItem, 'path'>) => setItems(items().filter((i) => i.path !== item.path));

  return {
    get items() {
      return items();
    },
    get count() {
      return items().length;
    },
    get bytes() {
      return items().reduce((sum, i) => sum + (Number(i.bytes) || 0), 0);
    },
    /** Belongs the tray to the results `key`; a different key empties it first. */
    attach(key: string | null) {
      if (state.key !== key) state = { items: [], key };
    },
    has,
    coveredBy,
    canAdd,
    add,
    remove,
    clear: () => setItems([]),
    /** Adds or removes the item; a refusal says why. */
    toggle(item: TrayItem): ToggleOutcome {
      if (has(item)) {
        remove(item);
        return { done: 'removed' };
      }
      if (!canAdd(item)) {
        const message =
          item.kind === 'all'
            ? 'The whole scan cannot be moved to the Trash.'
            : item.root
              ? 'A scanned folder is never moved to the Trash as a whole. Select what is inside it.'
              : 'This is a protected location and cannot be moved to the Trash.';
        return { done: 'refused', tone: 'warning', message };
      }
      const cover = coveredBy(item);
      if (cover) return { done: 'refused', tone: 'info', message: `Already in the cleanup with ${cover.name}.` };
      add(item);
      return { done: 'added' };
    },
    /** Adds every item that can go and is not covered; a message when none was new. */
    addAll(list: readonly TrayItem[]): string | null {
      const before = items().length;
      for (const item of list) add(item);
      return items().length > before ? null : 'All of these are already in the cleanup.';
    }
  };
}

export type SpaceTray = ReturnType<typeof createSpaceTray>;

/** The interface's one cleanup tray. */
export const spaceTray = createSpaceTray();
