// The cells of a segmented level meter.
import { rampColor } from './color';

export interface MeterCell {
  color: string;
  lit: boolean;
}

/** A number, or 0 for anything that is not a finite number (NaN and infinities included). */
function finite(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

/** The number of cells: rounded, at least 1 (24 when not a finite number). */
export function segmentCount(segments: unknown): number {
  const n = typeof segments === 'number' && Number.isFinite(segments) ? Math.round(segments) : 24;
  return Math.max(1, n);
}

/** The value clamped to 0..1; a non-number, NaN or an infinity counts as 0. */
export function meterValue(value: unknown): number {
  return Math.min(1, Math.max(0, finite(value)));
}

/** Which cells are lit and their colours: the first round(value × n) cells, the peak cell at
 * min(n − 1, max(0, round(peak × n) − 1)) when a peak is given, each in the ramp colour at
 * i / (n − 1) (the ramp's end for one cell) unless one fill colour is named. */
export function meterCells(
  value: unknown,
  segments: unknown = 24,
  peak?: unknown,
  fill?: string
): MeterCell[] {
  const n = segmentCount(segments);
  const lit = Math.round(meterValue(value) * n);
  const peakCell =
    peak === undefined || peak === null
      ? -1
      : Math.min(n - 1, Math.max(0, Math.round(meterValue(peak) * n) - 1));
  const cells: MeterCell[] = [];
  for (let i = 0; i < n; i++) {
    cells.push({
      color: fill ?? rampColor(n === 1 ? 1 : i / (n - 1)),
      lit: i < lit || i === peakCell
    });
  }
  return cells;
}
