import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { eventually } from '$lib/testing/eventually';
import type { ChildrenAnswer, SpaceNode } from '$lib/space/types';

// The real layouts, counted.
const counted = vi.hoisted(() => ({ n: 0 }));
vi.mock('$lib/space/layout', async (real) => {
  const m = (await real()) as Record<string, unknown>;
  const wrap = (f: (...a: unknown[]) => unknown) => (...a: unknown[]) => {
    counted.n++;
    return f(...a);
  };
  return {
    ...m,
    flatBubbles: wrap(m.flatBubbles as never),
    nestedBubbles: wrap(m.nestedBubbles as never),
    flatTreemap: wrap(m.flatTreemap as never),
    nestedTreemap: wrap(m.nestedTreemap as never)
  };
});

// The drawings made, each with its layout and the map's name.
const drawings = vi.hoisted(() => ({ calls: [] as unknown[][] }));
vi.mock('$lib/space/mapDrawing', async (real) => {
  const m = (await real()) as Record<string, unknown>;
  const draw = m.drawMap as (...a: unknown[]) => unknown;
  return {
    ...m,
    drawMap: (...a: unknown[]) => {
      drawings.calls.push(a);
      return draw(...a);
    }
  };
});

const { default: DiskMap } = await import('./DiskMap.svelte');
const { drawMap } = await import('$lib/space/mapDrawing');
const { whenPainted } = await import('$lib/utils/nearEnd');
const { cleanup, mountForTest } = await import('$lib/components/mountForTest');

afterEach(cleanup);

const node = (id: number, path: string, kind: SpaceNode['kind'], bytes: number, extra: Partial<SpaceNode> = {}): SpaceNode =>
  ({ id, kind, path, name: path.split('/').pop(), bytes, logical: bytes, type: 'media', files: 1, dirs: 0, ...extra }) as SpaceNode;

const folder = node(2, '/r/photos', 'dir', 3 << 20, {
  children: [node(3, '/r/photos/a.jpg', 'file', 2 << 20), node(4, '/r/photos/b.jpg', 'file', 1 << 20)],
  children_rest: { count: 5, bytes: 1 << 19 }
});
const view: ChildrenAnswer = {
  node: node(1, '/r', 'dir', 5 << 20, { root: true }),
  trail: [{ id: 1, name: '/r' }],
  by: 'folder',
  groups: [{ key: 'all', items: [folder, node(5, '/r/v.mkv', 'file', 2 << 20)], rest: { count: 0, bytes: 0 }, bytes: 5 << 20 }],
  types: []
};

function render(props: Record<string, unknown>) {
  const state = $state({
    view,
    mapStyle: 'bubbles',
    selectedPath: null as string | null,
    hoveredKey: null as string | null,
    inTray: (p: string) => p === '/r/photos',
    coveredByTray: (p: string) => p.startsWith('/r/photos/'),
    onhover: vi.fn(),
    onpick: vi.fn(),
    ...props
  });
  // The drawing is in the well's shadow root.
  const host = mountForTest(DiskMap as never, state).querySelector('[data-testid=disk-map]')!.shadowRoot!;
  return { host, state };
}

const item = (host: ParentNode, path: string) => host.querySelector(`.item[data-path="${path}"]`) as SVGElement;
// An item drawn as its shape alone is the shape, and its cleanup ring follows it.
const shapeOf = (g: Element) => (g.classList.contains('shape') ? g : g.querySelector('.shape'));
const ringOf = (g: Element) => (g.tagName === 'g' ? g.lastElementChild : g.nextElementSibling)?.closest('.tray-ring') ?? null;

describe('the disk usage map', { timeout: 30000 }, () => {
  it.each(['bubbles', 'treemap'])('in %s: names, marks and picks; hover and selection never lay it out again', (mapStyle) => {
    const onpick = vi.fn();
    const onhover = vi.fn();
    counted.n = 0;
    const { host, state } = render({ mapStyle, onpick, onhover });
    expect(counted.n).toBe(1);
    const names = [...host.querySelectorAll('.item')].map((g) => g.getAttribute('aria-label'));
    expect(names).toEqual(expect.arrayContaining(['photos, 3.00 MB', 'a.jpg, 2.00 MB', 'v.mkv, 2.00 MB', '5 more, 512.00 KB, click to list them']));
    expect(ringOf(item(host, '/r/photos'))).not.toBeNull();
    expect(ringOf(item(host, '/r/v.mkv'))).toBeNull();
    expect(item(host, '/r/photos/a.jpg').classList.contains('covered')).toBe(true);
    expect(item(host, '/r/v.mkv').classList.contains('covered')).toBe(false);

    item(host, '/r/v.mkv').dispatchEvent(new Event('pointerover', { bubbles: true }));
    const hovered = onhover.mock.calls.at(-1)![0];
    expect(hovered.node.path).toBe('/r/v.mkv');
    state.hoveredKey = hovered.key;
    state.selectedPath = '/r/v.mkv';
    flushSync();
    expect(item(host, '/r/v.mkv').classList.contains('hovered')).toBe(true);
    const outline = shapeOf(item(host, '/r/v.mkv')) as SVGElement;
    expect([outline.style.getPropertyValue('stroke'), outline.style.getPropertyValue('stroke-width')]).toEqual([expect.stringMatching(/^(#ffffff|rgb\(255, 255, 255\))$/), '2px']);
    const picked = () => onpick.mock.calls.at(-1)!.map((x: { node?: SpaceNode } | boolean) => (typeof x === 'boolean' ? x : x.node?.path));
    item(host, '/r/photos/b.jpg').dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }));
    expect(picked()).toEqual(['/r/photos/b.jpg', true]);
    item(host, '/r/v.mkv').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(picked()).toEqual(['/r/v.mkv', false]);
    expect(counted.n).toBe(1);

    state.mapStyle = mapStyle === 'bubbles' ? 'treemap' : 'bubbles';
    flushSync();
    expect(counted.n).toBe(2);
  });

  it.each(['bubbles', 'treemap'])('in %s: a name made like markup is drawn as text', (mapStyle) => {
    const name = `<img src=x onerror="alert(1)">'&.txt`;
    const odd = node(6, `/r/${name}`, 'file', 4 << 20);
    const { host } = render({
      mapStyle,
      view: { ...view, groups: [{ ...view.groups[0], items: [odd, ...view.groups[0].items] }] }
    });
    expect(host.querySelector('img')).toBeNull();
    const drawn = [...host.querySelectorAll('.item')].find((g) => g.getAttribute('data-path') === `/r/${name}`);
    expect(drawn?.getAttribute('aria-label')).toBe(`${name}, 4.00 MB`);
    expect([...host.querySelectorAll('text')].some((t) => t.textContent?.startsWith('<img'))).toBe(true);
  });

  // Four folders of five folders of twenty files (one of them a single file, large enough for
  // its labels): more items than a first frame holds, which draws the top two levels.
  const files = (n: number, id: number, folder: string, bytes: number) =>
    Array.from({ length: n }, (_, k) => node(id + k, `${folder}/x${k}.bin`, 'file', bytes));
  const big: ChildrenAnswer = {
    ...view,
    groups: [
      {
        key: 'all',
        items: Array.from({ length: 4 }, (_, i) =>
          node(100 + i, `/r/f${i}`, 'dir', 100 << 20, {
            children: Array.from({ length: 5 }, (_, j) =>
              node(1000 + 10 * i + j, `/r/f${i}/s${j}`, 'dir', 20 << 20, {
                children: i === 1 && j === 2 ? files(1, 10000, `/r/f1/s2`, 80 << 20) : files(20, 10000 + 100 * (10 * i + j), `/r/f${i}/s${j}`, 1 << 20)
              })
            )
          })
        ),
        rest: { count: 0, bytes: 0 },
        bytes: 400 << 20
      }
    ]
  };
  const drawnPaths = (host: ParentNode) => [...host.querySelectorAll('.item')].map((g) => g.getAttribute('data-path'));
  const topTwo = Array.from({ length: 4 }, (_, i) => [`/r/f${i}`, ...Array.from({ length: 5 }, (_, j) => `/r/f${i}/s${j}`)]).flat();

  it.each(['bubbles', 'treemap'])('in %s: a large map first draws its top levels, then the rest in place: the map drawn at once, with its marks', async (mapStyle) => {
    counted.n = 0;
    drawings.calls = [];
    // A folder of the first frame in the cleanup, its files after its ring; and a file of the rest.
    const tray = ['/r/f1/s2', '/r/f3/s4/x7.bin'];
    const { host, state } = render({ mapStyle, view: big, inTray: (p: string) => tray.includes(p), coveredByTray: () => false });
    const svg = host.querySelector('svg')!;
    const well = host.host;
    expect(well.getAttribute('aria-busy')).toBe('true');
    expect(drawnPaths(host).sort()).toEqual(topTwo.sort());
    await eventually(() => expect(well.getAttribute('aria-busy')).toBe('false'));
    expect(drawnPaths(host)).toHaveLength(405);
    expect(counted.n).toBe(1);

    // Without the rings and the keyboard's one tab stop, the layer is what the whole markup
    // draws in one go.
    const [layout, uid] = drawings.calls.at(-1)!;
    const layer = svg.querySelector(':scope > g')!.cloneNode(true) as Element;
    const rings = layer.querySelectorAll('.tray-ring');
    expect(rings).toHaveLength(2);
    rings.forEach((r) => r.remove());
    const stops = layer.querySelectorAll('.item[tabindex="0"]');
    expect(stops).toHaveLength(1);
    stops[0].setAttribute('tabindex', '-1');
    const whole = document.createElementNS('http://www.w3.org/2000/svg', 'g');
    whole.innerHTML = drawMap(layout as never, uid as string, Infinity).markup;
    expect(layer.innerHTML).toBe(whole.innerHTML);

    for (const path of tray) expect(ringOf(item(host, path))).not.toBeNull();
    expect(item(host, '/r/f3/s4/x7.bin').tagName).toBe(mapStyle === 'bubbles' ? 'circle' : 'rect');
    const folder = item(host, '/r/f1/s2');
    // An item drawn with labels sits in a plain group with them; the next item follows that group.
    const wrapped = folder.parentElement!.parentElement!.tagName === 'g';
    const afterFolder = (wrapped ? folder.parentElement! : folder.tagName === 'g' ? folder : ringOf(folder)!).nextElementSibling;
    const nextItem = afterFolder?.matches('.item') ? afterFolder : afterFolder?.querySelector(':scope > .item');
    expect(nextItem?.getAttribute('data-path')).toBe('/r/f1/s2/x0.bin');

    // A view shown before the whole map of the one before is drawn replaces it for good.
    state.view = view;
    flushSync();
    state.view = big;
    flushSync();
    state.view = view;
    flushSync();
    // The put-off part of the big map's drawing would run after the frame it was drawn in: wait
    // for the same of the test's own, asked after it.
    await new Promise<void>((r) => whenPainted(r));
    expect(well.getAttribute('aria-busy')).toBe('false');
    expect(drawnPaths(host)).toEqual(expect.arrayContaining(['/r/photos', '/r/photos/a.jpg', '/r/v.mkv']));
    expect(drawnPaths(host).some((p) => p?.startsWith('/r/f'))).toBe(false);
  });

  it('an empty folder says so', () => {
    const { host } = render({ view: { ...view, groups: [{ key: 'all', items: [], rest: { count: 0, bytes: 0 }, bytes: 0 }] } });
    expect(host.querySelector('text.empty')?.textContent).toBe('This folder is empty.');
  });
});
