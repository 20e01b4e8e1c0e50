// The glass lens as pure functions: which panels are refracted, when a new image is needed, the
// layers of the ambient backdrop, and the shader that draws the refraction. The controller that
// drives them in the page lives in lensRuntime.ts.
import { parseHex, type Rgb } from './color';
import { tokens } from './tokens';

/** A box in CSS pixels relative to the viewport. */
export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Viewport {
  w: number;
  h: number;
}

/** One element that matches the panel selector, as measured in the page. */
export interface PanelCandidate {
  box: Box;
  /** Boxes of the ancestors whose overflow is not visible, innermost first. */
  clips: Box[];
  /** The top-left corner radius of its computed style, in px. */
  radius: number;
  /** Whether it lies inside another element that matches the panel selector. */
  nested: boolean;
}

export interface Panel {
  box: Box;
  clip: Box;
  radius: number;
}

export const PANEL_SELECTOR = '.card, .instrument-card, .glass, [data-glass-panel]';

/** The intersection of two boxes (width or height 0 when they do not meet). */
export function intersect(a: Box, b: Box): Box {
  const x = Math.max(a.x, b.x);
  const y = Math.max(a.y, b.y);
  const r = Math.min(a.x + a.w, b.x + b.w);
  const bottom = Math.min(a.y + a.h, b.y + b.h);
  return { x, y, w: Math.max(0, r - x), h: Math.max(0, bottom - y) };
}

/** The panels the lens draws, in document order: nested ones, ones entirely outside the viewport,
 * ones under 1 px in either direction and ones whose clip is empty are skipped; at most `max`.
 * Candidates are read only until `max` panels are found, so they may be measured lazily. */
export function selectPanels(
  candidates: Iterable<PanelCandidate>,
  viewport: Viewport,
  max: number = tokens.lens.maxPanels
): Panel[] {
  const view: Box = { x: 0, y: 0, w: viewport.w, h: viewport.h };
  const out: Panel[] = [];
  for (const c of candidates) {
    if (out.length >= max) break;
    if (c.nested) continue;
    const { box } = c;
    if (!(box.w >= 1 && box.h >= 1)) continue;
    const visible = intersect(box, view);
    if (visible.w <= 0 || visible.h <= 0) continue;
    let clip = view;
    for (const ancestor of c.clips) clip = intersect(clip, ancestor);
    if (clip.w <= 0 || clip.h <= 0) continue;
    const radius = Number.isFinite(c.radius) ? Math.max(0, c.radius) : 0;
    out.push({ box, clip, radius });
  }
  return out;
}

/** The panels as 32-bit floats: two sets compare equal when these arrays do. */
export function panelKey(panels: readonly Panel[]): Float32Array {
  const out = new Float32Array(1 + panels.length * 9);
  out[0] = panels.length;
  panels.forEach((p, i) => {
    out.set(
      [p.box.x, p.box.y, p.box.w, p.box.h, p.clip.x, p.clip.y, p.clip.w, p.clip.h, p.radius],
      1 + i * 9
    );
  });
  return out;
}

export function sameKey(a: Float32Array | null, b: Float32Array): boolean {
  if (!a || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** The canvas scale: the device pixel ratio (1 when unknown), at most 1.5. */
export function lensPixelRatio(devicePixelRatio: number | undefined): number {
  const r = typeof devicePixelRatio === 'number' && devicePixelRatio > 0 ? devicePixelRatio : 1;
  return Math.min(r, 1.5);
}

/** The accent colour when it is a six-digit hex text, else null. */
export function accentHex(value: string | null | undefined): string | null {
  const v = (value ?? '').trim().toLowerCase();
  return parseHex(v) ? v : null;
}

/** How the grid and the blobs are added to what lies under them. */
export type Additive = 'plus-lighter' | 'screen';

export interface BackdropStyle {
  backgroundColor: string;
  backgroundImage: string;
  backgroundSize: string;
  backgroundBlendMode: string;
}

const channels = (c: Rgb) => c.map((x) => +x.toFixed(2)).join(' ');
const rgba = (c: Rgb, alpha: number) => `rgb(${channels(c)} / ${+alpha.toFixed(4)})`;

/** A colour as a canvas takes it, rounded as the CSS backgrounds round it. */
export const canvasColor = (c: Rgb, alpha: number) =>
  `rgba(${c.map((x) => +x.toFixed(2)).join(', ')}, ${+alpha.toFixed(4)})`;

/** How a blob's colour fades from its centre to its radius, at 0, 20, .. 100 % (a Gaussian's
 * profile, as the shader's field has it). */
const BLOB_FALLOFF = [1, 0.82, 0.45, 0.17, 0.042, 0];

/** One colour blob of the field: its centre as fractions of the viewport, its radius in percent
 * of the viewport's longer side, and its colour stops from the centre out (offsets 0..1). */
export interface FieldBlob {
  x: number;
  y: number;
  radiusPct: number;
  stops: [offset: number, color: Rgb, alpha: number][];
}

/** The ambient field as layers, each colour passed through `tone`: the base colour, the blobs
 * (first listed on top), the grid lines (one CSS px every 32, or none) and the vignette's
 * darkest alpha, reached at the far corners. The CSS backgrounds and the canvas painter both
 * draw from it, so the two look the same. */
export interface FieldPlan {
  base: Rgb;
  blobs: FieldBlob[];
  grid: { color: Rgb; alpha: number } | null;
  vignetteAlpha: number;
}

export function fieldPlan(accent: string, tone: (c: Rgb) => Rgb = (c) => c, grid = true): FieldPlan {
  const a = tokens.ambient;
  const hex = (h: string) => tone(parseHex(h) ?? [0, 0, 0]);
  return {
    base: hex(a.base),
    blobs: a.blobs.map((blob) => {
      const color = hex(blob.color === 'accent' ? accent : blob.color);
      return {
        x: blob.x,
        y: blob.y,
        radiusPct: +(150 * blob.r).toFixed(4),
        stops: BLOB_FALLOFF.map((f, i) => [i / 5, color, blob.alpha * f])
      };
    }),
    grid: grid ? { color: hex('#ffffff'), alpha: a.gridAlpha } : null,
    vignetteAlpha: 0.8 * a.vignetteAlpha
  };
}

/** The vignette's transparent centre, as a fraction of its radius. */
export const VIGNETTE_CLEAR = 0.35;

/** The field's layers as CSS backgrounds, first to last as the background lists them. */
function fieldLayers(plan: FieldPlan, additive: string) {
  const images = [
    `radial-gradient(ellipse at center, transparent ${+(VIGNETTE_CLEAR * 100).toFixed(4)}%, rgb(0 0 0 / ${+plan.vignetteAlpha.toFixed(4)}) 100%)`
  ];
  const sizes = ['100% 100%'];
  const blends = ['normal'];
  if (plan.grid) {
    const line = rgba(plan.grid.color, plan.grid.alpha);
    images.push(`linear-gradient(to right, ${line} 1px, transparent 1px)`);
    images.push(`linear-gradient(to bottom, ${line} 1px, transparent 1px)`);
    sizes.push('32px 32px', '32px 32px');
    blends.push(additive, additive);
  }
  for (const blob of plan.blobs) {
    const stops = blob.stops.map(([at, color, alpha]) => `${rgba(color, alpha)} ${+(at * 100).toFixed(4)}%`).join(', ');
    const r = blob.radiusPct;
    images.push(
      `radial-gradient(circle max(${r}vw, ${r}vh) at ${+(100 * blob.x).toFixed(4)}% ${+(100 * blob.y).toFixed(4)}%, ${stops})`
    );
    sizes.push('100% 100%');
    blends.push(additive);
  }
  return { base: `rgb(${channels(plan.base)})`, images, sizes, blends };
}

/** The ambient backdrop as the page's CSS background, where it cannot be painted into a canvas:
 * the vignette, the two grids and one radial gradient per colour blob over the base colour. The
 * grids and blobs are added with `additive`: "plus-lighter", or "screen" where a browser does not
 * take plus-lighter as a background blend (it then drops the whole list). */
export function ambientBackdrop(accent: string, additive: Additive = 'plus-lighter'): BackdropStyle {
  const f = fieldLayers(fieldPlan(accent), additive);
  return {
    backgroundColor: tokens.ambient.base,
    backgroundImage: f.images.join(', '),
    backgroundSize: f.sizes.join(', '),
    backgroundBlendMode: f.blends.join(', ')
  };
}

/** A colour (channels 0..255) through the glass's saturation, then its brightness, as the
 * filter functions of the same names apply them. */
export function frostTone(c: Rgb): Rgb {
  const s = tokens.glass.saturate;
  const b = tokens.glass.brightness;
  const rows = [
    [0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s],
    [0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s],
    [0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s]
  ];
  return rows.map((m) => Math.min(255, Math.max(0, b * (m[0] * c[0] + m[1] * c[1] + m[2] * c[2])))) as Rgb;
}

export interface FrostStyle extends BackdropStyle {
  backgroundAttachment: string;
}

/** The ambient field as the glass shows it through a panel: blurred, saturated and darkened. Every
 * part of the field is additive or a shade, so toning each colour tones the whole; the blur leaves
 * the broad blobs and the vignette as they are and spreads the 1 px grid lines into an even,
 * invisible lift, so they are left out. Its layers are fixed to the window like the field. */
export function frostedBackdrop(accent: string, additive: Additive = 'plus-lighter'): FrostStyle {
  const f = fieldLayers(fieldPlan(accent, frostTone, false), additive);
  return {
    backgroundColor: f.base,
    backgroundImage: f.images.join(', '),
    backgroundSize: f.sizes.join(', '),
    backgroundBlendMode: f.blends.join(', '),
    backgroundAttachment: f.images.map(() => 'fixed').join(', ')
  };
}

/** The style variables that carry the frosted field to the panels (app.css reads them). */
export function frostVariables(f: FrostStyle): [name: string, value: string][] {
  return [
    ['--glass-frost-base', f.backgroundColor],
    ['--glass-frost-image', f.backgroundImage],
    ['--glass-frost-size', f.backgroundSize],
    ['--glass-frost-blend', f.backgroundBlendMode],
    ['--glass-frost-attachment', f.backgroundAttachment]
  ];
}

/** The ambient field's colour at a point (CSS px), channels 0..1; `frost` scales the grid. The
 * shader computes the same; this copy documents it and is tested. */
export function ambientField(q: [number, number], view: Viewport, accent: string, frost: number): Rgb {
  const a = tokens.ambient;
  const base = parseHex(a.base)!.map((v) => v / 255) as Rgb;
  const longer = Math.max(view.w, view.h);
  const out: Rgb = [base[0], base[1], base[2]];
  for (const blob of a.blobs) {
    const c = parseHex(blob.color === 'accent' ? accent : blob.color) ?? [0, 0, 0];
    const dx = (q[0] - blob.x * view.w) / (blob.r * longer);
    const dy = (q[1] - blob.y * view.h) / (blob.r * longer);
    const k = blob.alpha * Math.exp(-2.2 * (dx * dx + dy * dy));
    for (let i = 0; i < 3; i++) out[i] += (c[i] / 255) * k;
  }
  const grid = Math.max(gridLine(q[0]), gridLine(q[1])) * a.gridAlpha * frost;
  const ux = q[0] / view.w - 0.5;
  const uy = q[1] / view.h - 0.5;
  const shade = 1 - a.vignetteAlpha * (ux * ux + uy * uy) * 1.6;
  return out.map((v) => (v + grid) * shade) as Rgb;
}

function smoothstep(e0: number, e1: number, x: number): number {
  const t = Math.min(1, Math.max(0, (x - e0) / (e1 - e0)));
  return t * t * (3 - 2 * t);
}

/** Strength of the grid line nearest to a coordinate (lines every 32 px). */
function gridLine(v: number): number {
  const m = ((v % 32) + 32) % 32;
  return 1 - smoothstep(0, 1, Math.min(m, 32 - m));
}

export const LENS_VERTEX_SHADER = `#version 300 es
in vec2 a_pos;
void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }
`;

/** Draws the refraction of every panel. Uniform arrays hold at most 24 panels; `u_count` says how
 * many are used. Coordinates are CSS px with the origin at the viewport's top left. */
export const LENS_FRAGMENT_SHADER = `#version 300 es
precision highp float;
const int MAX_PANELS = ${tokens.lens.maxPanels};
uniform vec2 u_view;
uniform float u_ratio;
uniform int u_count;
uniform vec4 u_box[MAX_PANELS];
uniform vec4 u_clip[MAX_PANELS];
uniform float u_radius[MAX_PANELS];
uniform vec3 u_base;
uniform vec3 u_blob_color[5];
uniform vec4 u_blob[5];
uniform float u_grid_alpha;
uniform float u_vignette;
uniform float u_edge;
uniform float u_strength;
uniform float u_chroma;
uniform float u_glint_alpha;
uniform vec4 u_transfer;
out vec4 o_color;

float sdBox(vec2 p, int i) {
  vec4 b = u_box[i];
  vec2 half_size = b.zw * 0.5;
  float r = min(u_radius[i], min(half_size.x, half_size.y));
  vec2 q = abs(p - (b.xy + half_size)) - half_size + r;
  return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

float gridLine(float v) {
  float m = mod(v, 32.0);
  return 1.0 - smoothstep(0.0, 1.0, min(m, 32.0 - m));
}

vec3 field(vec2 q, float frost) {
  float longer = max(u_view.x, u_view.y);
  vec3 c = u_base;
  for (int i = 0; i < 5; i++) {
    vec2 d = (q - u_blob[i].xy * u_view) / (u_blob[i].z * longer);
    c += u_blob_color[i] * u_blob[i].w * exp(-2.2 * dot(d, d));
  }
  c += max(gridLine(q.x), gridLine(q.y)) * u_grid_alpha * frost;
  vec2 u = q / u_view - 0.5;
  return c * (1.0 - u_vignette * dot(u, u) * 1.6);
}

void main() {
  // Row 0 of the framebuffer is the viewport's top: the image is read back, never shown, and its
  // rows then come first to last as the page lays them out.
  vec2 p = gl_FragCoord.xy / u_ratio;
  int hit = -1;
  float sd = 0.0;
  for (int i = 0; i < MAX_PANELS; i++) {
    if (i >= u_count) break;
    vec4 c = u_clip[i];
    if (p.x < c.x || p.y < c.y || p.x > c.x + c.z || p.y > c.y + c.w) continue;
    float d = sdBox(p, i);
    if (d < 0.0) { hit = i; sd = d; break; }
  }
  if (hit < 0) { o_color = vec4(0.0); return; }
  float depth = -sd;
  float t = clamp(1.0 - depth / u_edge, 0.0, 1.0);
  const float e = 0.375;
  vec2 g = vec2(sdBox(p + vec2(e, 0.0), hit) - sdBox(p - vec2(e, 0.0), hit),
                sdBox(p + vec2(0.0, e), hit) - sdBox(p - vec2(0.0, e), hit));
  vec2 n = length(g) > 0.0 ? normalize(g) : vec2(0.0);
  vec2 offset = n * u_strength * u_edge * t * t;
  float frost = t;
  float glint = exp(-depth / 2.5) * (0.35 + 0.65 * max(dot(n, normalize(vec2(-0.6, -1.0))), 0.0));
  vec3 col = vec3(field(p + offset * (1.0 + u_chroma), frost).r,
                  field(p + offset, frost).g,
                  field(p + offset * (1.0 - u_chroma), frost).b);
  float L = dot(col, vec3(0.2126, 0.7152, 0.0722));
  float lifted = u_transfer.x + u_transfer.y * (1.0 - pow(1.0 - clamp(L, 0.0, 1.0), u_transfer.z));
  vec3 result = lifted + u_transfer.w * (col - L) + glint * u_glint_alpha;
  o_color = vec4(clamp(result, 0.0, 1.0), 1.0);
}
`;
