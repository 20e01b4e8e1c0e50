// What the progress card shows for one progress record.
import type { EngineProgress } from '../client/types';
import { formatBytes, formatCount } from '../utils/formatUtils';

/** Percent of the comparison done (phases 3 and 4 only); null when not known. */
export function percentCompared(p: EngineProgress | null): number | null {
  if (!p || (p.phase !== 3 && p.phase !== 4)) return null;
  if (p.bytes_total > 0) return Math.min(100, Math.floor((p.bytes_done / p.bytes_total) * 100));
  if (p.total > 0) return Math.min(100, Math.round((p.done / p.total) * 100));
  return null;
}

const FIXED: Record<number, number> = { 0: 0.03, 1: 0.15, 2: 0.25, 5: 0.96, 6: 0.98, 7: 1 };

/** The meter's value, 0 to 1; before the first record the phase is 0. */
export function meterFill(p: EngineProgress | null): number {
  const phase = p?.phase ?? 0;
  const fraction = (percentCompared(p) ?? 0) / 100;
  if (phase === 3) return 0.3 + 0.3 * fraction;
  if (phase === 4) return 0.6 + 0.35 * fraction;
  return FIXED[phase] ?? 0.1;
}

/** The line under the title. */
export function progressLine(p: EngineProgress | null): string {
  if (p === null || percentCompared(p) === null) return 'Reading folders';
  return `${formatBytes(p.bytes_done)} of ${formatBytes(p.bytes_total)} read · ${formatCount(p.done)} of ${formatCount(p.total)} files compared`;
}

/** The "Compared" readout. */
export function comparedReadout(p: EngineProgress | null): string {
  const percent = percentCompared(p);
  return percent === null ? '--' : `${percent}%`;
}
