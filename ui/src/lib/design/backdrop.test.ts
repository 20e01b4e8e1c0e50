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
        if (key === 'putImageData') {
          return (_img: ImageData, _x: number, _y: number, _dx: number, top: number, _w: number, rows: number) =>
            log.push(`${name} put ${top}-${top + rows}`);
        }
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
    const made = ['field', 'lensA', 'lensB'];
    const backdrop = BackdropCanvas.create(fakeCanvas('shown', log), () => fakeCanvas(made.shift()!, log))!;
    const painted = () => log.filter((l) => l.startsWith('field stop')).length;
    const shown = () => log.filter((l) => l.startsWith('shown draw'));
    const put = () => log.filter((l) => l.includes(' put '));

    expect(backdrop.setField(spec)).toBe(true);
    // Five blobs of six stops and the vignette's two, added to the base; then one copy shows them.
    expect(painted()).toBe(32);
    expect(log).toContain('field lighter');
    expect(log).toContain('field stop 0 rgba(99, 102, 241, 0.08)');
    expect(shown()).toEqual(['shown draw field 0,0']);

    log.length = 0;
    expect(backdrop.setField({ ...spec })).toBe(false);
    // The lens image is 1.5 pixels per CSS pixel at most, stretched over the 2x field; it arrives
    // in bands of rows and shows once all are in.
    const lens = pixels(600, 450);
    backdrop.putLensRows(lens, 0, 200);
    backdrop.putLensRows(lens, 200, 450);
    expect(shown()).toEqual([]);
    backdrop.setLens(lens);
    // One drawn for another viewport is not taken.
    const stale = pixels(400, 300);
    backdrop.putLensRows(stale, 0, 300);
    backdrop.setLens(stale);
    backdrop.setLens(null);
    // The next images go to the other lens canvas than the one last shown.
    for (let i = 0; i < 2; i++) {
      backdrop.putLensRows(lens, 0, 450);
      backdrop.setLens(lens);
    }
    expect(painted()).toBe(0);
    expect(put()).toEqual(['lensA put 0-200', 'lensA put 200-450', 'lensB put 0-450', 'lensA put 0-450']);
    expect(shown()).toEqual([
      'shown draw field 0,0',
      'shown draw lensA 0,0,800,600',
      'shown draw field 0,0',
      'shown draw field 0,0',
      'shown draw field 0,0',
      'shown draw lensB 0,0,800,600',
      'shown draw field 0,0',
      'shown draw lensA 0,0,800,600'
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
    getBufferSubData: (_t, _o, dst, at, length) =>
      (dst as Uint8ClampedArray).fill(255, at as number, (at as number) + (length as number))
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
    Object.defineProperty(root, 'clientWidth', { configurable: true, get: () => 1000 });
    Object.defineProperty(root, 'clientHeight', { configurable: true, get: () => 600 });
    document.body.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1000, height: 600 }) as DOMRect;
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

  it('shows the pixels once the fence passed and all rows are in, renders nothing for a change that moves no panel, and drops a read-back a move overtook', async () => {
    const images: (string | null)[] = [];
    const rows: string[] = [];
    const lens = new GlassLens(document, {
      onRows: (_image, top, bottom) => rows.push(`${top}-${bottom}`),
      onImage: (image) => images.push(image && `${image.width}x${image.height} ${image.data[0]}`),
      onState: () => {}
    });
    const moveCard = async (top: number) => {
      box = { ...box, top };
      card.style.marginTop = `${top}px`;
      await Promise.resolve();
    };
    lens.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(count('drawArrays')).toBe(1);
    expect(count('readPixels')).toBe(1);
    // The GPU is still drawing: later frames look at the fence and wait.
    await vi.advanceTimersByTimeAsync(100);
    expect(count('clientWaitSync')).toBeGreaterThan(1);
    expect(count('getBufferSubData')).toBe(0);
    expect(images).toEqual([]);

    // 1000 x 600 pixels come in three bands of rows, one per frame.
    fence.passed = true;
    vi.advanceTimersToNextFrame();
    expect(rows).toEqual(['0-262']);
    expect(images).toEqual([]);
    await vi.advanceTimersByTimeAsync(40);
    expect(rows).toEqual(['0-262', '262-524', '524-600']);
    const shown = '1000x600 255';
    expect(images).toEqual([shown]);
    expect(document.documentElement.getAttribute('data-lens')).toBe('on');

    // A scroll that moves no panel: checked, nothing drawn again.
    window.dispatchEvent(new Event('scroll'));
    await vi.advanceTimersByTimeAsync(500);
    expect(count('drawArrays')).toBe(1);
    expect(images).toHaveLength(1);

    // The panel moves: the image goes at once and is drawn again after the settle time.
    fence.passed = false;
    await moveCard(30);
    await vi.advanceTimersByTimeAsync(20);
    expect(images).toEqual([shown, null]);
    await vi.advanceTimersByTimeAsync(200);
    expect(count('drawArrays')).toBe(2);

    // Something that moves no panel changes while its rows are fetched: the image still comes.
    fence.passed = true;
    vi.advanceTimersToNextFrame();
    expect(count('getBufferSubData')).toBe(4);
    document.body.classList.toggle('busy');
    await vi.advanceTimersByTimeAsync(100);
    expect(count('getBufferSubData')).toBe(6);
    expect(count('drawArrays')).toBe(2);
    expect(images).toEqual([shown, null, shown]);

    // The panel moves before a render's fence passed, and again while the next render's rows are
    // fetched: neither read-back goes on, nothing shows until the render after the last move.
    fence.passed = false;
    await moveCard(50);
    await vi.advanceTimersByTimeAsync(220);
    expect(count('drawArrays')).toBe(3);
    await moveCard(70);
    await vi.advanceTimersByTimeAsync(20);
    fence.passed = true;
    for (let i = 0; i < 30 && count('getBufferSubData') === 6; i++) vi.advanceTimersToNextFrame();
    expect(count('drawArrays')).toBe(4);
    expect(count('getBufferSubData')).toBe(7);
    await moveCard(90);
    await vi.advanceTimersByTimeAsync(100);
    expect(count('getBufferSubData')).toBeLessThan(9);
    expect(images).toEqual([shown, null, shown, null]);
    await vi.advanceTimersByTimeAsync(300);
    expect(count('drawArrays')).toBe(5);
    expect(images).toEqual([shown, null, shown, null, shown]);

    lens.stop();
    expect(images.at(-1)).toBeNull();
    expect(document.documentElement.hasAttribute('data-lens')).toBe(false);
  });

  it('measures the panels again after a change that can move one, not after a scroll or a row change inside a contained list', async () => {
    // A contained scroller holding a list of rows, beside the card; `inner` is put inside the
    // list as a panel where a case needs one there from the start.
    const cases: [string, { innerPanel?: boolean }, (dom: Record<string, HTMLElement>) => void, boolean][] = [
      ['a row added to the list', {}, ({ list }) => list.append(document.createElement('div')), false],
      ['a row removed', {}, ({ row }) => row.remove(), false],
      ['a row gains a class', {}, ({ row }) => row.classList.add('cursor'), false],
      ['the list scrolls', {}, ({ scroller }) => scroller.dispatchEvent(new Event('scroll')), false],
      ['a transition ends on a row', {}, ({ row }) => row.dispatchEvent(new Event('transitionend', { bubbles: true })), false],
      ['the scroller itself changes its style', {}, ({ scroller }) => (scroller.style.width = '10px'), true],
      ['a change outside the scroller', {}, () => document.body.classList.toggle('busy'), true],
      ['the window scrolls', {}, () => window.dispatchEvent(new Event('scroll')), true],
      ['a panel put into the list', {}, ({ list }) => list.append(Object.assign(document.createElement('div'), { className: 'glass' })), true],
      ['a row becomes a panel', {}, ({ row }) => row.classList.add('card'), true],
      ['a panel in the list: a row changes', { innerPanel: true }, ({ row }) => row.classList.add('cursor'), true],
      ['a panel in the list: the list scrolls', { innerPanel: true }, ({ scroller }) => scroller.dispatchEvent(new Event('scroll')), true],
      ['a panel in the list is taken out', { innerPanel: true }, ({ inner }) => inner.remove(), true],
      ['a panel in the list stops being one', { innerPanel: true }, ({ inner }) => inner.classList.remove('card'), true]
    ];
    fence.passed = true;
    let measured = 0;
    card.getBoundingClientRect = () => {
      measured++;
      return { ...box } as DOMRect;
    };
    for (const [what, { innerPanel }, change, measures] of cases) {
      const scroller = document.createElement('div');
      scroller.setAttribute('data-lens-contained', '');
      const list = document.createElement('div');
      const row = document.createElement('div');
      const inner = document.createElement('div');
      inner.className = 'card';
      list.append(row, ...(innerPanel ? [inner] : []));
      scroller.append(list);
      document.body.append(scroller);
      const lens = new GlassLens(document, { onRows: () => {}, onImage: () => {}, onState: () => {} });
      lens.start();
      await vi.advanceTimersByTimeAsync(300);
      measured = 0;
      change({ scroller, list, row, inner });
      await vi.advanceTimersByTimeAsync(50);
      expect(measured > 0, what).toBe(measures);
      lens.stop();
      scroller.remove();
    }
  });
});
