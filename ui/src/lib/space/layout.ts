// The disk usage map's layouts: circles packed together (bubbles) or rectangles tiling the area
// (treemap), each flat (groups side by side) or nested (folders inside their parent folder).
// Every item's area is its weight. The layouts are pure functions of the items and the drawing
// area, so the map computes them once per view and style, never on hover.

/** The drawing area of the map, in units. */
export const MAP_WIDTH = 760;
export const MAP_HEIGHT = 520;
const MARGIN = 4;

/** What the layouts read of an item: its weight and, for the nested layouts, its children. */
export interface LayoutItem {
  weight: number;
  children?: readonly LayoutItem[];
}

export interface Circle {
  x: number;
  y: number;
  r: number;
}

export interface PlacedCircle<T> extends Circle {
  item: T;
  depth: number;
  open: boolean;
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Cell<T> extends Rect {
  item: T;
  depth: number;
  open: boolean;
}

// ---------------------------------------------------------------------------------------------
// Packing siblings along a front chain of circles.

interface ChainNode {
  c: Circle;
  next: ChainNode;
  previous: ChainNode;
}

/** Puts `c` tangent to `u` and `v`. */
function place(u: Circle, v: Circle, c: Circle): void {
  const dx = u.x - v.x;
  const dy = u.y - v.y;
  const d2 = dx * dx + dy * dy;
  if (d2 === 0) {
    c.x = v.x + c.r;
    c.y = v.y;
    return;
  }
  const a2 = (v.r + c.r) ** 2;
  const b2 = (u.r + c.r) ** 2;
  if (a2 > b2) {
    const x = (d2 + b2 - a2) / (2 * d2);
    const y = Math.sqrt(Math.max(0, b2 / d2 - x * x));
    c.x = u.x - x * dx - y * dy;
    c.y = u.y - x * dy + y * dx;
  } else {
    const x = (d2 + a2 - b2) / (2 * d2);
    const y = Math.sqrt(Math.max(0, a2 / d2 - x * x));
    c.x = v.x + x * dx - y * dy;
    c.y = v.y + x * dy + y * dx;
  }
}

function intersects(a: Circle, b: Circle): boolean {
  const dr = a.r + b.r - 1e-6;
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  return dr > 0 && dr * dr > dx * dx + dy * dy;
}

/** The squared distance from the origin of a chain member's midpoint with its successor,
 * weighted by their radii. */
function score(node: ChainNode): number {
  const a = node.c;
  const b = node.next.c;
  const ab = a.r + b.r;
  const x = (a.x * b.r + b.x * a.r) / ab;
  const y = (a.y * b.r + b.y * a.r) / ab;
  return x * x + y * y;
}

function chainNode(c: Circle): ChainNode {
  const node = { c } as ChainNode;
  node.next = node;
  node.previous = node;
  return node;
}

/**
 * Places the circles (sorted largest first) side by side without overlap, on positions close to
 * the origin, then centres them on the middle of their bounding box. Returns the enclosing
 * radius: the largest distance of a centre from the origin plus that circle's radius.
 */
export function packSiblings(circles: Circle[]): number {
  const n = circles.length;
  if (n === 0) return 0;
  const first = circles[0];
  first.x = 0;
  first.y = 0;
  if (n > 1) {
    const second = circles[1];
    first.x = -second.r;
    second.x = first.r;
    second.y = 0;
  }
  if (n > 2) {
    place(circles[1], circles[0], circles[2]);
    let a = chainNode(circles[0]);
    let b = chainNode(circles[1]);
    let c = chainNode(circles[2]);
    a.next = c.previous = b;
    b.next = a.previous = c;
    c.next = b.previous = a;

    pack: for (let i = 3; i < n; ++i) {
      const circle = circles[i];
      place(a.c, b.c, circle);
      c = chainNode(circle);
      let j = b.next;
      let k = a.previous;
      let sj = b.c.r;
      let sk = a.c.r;
      do {
        if (sj <= sk) {
          if (intersects(j.c, c.c)) {
            b = j;
            a.next = b;
            b.previous = a;
            --i;
            continue pack;
          }
          sj += j.c.r;
          j = j.next;
        } else {
          if (intersects(k.c, c.c)) {
            a = k;
            a.next = b;
            b.previous = a;
            --i;
            continue pack;
          }
          sk += k.c.r;
          k = k.previous;
        }
      } while (j !== k.next);

      c.previous = a;
      c.next = b;
      a.next = b.previous = b = c;

      let best = score(a);
      while ((c = c.next) !== b) {
        const s = score(c);
        if (s < best) {
          a = c;
          best = s;
        }
      }
      b = a.next;
    }
  }
  const box = boundingBox(circles);
  const cx = box.x + box.w / 2;
  const cy = box.y + box.h / 2;
  let radius = 0;
  for (const circle of circles) {
    circle.x -= cx;
    circle.y -= cy;
    radius = Math.max(radius, Math.hypot(circle.x, circle.y) + circle.r);
  }
  return radius;
}

/** The box around the circles. */
export function boundingBox(circles: readonly Circle[]): Rect {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const c of circles) {
    x0 = Math.min(x0, c.x - c.r);
    y0 = Math.min(y0, c.y - c.r);
    x1 = Math.max(x1, c.x + c.r);
    y1 = Math.max(y1, c.y + c.r);
  }
  if (circles.length === 0) return { x: 0, y: 0, w: 0, h: 0 };
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}

/** Packs with a small gap between neighbours: every radius grows by 2 % of the largest while
 * packing. Returns the enclosing radius with the gap and the gap itself. */
function packPadded(circles: Circle[]): { radius: number; pad: number } {
  if (circles.length === 0) return { radius: 0, pad: 0 };
  const pad = 0.02 * Math.max(...circles.map((c) => c.r)) + 1e-9;
  for (const c of circles) c.r += pad;
  const radius = packSiblings(circles);
  for (const c of circles) c.r -= pad;
  return { radius, pad };
}

/** The scale and shift that fit the circles' bounding box into the map, less its margin. */
function fit(circles: readonly Circle[]): { s: number; dx: number; dy: number } {
  const box = boundingBox(circles);
  const s = Math.min((MAP_WIDTH - 2 * MARGIN) / (box.w || 1), (MAP_HEIGHT - 2 * MARGIN) / (box.h || 1));
  return { s, dx: box.x + box.w / 2, dy: box.y + box.h / 2 };
}

const byRadius = (a: Circle, b: Circle) => b.r - a.r;

// ---------------------------------------------------------------------------------------------
// Bubbles.

export interface FlatBubbles<G, T> {
  circles: PlacedCircle<T>[];
  /** The groups' outer circles, drawn as outlines when there is more than one group. */
  groups: (Circle & { group: G })[];
}

/** Groups side by side, each a packed set of circles inside its outer circle. */
export function flatBubbles<G, T extends LayoutItem>(
  groups: readonly { group: G; items: readonly T[] }[]
): FlatBubbles<G, T> {
  type Member = Circle & { item: T };
  const packed: { group: G; members: Member[]; outer: Circle; pad: number }[] = [];
  for (const { group, items } of groups) {
    const members: Member[] = items
      .map((item) => ({ item, x: 0, y: 0, r: Math.sqrt(Math.max(0, item.weight)) }))
      .filter((m) => m.r > 0)
      .sort(byRadius);
    if (members.length === 0) continue;
    const { radius, pad } = packPadded(members);
    packed.push({ group, members, outer: { x: 0, y: 0, r: radius }, pad });
  }
  if (packed.length === 0) return { circles: [], groups: [] };
  if (packed.length > 1) for (const g of packed) g.outer.r += 4 * g.pad;
  const outers = packed.map((g) => g.outer).sort(byRadius);
  packSiblings(outers);
  const { s, dx, dy } = fit(outers);
  const at = (x: number, y: number) => ({
    x: MAP_WIDTH / 2 + (x - dx) * s,
    y: MAP_HEIGHT / 2 + (y - dy) * s
  });
  const circles: PlacedCircle<T>[] = [];
  for (const g of packed) {
    for (const m of g.members) {
      const p = at(g.outer.x + m.x, g.outer.y + m.y);
      circles.push({ item: m.item, x: p.x, y: p.y, r: m.r * s, depth: 0, open: false });
    }
  }
  const outlines = packed.map((g) => ({ group: g.group, ...at(g.outer.x, g.outer.y), r: g.outer.r * s }));
  return { circles, groups: packed.length > 1 ? outlines : [] };
}

interface NestedCircle<T> extends Circle {
  item: T;
  children: NestedCircle<T>[];
}

function buildNested<T extends LayoutItem>(items: readonly T[]): NestedCircle<T>[] {
  const circles: NestedCircle<T>[] = [];
  for (const item of items) {
    const own = Math.sqrt(Math.max(0, item.weight));
    const children = item.children && item.children.length > 0 ? buildNested(item.children as T[]) : [];
    if (children.length > 0) {
      const { radius } = packPadded(children);
      circles.push({ item, x: 0, y: 0, r: Math.max(1.04 * radius, own), children });
    } else if (own > 0) {
      circles.push({ item, x: 0, y: 0, r: own, children: [] });
    }
  }
  return circles.sort(byRadius);
}

/** Folders drawn inside their parent folder. An item's children are its listed children and, when
 * some were not listed, one item standing for them (the caller puts it in `children`). */
export function nestedBubbles<T extends LayoutItem>(items: readonly T[]): PlacedCircle<T>[] {
  const top = buildNested(items);
  if (top.length === 0) return [];
  packPadded(top);
  const { s, dx, dy } = fit(top);
  const out: PlacedCircle<T>[] = [];
  const emit = (circles: NestedCircle<T>[], px: number, py: number, depth: number) => {
    for (const c of circles) {
      const x = px + c.x * s;
      const y = py + c.y * s;
      out.push({ item: c.item, x, y, r: c.r * s, depth, open: c.children.length > 0 });
      emit(c.children, x, y, depth + 1);
    }
  };
  emit(top, MAP_WIDTH / 2 - dx * s, MAP_HEIGHT / 2 - dy * s, 0);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Treemaps.

/** The worst aspect ratio of a row of areas laid along a side of length `side`. */
function worst(sum: number, largest: number, smallest: number, side: number): number {
  if (sum === 0 || side === 0) return Infinity;
  const l2 = side * side;
  const s2 = sum * sum;
  return Math.max((l2 * largest) / s2, s2 / (l2 * smallest));
}

/** Tiles the rectangle with one rectangle per item of weight above 0, largest first, each with an
 * area proportional to its weight and as close to square as the row allows. */
export function squarify<T extends LayoutItem>(items: readonly T[], rect: Rect): { item: T; rect: Rect }[] {
  const kept = items.filter((i) => i.weight > 0).sort((a, b) => b.weight - a.weight);
  const total = kept.reduce((sum, i) => sum + i.weight, 0);
  const area = Math.max(0, rect.w) * Math.max(0, rect.h);
  if (total === 0 || area === 0) return [];
  const areas = kept.map((i) => i.weight * (area / total));
  const out: { item: T; rect: Rect }[] = [];
  let { x, y, w, h } = rect;
  let i = 0;
  while (i < kept.length) {
    const side = Math.min(w, h);
    let end = i + 1;
    let sum = areas[i];
    let largest = areas[i];
    let smallest = areas[i];
    let current = worst(sum, largest, smallest, side);
    while (end < kept.length) {
      const a = areas[end];
      const next = worst(sum + a, Math.max(largest, a), Math.min(smallest, a), side);
      if (next > current) break;
      sum += a;
      largest = Math.max(largest, a);
      smallest = Math.min(smallest, a);
      current = next;
      end++;
    }
    if (w >= h) {
      const colW = h > 0 ? sum / h : 0;
      let cy = y;
      for (let k = i; k < end; k++) {
        const ch = colW > 0 ? areas[k] / colW : 0;
        out.push({ item: kept[k], rect: { x, y: cy, w: colW, h: ch } });
        cy += ch;
      }
      x += colW;
      w -= colW;
    } else {
      const bandH = w > 0 ? sum / w : 0;
      let cx = x;
      for (let k = i; k < end; k++) {
        const cw = bandH > 0 ? areas[k] / bandH : 0;
        out.push({ item: kept[k], rect: { x: cx, y, w: cw, h: bandH } });
        cx += cw;
      }
      y += bandH;
      h -= bandH;
    }
    i = end;
  }
  return out;
}

export interface FlatTreemap<G, T> {
  cells: Cell<T>[];
  /** The groups' frames, drawn when there is more than one group; `header` tells whether the
   * frame has room for its label. */
  frames: (Rect & { group: G; header: boolean })[];
}

const AREA: Rect = { x: 0, y: 0, w: MAP_WIDTH, h: MAP_HEIGHT };

/** Groups side by side, each group's items tiling its frame below its header. */
export function flatTreemap<G, T extends LayoutItem>(
  groups: readonly { group: G; weight: number; items: readonly T[] }[]
): FlatTreemap<G, T> {
  const several = groups.length > 1;
  const placed = several
    ? squarify(groups, AREA).map(({ item, rect }) => ({ g: item, rect }))
    : groups.map((g) => ({ g, rect: AREA }));
  const cells: Cell<T>[] = [];
  const frames: FlatTreemap<G, T>['frames'] = [];
  for (const { g, rect } of placed) {
    const header = several && rect.h > 40 ? 18 : 0;
    const inner = {
      x: rect.x + 1,
      y: rect.y + header + 1,
      w: Math.max(0, rect.w - 2),
      h: Math.max(0, rect.h - header - 2)
    };
    for (const { item, rect: r } of squarify(g.items, inner)) {
      cells.push({ item, ...r, depth: 0, open: false });
    }
    if (several) frames.push({ group: g.group, ...rect, header: header > 0 });
  }
  return { cells, frames };
}

/** The part of a nested cell its children tile: 2 in from the sides and the bottom, 16 from the
 * top (room for the header bar). */
export function innerRect(cell: Rect): Rect {
  return { x: cell.x + 2, y: cell.y + 16, w: cell.w - 4, h: cell.h - 18 };
}

/** Folders drawn inside their parent folder's cell, when that cell has room to open. */
export function nestedTreemap<T extends LayoutItem>(items: readonly T[], rect: Rect = AREA): Cell<T>[] {
  const out: Cell<T>[] = [];
  const walk = (list: readonly T[], r: Rect, depth: number) => {
    for (const { item, rect: cell } of squarify(list, r)) {
      const inner = innerRect(cell);
      const open = (item.children?.length ?? 0) > 0 && inner.w >= 36 && inner.h >= 36;
      out.push({ item, ...cell, depth, open });
      if (open) walk(item.children as T[], inner, depth + 1);
    }
  };
  walk(items, rect, 0);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Labels.

/** The text cut to fit `width` at font size `font` (a character is 0.6 of the font size wide),
 * with "…" when cut; null when fewer than three characters would fit. */
export function fitLabel(text: string, width: number, font: number): string | null {
  const n = Math.floor(width / (0.6 * font));
  if (!(n >= 3)) return null;
  const chars = Array.from(text);
  return chars.length > n ? chars.slice(0, n - 1).join('') + '…' : text;
}

export interface BubbleLabel<T> {
  circle: PlacedCircle<T>;
  text: string;
  font: number;
  /** The text's baseline, centred on x. */
  x: number;
  y: number;
  box: Rect;
}

/** Labels of open bubbles of radius above 44, in layout order; a label whose box overlaps one
 * already placed is left out. `textOf` gives the text, or null for an item without a node. */
export function openBubbleLabels<T>(
  circles: readonly PlacedCircle<T>[],
  textOf: (item: T) => string | null
): BubbleLabel<T>[] {
  const out: BubbleLabel<T>[] = [];
  for (const circle of circles) {
    if (!circle.open || !(circle.r > 44)) continue;
    const raw = textOf(circle.item);
    if (raw === null) continue;
    const font = circle.depth === 0 ? 12 : 10;
    const text = fitLabel(raw, 1.3 * circle.r, font);
    if (text === null) continue;
    const top = circle.y - circle.r + (circle.depth === 0 ? 16 : 13) - font;
    const w = Array.from(text).length * 0.6 * font;
    const box = { x: circle.x - w / 2, y: top, w, h: font + 2 };
    if (out.some((l) => overlaps(l.box, box))) continue;
    out.push({ circle, text, font, x: circle.x, y: top + font, box });
  }
  return out;
}

function overlaps(a: Rect, b: Rect): boolean {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
