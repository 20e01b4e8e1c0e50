// The disk usage map drawn as SVG markup: one string for every item of a layout, parsed by the
// browser in one go. A map has about 2,000 items of several shapes each; made element by element
// with their attributes and handlers from script, the items cost many times what the browser's
// parser takes for the same elements. Most items are a shape alone (no halo, no label): that shape
// is the item, without a group around it, as every element costs its style, paint and removal.
// The marks that change without a new layout (hover, selection, the cleanup tray) are set on the
// drawn elements afterwards (see DiskMap.svelte).
import { parseHex, toHex } from '../design/color';
import { tokens } from '../design/tokens';
import { formatBytes, formatCount } from '../utils/formatUtils';
import type { MapItem } from './figures';
import { groupLabel, MORE_COLOR, TYPE_KEYS, typeColor } from './labels';
import { fitLabel, type BubbleLabel, type Cell, type Circle, type PlacedCircle, type Rect } from './layout';

/** A group of the flat layouts, as the map gives it to them. */
export interface MapGroup {
  group: string;
  weight: number;
}

export type MapLayout =
  | {
      kind: 'bubbles';
      circles: PlacedCircle<MapItem>[];
      outlines: (Circle & { group: MapGroup })[];
      labels: BubbleLabel<MapItem>[];
    }
  | { kind: 'treemap'; cells: Cell<MapItem>[]; frames: (Rect & { group: MapGroup })[] };

export interface MapDrawing {
  markup: string;
  /** The items in the order of their elements of class "item" in the markup. */
  items: MapItem[];
  /** Each item's circle or cell, in the same order. */
  places: (PlacedCircle<MapItem> | Cell<MapItem>)[];
  kind: MapLayout['kind'];
}

const ENTITIES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Text made safe inside an element or a double-quoted attribute value. */
export const escapeMarkup = (text: string): string => text.replace(/[&<>"']/g, (c) => ENTITIES[c]);

/** The key of the gradients an item is filled with: its type's, or the "more" items'. */
export function paintKey(item: MapItem): string {
  if (!item.node) return 'more';
  return (TYPE_KEYS as readonly string[]).includes(item.node.type) ? item.node.type : 'other';
}

export const colorOf = (item: MapItem): string => (item.node ? typeColor(item.node.type) : MORE_COLOR);

/** The words an item is read out by. */
export function itemName(item: MapItem): string {
  return item.node
    ? `${item.node.name}, ${formatBytes(item.weight)}`
    : `${formatCount(item.more?.count ?? 0)} more, ${formatBytes(item.weight)}, click to list them`;
}

/** The name an item shows: its own, or how many it stands for. */
export const itemTitle = (item: MapItem): string =>
  item.node ? item.node.name : `${formatCount(item.more?.count ?? 0)} more`;

/** The text of an open bubble's label, or null for an item without a node. */
export const openText = (item: MapItem): string | null =>
  item.node ? `${item.node.name} · ${formatBytes(item.node.bytes)}` : null;

function mix(color: string, toward: string, share: number): string {
  const a = parseHex(color) ?? [0, 0, 0];
  const b = parseHex(toward) ?? [0, 0, 0];
  return toHex([a[0] + (b[0] - a[0]) * share, a[1] + (b[1] - a[1]) * share, a[2] + (b[2] - a[2]) * share]);
}

/** One pair of gradients per colour: the open circle's "shell" and the closed circle's "sphere". */
export const MAP_PAINTS = [
  ...TYPE_KEYS.map((t) => ({ key: t as string, color: tokens.types[t] })),
  { key: 'more', color: MORE_COLOR }
].map((p) => ({
  ...p,
  light: mix(p.color, '#ffffff', p.key === 'more' ? 0.35 : 0.45),
  dark: mix(p.color, '#000000', 0.45)
}));

/** Open bubbles nest no deeper than this in the map's views; a deeper one carries its paint as
 * attributes. */
const PAINTED_DEPTHS = 8;

/** The paint of a bubble's shape (its colour's gradient, and its outline's colour, opacity and
 * width) as a class of the map `uid`, one style rule per class (see `shapeRules`), in place of the
 * same five attributes on every circle: the browser parses and styles a circle with a class in
 * a fraction of the time. */
function shapePaint(uid: string, open: boolean, key: string, depth: number, file: boolean): string | null {
  if (open) return depth < PAINTED_DEPTHS ? `${uid}-o${depth}-${key}` : null;
  return `${uid}-c${file ? 'f' : 'd'}-${key}`;
}

/** The style rules of the bubbles' shape classes of the map `uid`. */
export function shapeRules(uid: string): string {
  const rules: string[] = [];
  for (const p of MAP_PAINTS) {
    for (let depth = 0; depth < PAINTED_DEPTHS; depth++) {
      rules.push(
        `.${shapePaint(uid, true, p.key, depth, false)}{fill:url(#${uid}-shell-${p.key});stroke:${p.color};stroke-opacity:${0.75 - 0.15 * depth};stroke-width:${depth === 0 ? 1.5 : 1}px}`
      );
    }
    for (const file of [false, true]) {
      rules.push(
        `.${shapePaint(uid, false, p.key, 0, file)}{fill:url(#${uid}-sphere-${p.key});fill-opacity:${file ? 0.85 : 1};stroke:${p.color};stroke-opacity:0.6;stroke-width:1px}`
      );
    }
  }
  return rules.join('\n');
}

/** An item's attributes: a button named by the item, with its key and path. */
function itemAttributes(item: MapItem): string {
  const path = item.node ? ` data-path="${escapeMarkup(item.node.path)}"` : '';
  return `role="button" tabindex="-1" aria-label="${escapeMarkup(itemName(item))}" data-key="${escapeMarkup(item.key)}"${path}`;
}

/** One item: its shape alone carries the item's attributes; with a halo (`before`) or labels
 * (`after`) a group of class "item" holds them all. `shape` is the shape's tag, its class and
 * the rest of its attributes. */
function drawItem(out: string[], item: MapItem, shape: [tag: string, cls: string, attrs: string], before: string, after: string): void {
  const [tag, cls, attrs] = shape;
  if (before === '' && after === '') {
    out.push(`<${tag} class="item ${cls}" ${itemAttributes(item)} ${attrs}/>`);
  } else {
    out.push(`<g class="item" ${itemAttributes(item)}>`, before, `<${tag} class="${cls}" ${attrs}/>`, after, '</g>');
  }
}

function text(attrs: string, content: string): string {
  return `<text ${attrs}>${escapeMarkup(content)}</text>`;
}

function bubbles(layout: Extract<MapLayout, { kind: 'bubbles' }>, uid: string, out: string[]): void {
  for (const o of layout.outlines) {
    out.push(`<circle class="group-outline" cx="${o.x}" cy="${o.y}" r="${o.r}"/>`);
    if (o.r > 45) {
      const label = fitLabel(`${groupLabel(o.group.group) || 'All'} · ${formatBytes(o.group.weight)}`, 1.6 * o.r, 12);
      if (label) out.push(text(`class="label group-label" x="${o.x}" y="${o.y - o.r + 14}" text-anchor="middle" font-size="12"`, label));
    }
  }
  for (const c of layout.circles) {
    const item = c.item;
    const color = colorOf(item);
    const r = Math.max(0.5, c.r);
    const at = `cx="${c.x}" cy="${c.y}" r="${r}"`;
    let halo = '';
    let labels = '';
    let shape: string;
    let paint: string | null;
    if (c.open) {
      if (c.depth === 0) halo = `<circle class="halo" ${at} fill="${color}" opacity="0.22" filter="url(#${uid}-halo)"/>`;
      paint = shapePaint(uid, true, paintKey(item), c.depth, false);
      shape = paint
        ? at
        : `${at} fill="url(#${uid}-shell-${paintKey(item)})" stroke="${color}" stroke-opacity="${0.75 - 0.15 * c.depth}" stroke-width="${c.depth === 0 ? 1.5 : 1}"`;
    } else {
      if (item.node?.kind === 'dir' && c.depth === 0 && c.r > 6) {
        halo = `<circle class="halo" ${at} fill="${color}" opacity="0.35" filter="url(#${uid}-halo)"/>`;
      }
      paint = shapePaint(uid, false, paintKey(item), c.depth, item.node?.kind === 'file');
      shape = at;
      if (c.r > 22) {
        const big = c.r > 40;
        const name = fitLabel(itemTitle(item), 1.8 * c.r, big ? 14 : 11);
        const size = fitLabel(formatBytes(item.weight), 1.8 * c.r, big ? 12 : 10);
        if (name) labels += text(`class="label" x="${c.x}" y="${c.y - 3}" text-anchor="middle" font-size="${big ? 14 : 11}" font-weight="600"`, name);
        if (size) labels += text(`class="label size" x="${c.x}" y="${c.y + (big ? 13 : 10)}" text-anchor="middle" font-size="${big ? 12 : 10}"`, size);
      }
    }
    drawItem(out, item, ['circle', paint ? `shape ${paint}` : 'shape', shape], halo, labels);
  }
  for (const l of layout.labels) {
    out.push(text(`class="label open-label" x="${l.x}" y="${l.y}" text-anchor="middle" font-size="${l.font}"`, l.text));
  }
}

function treemap(layout: Extract<MapLayout, { kind: 'treemap' }>, out: string[]): void {
  for (const c of layout.cells) {
    const item = c.item;
    const color = colorOf(item);
    const w = Math.max(0, c.w - 2);
    const fillOpacity = c.open ? 0.08 : item.node?.kind === 'dir' ? 0.3 : 0.18;
    const shape = `x="${c.x + 1}" y="${c.y + 1}" width="${w}" height="${Math.max(0, c.h - 2)}" rx="3" fill="${color}" fill-opacity="${fillOpacity}" stroke="${color}" stroke-opacity="0.85" stroke-width="1"`;
    let after = '';
    if (c.open) {
      after = `<rect x="${c.x + 1}" y="${c.y + 1}" width="${w}" height="14" fill="${color}" fill-opacity="0.35"/>`;
      const label = fitLabel(`${itemTitle(item)} · ${formatBytes(item.weight)}`, c.w - 10, 10);
      if (label) after += text(`class="label" x="${c.x + 5}" y="${c.y + 12}" font-size="10" font-weight="600"`, label);
    } else if (c.w > 40 && c.h > 28) {
      const name = fitLabel(itemTitle(item), c.w - 12, 11);
      const size = fitLabel(formatBytes(item.weight), c.w - 12, 10);
      if (name) after += text(`class="label" x="${c.x + 6}" y="${c.y + 15}" font-size="11"`, name);
      if (size) after += text(`class="label" x="${c.x + 6}" y="${c.y + 28}" font-size="10" fill="${color}"`, size);
    }
    drawItem(out, item, ['rect', 'cell shape', shape], '', after);
  }
  for (const f of layout.frames) {
    out.push(`<rect class="frame" x="${f.x}" y="${f.y}" width="${f.w}" height="${f.h}"/>`);
    if (f.h > 40) {
      const label = fitLabel(`${groupLabel(f.group.group) || 'All'} · ${formatBytes(f.group.weight)}`, f.w - 8, 11);
      if (label) out.push(text(`class="label frame-label" x="${f.x + 4}" y="${f.y + 13}" font-size="11"`, label));
    }
  }
}

/** The markup of a layout; `uid` names the map's gradients and filters. */
export function drawMap(layout: MapLayout, uid: string): MapDrawing {
  const out: string[] = [];
  if (layout.kind === 'bubbles') bubbles(layout, uid, out);
  else treemap(layout, out);
  const places = layout.kind === 'bubbles' ? layout.circles : layout.cells;
  return { markup: out.join(''), items: places.map((p) => p.item), places, kind: layout.kind };
}

/** Items in a new map's first frame: the levels from the top down that fit in this many. */
export const ITEMS_AT_FIRST = 300;

/**
 * The part of a layout a new map's first frame draws: its items from the top level down to the
 * deepest level that keeps them within `budget` (the top level always), with the labels of the
 * open bubbles among them, and the groups' outlines and frames. Null when that is the whole
 * layout. Every element it draws is drawn the same in the whole layout.
 */
export function firstFrame(layout: MapLayout, budget = ITEMS_AT_FIRST): MapLayout | null {
  const places: { depth: number }[] = layout.kind === 'bubbles' ? layout.circles : layout.cells;
  const perDepth: number[] = [];
  for (const p of places) perDepth[p.depth] = (perDepth[p.depth] ?? 0) + 1;
  let depth = 0;
  let count = perDepth[0] ?? 0;
  while (depth + 1 < perDepth.length && count + (perDepth[depth + 1] ?? 0) <= budget) count += perDepth[++depth] ?? 0;
  if (depth + 1 >= perDepth.length) return null;
  const shown = (p: { depth: number }) => p.depth <= depth;
  if (layout.kind === 'bubbles') {
    return { ...layout, circles: layout.circles.filter(shown), labels: layout.labels.filter((l) => shown(l.circle)) };
  }
  return { ...layout, cells: layout.cells.filter(shown) };
}

const SVG = 'http://www.w3.org/2000/svg';

/** The cleanup mark of an item: a ring 2.5 units outside its circle, or a frame 2 units inside its
 * cell, dashed in red with a glow (the style sheet drops the glow and the dashes for more contrast). */
export function trayRing(doc: Document, kind: MapLayout['kind'], place: Circle | Rect, uid: string): SVGElement {
  const ring = doc.createElementNS(SVG, kind === 'bubbles' ? 'circle' : 'rect');
  const set = (name: string, value: number | string) => ring.setAttribute(name, String(value));
  set('class', 'tray-ring');
  if ('r' in place) {
    set('cx', place.x);
    set('cy', place.y);
    set('r', Math.max(0.5, place.r) + 2.5);
  } else {
    set('x', place.x + 2);
    set('y', place.y + 2);
    set('width', Math.max(0, place.w - 4));
    set('height', Math.max(0, place.h - 4));
    set('rx', 2);
  }
  set('filter', `url(#${uid}-glow)`);
  return ring;
}
