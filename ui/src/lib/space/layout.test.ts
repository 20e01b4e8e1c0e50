// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { packSiblings as d3PackSiblings } from 'd3-hierarchy';
import {
  fitLabel,
  flatBubbles,
  flatTreemap,
  MAP_HEIGHT,
  MAP_WIDTH,
  nestedBubbles,
  nestedTreemap,
  openBubbleLabels,
  packSiblings,
  squarify,
  type Circle,
  type LayoutItem,
  type Rect
} from './layout';

interface Item extends LayoutItem {
  name: string;
  children?: Item[];
}
const leaf = (name: string, weight: number): Item => ({ name, weight });
const folder = (name: string, weight: number, children: Item[]): Item => ({ name, weight, children });

/** A seeded generator, so a failing case can be run again. */
function random(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

function expectNoOverlap(circles: readonly Circle[]) {
  for (let i = 0; i < circles.length; i++)
    for (let j = i + 1; j < circles.length; j++) {
      const a = circles[i];
      const b = circles[j];
      expect(Math.hypot(a.x - b.x, a.y - b.y)).toBeGreaterThanOrEqual(a.r + b.r - 1e-6 * (a.r + b.r));
    }
}

function expectRectsApart(rects: readonly Rect[]) {
  for (let i = 0; i < rects.length; i++)
    for (let j = i + 1; j < rects.length; j++) {
      const a = rects[i];
      const b = rects[j];
      const w = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
      const h = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
      expect(w <= 1e-9 || h <= 1e-9).toBe(true);
    }
}

describe('bubble layouts place the known cases', () => {
  it.each([1, 7, 1e12])('one item of weight %d: flat r = 256 / 1.02, nested r = 256, centred', (w) => {
    const flat = flatBubbles([{ group: 'all', items: [leaf('a', w)] }]);
    expect(flat.circles).toHaveLength(1);
    expect(flat.circles[0].x).toBeCloseTo(380, 6);
    expect(flat.circles[0].y).toBeCloseTo(260, 6);
    expect(flat.circles[0].r).toBeCloseTo(256 / 1.02, 6);
    expect(flat.groups).toEqual([]);

    const nested = nestedBubbles([leaf('a', w)]);
    expect(nested.map((c) => [c.x, c.y, c.r, c.depth, c.open])).toEqual([[380, 260, 256, 0, false]]);
  });

  it('two equal items lie on the centre line, 128 either side of the middle', () => {
    const { circles } = flatBubbles([{ group: 'all', items: [leaf('a', 9), leaf('b', 9)] }]);
    const xs = circles.map((c) => c.x).sort((a, b) => a - b);
    expect(xs[0]).toBeCloseTo(380 - 128, 6);
    expect(xs[1]).toBeCloseTo(380 + 128, 6);
    for (const c of circles) {
      expect(c.y).toBeCloseTo(260, 6);
      expect(c.r).toBeCloseTo(256 / 2.04, 6);
    }
  });

  it('weights of 0 (or below) give an empty map in every layout', () => {
    const items = [leaf('a', 0), leaf('b', 0), leaf('c', -5)];
    expect(flatBubbles([{ group: 'g', items }])).toEqual({ circles: [], groups: [] });
    expect(flatBubbles([])).toEqual({ circles: [], groups: [] });
    expect(nestedBubbles(items)).toEqual([]);
    expect(nestedBubbles([folder('f', 0, [leaf('x', 0)])])).toEqual([]);
    expect(flatTreemap([{ group: 'g', weight: 0, items }])).toEqual({ cells: [], frames: [] });
    expect(nestedTreemap(items)).toEqual([]);
  });
});

describe('packing siblings', () => {
  // The same front-chain method as d3-hierarchy's packSiblings, which centres on the smallest
  // enclosing circle: the positions relative to the first circle must agree.
  it.each([1, 2, 3, 4, 5, 6, 7, 8])('matches d3 on random radii (seed %d)', (seed) => {
    const next = random(seed);
    const n = 3 + Math.floor(next() * 60);
    const radii = Array.from({ length: n }, () => 0.5 + next() ** 3 * 50).sort((a, b) => b - a);
    const ours: Circle[] = radii.map((r) => ({ x: 0, y: 0, r }));
    const theirs = radii.map((r) => ({ x: 0, y: 0, r }));
    const enclosing = packSiblings(ours);
    d3PackSiblings(theirs);
    for (let i = 1; i < n; i++) {
      expect(ours[i].x - ours[0].x).toBeCloseTo(theirs[i].x - theirs[0].x, 6);
      expect(ours[i].y - ours[0].y).toBeCloseTo(theirs[i].y - theirs[0].y, 6);
    }
    expectNoOverlap(ours);
    // Centred on the bounding box, not on the enclosing circle.
    const x0 = Math.min(...ours.map((c) => c.x - c.r));
    const x1 = Math.max(...ours.map((c) => c.x + c.r));
    const y0 = Math.min(...ours.map((c) => c.y - c.r));
    const y1 = Math.max(...ours.map((c) => c.y + c.r));
    expect(x0 + x1).toBeCloseTo(0, 6);
    expect(y0 + y1).toBeCloseTo(0, 6);
    for (const c of ours) expect(Math.hypot(c.x, c.y) + c.r).toBeLessThanOrEqual(enclosing + 1e-9);
  });
});

describe('bubble layouts on random views', () => {
  const inMap = (c: Circle) => {
    expect(c.x - c.r).toBeGreaterThanOrEqual(4 - 1e-6);
    expect(c.x + c.r).toBeLessThanOrEqual(MAP_WIDTH - 4 + 1e-6);
    expect(c.y - c.r).toBeGreaterThanOrEqual(4 - 1e-6);
    expect(c.y + c.r).toBeLessThanOrEqual(MAP_HEIGHT - 4 + 1e-6);
  };

  it.each([11, 12, 13, 14])('flat: groups apart, items inside their outline, area ∝ weight (seed %d)', (seed) => {
    const next = random(seed);
    const groups = Array.from({ length: 1 + Math.floor(next() * 5) }, (_, g) => ({
      group: `g${g}`,
      items: Array.from({ length: 1 + Math.floor(next() * 30) }, (_, i) => leaf(`${g}.${i}`, 1 + next() * 1e6))
    }));
    const { circles, groups: outlines } = flatBubbles(groups);
    expect(circles).toHaveLength(groups.reduce((n, g) => n + g.items.length, 0));
    expectNoOverlap(circles);
    circles.forEach(inMap);
    // One scale for all: r² / weight is the same for every item.
    const ratio = circles[0].r ** 2 / circles[0].item.weight;
    for (const c of circles) expect(c.r ** 2 / c.item.weight / ratio).toBeCloseTo(1, 9);
    if (groups.length > 1) {
      expect(outlines).toHaveLength(groups.length);
      expectNoOverlap(outlines);
      outlines.forEach(inMap);
      for (const c of circles) {
        const o = outlines.find((g) => g.group === 'g' + c.item.name.split('.')[0])!;
        expect(Math.hypot(c.x - o.x, c.y - o.y) + c.r).toBeLessThanOrEqual(o.r + 1e-6);
      }
    }
  });

  it.each([21, 22, 23])('nested: children inside their parent and apart from each other (seed %d)', (seed) => {
    const next = random(seed);
    const tree = (depth: number): Item[] =>
      Array.from({ length: 1 + Math.floor(next() * 8) }, (_, i) =>
        depth < 2 && next() < 0.5
          ? folder(`d${depth}.${i}`, next() * 1e6, tree(depth + 1))
          : leaf(`f${depth}.${i}`, 1 + next() * 1e6)
      );
    const items = tree(0);
    const circles = nestedBubbles(items);
    circles.forEach(inMap);
    // Depth first: each circle's parent is the closest earlier circle one level up.
    const stack: typeof circles = [];
    for (const c of circles) {
      stack.length = c.depth;
      if (c.depth > 0) {
        const parent = stack[c.depth - 1];
        expect(parent.open).toBe(true);
        expect(parent.item.children).toContain(c.item);
        expect(Math.hypot(c.x - parent.x, c.y - parent.y) + c.r).toBeLessThanOrEqual(parent.r + 1e-6);
      }
      stack.push(c);
    }
    for (let depth = 0; depth < 3; depth++) {
      const siblings = new Map<unknown, Circle[]>();
      circles.forEach((c, i) => {
        if (c.depth !== depth) return;
        const parent = circles.slice(0, i).findLast((p) => p.depth === depth - 1) ?? null;
        siblings.set(parent, [...(siblings.get(parent) ?? []), c]);
      });
      for (const list of siblings.values()) expectNoOverlap(list);
    }
  });

  it('labels only open items above radius 44 and drops a label that would overlap', () => {
    const c = (x: number, y: number, r: number, open = true, depth = 0) => ({ item: 'x', x, y, r, depth, open });
    const labels = openBubbleLabels(
      [c(200, 200, 100), c(205, 200, 100), c(500, 200, 44), c(500, 400, 100, false), c(600, 300, 60, true, 1)],
      (item) => `${item} folder · 1 GB`
    );
    expect(labels.map((l) => [l.circle.x, l.font, l.text])).toEqual([
      [200, 12, 'x folder · 1 GB'],
      [600, 10, 'x folder · 1…'] // 1.3 × 60 = 78 units: 13 characters
    ]);
    expect(labels[0].box).toEqual({ x: 200 - 15 * 7.2 / 2, y: 200 - 100 + 16 - 12, w: 15 * 7.2, h: 14 });
    expect(openBubbleLabels([c(200, 200, 100)], () => null)).toEqual([]);
  });
});

describe('treemaps', () => {
  it('squarifies 6, 6, 4, 3, 2, 2, 1 in 6 × 4 as columns and bands', () => {
    const items = [6, 6, 4, 3, 2, 2, 1].map((w, i) => leaf(String(i), w));
    const got = squarify(items, { x: 0, y: 0, w: 6, h: 4 }).map(({ item, rect }) => [item.name, rect]);
    const want: [string, Rect][] = [
      ['0', { x: 0, y: 0, w: 3, h: 2 }],
      ['1', { x: 0, y: 2, w: 3, h: 2 }],
      ['2', { x: 3, y: 0, w: 12 / 7, h: 7 / 3 }],
      ['3', { x: 3 + 12 / 7, y: 0, w: 9 / 7, h: 7 / 3 }],
      ['4', { x: 3, y: 7 / 3, w: 1.2, h: 5 / 3 }],
      ['5', { x: 4.2, y: 7 / 3, w: 1.2, h: 5 / 3 }],
      ['6', { x: 5.4, y: 7 / 3, w: 0.6, h: 5 / 3 }]
    ];
    expect(got.map(([n]) => n)).toEqual(want.map(([n]) => n));
    got.forEach(([, r], i) => {
      for (const k of ['x', 'y', 'w', 'h'] as const) expect((r as Rect)[k]).toBeCloseTo(want[i][1][k], 9);
    });
  });

  it.each([31, 32, 33])('tiles the area without overlap, areas ∝ weights (seed %d)', (seed) => {
    const next = random(seed);
    const groups = Array.from({ length: 1 + Math.floor(next() * 6) }, (_, g) => {
      const items = Array.from({ length: 1 + Math.floor(next() * 40) }, (_, i) => leaf(`${g}.${i}`, next() * 1e6));
      return { group: g, weight: items.reduce((s, i) => s + i.weight, 0), items };
    });
    const { cells, frames } = flatTreemap(groups);
    expectRectsApart(cells);
    expectRectsApart(frames);
    expect(frames).toHaveLength(groups.length > 1 ? groups.length : 0);
    const total = frames.reduce((s, f) => s + f.w * f.h, 0);
    if (groups.length > 1) expect(total).toBeCloseTo(MAP_WIDTH * MAP_HEIGHT, 3);
    for (const f of frames) {
      const g = groups[f.group];
      expect((f.w * f.h) / (MAP_WIDTH * MAP_HEIGHT)).toBeCloseTo(g.weight / groups.reduce((s, x) => s + x.weight, 0), 9);
      const mine = cells.filter((c) => g.items.includes(c.item as Item));
      const ratio = (mine[0].w * mine[0].h) / mine[0].item.weight;
      for (const c of mine) {
        expect((c.w * c.h) / c.item.weight / ratio).toBeCloseTo(1, 6);
        expect(c.x).toBeGreaterThanOrEqual(f.x + 1 - 1e-9);
        expect(c.y).toBeGreaterThanOrEqual(f.y + (f.header ? 19 : 1) - 1e-9);
        expect(c.x + c.w).toBeLessThanOrEqual(f.x + f.w - 1 + 1e-6);
        expect(c.y + c.h).toBeLessThanOrEqual(f.y + f.h - 1 + 1e-6);
      }
    }
  });

  it('opens a folder only when its inner rectangle is at least 36 × 36', () => {
    const kids = [leaf('k1', 1), leaf('k2', 1)];
    // Cells of 39 and 40 wide, 100 high: inner rectangles 35 and 36 wide.
    const closed = nestedTreemap([folder('a', 1, kids)], { x: 0, y: 0, w: 39, h: 100 });
    expect(closed.map((c) => [c.item.name, c.open])).toEqual([['a', false]]);
    const open = nestedTreemap([folder('a', 1, kids)], { x: 0, y: 0, w: 40, h: 100 });
    expect(open.map((c) => [c.item.name, c.depth, c.open])).toEqual([
      ['a', 0, true],
      ['k1', 1, false],
      ['k2', 1, false]
    ]);
    for (const k of open.slice(1)) {
      expect(k.x).toBeGreaterThanOrEqual(2);
      expect(k.y).toBeGreaterThanOrEqual(16);
      expect(k.x + k.w).toBeLessThanOrEqual(38 + 1e-9);
      expect(k.y + k.h).toBeLessThanOrEqual(98 + 1e-9);
    }
  });
});

describe('label fitting', () => {
  it.each([
    ['Documents', 20, 11, 'Do…'],
    ['abc', 20, 11, 'abc'],
    ['Documents', 19, 11, null],
    ['Documents', 100, 10, 'Documents'],
    ['Documents', 48, 10, 'Documen…'],
    ['Docs', 0, 11, null]
  ])('%s in width %d at font %d → %s', (text, width, font, want) => {
    expect(fitLabel(text, width, font)).toBe(want);
  });
});
