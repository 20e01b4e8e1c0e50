// The glass lens in the page: measures the panels, renders their refraction of the ambient field
// with WebGL 2 into an off-screen canvas, and hands the result over as pixels. It renders once at
// start and then only after something changed (never continuously): a change asks for one check
// in the next animation frame, and a check that finds different panels, viewport or accent drops
// the image at once and renders again 140 ms after the last change.
//
// Changes that cannot move a panel ask for no check: a scroll inside an element that holds no
// panel (it moves only what it holds), and a change deep inside an element marked
// `data-lens-contained` that holds no panel. The mark says the element is laid out on its own
// (CSS containment of size and layout): nothing that changes inside it moves anything outside.
// A list that draws its rows as it scrolls then costs the lens nothing per frame.
//
// The pixels come back without the page waiting for them: the render copies them into a pixel
// buffer on the GPU's side and sets a fence; later animation frames look at the fence, and only
// once it has passed are the finished pixels fetched. A software GL takes a tenth of a second
// or more to draw the image, and the page stays free for its own work meanwhile.
import { parseHex } from './color';
import {
  LENS_FRAGMENT_SHADER,
  LENS_VERTEX_SHADER,
  PANEL_SELECTOR,
  accentHex,
  lensPixelRatio,
  panelKey,
  sameKey,
  selectPanels,
  type Box,
  type Panel,
  type PanelCandidate
} from './lens';
import { tokens } from './tokens';
import type { LensState } from '$lib/stores/desktopBlur.svelte';

export const LENS_SETTLE_MS = 140;
const BASE_ACCENT = '#6366f1';

export interface LensHost {
  /** Rows `top` to `bottom` (exclusive) of the next image arrived in `image`; it is not shown
   * yet. The image holds the refraction as pixels: rows from the top, transparent outside the
   * panels, the size of the viewport times `lensPixelRatio`. */
  onRows(image: ImageData, top: number, bottom: number): void;
  /** The lens image changed: the image whose rows have all arrived, or null when there is none
   * (plain backdrop). */
  onImage(image: ImageData | null): void;
  onState(state: LensState): void;
}

/** The mark of an element whose inside changes move nothing outside it. */
const CONTAINED_SELECTOR = '[data-lens-contained]';

const holdsPanel = (node: Node): boolean =>
  node instanceof Element && (node.matches(PANEL_SELECTOR) || node.querySelector(PANEL_SELECTOR) !== null);

/** Whether a change at `target` (an element changed, a list of children changed, a transition
 * ended) may move a panel: anywhere but strictly inside a contained element that holds no panel,
 * and on an element that was a panel when last measured (a class change can take that away).
 * `regions` keeps the answer for each contained element over one batch of changes. */
function mayMove(target: Node, wasPanel: ReadonlySet<Element>, regions = new Map<Element, boolean>()): boolean {
  const region = target.parentElement?.closest(CONTAINED_SELECTOR);
  if (!region || wasPanel.has(target as Element)) return true;
  let holds = regions.get(region);
  if (holds === undefined) regions.set(region, (holds = holdsPanel(region)));
  return holds;
}

/** Whether a batch of changes may move a panel: one of them may (above), or a panel was removed. */
function mayMovePanels(records: readonly MutationRecord[], wasPanel: ReadonlySet<Element>): boolean {
  const regions = new Map<Element, boolean>();
  for (const r of records) {
    if (mayMove(r.target, wasPanel, regions)) return true;
    for (const n of r.removedNodes) if (holdsPanel(n)) return true;
  }
  return false;
}

function boxOf(r: DOMRect): Box {
  return { x: r.left, y: r.top, w: r.width, h: r.height };
}

/** The page's panel candidates in document order, measured only as far as they are read; each
 * panel element is added to `seen` when given. */
export function* measurePanels(doc: Document, seen?: Set<Element>): Generator<PanelCandidate> {
  const view = doc.defaultView!;
  seen?.clear();
  const all = Array.from(doc.querySelectorAll<HTMLElement>(PANEL_SELECTOR));
  for (const el of all) seen?.add(el);
  for (const el of all) {
    if (el.parentElement?.closest(PANEL_SELECTOR)) {
      yield { box: { x: 0, y: 0, w: 0, h: 0 }, clips: [], radius: 0, nested: true };
      continue;
    }
    const box = boxOf(el.getBoundingClientRect());
    const clips: Box[] = [];
    for (let a = el.parentElement; a && a !== doc.documentElement; a = a.parentElement) {
      const s = view.getComputedStyle(a);
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') clips.push(boxOf(a.getBoundingClientRect()));
    }
    const radius = parseFloat(view.getComputedStyle(el).borderTopLeftRadius) || 0;
    yield { box, clips, radius, nested: false };
  }
}

interface Gpu {
  gl: WebGL2RenderingContext;
  program: WebGLProgram;
  uniforms: Map<string, WebGLUniformLocation | null>;
  /** The pixel buffer the rendered image is copied into, and its size in bytes. */
  pack: WebGLBuffer | null;
  packSize: number;
}

/** A read-back under way for one generation: the fence after the copy into the pixel buffer
 * (null once it passed) and the first row not fetched yet. */
interface Readback {
  fence: WebGLSync | null;
  generation: number;
  width: number;
  height: number;
  row: number;
}

/** About how many bytes of pixels one animation frame fetches and hands over. */
const READ_BAND_BYTES = 1 << 20;

function compile(gl: WebGL2RenderingContext): Gpu | null {
  const shaders: WebGLShader[] = [];
  for (const [kind, source] of [
    [gl.VERTEX_SHADER, LENS_VERTEX_SHADER],
    [gl.FRAGMENT_SHADER, LENS_FRAGMENT_SHADER]
  ] as const) {
    const shader = gl.createShader(kind);
    if (!shader) return null;
    gl.shaderSource(shader, source);
    gl.compileShader(shader);
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
      console.error('Glass lens shader:', gl.getShaderInfoLog(shader));
      return null;
    }
    shaders.push(shader);
  }
  const program = gl.createProgram();
  if (!program) return null;
  for (const s of shaders) gl.attachShader(program, s);
  gl.bindAttribLocation(program, 0, 'a_pos');
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
    console.error('Glass lens program:', gl.getProgramInfoLog(program));
    return null;
  }
  gl.useProgram(program);
  // One triangle that covers the whole canvas.
  const buffer = gl.createBuffer();
  gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
  return { gl, program, uniforms: new Map(), pack: gl.createBuffer(), packSize: 0 };
}

export class GlassLens {
  private canvas: HTMLCanvasElement | null = null;
  private gpu: Gpu | null = null;
  private image: ImageData | null = null;
  private pixels: ImageData | null = null;
  private frame = 0;
  private poll = 0;
  private readback: Readback | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;
  private rendering = false;
  private lastKey: Float32Array | null = null;
  private lastView = '';
  private lastAccent = '';
  /** The panel elements as last measured. */
  private readonly panelElements = new Set<Element>();
  private stopped = false;
  private readonly cleanups: (() => void)[] = [];

  constructor(
    private readonly doc: Document,
    private readonly host: LensHost
  ) {}

  /** Creates the context and starts watching; reports "unavailable" when WebGL 2 cannot serve. */
  start(): void {
    const canvas = this.doc.createElement('canvas');
    let gl: WebGL2RenderingContext | null = null;
    try {
      gl = canvas.getContext('webgl2', {
        alpha: true,
        premultipliedAlpha: true,
        antialias: false,
        depth: false,
        stencil: false,
        preserveDrawingBuffer: true
      });
    } catch {
      gl = null;
    }
    const gpu = gl ? compile(gl) : null;
    if (!gpu) {
      this.stopped = true;
      this.host.onState('unavailable');
      return;
    }
    this.canvas = canvas;
    this.gpu = gpu;
    this.host.onState('on');
    const lost = (e: Event) => {
      e.preventDefault();
      this.finish('unavailable');
    };
    canvas.addEventListener('webglcontextlost', lost);
    this.cleanups.push(() => canvas.removeEventListener('webglcontextlost', lost));

    const view = this.doc.defaultView!;
    const change = () => this.requestCheck();
    // A scroll moves only what the scrolled element holds.
    const scrolled = (e: Event) => {
      if (!(e.target instanceof Element) || holdsPanel(e.target)) this.requestCheck();
    };
    const mutated = (records: MutationRecord[]) => {
      if (mayMovePanels(records, this.panelElements)) this.requestCheck();
    };
    const transitioned = (e: Event) => {
      if (!(e.target instanceof Node) || mayMove(e.target, this.panelElements)) this.requestCheck();
    };
    const bodyObserver = new MutationObserver(mutated);
    bodyObserver.observe(this.doc.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['class', 'style', 'open', 'hidden']
    });
    const rootObserver = new MutationObserver(change);
    rootObserver.observe(this.doc.documentElement, { attributes: true, attributeFilter: ['data-accent', 'data-bg'] });
    view.addEventListener('scroll', scrolled, { capture: true, passive: true });
    view.addEventListener('resize', change);
    this.doc.addEventListener('transitionend', transitioned, true);
    this.cleanups.push(
      () => bodyObserver.disconnect(),
      () => rootObserver.disconnect(),
      () => view.removeEventListener('scroll', scrolled, { capture: true }),
      () => view.removeEventListener('resize', change),
      () => this.doc.removeEventListener('transitionend', transitioned, true)
    );
    // The first image right away (after a zero delay); later ones after changes settle.
    this.timer = setTimeout(() => {
      this.timer = null;
      this.render();
    }, 0);
  }

  /** Stops watching and releases the image and the context ("off"). */
  stop(): void {
    this.finish('off');
  }

  private finish(state: LensState): void {
    if (this.stopped) return;
    this.stopped = true;
    for (const c of this.cleanups.splice(0)) c();
    if (this.frame) cancelAnimationFrame(this.frame);
    if (this.timer) clearTimeout(this.timer);
    this.frame = 0;
    this.timer = null;
    this.generation++;
    this.endReadback();
    this.dropImage();
    if (state === 'off') {
      const gl = this.gpu?.gl;
      if (gl && !gl.isContextLost()) gl.deleteBuffer(this.gpu!.pack);
      gl?.getExtension('WEBGL_lose_context')?.loseContext();
    }
    this.pixels = null;
    this.gpu = null;
    this.canvas = null;
    this.host.onState(state);
  }

  private requestCheck(): void {
    if (this.stopped || this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.check();
    });
  }

  private accent(): string {
    const v = this.doc.defaultView!.getComputedStyle(this.doc.documentElement).getPropertyValue('--color-accent');
    return accentHex(v) ?? (this.lastAccent || BASE_ACCENT);
  }

  private viewport(): { w: number; h: number } {
    const el = this.doc.documentElement;
    return { w: el.clientWidth, h: el.clientHeight };
  }

  private check(): void {
    if (this.stopped) return;
    const view = this.viewport();
    const panels = selectPanels(measurePanels(this.doc, this.panelElements), view);
    const key = panelKey(panels);
    const changed =
      !sameKey(this.lastKey, key) ||
      `${view.w}x${view.h}` !== this.lastView ||
      this.accent() !== this.lastAccent;
    const pending = this.timer !== null || this.rendering;
    if (changed || (!this.image && !pending)) {
      // A read-back under way is of the panels as they were: it goes too.
      if (changed) this.endReadback();
      this.dropImage();
      if (this.timer) clearTimeout(this.timer);
      this.timer = setTimeout(() => {
        this.timer = null;
        this.render();
      }, LENS_SETTLE_MS);
    }
  }

  private dropImage(): void {
    if (this.image !== null || this.doc.documentElement.hasAttribute('data-lens')) {
      this.image = null;
      this.doc.documentElement.removeAttribute('data-lens');
      this.host.onImage(null);
    }
  }

  private render(): void {
    if (this.stopped || !this.gpu || !this.canvas) return;
    // Something changed since the render was planned: the check due in the next animation frame
    // plans it again, so the image is drawn and read back after the last change, never between a
    // change and its frame.
    if (this.frame !== 0) return;
    const view = this.viewport();
    const panels = selectPanels(measurePanels(this.doc, this.panelElements), view);
    const accent = this.accent();
    this.lastKey = panelKey(panels);
    this.lastView = `${view.w}x${view.h}`;
    this.lastAccent = accent;
    const generation = ++this.generation;
    this.draw(panels, view, accent);
    this.startReadback(generation);
  }

  /** Copies the drawn image into the pixel buffer and sets a fence behind the copy; nothing here
   * waits for the GPU. An earlier read-back still under way is given up. */
  private startReadback(generation: number): void {
    const gpu = this.gpu!;
    const { gl } = gpu;
    const { width, height } = this.canvas!;
    this.endReadback();
    const size = width * height * 4;
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, gpu.pack);
    if (gpu.packSize !== size) {
      gl.bufferData(gl.PIXEL_PACK_BUFFER, size, gl.STREAM_READ);
      gpu.packSize = size;
    }
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, 0);
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
    const fence = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
    gl.flush();
    if (!fence) return;
    this.readback = { fence, generation, width, height, row: 0 };
    this.rendering = true;
    this.poll = requestAnimationFrame(() => this.pollReadback());
  }

  /** Looks at the fence once per animation frame; once it passed, fetches the pixels a band of
   * rows per frame, so no frame spends long on them. A check that finds the panels changed
   * meanwhile ends the read-back (its own render replaces this one). */
  private pollReadback(): void {
    this.poll = 0;
    const r = this.readback;
    if (this.stopped || !this.gpu || !r) return;
    const { gl } = this.gpu;
    // A lost context has no pixels to give: its lost event ends the lens.
    if (gl.isContextLost()) {
      this.endReadback();
      return;
    }
    if (r.fence) {
      const status = gl.clientWaitSync(r.fence, 0, 0);
      if (status === gl.TIMEOUT_EXPIRED) {
        this.poll = requestAnimationFrame(() => this.pollReadback());
        return;
      }
      gl.deleteSync(r.fence);
      r.fence = null;
      if (status === gl.WAIT_FAILED) {
        this.endReadback();
        return;
      }
    }
    if (r.generation !== this.generation) {
      this.endReadback();
      return;
    }
    let image = this.pixels;
    if (!image || image.width !== r.width || image.height !== r.height) {
      image = new ImageData(r.width, r.height);
      this.pixels = image;
    }
    const rowBytes = r.width * 4;
    const top = r.row;
    const bottom = Math.min(r.height, top + Math.max(1, Math.floor(READ_BAND_BYTES / rowBytes)));
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, this.gpu.pack);
    gl.getBufferSubData(gl.PIXEL_PACK_BUFFER, top * rowBytes, image.data, top * rowBytes, (bottom - top) * rowBytes);
    gl.bindBuffer(gl.PIXEL_PACK_BUFFER, null);
    this.host.onRows(image, top, bottom);
    r.row = bottom;
    if (bottom < r.height) {
      this.poll = requestAnimationFrame(() => this.pollReadback());
      return;
    }
    this.finishReadback();
  }

  /** Shows the image whose rows are all in, but not while a change waits to be checked (the
   * check ends this read-back when the panels changed). */
  private finishReadback(): void {
    this.poll = 0;
    if (this.stopped || !this.readback) return;
    if (this.timer !== null || this.frame !== 0) {
      this.poll = requestAnimationFrame(() => this.finishReadback());
      return;
    }
    const image = this.pixels!;
    this.endReadback();
    this.image = image;
    this.host.onImage(image);
    this.doc.documentElement.setAttribute('data-lens', 'on');
  }

  private endReadback(): void {
    if (this.poll) cancelAnimationFrame(this.poll);
    this.poll = 0;
    this.rendering = false;
    const r = this.readback;
    this.readback = null;
    const gl = this.gpu?.gl;
    if (r?.fence && gl && !gl.isContextLost()) gl.deleteSync(r.fence);
  }

  private uniform(name: string): WebGLUniformLocation | null {
    const { gl, program, uniforms } = this.gpu!;
    if (!uniforms.has(name)) uniforms.set(name, gl.getUniformLocation(program, name));
    return uniforms.get(name)!;
  }

  private draw(panels: Panel[], view: { w: number; h: number }, accent: string): void {
    const { gl } = this.gpu!;
    const canvas = this.canvas!;
    const ratio = lensPixelRatio(this.doc.defaultView?.devicePixelRatio);
    canvas.width = Math.max(1, Math.round(view.w * ratio));
    canvas.height = Math.max(1, Math.round(view.h * ratio));
    gl.viewport(0, 0, canvas.width, canvas.height);
    const max = tokens.lens.maxPanels;
    const box = new Float32Array(max * 4);
    const clip = new Float32Array(max * 4);
    const radius = new Float32Array(max);
    panels.forEach((p, i) => {
      box.set([p.box.x, p.box.y, p.box.w, p.box.h], i * 4);
      clip.set([p.clip.x, p.clip.y, p.clip.w, p.clip.h], i * 4);
      radius[i] = p.radius;
    });
    const a = tokens.ambient;
    const unit = (hex: string) => (parseHex(hex) ?? [0, 0, 0]).map((v) => v / 255);
    gl.uniform2f(this.uniform('u_view'), view.w, view.h);
    gl.uniform1f(this.uniform('u_ratio'), ratio);
    gl.uniform1i(this.uniform('u_count'), panels.length);
    gl.uniform4fv(this.uniform('u_box'), box);
    gl.uniform4fv(this.uniform('u_clip'), clip);
    gl.uniform1fv(this.uniform('u_radius'), radius);
    gl.uniform3fv(this.uniform('u_base'), unit(a.base));
    gl.uniform3fv(
      this.uniform('u_blob_color'),
      a.blobs.flatMap((b) => unit(b.color === 'accent' ? accent : b.color))
    );
    gl.uniform4fv(this.uniform('u_blob'), a.blobs.flatMap((b) => [b.x, b.y, b.r, b.alpha]));
    gl.uniform1f(this.uniform('u_grid_alpha'), a.gridAlpha);
    gl.uniform1f(this.uniform('u_vignette'), a.vignetteAlpha);
    gl.uniform1f(this.uniform('u_edge'), tokens.lens.edge);
    gl.uniform1f(this.uniform('u_strength'), tokens.lens.strength);
    gl.uniform1f(this.uniform('u_chroma'), tokens.lens.chroma);
    gl.uniform1f(this.uniform('u_glint_alpha'), tokens.lens.glintAlpha);
    const t = tokens.glass.transfer;
    gl.uniform4f(this.uniform('u_transfer'), t.floor, t.range, t.knee, t.chroma);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }
}
