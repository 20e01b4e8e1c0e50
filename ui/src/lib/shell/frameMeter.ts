// The frame meter's arithmetic: which element to scroll, and the figures of a run.

/** The page's main scroller: the scrollable element (overflow-y auto or scroll) under `root`,
 * `root` included, with the most to scroll; null when nothing scrolls. */
export function findScroller(
  root: Element,
  overflowY: (el: Element) => string = (el) => getComputedStyle(el).overflowY
): Element | null {
  let best: Element | null = null;
  let most = 0;
  const candidates = [root, ...root.querySelectorAll('*')];
  for (const el of candidates) {
    const scrollable = el.scrollHeight - el.clientHeight;
    if (scrollable <= most) continue;
    const o = overflowY(el);
    if (o !== 'auto' && o !== 'scroll') continue;
    best = el;
    most = scrollable;
  }
  return best;
}

export const RUN_MS = 4000;
export const MAX_SCROLL_PX = 8000;

export interface FrameFigures {
  frames: number;
  fps: number;
  avg: number;
  p95: number;
  max: number;
  median: number;
  /** Frames longer than 1.5 times the median. */
  slow: number;
}

/** Figures of the recorded frame intervals (milliseconds); null when none were recorded. */
export function frameFigures(intervals: readonly number[]): FrameFigures | null {
  const n = intervals.length;
  if (n === 0) return null;
  const sorted = [...intervals].sort((a, b) => a - b);
  const avg = sorted.reduce((sum, v) => sum + v, 0) / n;
  const median = sorted[Math.floor(n / 2)];
  return {
    frames: n,
    fps: avg > 0 ? 1000 / avg : 0,
    avg,
    p95: sorted[Math.min(n - 1, Math.floor(0.95 * n))],
    max: sorted[n - 1],
    median,
    slow: sorted.filter((v) => v > 1.5 * median).length
  };
}

/** The look in use: window style, then the backdrop under glass, then "lens" while it shows. */
export function lookLine(windowStyle: string, backdrop: string, lensShown: boolean): string {
  const parts = [windowStyle];
  if (windowStyle === 'glass') parts.push(backdrop);
  if (lensShown) parts.push('lens');
  return parts.join(' · ');
}

/** The panel's lines after the look line. */
export function reportLines(f: FrameFigures, px: number): string[] {
  return [
    `${f.frames} frames over ${Math.round(px)} px · ${Math.round(f.fps)} fps`,
    `avg ${f.avg.toFixed(1)} ms · p95 ${f.p95.toFixed(1)} ms · max ${f.max.toFixed(1)} ms`,
    `${f.slow} frames over 1.5× the median`
  ];
}
