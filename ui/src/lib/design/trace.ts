// Geometry of the glowing line chart: right-aligned points on a time axis of `capacity` slots and
// the smooth curve through them.

export interface Point {
  x: number;
  y: number;
}

export interface Range {
  min: number;
  max: number;
}

function clamp(v: number, lo: number, hi: number): number {
  return Math.min(hi, Math.max(lo, v));
}

/** The points of a series in a box: with n values and c = max(capacity, n) slots the step is
 * width / (c − 1) (0 for one slot) and the last value sits at the right edge. A value that is not
 * finite is drawn at the range's minimum. */
export function tracePoints(
  values: readonly number[],
  width: number,
  height: number,
  range: Range = { min: 0, max: 1 },
  capacity?: number
): Point[] {
  const n = values.length;
  const c = Math.max(capacity ?? n, n);
  const step = c > 1 ? width / (c - 1) : 0;
  const lo = Math.min(range.min, range.max);
  const hi = Math.max(range.min, range.max);
  const span = Math.max(hi - lo, 2 ** -52);
  return values.map((v, i) => {
    const value = Number.isFinite(v) ? clamp(v, lo, hi) : lo;
    return { x: width - (n - 1 - i) * step, y: height - ((value - lo) / span) * height };
  });
}

const r2 = (v: number) => Math.round(v * 100) / 100;

/** SVG path data of the smooth curve through the points (cubic segments with control points
 * p(i) + (p(i+1) − p(i−1)) / 6 and p(i+1) − (p(i+2) − p(i)) / 6, end points repeated), or a
 * straight line for two points. Empty for no point. */
export function tracePath(points: readonly Point[]): string {
  const n = points.length;
  if (n === 0) return '';
  const at = (i: number) => points[Math.min(n - 1, Math.max(0, i))];
  let d = `M${r2(points[0].x)} ${r2(points[0].y)}`;
  if (n === 1) return d;
  if (n === 2) return `${d}L${r2(points[1].x)} ${r2(points[1].y)}`;
  for (let i = 0; i < n - 1; i++) {
    const p0 = at(i - 1);
    const p1 = at(i);
    const p2 = at(i + 1);
    const p3 = at(i + 2);
    const c1x = p1.x + (p2.x - p0.x) / 6;
    const c1y = p1.y + (p2.y - p0.y) / 6;
    const c2x = p2.x - (p3.x - p1.x) / 6;
    const c2y = p2.y - (p3.y - p1.y) / 6;
    d += `C${r2(c1x)} ${r2(c1y)} ${r2(c2x)} ${r2(c2y)} ${r2(p2.x)} ${r2(p2.y)}`;
  }
  return d;
}

/** The accessible name: "{label}: " and the value text, or each series' name and last value,
 * written by `format` in the units the chart's page shows (a size as a size). */
export function traceLabel(
  label: string,
  series: readonly { name: string; values: readonly number[] }[],
  valueText?: string,
  format: (value: number) => string = String
): string {
  if (valueText !== undefined) return `${label}: ${valueText}`;
  const parts = series.map((s) => {
    const last = s.values.length ? s.values[s.values.length - 1] : undefined;
    return `${s.name} ${last === undefined ? '' : format(last)}`.trim();
  });
  return `${label}: ${parts.join(', ')}`;
}
