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
  kind: MapLayout['kind'];
  /** The markup of the first frame: the whole map, or its top levels when `rest` follows. */
  markup: string;
  /** The items in the order of their elements of class "item" in `markup`. */
  items: MapItem[];
  /** Each item's circle or cell, in the same order. */
  places: (PlacedCircle<MapItem> | Cell<MapItem>)[];
  /** What a large map draws once its first frame is painted; null when `markup` is the whole map. */
  rest: MapRest | null;
}

export interface MapRest {
  /** Makes the markup of the elements the first frame leaves out, in the whole map's order (once
   * the first frame is painted, not before). */
  markup: () => string;
  /** Runs of those elements in turn: the position among the first frame's elements of the one a
   * run follows (-1 for the start) and how many elements the run holds. */
  runs: { after: number; count: number }[];
  /** The whole map's items and their places, in the order of their elements. */
  items: MapItem[];
  places: (PlacedCircle<MapItem> | Cell<MapItem>)[];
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
const MAP_PAINTS = [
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
 * width) as a class, one style rule per class (see `mapStyleSheet`), in place of the same five
 * attributes on every circle: the browser parses and styles a circle with a class in a fraction
 * of the time. The names are short, as they are written on every element: the drawing has a
 * style scope of its own, where no other rule meets them. */
function shapePaint(open: boolean, key: string, depth: number, file: boolean): string | null {
  if (open) return depth < PAINTED_DEPTHS ? `o${depth}-${key}` : null;
  return `c${file ? 'f' : 'd'}-${key}`;
}

/** The paint of a bubble's halo: an open or a closed bubble's. */
const haloPaint = (open: boolean, key: string) => `h${open ? 'o' : 'c'}-${key}`;

/** A treemap cell's paint: an open folder's, a closed folder's or a file's. */
type CellState = 'o' | 'd' | 'f';
const CELL_FILL: Record<CellState, number> = { o: 0.08, d: 0.3, f: 0.18 };
const cellPaint = (state: CellState, key: string) => `t${state}-${key}`;
/** The paint of an open cell's header bar. */
const barPaint = (key: string) => `tb-${key}`;

/** The style rules of the paint classes: the bubbles' shapes and halos and the treemap's cells
 * and header bars, per colour; `uid` names the map's gradients and filters. */
function paintRules(uid: string): string {
  const rules: string[] = [];
  for (const p of MAP_PAINTS) {
    for (let depth = 0; depth < PAINTED_DEPTHS; depth++) {
      rules.push(
        `.${shapePaint(true, p.key, depth, false)}{fill:url(#${uid}-shell-${p.key});stroke:${p.color};stroke-opacity:${0.75 - 0.15 * depth};stroke-width:${depth === 0 ? 1.5 : 1}px}`
      );
    }
    for (const file of [false, true]) {
      rules.push(
        `.${shapePaint(false, p.key, 0, file)}{fill:url(#${uid}-sphere-${p.key});fill-opacity:${file ? 0.85 : 1};stroke:${p.color};stroke-opacity:0.6;stroke-width:1px}`
      );
    }
    for (const open of [true, false]) {
      rules.push(`.${haloPaint(open, p.key)}{fill:${p.color};opacity:${open ? 0.22 : 0.35};filter:url(#${uid}-halo)}`);
    }
    for (const state of ['o', 'd', 'f'] as const) {
      rules.push(
        `.${cellPaint(state, p.key)}{fill:${p.color};fill-opacity:${CELL_FILL[state]};stroke:${p.color};stroke-opacity:0.85;stroke-width:1px}`
      );
    }
    rules.push(`.${barPaint(p.key)}{fill:${p.color};fill-opacity:0.35}`);
  }
  return rules.join('\n');
}

/** The rules of the drawing's own elements, before the paint classes. */
const DRAWING_RULES = `
svg {
  display: block;
  width: 100%;
  height: auto;
  font-family: inherit;
  user-select: none;
  -webkit-user-select: none;
  will-change: transform;
}
svg .item {
  cursor: pointer;
  outline: none;
}
svg .item.covered,
svg .item.covered ~ .label {
  opacity: 0.35;
}
svg .halo {
  pointer-events: none;
  transition: opacity 0.15s;
}
svg .item.hovered .halo {
  opacity: 0.6;
}
svg .group-outline {
  fill: rgb(255 255 255 / 0.03);
  stroke: rgb(255 255 255 / 0.18);
  pointer-events: none;
}
svg .frame {
  fill: none;
  stroke: rgb(255 255 255 / 0.25);
  pointer-events: none;
}
svg .label {
  fill: #fff;
  paint-order: stroke;
  stroke: rgb(0 0 0 / 0.45);
  stroke-width: 2px;
  stroke-linejoin: round;
  pointer-events: none;
}
svg .label.mid {
  text-anchor: middle;
}
svg .label.bold {
  font-weight: 600;
}
svg .label.f10 {
  font-size: 10px;
}
svg .label.f11 {
  font-size: 11px;
}
svg .label.f12 {
  font-size: 12px;
}
svg .label.f14 {
  font-size: 14px;
}
svg .label.size {
  fill: rgb(255 255 255 / 0.9);
}
svg .group-label {
  fill: rgb(255 255 255 / 0.8);
}
svg .frame-label {
  fill: rgb(255 255 255 / 0.85);
}
svg .empty {
  fill: var(--color-muted);
}
svg .tray-ring {
  fill: none;
  stroke: var(--inst-red, #ff3d33);
  stroke-width: 1.5;
  stroke-dasharray: 5 3;
  pointer-events: none;
}
svg .focus-ring {
  fill: none;
  pointer-events: none;
}
svg .focus-ring .edge {
  stroke: rgb(0 0 0 / 0.85);
  stroke-width: 6px;
  vector-effect: non-scaling-stroke;
}
svg .focus-ring .line {
  stroke: var(--color-accent, #4de659);
  stroke-width: 3px;
  vector-effect: non-scaling-stroke;
}
@media (prefers-contrast: more) {
  svg .halo {
    display: none;
  }
  svg .tray-ring {
    stroke-dasharray: none;
    filter: none;
  }
}
@media (prefers-reduced-motion: reduce) {
  svg .halo {
    transition-duration: 0.01ms;
  }
}
`;

/** The style sheet of the drawing's scope: its elements' rules and its paint classes. The
 * drawing is the only content of its scope, so no rule of the page is matched against its
 * thousands of elements. */
export const mapStyleSheet = (uid: string): string => DRAWING_RULES + paintRules(uid);

/** The drawing's filters (the halo's blur, the cleanup ring's glow) and gradients, one pair per
 * colour (see `MAP_PAINTS`). */
export function mapDefs(uid: string): string {
  const gradients = MAP_PAINTS.map(
    (p) =>
      `<radialGradient id="${uid}-shell-${p.key}" cx="50%" cy="50%" r="50%">` +
      `<stop offset="0" stop-color="${p.color}" stop-opacity="0.04"/>` +
      `<stop offset="0.8" stop-color="${p.color}" stop-opacity="0.1"/>` +
      `<stop offset="1" stop-color="${p.color}" stop-opacity="0.28"/></radialGradient>` +
      `<radialGradient id="${uid}-sphere-${p.key}" cx="38%" cy="32%" r="72%">` +
      `<stop offset="0" stop-color="${p.light}"/><stop offset="0.55" stop-color="${p.color}"/><stop offset="1" stop-color="${p.dark}"/></radialGradient>`
  );
  return (
    `<filter id="${uid}-halo" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="4"/></filter>` +
    `<filter id="${uid}-glow" x="-20%" y="-20%" width="140%" height="140%"><feDropShadow dx="0" dy="0" stdDeviation="3" flood-color="${tokens.series.red}"/></filter>` +
    gradients.join('')
  );
}

/** An item's attributes: a button named by the item, with its path. */
function itemAttributes(item: MapItem): string {
  const path = item.node ? ` data-path="${escapeMarkup(item.node.path)}"` : '';
  return `role="button" tabindex="-1" aria-label="${escapeMarkup(itemName(item))}"${path}`;
}

/** The elements at the top of a drawing's layer, in drawing order, each with the depth of the
 * item it belongs to (0 for a group's outline or frame and its label). Only the depths `wants`
 * are drawn: an element of another depth is an empty text. */
class Pieces {
  markup: string[] = [];
  depths: number[] = [];
  constructor(readonly wants: (depth: number) => boolean) {}
  add(depth: number, markup: string): void {
    this.markup.push(this.wants(depth) ? markup : '');
    this.depths.push(depth);
  }
}

/** One item: its shape alone carries the item's attributes; with a halo (`before`) or more shapes
 * (`after`) a group of class "item" holds them all. `shape` is the shape's tag, its class and
 * the rest of its attributes. Its `labels` follow it outside the item (a plain group holds both): the item is a button
 * named by its whole name and size, and a label drawn inside it, shortened to fit, would be a
 * visible text its name does not hold. */
function drawItem(out: Pieces, depth: number, item: MapItem, shape: [tag: string, cls: string, attrs: string], before: string, after: string, labels = ''): void {
  const [tag, cls, attrs] = shape;
  const own =
    before === '' && after === ''
      ? `<${tag} class="item ${cls}" ${itemAttributes(item)} ${attrs}/>`
      : `<g class="item" ${itemAttributes(item)}>${before}<${tag} class="${cls}" ${attrs}/>${after}</g>`;
  // One element a piece: with labels, a plain group holds the item and its labels.
  out.add(depth, labels === '' ? own : `<g>${own}${labels}</g>`);
}

/** A label: `cls` names its anchor ("mid"), size ("f10" to "f14") and weight ("bold") among its
 * classes (see DiskMap.svelte). */
function text(cls: string, x: number, y: number, content: string): string {
  return `<text class="label ${cls}" x="${x}" y="${y}">${escapeMarkup(content)}</text>`;
}

function bubbles(layout: Extract<MapLayout, { kind: 'bubbles' }>, uid: string, out: Pieces): void {
  for (const o of layout.outlines) {
    out.add(0, `<circle class="group-outline" cx="${o.x}" cy="${o.y}" r="${o.r}"/>`);
    if (o.r > 45) {
      const label = fitLabel(`${groupLabel(o.group.group) || 'All'} · ${formatBytes(o.group.weight)}`, 1.6 * o.r, 12);
      if (label) out.add(0, text('group-label mid f12', o.x, o.y - o.r + 14, label));
    }
  }
  for (const c of layout.circles) {
    if (!out.wants(c.depth)) {
      out.add(c.depth, '');
      continue;
    }
    const item = c.item;
    const key = paintKey(item);
    const r = Math.max(0.5, c.r);
    const place = `cx="${c.x}" cy="${c.y}" r="${r}"`;
    let halo = '';
    let labels = '';
    let shape = place;
    let paint: string | null;
    if (c.open) {
      if (c.depth === 0) halo = `<circle class="halo ${haloPaint(true, key)}" ${place}/>`;
      paint = shapePaint(true, key, c.depth, false);
      if (!paint) {
        shape = `${place} fill="url(#${uid}-shell-${key})" stroke="${colorOf(item)}" stroke-opacity="${0.75 - 0.15 * c.depth}" stroke-width="${c.depth === 0 ? 1.5 : 1}"`;
      }
    } else {
      if (item.node?.kind === 'dir' && c.depth === 0 && c.r > 6) halo = `<circle class="halo ${haloPaint(false, key)}" ${place}/>`;
      paint = shapePaint(false, key, c.depth, item.node?.kind === 'file');
      if (c.r > 22) {
        const big = c.r > 40;
        const name = fitLabel(itemTitle(item), 1.8 * c.r, big ? 14 : 11);
        const size = fitLabel(formatBytes(item.weight), 1.8 * c.r, big ? 12 : 10);
        if (name) labels += text(`mid bold ${big ? 'f14' : 'f11'}`, c.x, c.y - 3, name);
        if (size) labels += text(`size mid ${big ? 'f12' : 'f10'}`, c.x, c.y + (big ? 13 : 10), size);
      }
    }
    drawItem(out, c.depth, item, ['circle', paint ? `shape ${paint}` : 'shape', shape], halo, '', labels);
  }
  for (const l of layout.labels) {
    out.add(l.circle.depth, text(`open-label mid f${l.font}`, l.x, l.y, l.text));
  }
}

function treemap(layout: Extract<MapLayout, { kind: 'treemap' }>, out: Pieces): void {
  for (const c of layout.cells) {
    if (!out.wants(c.depth)) {
      out.add(c.depth, '');
      continue;
    }
    const item = c.item;
    const key = paintKey(item);
    const w = Math.max(0, c.w - 2);
    const x = c.x + 1;
    const y = c.y + 1;
    const state: CellState = c.open ? 'o' : item.node?.kind === 'dir' ? 'd' : 'f';
    const shape = `x="${x}" y="${y}" width="${w}" height="${Math.max(0, c.h - 2)}" rx="3"`;
    let after = '';
    let labels = '';
    if (c.open) {
      after = `<rect class="${barPaint(key)}" x="${x}" y="${y}" width="${w}" height="14"/>`;
      const label = fitLabel(`${itemTitle(item)} · ${formatBytes(item.weight)}`, c.w - 10, 10);
      if (label) labels += text('f10 bold', c.x + 5, c.y + 12, label);
    } else if (c.w > 40 && c.h > 28) {
      const name = fitLabel(itemTitle(item), c.w - 12, 11);
      const size = fitLabel(formatBytes(item.weight), c.w - 12, 10);
      if (name) labels += text('f11', c.x + 6, c.y + 15, name);
      if (size) labels += text('f10', c.x + 6, c.y + 28, size);
    }
    drawItem(out, c.depth, item, ['rect', `cell shape ${cellPaint(state, key)}`, shape], '', after, labels);
  }
  for (const f of layout.frames) {
    out.add(0, `<rect class="frame" x="${f.x}" y="${f.y}" width="${f.w}" height="${f.h}"/>`);
    if (f.h > 40) {
      const label = fitLabel(`${groupLabel(f.group.group) || 'All'} · ${formatBytes(f.group.weight)}`, f.w - 8, 11);
      if (label) out.add(0, text('frame-label f11', f.x + 4, f.y + 13, label));
    }
  }
}

/** Items in a new map's first frame: the levels from the top down that fit in this many. */
export const ITEMS_AT_FIRST = 300;

/** The deepest level of a new map's first frame: the levels from the top down that keep its items
 * within `budget` (the top level always); Infinity when that is the whole map. */
function firstDepth(places: readonly { depth: number }[], budget: number): number {
  const perDepth: number[] = [];
  for (const p of places) perDepth[p.depth] = (perDepth[p.depth] ?? 0) + 1;
  let depth = 0;
  let count = perDepth[0] ?? 0;
  while (depth + 1 < perDepth.length && count + (perDepth[depth + 1] ?? 0) <= budget) count += perDepth[++depth] ?? 0;
  return depth + 1 >= perDepth.length ? Infinity : depth;
}

/**
 * The markup of a layout; `uid` names the map's gradients and filters. A layout of
 * more than `budget` items is drawn in two steps: the first frame, its items from the top level
 * down to the deepest level that keeps them within `budget` (the top level always), with the
 * labels of the open bubbles among them and the groups' outlines and frames; then the rest, each
 * run of its elements put right after the element it follows in the whole map's markup (see
 * `placeRest`), so the map drawn in two steps is the very one the whole markup draws.
 */
export function drawMap(layout: MapLayout, uid: string, budget = ITEMS_AT_FIRST): MapDrawing {
  const draw = (wants: (depth: number) => boolean) => {
    const out = new Pieces(wants);
    if (layout.kind === 'bubbles') bubbles(layout, uid, out);
    else treemap(layout, out);
    return out;
  };
  const places: MapDrawing['places'] = layout.kind === 'bubbles' ? layout.circles : layout.cells;
  const deepest = firstDepth(places, budget);
  const first = draw((depth) => depth <= deepest);
  const markup = first.markup.join('');
  if (deepest === Infinity) return { kind: layout.kind, markup, items: places.map((p) => p.item), places, rest: null };
  const runs: MapRest['runs'] = [];
  let shown = -1;
  for (const depth of first.depths) {
    if (depth <= deepest) {
      shown++;
      continue;
    }
    const last = runs[runs.length - 1];
    if (last?.after === shown) last.count++;
    else runs.push({ after: shown, count: 1 });
  }
  const top = places.filter((p) => p.depth <= deepest);
  return {
    kind: layout.kind,
    markup,
    items: top.map((p) => p.item),
    places: top,
    rest: { markup: () => draw((depth) => depth > deepest).markup.join(''), runs, items: places.map((p) => p.item), places }
  };
}

const SVG = 'http://www.w3.org/2000/svg';

/** Puts the rest of a large map in its place in `layer`: each run of its elements right after the
 * first frame's element it follows (`tops`, the layer's elements as the first frame drew them),
 * and after that element's cleanup ring, which belongs to it. The rest's markup is parsed in one
 * go, away from the document. */
export function placeRest(layer: Element, tops: readonly Element[], rest: MapRest): void {
  const holder = layer.ownerDocument.createElementNS(SVG, 'g');
  holder.innerHTML = rest.markup();
  const parsed = Array.from(holder.children);
  let from = 0;
  for (const { after, count } of rest.runs) {
    const run = parsed.slice(from, (from += count));
    let anchor = tops[after];
    if (!anchor) {
      layer.prepend(...run);
      continue;
    }
    if (anchor.nextElementSibling?.classList.contains('tray-ring')) anchor = anchor.nextElementSibling;
    anchor.after(...run);
  }
}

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
