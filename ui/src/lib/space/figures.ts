// The Disk Space page's figures and queries, apart from the components that show them.
import type { Query } from '../client/types';
import type { Slice } from '../utils/pagedLoader.svelte';
import { formatBytes } from '../utils/formatUtils';
import { onWindows } from '../utils/platform';
import { isInsidePath, parentPath } from '../utils/pathUtils';
import type { LayoutItem } from './layout';
import type { ChildrenAnswer, GroupBy, Rest, SpaceNode, SpaceOverview } from './types';

/** The one root "Scan Whole Disk" scans: on Windows the home folder's drive (else "C:/"). */
export function wholeDiskRoot(home: string | null, windows = onWindows): string {
  if (!windows) return '/';
  return home && /^[A-Za-z]:/.test(home) ? `${home.slice(0, 2)}/` : 'C:/';
}

/**
 * The overview card's figures, as df gives them: used is the volume's size less its free blocks,
 * and the free space shown is what the user may fill (`available`; an answer without it shows
 * `free`). The meters are 0 (never NaN) when the disk's size is unknown.
 */
export function diskFigures(o: Pick<SpaceOverview, 'volume' | 'bytes'>) {
  const total = Number(o.volume?.total) || 0;
  const unused = Number(o.volume?.free) || 0;
  const used = Math.max(0, total - unused);
  const free = o.volume?.available === undefined ? unused : Number(o.volume.available) || 0;
  const scanned = Number(o.bytes) || 0;
  const usedShare = total > 0 ? used / total : 0;
  const coverage = total > 0 && used > 0 ? usedShare * Math.min(1, scanned / used) : 0;
  return { total, free, used, scanned, usedShare, coverage };
}

/**
 * What the overview says of the scan against the used space: how much of it lies outside the
 * scan, or that the scan is larger (clones and shared blocks counted once per file), or nothing
 * when they are equal or the disk's size is unknown.
 */
export function scanVersusUsed(f: Pick<ReturnType<typeof diskFigures>, 'total' | 'used' | 'scanned'>): 'outside' | 'larger' | null {
  if (f.used > f.scanned) return 'outside';
  if (f.total > 0 && f.scanned > f.used) return 'larger';
  return null;
}

/** The range a history chart shows: the values with a margin, never below 0 or empty. */
export function chartRange(values: readonly number[]): { min: number; max: number } {
  if (values.length === 0) return { min: 0, max: 1 };
  const max = Math.max(...values);
  const min = Math.min(...values);
  const pad = (max - min) * 0.25 || max * 0.02 || 1;
  return { min: Math.max(0, min - pad), max: max + pad };
}

/** "−1.00 KB": the size of a shrink after a true minus sign, whatever the sign it comes with. */
export function shrinkText(delta: number): string {
  return `−${formatBytes(Math.abs(delta))}`;
}

/** An item's folder: its own path for a folder, else the folder holding it (a file with no
 * folder above it stands for itself). */
export function itemFolder(node: Pick<SpaceNode, 'kind' | 'path'>, windows = onWindows): string {
  if (node.kind !== 'file') return node.path;
  return parentPath(node.path, windows) ?? node.path;
}

/**
 * The map's node after a removal: walking the trail up from the node shown, the first folder
 * whose path was neither removed nor lies inside a removed folder. Null means the whole scan.
 */
export function nearestSurvivingFolder(
  view: Pick<ChildrenAnswer, 'trail'> & { node: Pick<SpaceNode, 'path'> },
  removed: readonly string[],
  windows = onWindows
): number | null {
  let candidate: string | null = view.node.path;
  for (let i = view.trail.length - 1; i >= 0 && candidate !== null; i--) {
    const path: string = candidate;
    const gone = removed.some((r) => r === path || isInsidePath(path, r, windows));
    if (!gone) return view.trail[i].id;
    candidate = parentPath(path, windows);
  }
  return null;
}

/** The report's query: the folder on the map and the local time zone's offset (east positive, in
 * seconds) at the scan's time (milliseconds). */
export function reportQuery(node: number | null, generatedAt: number): Query {
  const offset = -new Date(generatedAt).getTimezoneOffset() * 60;
  return { node, type: null, contents: 50, folders: 50, files: 100, utc_offset: offset };
}

/** The error text without its closing full stops, to go inside a sentence of the page. */
export function trimStops(text: string): string {
  return text.replace(/\.+$/, '');
}

// ---------------------------------------------------------------------------------------------
// The map's items.

/** An item of the map: a node, or a "more" item for the rest of a list. */
export interface MapItem extends LayoutItem {
  key: string;
  node: SpaceNode | null;
  group: string;
  more: (Rest & { shown: number; folder: SpaceNode | null }) | null;
  children?: MapItem[];
}

function moreItem(rest: Rest | undefined, shown: number, group: string, folder: SpaceNode | null, key: string): MapItem[] {
  if (!rest || !(rest.count > 0) || !(rest.bytes > 0)) return [];
  return [{ key: `${key}+more`, node: null, group, weight: rest.bytes, more: { ...rest, shown, folder } }];
}

/** An item's key: folders and files are numbered apart, so the same number can name one of each. */
const nodeKey = (node: SpaceNode) => `${node.kind === 'file' ? 'f' : 'd'}${node.id ?? node.path}`;

function nestedItem(node: SpaceNode, group: string): MapItem {
  const item: MapItem = { key: nodeKey(node), node, group, weight: node.bytes, more: null };
  const kids = node.children ?? [];
  if (kids.length > 0) {
    item.children = [
      ...kids.map((k) => nestedItem(k, group)),
      ...moreItem(node.children_rest, kids.length, group, node, item.key)
    ];
  }
  return item;
}

/** Whether the map nests folders inside folders: grouped by folder with exactly one group. */
export const isNested = (view: Pick<ChildrenAnswer, 'by' | 'groups'>) =>
  view.by === 'folder' && view.groups.length === 1;

/** The groups of the map, each with its nodes and its "more" item. */
export function mapGroups(view: Pick<ChildrenAnswer, 'by' | 'groups'>): { group: string; weight: number; items: MapItem[] }[] {
  const nested = isNested(view);
  return view.groups.map((g) => ({
    group: g.key,
    weight: g.bytes,
    items: [
      ...g.items.map((n) =>
        nested ? nestedItem(n, g.key) : { key: nodeKey(n), node: n, group: g.key, weight: n.bytes, more: null }
      ),
      ...moreItem(g.rest, g.items.length, g.key, null, `g${g.key}`)
    ]
  }));
}

// ---------------------------------------------------------------------------------------------
// Queries.

export const MAP_QUERY_FOLDER = { by: 'folder', limit: 150, depth: 3, nested_limit: 12 } as const;

export function mapQuery(node: number | null, by: GroupBy): Query {
  return by === 'folder' ? { node, ...MAP_QUERY_FOLDER } : { node, by, limit: 150, per_group: 40 };
}

/** The query of a "more" item's remainder list, before its offset and batch size. */
export function remainderQuery(item: MapItem, view: { node: SpaceNode; by: GroupBy }): Query {
  const viewNode = view.node.kind === 'all' ? null : view.node.id;
  if (item.more?.folder) return { node: item.more.folder.id, by: 'folder', limit: 100, depth: 1 };
  if (view.by === 'folder') return { node: viewNode, by: 'folder', limit: 100, depth: 1 };
  return { node: viewNode, by: view.by, per_group: 100, group: item.group };
}

export const REMAINDER_BATCH = 100;

/** One batch of a remainder list at offset `o`: the rows after those the map shows. */
export async function remainderBatch(
  o: number,
  item: MapItem,
  query: Query,
  ask: (query: Query) => Promise<Pick<ChildrenAnswer, 'groups'>>
): Promise<Slice<SpaceNode>> {
  const count = item.more?.count ?? 0;
  const n = Math.min(REMAINDER_BATCH, Math.max(0, count - o));
  if (n === 0) return { rows: [], total: o };
  const sizeKey = query.by === 'folder' ? 'limit' : 'per_group';
  const answer = await ask({ ...query, offset: (item.more?.shown ?? 0) + o, [sizeKey]: n });
  const group = answer.groups.find((g) => g.key === item.group) ?? answer.groups.find((g) => g.key === 'all');
  const rows = group?.items ?? [];
  return { rows, total: rows.length < n ? o + rows.length : count };
}
