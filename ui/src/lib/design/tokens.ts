// The design tokens of the instrument look: one constant object shared by the scripts; the style
// sheet (app.css) carries the same values as variables, and a unit test keeps the two equal.
// Colours are sRGB hex, alphas 0..1, lengths in CSS pixels.

export interface RampStop {
  readonly at: number;
  readonly color: string;
}

export interface AmbientBlob {
  /** Centre as fractions of the viewport. */
  readonly x: number;
  readonly y: number;
  /** Radius as a fraction of the viewport's longer side. */
  readonly r: number;
  /** A hex colour, or 'accent' for the current accent colour. */
  readonly color: string;
  readonly alpha: number;
}

export const tokens = {
  ramp: [
    { at: 0, color: '#4de659' },
    { at: 0.55, color: '#fae640' },
    { at: 0.78, color: '#ff942e' },
    { at: 1, color: '#ff3d33' }
  ] as readonly RampStop[],
  series: {
    green: '#4de659',
    orange: '#ff942e',
    red: '#ff3d33',
    magenta: '#e040fb',
    cyan: '#38d6f5',
    amber: '#ffc233'
  },
  types: {
    media: '#e040fb',
    documents: '#4d8ef5',
    code: '#4de659',
    archives: '#ffc233',
    applications: '#38d6f5',
    system: '#9aa3b5',
    other: '#b08a5a'
  },
  surface: {
    backdrop: '#0a0f24',
    panel: '#10162b',
    lcd: '#050608',
    grid: '#ffffff0f',
    cardBorderAlpha: 0.45,
    cardWashAlpha: 0.06
  },
  segment: { unlitAlpha: 0.14, gap: 2, glowAlpha: 0.55, glowBlur: 6 },
  glow: [
    { alpha: 0.9, radius: 1.5 },
    { alpha: 0.6, radius: 6 },
    { alpha: 0.35, radius: 16 }
  ],
  readout: { ghostAlpha: 0.12, borderAlpha: 0.25 },
  glass: {
    tint: '#ffffff',
    tintAlpha: 0.105,
    pageAlpha: 0.18,
    blur: 12.5,
    saturate: 1.17,
    brightness: 0.514,
    transfer: { floor: 0.092, range: 0.23, knee: 3, chroma: 0.54 },
    radius: 18,
    rimAlpha: 0.06,
    rimTopAlpha: 0.07,
    innerHighlightAlpha: 0.04,
    specularAlpha: 0.03,
    shadow: { alpha: 0.14, blur: 24, y: 8 }
  },
  ambient: {
    base: '#26272a',
    gridAlpha: 0.03,
    vignetteAlpha: 0.25,
    blobs: [
      { x: 0.12, y: 0.1, r: 0.55, color: '#ff942e', alpha: 0.16 },
      { x: 0.02, y: 0.62, r: 0.5, color: '#4d8ef5', alpha: 0.16 },
      { x: 0.88, y: 0.86, r: 0.6, color: '#4de659', alpha: 0.1 },
      { x: 0.78, y: 0.18, r: 0.45, color: '#e040fb', alpha: 0.1 },
      { x: 0.5, y: 0.55, r: 0.4, color: 'accent', alpha: 0.08 }
    ] as readonly AmbientBlob[]
  },
  lens: { edge: 18, strength: 1.5, chroma: 0.3, glintAlpha: 0.05, maxPanels: 24 }
} as const;

export type SeriesName = keyof typeof tokens.series;
export type TypeName = keyof typeof tokens.types;

/** The style sheet's variables that carry the tokens, by name (app.css holds the same values). */
export function tokenVariables(): Record<string, string> {
  const t = tokens;
  const px = (v: number) => `${v}px`;
  const vars: Record<string, string> = {};
  for (const [name, color] of Object.entries(t.series)) vars[`--inst-${name}`] = color;
  for (const [name, color] of Object.entries(t.types)) vars[`--type-${name}`] = color;
  t.ramp.forEach((stop) => (vars[`--inst-ramp-${Math.round(stop.at * 100)}`] = stop.color));
  Object.assign(vars, {
    '--inst-backdrop': t.surface.backdrop,
    '--inst-panel': t.surface.panel,
    '--inst-lcd': t.surface.lcd,
    '--inst-grid': t.surface.grid,
    '--inst-card-border-alpha': String(t.surface.cardBorderAlpha),
    '--inst-card-wash-alpha': String(t.surface.cardWashAlpha),
    '--inst-segment-unlit-alpha': String(t.segment.unlitAlpha),
    '--inst-segment-gap': px(t.segment.gap),
    '--inst-segment-glow-alpha': String(t.segment.glowAlpha),
    '--inst-segment-glow-blur': px(t.segment.glowBlur),
    '--inst-readout-ghost-alpha': String(t.readout.ghostAlpha),
    '--inst-readout-border-alpha': String(t.readout.borderAlpha),
    '--inst-glass-tint': t.glass.tint,
    '--inst-glass-tint-alpha': String(t.glass.tintAlpha),
    '--inst-glass-page-alpha': String(t.glass.pageAlpha),
    '--inst-glass-blur': px(t.glass.blur),
    '--inst-glass-saturate': String(t.glass.saturate),
    '--inst-glass-brightness': String(t.glass.brightness),
    '--inst-glass-radius': px(t.glass.radius),
    '--inst-glass-rim-alpha': String(t.glass.rimAlpha),
    '--inst-glass-rim-top-alpha': String(t.glass.rimTopAlpha),
    '--inst-glass-highlight-alpha': String(t.glass.innerHighlightAlpha),
    '--inst-glass-specular-alpha': String(t.glass.specularAlpha),
    '--inst-glass-shadow-alpha': String(t.glass.shadow.alpha),
    '--inst-glass-shadow-blur': px(t.glass.shadow.blur),
    '--inst-glass-shadow-y': px(t.glass.shadow.y),
    '--inst-ambient-base': t.ambient.base,
    '--inst-ambient-grid-alpha': String(t.ambient.gridAlpha),
    '--inst-ambient-vignette-alpha': String(t.ambient.vignetteAlpha)
  });
  t.glow.forEach((g, i) => {
    vars[`--inst-glow-${i + 1}-alpha`] = String(g.alpha);
    vars[`--inst-glow-${i + 1}-radius`] = px(g.radius);
  });
  return vars;
}
