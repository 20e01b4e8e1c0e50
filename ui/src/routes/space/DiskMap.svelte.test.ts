import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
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

const { default: DiskMap } = await import('./DiskMap.svelte');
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
  const host = mountForTest(DiskMap as never, state);
  return { host, state };
}

const item = (host: HTMLElement, path: string) => host.querySelector(`g.item[data-path="${path}"]`) as SVGGElement;

describe('the disk usage map', { timeout: 30000 }, () => {
  it.each(['bubbles', 'treemap'])('in %s: names, marks and picks; hover and selection never lay it out again', (mapStyle) => {
    const onpick = vi.fn();
    const onhover = vi.fn();
    counted.n = 0;
    const { host, state } = render({ mapStyle, onpick, onhover });
    expect(counted.n).toBe(1);
    const names = [...host.querySelectorAll('g.item')].map((g) => g.getAttribute('aria-label'));
    expect(names).toEqual(expect.arrayContaining(['photos, 3.00 MB', 'a.jpg, 2.00 MB', 'v.mkv, 2.00 MB', '5 more, 512.00 KB, click to list them']));
    expect(item(host, '/r/photos').querySelector('.tray-ring')).not.toBeNull();
    expect(item(host, '/r/v.mkv').querySelector('.tray-ring')).toBeNull();
    expect(item(host, '/r/photos/a.jpg').classList.contains('covered')).toBe(true);
    expect(item(host, '/r/v.mkv').classList.contains('covered')).toBe(false);

    item(host, '/r/v.mkv').dispatchEvent(new Event('pointerover', { bubbles: true }));
    const hovered = onhover.mock.calls.at(-1)![0];
    expect(hovered.node.path).toBe('/r/v.mkv');
    state.hoveredKey = hovered.key;
    state.selectedPath = '/r/v.mkv';
    flushSync();
    expect(item(host, '/r/v.mkv').classList.contains('hovered')).toBe(true);
    const outline = item(host, '/r/v.mkv').querySelector('circle:not(.halo), rect.cell')!;
    expect([outline.getAttribute('stroke'), outline.getAttribute('stroke-width')]).toEqual(['#ffffff', '2']);
    item(host, '/r/photos/b.jpg').dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }));
    expect(onpick.mock.calls.at(-1)!.map((x: { node?: SpaceNode } | boolean) => (typeof x === 'boolean' ? x : x.node?.path))).toEqual(['/r/photos/b.jpg', true]);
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
    const drawn = [...host.querySelectorAll('g.item')].find((g) => g.getAttribute('data-path') === `/r/${name}`);
    expect(drawn?.getAttribute('aria-label')).toBe(`${name}, 4.00 MB`);
    expect([...host.querySelectorAll('text')].some((t) => t.textContent?.startsWith('<img'))).toBe(true);
  });

  it('an empty folder says so', () => {
    const { host } = render({ view: { ...view, groups: [{ key: 'all', items: [], rest: { count: 0, bytes: 0 }, bytes: 0 }] } });
    expect(host.querySelector('text.empty')?.textContent).toBe('This folder is empty.');
  });
});
