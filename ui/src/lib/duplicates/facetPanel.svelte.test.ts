import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '../components/mountForTest';
import { shell } from '../testing/scriptedShell';
import type { Facet, ViewFilters } from './types';

vi.mock('../ipc', () => import('../testing/scriptedShell'));

const { FacetPanelModel, LocationTreeModel } = await import('./facetPanel.svelte');

const filters = (extra: Partial<ViewFilters> = {}): ViewFilters => ({ text: '', min_bytes: 0, under: null, name: null, ...extra });
const facet = (key: string, bytes: number): Facet => ({ key, count: 1, bytes });
type Query = { kind: string; by: string; filters: ViewFilters };
const asked = () => shell.sent('get_facets').map((a) => a!.query as Query);

async function answered() {
  flushSync();
  await settle();
  flushSync();
}

let stops: (() => void)[] = [];
beforeEach(() => shell.reset());
afterEach(() => {
  for (const stop of stops) stop();
  stops = [];
});

describe('FacetPanelModel', () => {
  it('merges the kinds, drops an answer older than the newest request, and empties on a failure', async () => {
    const inputs = $state({ kinds: ['sets', 'overlaps'], filters: filters(), versionText: '1:0', types: false });
    const waiting: ((facets: Facet[]) => void)[] = [];
    shell.handlers.set('get_facets', () => new Promise((r) => waiting.push((facets) => r({ base: null, facets, total: facets.length }))));
    const panel = new FacetPanelModel(() => inputs);
    stops.push(panel.start());
    await answered();
    // The Location tab is the tree's: the panel asks nothing for it.
    expect(asked()).toEqual([]);
    expect(panel.tabs.map((t) => t.label)).toEqual(['Location', 'Name']);

    panel.showTab('name');
    await answered();
    expect(asked().map((q) => [q.kind, q.by])).toEqual([
      ['sets', 'name'],
      ['overlaps', 'name']
    ]);
    inputs.filters = filters({ min_bytes: 1048576 });
    await answered();
    expect(asked()).toHaveLength(4);
    // The newer request answers first; the older one, arriving later, is dropped.
    waiting[2]([facet('src', 10)]);
    waiting[3]([facet('src', 5), facet('lib', 30)]);
    await answered();
    waiting[0]([facet('old', 99)]);
    waiting[1]([]);
    await answered();
    expect(panel.facets.map((f) => [f.key, f.bytes])).toEqual([
      ['lib', 30],
      ['src', 15]
    ]);
    expect(panel.loading).toBe(false);

    shell.handlers.set('get_facets', () => Promise.reject('The results could not be read.'));
    inputs.versionText = '1:1';
    await answered();
    expect(panel.facets).toEqual([]);
    expect(panel.total).toBe(0);
  });
});

describe('LocationTreeModel', () => {
  it('loads a folder when opened; a change of the filters reloads the top and every open folder, dropping older levels', async () => {
    const inputs = $state({ kinds: ['groups'], filters: filters({ under: '/t/a' }), versionText: '1:0', home: '/home/ann' });
    const levels: Record<string, Facet[]> = { top: [facet('/t/a', 20), facet('/t/b', 10)], '/t/a': [facet('/t/a/x', 20)] };
    let hold: Promise<void> | null = null;
    shell.handlers.set('get_facets', async (a) => {
      const q = a!.query as Query;
      const facets = levels[q.filters.under ?? 'top'] ?? [];
      if (hold) await hold;
      return { base: null, facets, total: 0 };
    });
    const tree = new LocationTreeModel(() => inputs);
    stops.push(tree.start());
    await answered();
    // The view's own location is not applied to the tree.
    expect(asked()).toEqual([{ kind: 'groups', by: 'location', filters: filters({ under: null }), limit: 100 }]);
    expect(tree.level(null)).toEqual({ facets: levels.top, labels: ['a', 'b'] });

    tree.toggle('/t/a');
    expect(tree.level('/t/a')).toBe('loading');
    await answered();
    expect(tree.level('/t/a')).toMatchObject({ facets: levels['/t/a'], labels: ['x'] });

    // A level asked before the change arrives after it: it is dropped.
    let release: () => void = () => {};
    hold = new Promise((r) => (release = r));
    levels['/t/b'] = [facet('/t/b/old', 1)];
    tree.toggle('/t/b');
    hold = null;
    levels['/t/b'] = [facet('/t/b/new', 2)];
    inputs.filters = filters({ text: 'x' });
    await answered();
    expect(asked().slice(-3).map((q) => [q.filters.under, q.filters.text])).toEqual([
      [null, 'x'],
      ['/t/a', 'x'],
      ['/t/b', 'x']
    ]);
    release();
    await answered();
    expect(tree.level('/t/b')).toMatchObject({ facets: [facet('/t/b/new', 2)] });
    expect(tree.expanded).toEqual(new Set(['/t/a', '/t/b']));
  });
});
