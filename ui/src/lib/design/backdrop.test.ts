import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BackdropCanvas, type FieldSpec } from './backdropCanvas';
import { GlassLens } from './lensRuntime';

/** A canvas whose 2D context records what is drawn on it. */
function fakeCanvas(name: string, log: string[]) {
  const canvas = { name, width: 300, height: 150 } as unknown as HTMLCanvasElement & { name: string };
  const g = new Proxy(
    {},
    {
      get(_t, key) {
        if (key === 'createRadialGradient') {
          return () => ({ addColorStop: (at: number, color: string) => log.push(`${name} stop ${at} ${color}`) });
        }
        if (key === 'drawImage') {
          return (src: { name: string }, ...at: number[]) => log.push(`${name} draw ${src.name} ${at.join(',')}`);
        }
        if (key === 'putImageData') return (img: ImageData) => log.push(`${name} put ${img.width}x${img.height}`);
        return () => {};
      },
      set(_t, key, value) {
        if (key === 'globalCompositeOperation') log.push(`${name} ${value}`);
        return true;
      }
    }
  );
  canvas.getContext = (() => g) as never;
  return canvas;
}

describe('the composed backdrop', () => {
  const spec: FieldSpec = { accent: '#6366f1', view: { w: 400, h: 300 }, ratio: 2, additive: 'plus-lighter' };
  const pixels = (width: number, height: number) => ({ width, height }) as ImageData;

  it('paints the field once per accent, size and ratio, and lays the lens over it without painting it again', () => {
    const log: string[] = [];
    const made = ['field', 'lens'];
    const backdrop = BackdropCanvas.create(fakeCanvas('shown', log), () => fakeCanvas(made.shift()!, log))!;
    const painted = () => log.filter((l) => l.startsWith('field stop')).length;
    const shown = () => log.filter((l) => l.startsWith('shown draw'));

    expect(backdrop.setField(spec)).toBe(true);
    // Five blobs of six stops and the vignette's two, added to the base; then one copy shows them.
    expect(painted()).toBe(32);
    expect(log).toContain('field lighter');
    expect(log).toContain('field stop 0 rgba(99, 102, 241, 0.08)');
    expect(shown()).toEqual(['shown draw field 0,0']);

    log.length = 0;
    expect(backdrop.setField({ ...spec })).toBe(false);
    // The lens image is 1.5 pixels per CSS pixel at most, stretched over the 2x field.
    backdrop.setLens(pixels(600, 450));
    backdrop.setLens(pixels(400, 300));
    backdrop.setLens(null);
    expect(painted()).toBe(0);
    expect(log.filter((l) => l.includes('put'))).toEqual(['lens put 600x450']);
    expect(shown()).toEqual([
      'shown draw field 0,0',
      'shown draw lens 0,0,800,600',
      'shown draw field 0,0',
      'shown draw field 0,0'
    ]);

    for (const changed of [
      { ...spec, accent: '#22d3a7' },
      { ...spec, accent: '#22d3a7', view: { w: 401, h: 300 } },
      { ...spec, accent: '#22d3a7', view: { w: 401, h: 300 }, ratio: 1 },
      { ...spec, accent: '#22d3a7', view: { w: 401, h: 300 }, ratio: 1, additive: 'screen' as const }
    ]) {
      log.length = 0;
      expect(backdrop.setField(changed)).toBe(true);
      expect(painted()).toBe(32);
    }
    expect(log).toContain('field stop 0 rgba(34, 211, 167, 0.08)');
    expect(log).toContain('field screen');
  });
});

/** Enough of WebGL 2 for the lens: every call is logged, and the fence passes when told to. */
function fakeGl(log: string[], fence: { passed: boolean }) {
  const constants: Record<string, number> = { TIMEOUT_EXPIRED: 0x9116, CONDITION_SATISFIED: 0x9118, WAIT_FAILED: 0x911d };
  const calls: Record<string, (...a: unknown[]) => unknown> = {
    getShaderParameter: () => true,
    getProgramParameter: () => true,
    isContextLost: () => false,
    getExtension: () => null,
    fenceSync: () => ({}),
    clientWaitSync: () => (fence.passed ? constants.CONDITION_SATISFIED : constants.TIMEOUT_EXPIRED),
    getBufferSubData: (_t, _o, dst) => (dst as Uint8ClampedArray).fill(255)
  };
  return new Proxy(
    {},
    {
      get(_t, key: string) {
        if (key in constants) return constants[key];
        if (/^[A-Z_0-9]+$/.test(key)) return key;
        return (...args: unknown[]) => {
          log.push(key);
          return key in calls ? calls[key](...args) : {};
        };
      }
    }
  );
}

describe('the glass lens', () => {
  let log: string[];
  let fence: { passed: boolean };
  let box: { left: number; top: number; width: number; height: number };
  let card: HTMLElement;

  beforeEach(() => {
    log = [];
    fence = { passed: false };
    box = { left: 10, top: 10, width: 50, height: 40 };
    vi.useFakeTimers();
    const gl = fakeGl(log, fence);
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(((kind: string) =>
      kind === 'webgl2' ? gl : null) as never);
    vi.stubGlobal(
      'ImageData',
      class {
        data: Uint8ClampedArray;
        constructor(
          public width: number,
          public height: number
        ) {
          this.data = new Uint8ClampedArray(width * height * 4);
        }
      }
    );
    const root = document.documentElement;
    Object.defineProperty(root, 'clientWidth', { configurable: true, get: () => 200 });
    Object.defineProperty(root, 'clientHeight', { configurable: true, get: () => 100 });
    document.body.getBoundingClientRect = () => ({ left: 0, top: 0, width: 200, height: 100 }) as DOMRect;
    card = document.createElement('div');
    card.className = 'card';
    card.getBoundingClientRect = () => ({ ...box }) as DOMRect;
    document.body.append(card);
  });

  afterEach(() => {
    card.remove();
    document.documentElement.removeAttribute('data-lens');
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const count = (call: string) => log.filter((l) => l === call).length;

  it('shows the pixels only once the fence passed, renders nothing for a scroll that moves no panel, and drops a read-back a change overtook', async () => {
    const images: (string | null)[] = [];
    const lens = new GlassLens(document, {
      onImage: (image) => images.push(image && `${image.width}x${image.height} ${image.data[0]}`),
      onState: () => {}
    });
    lens.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(count('drawArrays')).toBe(1);
    expect(count('readPixels')).toBe(1);
    // The GPU is still drawing: later frames look at the fence and wait.
    await vi.advanceTimersByTimeAsync(100);
    expect(count('clientWaitSync')).toBeGreaterThan(1);
    expect(count('getBufferSubData')).toBe(0);
    expect(images).toEqual([]);

    fence.passed = true;
    await vi.advanceTimersByTimeAsync(20);
    expect(images).toEqual(['200x100 255']);
    expect(document.documentElement.getAttribute('data-lens')).toBe('on');

    // A scroll that moves no panel: checked, nothing drawn again.
    window.dispatchEvent(new Event('scroll'));
    await vi.advanceTimersByTimeAsync(500);
    expect(count('drawArrays')).toBe(1);
    expect(images).toHaveLength(1);

    // The panel moves: the image goes at once and is drawn again after the settle time.
    fence.passed = false;
    box = { ...box, top: 30 };
    card.style.marginTop = '20px';
    await vi.advanceTimersByTimeAsync(20);
    expect(images).toEqual(['200x100 255', null]);
    await vi.advanceTimersByTimeAsync(200);
    expect(count('drawArrays')).toBe(2);

    // It moves again while that read-back is under way: the read-back is dropped unread.
    box = { ...box, top: 50 };
    card.style.marginTop = '40px';
    await Promise.resolve();
    fence.passed = true;
    await vi.advanceTimersByTimeAsync(20);
    expect(count('getBufferSubData')).toBe(1);
    expect(images).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(300);
    expect(count('drawArrays')).toBe(3);
    expect(count('getBufferSubData')).toBe(2);
    expect(images).toEqual(['200x100 255', null, '200x100 255']);

    lens.stop();
    expect(images.at(-1)).toBeNull();
    expect(document.documentElement.hasAttribute('data-lens')).toBe(false);
  });
});
