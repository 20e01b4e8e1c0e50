// @vitest-environment node
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { rampColor } from './color';
import { GLYPHS, dotColumns, dotMatrix, dotPitch, glyphKeys } from './glyphs';
import { ICON_NAMES } from './icons';
import {
  accentHex,
  ambientBackdrop,
  ambientField,
  frostTone,
  frostedBackdrop,
  lensPixelRatio,
  panelKey,
  sameKey,
  selectPanels,
  type PanelCandidate
} from './lens';
import { meterCells, meterValue, segmentCount } from './meter';
import { ACCENT_COLORS, BACKGROUND_COLORS, effectiveWindowStyle } from './themes';
import { tokenVariables, tokens } from './tokens';
import { traceLabel, tracePath, tracePoints } from './trace';

describe('ramp colour', () => {
  it.each([
    [0, '#4de659'],
    [0.3, '#abe64b'],
    [0.55, '#fae640'],
    [0.78, '#ff942e'],
    [0.89, '#ff6931'],
    [1, '#ff3d33'],
    [1.2, '#ff3d33'],
    [-0.5, '#4de659'],
    [NaN, '#4de659']
  ])('at %s is %s', (t, color) => {
    expect(rampColor(t)).toBe(color);
  });
});

describe('segment meter cells', () => {
  const lit = (cells: { lit: boolean }[]) => cells.flatMap((c, i) => (c.lit ? [i] : []));
  it.each([
    ['half of 24', 0.5, 24, undefined, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]],
    ['half with peak 0.9', 0.5, 24, 0.9, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 21]],
    ['empty with peak 0', 0, 10, 0, [0]],
    ['peak 1 is the last cell', 0, 10, 1, [9]],
    ['above 1 is full', 7, 4, undefined, [0, 1, 2, 3]],
    ['negative is empty', -3, 4, undefined, []],
    ['NaN counts as 0', NaN, 4, undefined, []],
    ['infinity counts as 0', Infinity, 4, undefined, []],
    ['minus infinity counts as 0', -Infinity, 4, undefined, []],
    ['a text counts as 0', '0.9', 4, undefined, []],
    ['a fraction of segments is rounded', 1, 3.6, undefined, [0, 1, 2, 3]],
    ['segments below 1 give one', 1, 0, undefined, [0]]
  ])('%s', (_name, value, segments, peak, expected) => {
    expect(lit(meterCells(value, segments, peak))).toEqual(expected);
  });

  it('colours cells along the ramp, one cell at its end, or in one fill colour', () => {
    const cells = meterCells(1, 5);
    expect(cells.map((c) => c.color)).toEqual([0, 0.25, 0.5, 0.75, 1].map(rampColor));
    expect(meterCells(0, 1)[0].color).toBe('#ff3d33');
    expect(meterCells(0.5, 3, undefined, '#38d6f5').every((c) => c.color === '#38d6f5')).toBe(true);
  });

  it('reads value and segment count defensively', () => {
    expect(meterValue(0.42)).toBe(0.42);
    expect(meterValue(undefined)).toBe(0);
    expect(segmentCount(NaN)).toBe(24);
    expect(segmentCount(-5)).toBe(1);
  });
});

describe('dot-matrix font', () => {
  // The font as printed rows, so a slipped dot shows up against this table.
  const TABLE = `
space 00000 00000 00000 00000 00000 00000 00000
0 01110 10001 10011 10101 11001 10001 01110
1 00100 01100 00100 00100 00100 00100 01110
2 01110 10001 00001 00010 00100 01000 11111
3 11111 00010 00100 00010 00001 10001 01110
4 00010 00110 01010 10010 11111 00010 00010
5 11111 10000 11110 00001 00001 10001 01110
6 00110 01000 10000 11110 10001 10001 01110
7 11111 00001 00010 00100 01000 01000 01000
8 01110 10001 10001 01110 10001 10001 01110
9 01110 10001 10001 01111 00001 00010 01100
A 01110 10001 10001 10001 11111 10001 10001
B 11110 10001 10001 11110 10001 10001 11110
C 01110 10001 10000 10000 10000 10001 01110
D 11100 10010 10001 10001 10001 10010 11100
E 11111 10000 10000 11110 10000 10000 11111
F 11111 10000 10000 11110 10000 10000 10000
G 01110 10001 10000 10111 10001 10001 01111
H 10001 10001 10001 11111 10001 10001 10001
I 01110 00100 00100 00100 00100 00100 01110
J 00111 00010 00010 00010 00010 10010 01100
K 10001 10010 10100 11000 10100 10010 10001
L 10000 10000 10000 10000 10000 10000 11111
M 10001 11011 10101 10101 10001 10001 10001
N 10001 10001 11001 10101 10011 10001 10001
O 01110 10001 10001 10001 10001 10001 01110
P 11110 10001 10001 11110 10000 10000 10000
Q 01110 10001 10001 10001 10101 10010 01101
R 11110 10001 10001 11110 10100 10010 10001
S 01111 10000 10000 01110 00001 00001 11110
T 11111 00100 00100 00100 00100 00100 00100
U 10001 10001 10001 10001 10001 10001 01110
V 10001 10001 10001 10001 10001 01010 00100
W 10001 10001 10001 10101 10101 10101 01010
X 10001 10001 01010 00100 01010 10001 10001
Y 10001 10001 10001 01010 00100 00100 00100
Z 11111 00001 00010 00100 01000 10000 11111
. 00000 00000 00000 00000 00000 01100 01100
, 00000 00000 00000 00000 01100 00100 01000
- 00000 00000 00000 11111 00000 00000 00000
+ 00000 00100 00100 11111 00100 00100 00000
% 11000 11001 00010 00100 01000 10011 00011
: 00000 01100 01100 00000 01100 01100 00000
/ 00000 00001 00010 00100 01000 10000 00000
' 01100 00100 01000 00000 00000 00000 00000
( 00010 00100 01000 01000 01000 00100 00010
) 01000 00100 00010 00010 00010 00100 01000
? 01110 10001 00001 00010 00100 00000 00100`;
  const rows = TABLE.trim()
    .split('\n')
    .map((line) => {
      const [name, ...dots] = line.split(' ');
      return [name === 'space' ? ' ' : name, dots] as const;
    });

  it('has exactly the 48 glyphs of the table', () => {
    expect(rows).toHaveLength(48);
    expect(Object.keys(GLYPHS).sort()).toEqual(rows.map(([c]) => c).sort());
  });

  it.each(rows)('glyph %j', (ch, dots) => {
    expect(GLYPHS[ch]).toEqual(dots);
  });

  it.each([
    ['12%', ['1', '2', '%']],
    ['abc', ['A', 'B', 'C']],
    ['é', ['?']],
    ['\u20135', ['-', '5']],
    ['\u2212\u2014', ['-', '-']],
    ['\u2026', ['.']],
    ['a\u00a0b', ['A', ' ', 'B']],
    ['#', ['?']],
    ['\u{1F600}', ['?']],
    ['ß', ['?']]
  ])('text %j is drawn as %j', (text, keys) => {
    expect(glyphKeys(text)).toEqual(keys);
  });

  it('lays out 5 dot columns per character with one empty column between', () => {
    expect(dotColumns(3)).toBe(17);
    expect(dotColumns(1)).toBe(5);
    expect(dotColumns(0)).toBe(0);
    expect(dotMatrix('12%', 3).columns).toBe(17);
  });

  it('sizes the pitch from the readout size', () => {
    expect(dotPitch(22)).toBe(3);
    expect(dotPitch(7)).toBe(2);
    expect(dotPitch(56)).toBe(8);
  });

  it('draws every dot as a centred square of 0.75 of the pitch', () => {
    const m = dotMatrix('1', 4);
    const squares = (d: string) => d.split('M').filter(Boolean);
    expect(squares(m.lit)).toHaveLength(GLYPHS['1'].join('').replace(/0/g, '').length);
    expect(squares(m.lit).length + squares(m.unlit).length).toBe(35);
    // The first lit dot of "1" is row 0, column 2: cell (8, 0) inset by 0.5.
    expect(squares(m.lit)[0]).toBe('8.5 0.5h3v3h-3z');
  });
});

describe('trace', () => {
  it('right-aligns values on the capacity axis', () => {
    const p = tracePoints([0, 0.5, 1], 590, 100, { min: 0, max: 1 }, 60);
    expect(p.map((q) => q.x)).toEqual([570, 580, 590]);
    expect(p.map((q) => q.y)).toEqual([100, 50, 0]);
    // Three values of sixty slots take the rightmost 2/59 of the width.
    expect((590 - p[0].x) / 590).toBeCloseTo(2 / 59);
  });

  it('uses the value count when the capacity is smaller, and one slot has no step', () => {
    expect(tracePoints([1, 2, 3], 100, 10, { min: 0, max: 3 }, 2).map((q) => q.x)).toEqual([0, 50, 100]);
    expect(tracePoints([0.5], 100, 10)).toEqual([{ x: 100, y: 5 }]);
  });

  it('clamps to the range and survives an empty range and non-finite values', () => {
    const p = tracePoints([-1, 2, NaN], 20, 10, { min: 0, max: 1 });
    expect(p.map((q) => q.y)).toEqual([10, 0, 10]);
    const flat = tracePoints([5, 5], 20, 10, { min: 5, max: 5 });
    expect(flat.every((q) => Number.isFinite(q.y))).toBe(true);
  });

  it('draws a straight line through two points and smooth curves through more', () => {
    expect(tracePath([])).toBe('');
    expect(tracePath([{ x: 0, y: 1 }, { x: 10, y: 2 }])).toBe('M0 1L10 2');
    const d = tracePath([
      { x: 0, y: 0 },
      { x: 6, y: 6 },
      { x: 12, y: 0 }
    ]);
    expect(d).toBe('M0 0C1 1 4 6 6 6C8 6 11 1 12 0');
  });

  it('names itself from the value text or the last values', () => {
    const series = [
      { name: 'Read', values: [1, 2] },
      { name: 'Hashed', values: [3] }
    ];
    expect(traceLabel('Trace', series)).toBe('Trace: Read 2, Hashed 3');
    expect(traceLabel('Speed', series, '2 MB/s')).toBe('Speed: 2 MB/s');
    expect(traceLabel('Sizes', series, undefined, (v) => `${v} KB`)).toBe('Sizes: Read 2 KB, Hashed 3 KB');
  });
});

describe('lens panels', () => {
  const view = { w: 1000, h: 800 };
  const box = (x: number, y: number, w = 100, h = 50) => ({ x, y, w, h });
  const panel = (b = box(10, 10), extra: Partial<PanelCandidate> = {}): PanelCandidate => ({
    box: b,
    clips: [],
    radius: 18,
    nested: false,
    ...extra
  });

  it('takes at most 24 outermost visible panels in document order', () => {
    const thirty = Array.from({ length: 30 }, (_, i) => panel(box(0, i * 20)));
    const chosen = selectPanels(thirty, view);
    expect(chosen).toHaveLength(24);
    expect(chosen[23].box.y).toBe(23 * 20);
  });

  it.each([
    ['nested in another panel', panel(box(0, 0), { nested: true })],
    ['entirely outside the viewport', panel(box(0, 900))],
    ['left of the viewport', panel(box(-200, 0))],
    ['narrower than 1 px', panel(box(0, 0, 0.5, 40))],
    ['lower than 1 px', panel(box(0, 0, 40, 0.2))],
    ['inside a scroller that is out of view', panel(box(0, 0), { clips: [box(2000, 0, 10, 10)] })]
  ])('skips a panel %s', (_name, skipped) => {
    const chosen = selectPanels([skipped, panel(box(1, 2))], view);
    expect(chosen.map((p) => p.box)).toEqual([box(1, 2)]);
  });

  it('clips to the viewport and every clipping ancestor', () => {
    const [p] = selectPanels([panel(box(-10, 700, 200, 200), { clips: [box(0, 0, 150, 1000), box(0, 650, 900, 900)] })], view);
    expect(p.clip).toEqual(box(0, 650, 150, 150));
  });

  it('compares panel sets as 32-bit floats', () => {
    const a = panelKey(selectPanels([panel(box(0.1, 0))], view));
    const b = panelKey(selectPanels([panel(box(0.1 + 1e-12, 0))], view));
    const c = panelKey(selectPanels([panel(box(0.2, 0))], view));
    expect(sameKey(a, b)).toBe(true);
    expect(sameKey(a, c)).toBe(false);
    expect(sameKey(null, a)).toBe(false);
    expect(sameKey(panelKey([]), a)).toBe(false);
  });

  it('caps the pixel ratio and reads only hex accents', () => {
    expect(lensPixelRatio(undefined)).toBe(1);
    expect(lensPixelRatio(1.25)).toBe(1.25);
    expect(lensPixelRatio(3)).toBe(1.5);
    expect(accentHex(' #22D3A7 ')).toBe('#22d3a7');
    expect(accentHex('rgb(1 2 3)')).toBeNull();
    expect(accentHex('#abc')).toBeNull();
  });

  it('layers the ambient backdrop: vignette, grids, then the blobs over the base', () => {
    const plain = ambientBackdrop('#22d3a7');
    expect(plain.backgroundColor).toBe('#26272a');
    expect(plain.backgroundImage.split('radial-gradient(circle').length - 1).toBe(5);
    expect(plain.backgroundImage).toContain('rgb(34 211 167 / 0.08) 0%');
    expect(plain.backgroundImage).toContain('circle max(82.5vw, 82.5vh) at 12% 10%');
    expect(plain.backgroundBlendMode.split(', ')).toEqual([
      'normal',
      ...Array(7).fill('plus-lighter')
    ]);
    expect(plain.backgroundImage).toContain('rgb(34 211 167 / 0.0136) 60%');
    expect(plain.backgroundSize.split(', ')).toHaveLength(8);
  });

  it('frosts the field as the glass filter does: greys darken, colour differences grow by the saturation', () => {
    const { brightness, saturate } = tokens.glass;
    frostTone([100, 100, 100]).forEach((v) => expect(v).toBeCloseTo(100 * brightness, 6));
    const [r, g, b] = frostTone([200, 100, 50]);
    expect(r - g).toBeCloseTo(100 * brightness * saturate, 6);
    expect(g - b).toBeCloseTo(50 * brightness * saturate, 6);
    expect(frostTone([0, 0, 255]).every((v) => v >= 0 && v <= 255)).toBe(true);

    const frost = frostedBackdrop('#22d3a7');
    const [br, bg, bb] = frostTone([0x26, 0x27, 0x2a]).map((v) => +v.toFixed(2));
    expect(frost.backgroundColor).toBe(`rgb(${br} ${bg} ${bb})`);
    // The vignette and the five blobs; the grid lines are blurred away.
    expect(frost.backgroundImage.split('radial-gradient(').length - 1).toBe(6);
    expect(frost.backgroundImage).not.toContain('linear-gradient');
    expect(frost.backgroundImage).toContain('circle max(82.5vw, 82.5vh) at 12% 10%');
    const accent = frostTone([0x22, 0xd3, 0xa7]).map((v) => +v.toFixed(2));
    expect(frost.backgroundImage).toContain(`rgb(${accent.join(' ')} / 0.08) 0%`);
    expect(frost.backgroundBlendMode.split(', ')).toEqual(['normal', ...Array(5).fill('plus-lighter')]);
    expect(frost.backgroundAttachment.split(', ')).toEqual(Array(6).fill('fixed'));
    expect(frost.backgroundSize.split(', ')).toHaveLength(6);
  });

  it('computes the ambient field the shader draws', () => {
    const centre = ambientField([500, 400], view, '#6366f1', 0);
    // The vignette is 1 at the centre; the field there is the base plus the blobs' glow.
    expect(centre.every((v, i) => v > [0x26, 0x27, 0x2a][i] / 255)).toBe(true);
    const onLine = ambientField([64, 400.5], view, '#6366f1', 1);
    const offLine = ambientField([64, 400.5], view, '#6366f1', 0);
    expect(onLine[0] - offLine[0]).toBeCloseTo(tokens.ambient.gridAlpha * ambientShade(64, 400.5), 5);
  });

  function ambientShade(x: number, y: number) {
    const ux = x / view.w - 0.5;
    const uy = y / view.h - 0.5;
    return 1 - tokens.ambient.vignetteAlpha * (ux * ux + uy * uy) * 1.6;
  }
});

describe('themes and the style sheet', () => {
  // Tests run from the interface's folder.
  const css = readFileSync(join(process.cwd(), 'src/app.css'), 'utf8');
  const block = (selector: string) => {
    const at = css.indexOf(selector);
    expect(at, selector).toBeGreaterThanOrEqual(0);
    return css.slice(at, css.indexOf('}', at));
  };

  it('carries every token as a style variable with the same value', () => {
    for (const [name, value] of Object.entries(tokenVariables())) {
      expect(css, name).toContain(`${name}: ${value};`);
    }
  });

  it('writes the base theme on the root and every other theme under its attribute', () => {
    const base = block('@theme {');
    expect(base).toContain(`--color-bg-primary: ${BACKGROUND_COLORS.midnight.primary};`);
    expect(base).toContain(`--color-accent: ${ACCENT_COLORS.indigo.accent};`);
    expect(css).not.toContain("data-bg='midnight'");
    expect(css).not.toContain("data-accent='indigo'");
    for (const [name, c] of Object.entries(BACKGROUND_COLORS).filter(([n]) => n !== 'midnight')) {
      const rules = block(`:root[data-bg='${name}'] {`);
      expect(rules).toContain(`--color-bg-primary: ${c.primary};`);
      expect(rules).toContain(`--color-bg-secondary: ${c.secondary};`);
      expect(rules).toContain(`--color-bg-card: ${c.card};`);
      expect(rules).toContain(`--color-text: ${c.text};`);
      expect(rules).toContain(`--color-text-muted: ${c.muted};`);
    }
    for (const [name, c] of Object.entries(ACCENT_COLORS).filter(([n]) => n !== 'indigo')) {
      const rules = block(`:root[data-accent='${name}'] {`);
      expect(rules).toContain(`--color-accent: ${c.accent};`);
      expect(rules).toContain(`--color-accent-hover: ${c.hover};`);
      expect(rules).toContain(`--color-accent-text: ${c.text};`);
    }
  });

  it('makes the window solid while the system asks for less transparency or more contrast', () => {
    expect(effectiveWindowStyle('glass', false, false)).toBe('glass');
    expect(effectiveWindowStyle('glass', true, false)).toBe('solid');
    expect(effectiveWindowStyle('translucent', false, true)).toBe('solid');
    expect(effectiveWindowStyle('frosted', false, false)).toBe('solid');
  });

  it('has the 24 icons', () => {
    expect(ICON_NAMES).toEqual([
      'home', 'folder', 'folder-open', 'search', 'compare', 'chart', 'link', 'image', 'film', 'music',
      'book', 'archive', 'file', 'copy', 'move', 'trash', 'up', 'check', 'x', 'warning', 'info',
      'chevron-down', 'lock', 'shield'
    ]);
  });
});
