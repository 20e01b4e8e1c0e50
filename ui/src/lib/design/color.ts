// Small sRGB helpers on "#rrggbb" texts.
import { tokens } from './tokens';

export type Rgb = [number, number, number];

/** The three channels (0..255) of a six-digit hex colour; null for anything else. */
export function parseHex(hex: string): Rgb | null {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex.trim());
  if (!m) return null;
  return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
}

export function toHex([r, g, b]: Rgb): string {
  const part = (v: number) =>
    Math.max(0, Math.min(255, Math.round(v)))
      .toString(16)
      .padStart(2, '0');
  return `#${part(r)}${part(g)}${part(b)}`;
}

/** The colour of a level at position t (clamped to 0..1), interpolated between the ramp's stops. */
export function rampColor(t: number): string {
  const stops = tokens.ramp;
  const at = Number.isFinite(t) ? Math.min(1, Math.max(0, t)) : 0;
  let i = 1;
  while (i < stops.length - 1 && stops[i].at < at) i++;
  const lo = stops[i - 1];
  const hi = stops[i];
  const f = hi.at === lo.at ? 1 : (at - lo.at) / (hi.at - lo.at);
  const a = parseHex(lo.color)!;
  const b = parseHex(hi.color)!;
  return toHex([a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f]);
}
