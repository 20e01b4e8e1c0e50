import { describe, expect, it } from 'vitest';
import { findScroller, frameFigures, lookLine, reportLines } from './frameMeter';
import { effectiveBackdrop, protectedCountText, rootLook } from './rootLook';

describe('root look', () => {
  it.each([
    ['ambient', null, 'ambient'],
    ['desktop', null, 'desktop'],
    ['auto', null, 'ambient'],
    ['auto', { active: false }, 'ambient'],
    ['auto', { active: true }, 'desktop'],
    ['other', { active: true }, 'ambient']
  ])('backdrop %s with %o is %s', (setting, status, expected) => {
    expect(effectiveBackdrop(setting, status)).toBe(expected);
  });

  it.each([
    [55, 20, '55%', '42%', '20px'],
    [20, 0, '20%', '10%', '0px'],
    [23, 60, '23%', '10%', '60px'],
    [95, 7, '95%', '82%', '7px']
  ])('opacity %d and blur %d give the style variables', (glassOpacity, glassBlur, surface, pageAlpha, blur) => {
    const look = rootLook({ background: 'ocean', accent: 'rose', glassOpacity, glassBlur }, 'glass', 'ambient');
    expect(look.variables).toEqual({ '--glass-surface': surface, '--glass-page': pageAlpha, '--glass-blur': blur });
    expect(look.attributes).toEqual({
      'data-window': 'glass',
      'data-glass-backdrop': 'ambient',
      'data-bg': 'ocean',
      'data-accent': 'rose'
    });
  });

  it.each([
    [0, '0 protected folders'],
    [1, '1 protected folder'],
    [2, '2 protected folders']
  ])('%d folders read "%s"', (n, text) => {
    expect(protectedCountText(n)).toBe(text);
  });
});

describe('frame meter', () => {
  it('works out the figures of a run', () => {
    // 20 frames: 16 of 16 ms, 3 of 17 ms, 1 of 53 ms.
    const intervals = [...Array(16).fill(16), 17, 17, 17, 53];
    const f = frameFigures(intervals)!;
    expect(f.frames).toBe(20);
    expect(f.avg).toBeCloseTo(18);
    expect(f.median).toBe(16);
    expect(f.p95).toBe(53);
    expect(f.max).toBe(53);
    expect(f.slow).toBe(1);
    expect(reportLines(f, 7999.6)).toEqual([
      '20 frames over 8000 px · 56 fps',
      'avg 18.0 ms · p95 53.0 ms · max 53.0 ms',
      '1 frames over 1.5× the median'
    ]);
    expect(frameFigures([])).toBeNull();
  });

  it.each([
    ['glass', 'ambient', true, 'glass · ambient · lens'],
    ['glass', 'desktop', false, 'glass · desktop'],
    ['solid', 'ambient', false, 'solid']
  ])('look %s %s lens %s reads "%s"', (style, backdrop, lens, line) => {
    expect(lookLine(style, backdrop, lens)).toBe(line);
  });

  it('picks the scrollable element with the most to scroll', () => {
    const root = document.createElement('main');
    root.innerHTML = '<div id="a"></div><div id="b"><div id="c"></div></div><div id="d"></div>';
    const sizes: Record<string, [number, number, string]> = {
      a: [900, 300, 'auto'],
      c: [2000, 400, 'scroll'],
      d: [5000, 100, 'hidden']
    };
    for (const el of root.querySelectorAll('div')) {
      const [scroll, client] = sizes[el.id] ?? [0, 0];
      Object.defineProperty(el, 'scrollHeight', { value: scroll });
      Object.defineProperty(el, 'clientHeight', { value: client });
    }
    const overflow = (el: Element) => sizes[el.id]?.[2] ?? 'visible';
    expect(findScroller(root, overflow)?.id).toBe('c');
    const flat = document.createElement('main');
    flat.innerHTML = '<div></div>';
    expect(findScroller(flat, () => 'auto')).toBeNull();
  });
});
