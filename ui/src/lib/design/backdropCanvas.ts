// The glass style's ambient backdrop as one opaque image: the field's layers (base, blobs, grid,
// vignette) are painted once into a canvas, and the lens's refraction is laid over them, so a
// repaint of the page over the backdrop draws one image instead of blending every layer again.
// It paints only when the accent, the viewport's size or pixel ratio, or the lens image changed.
import { canvasColor, fieldPlan, lensPixelRatio, VIGNETTE_CLEAR, type Additive, type Viewport } from './lens';

/** What the field depends on. */
export interface FieldSpec {
  accent: string;
  view: Viewport;
  /** The device pixel ratio: canvas pixels per CSS pixel (the lens image has fewer above 1.5). */
  ratio: number;
  additive: Additive;
}

type Context = CanvasRenderingContext2D;

/** Paints the ambient field as the CSS backgrounds of `ambientBackdrop` draw it: the base colour,
 * the blobs from the last listed up, the horizontal then the vertical grid lines, each added with
 * `additive`, and the vignette over them. `g` is `view` times `ratio` pixels large. */
export function paintField(g: Context, spec: FieldSpec): void {
  const plan = fieldPlan(spec.accent);
  const { w, h } = spec.view;
  g.save();
  g.setTransform(spec.ratio, 0, 0, spec.ratio, 0, 0);
  g.globalCompositeOperation = 'source-over';
  g.fillStyle = canvasColor(plan.base, 1);
  g.fillRect(0, 0, w, h);
  g.globalCompositeOperation = spec.additive === 'plus-lighter' ? 'lighter' : 'screen';
  // A blob's radius is a share of the viewport's longer side ("max(Rvw, Rvh)").
  const longer = Math.max(w, h);
  for (const blob of [...plan.blobs].reverse()) {
    const x = blob.x * w;
    const y = blob.y * h;
    const gradient = g.createRadialGradient(x, y, 0, x, y, (blob.radiusPct / 100) * longer);
    for (const [at, color, alpha] of blob.stops) gradient.addColorStop(at, canvasColor(color, alpha));
    g.fillStyle = gradient;
    g.fillRect(0, 0, w, h);
  }
  if (plan.grid) {
    // Each line is the first CSS pixel of a 32 px tile, the tiles starting at the top left.
    g.fillStyle = canvasColor(plan.grid.color, plan.grid.alpha);
    for (const across of [true, false]) {
      g.beginPath();
      if (across) for (let y = 0; y < h; y += 32) g.rect(0, y, w, 1);
      else for (let x = 0; x < w; x += 32) g.rect(x, 0, 1, h);
      g.fill();
    }
  }
  if (w > 0 && h > 0) {
    // "ellipse at center" reaches the far corners: a circle of radius w/√2, squeezed to h/w.
    g.globalCompositeOperation = 'source-over';
    g.translate(w / 2, h / 2);
    g.scale(1, h / w);
    const gradient = g.createRadialGradient(0, 0, 0, 0, 0, w / Math.SQRT2);
    gradient.addColorStop(VIGNETTE_CLEAR, 'rgba(0, 0, 0, 0)');
    gradient.addColorStop(1, canvasColor([0, 0, 0], plan.vignetteAlpha));
    g.fillStyle = gradient;
    g.fillRect(-w / 2, -w / 2, w, w);
  }
  g.restore();
}

/** The shown canvas with the field kept in a second one and the lens in others, so dropping or
 * replacing the lens image copies the field instead of painting it again. */
export class BackdropCanvas {
  private key = '';
  /** The size the lens image has for the current field. */
  private lensWidth = 0;
  private lensHeight = 0;
  /** Two lens canvases, the one rows go to, the one shown (-1: none) and the one last shown. */
  private readonly layers: { canvas: HTMLCanvasElement; g: Context }[] = [];
  private filling = -1;
  private shown = -1;
  private lastShown = -1;

  private constructor(
    private readonly display: HTMLCanvasElement,
    private readonly g: Context,
    private readonly field: HTMLCanvasElement,
    private readonly fieldG: Context,
    private readonly make: () => HTMLCanvasElement
  ) {}

  /** Null when the page has no 2D canvas to paint into. */
  static create(display: HTMLCanvasElement, make: () => HTMLCanvasElement): BackdropCanvas | null {
    const field = make();
    const g = display.getContext('2d', { alpha: false });
    const fieldG = field.getContext('2d', { alpha: false });
    return g && fieldG ? new BackdropCanvas(display, g, field, fieldG, make) : null;
  }

  /** Paints the field again when `spec` differs from the last one; says whether it did. */
  setField(spec: FieldSpec): boolean {
    const width = Math.max(1, Math.round(spec.view.w * spec.ratio));
    const height = Math.max(1, Math.round(spec.view.h * spec.ratio));
    const key = `${spec.accent} ${spec.additive} ${spec.view.w}x${spec.view.h} ${spec.ratio}`;
    if (key === this.key) return false;
    this.key = key;
    const lensRatio = lensPixelRatio(spec.ratio);
    this.lensWidth = Math.max(1, Math.round(spec.view.w * lensRatio));
    this.lensHeight = Math.max(1, Math.round(spec.view.h * lensRatio));
    for (const c of [this.field, this.display]) {
      if (c.width !== width) c.width = width;
      if (c.height !== height) c.height = height;
    }
    this.sizeLayers();
    paintField(this.fieldG, spec);
    this.compose();
    return true;
  }

  /** Takes rows `top` to `bottom` (exclusive) of the next lens image; nothing shows them until
   * `setLens`. An image's rows go to the lens canvas the last image shown did not use, so the
   * shown one is never written while the page may still paint it. Pixels of another size than
   * the field's viewport gives are not taken: they were drawn for another. */
  putLensRows(pixels: ImageData, top: number, bottom: number): void {
    if (pixels.width !== this.lensWidth || pixels.height !== this.lensHeight) return;
    if (top === 0 || this.filling < 0) this.filling = this.lastShown === 0 ? 1 : 0;
    const layer = this.layers[this.filling];
    if (layer?.canvas.width === pixels.width && layer.canvas.height === pixels.height) {
      layer.g.putImageData(pixels, 0, 0, 0, top, pixels.width, bottom - top);
    }
  }

  /** Lays the lens image whose rows were all taken over the field, stretched to it, or takes it
   * away (null). */
  setLens(pixels: ImageData | null): void {
    const layer = this.layers[this.filling]?.canvas;
    this.shown = -1;
    if (pixels && layer && pixels.width === layer.width && pixels.height === layer.height) {
      this.shown = this.lastShown = this.filling;
    }
    this.compose();
  }

  /** Gives both lens canvases the lens image's size and their pixels now, so the first image
   * that arrives does not wait for them. */
  private sizeLayers(): void {
    for (let i = 0; i < 2; i++) {
      let layer = this.layers[i];
      if (!layer) {
        const canvas = this.make();
        const g = canvas.getContext('2d');
        if (!g) return;
        layer = this.layers[i] = { canvas, g };
      }
      const { canvas, g } = layer;
      if (canvas.width === this.lensWidth && canvas.height === this.lensHeight) continue;
      canvas.width = this.lensWidth;
      canvas.height = this.lensHeight;
      g.putImageData(g.createImageData(1, 1), 0, 0);
    }
    this.shown = -1;
  }

  private compose(): void {
    const { g } = this;
    g.globalCompositeOperation = 'copy';
    g.drawImage(this.field, 0, 0);
    g.globalCompositeOperation = 'source-over';
    const lens = this.layers[this.shown]?.canvas;
    if (lens && lens.width === this.lensWidth && lens.height === this.lensHeight) {
      g.drawImage(lens, 0, 0, this.field.width, this.field.height);
    }
  }
}
