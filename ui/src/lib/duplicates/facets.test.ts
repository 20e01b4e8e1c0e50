// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { extLabel, facetBar, facetCapNote, mergeFacets } from './facets';
import { breadcrumb, treeLabels } from './tree';

describe('facet merge', () => {
  it('adds by key, sorts by bytes then key, and takes the largest total', () => {
    const merged = mergeFacets([
      { base: null, facets: [{ key: 'b', count: 1, bytes: 10 }, { key: 'a', count: 2, bytes: 5 }], total: 2 },
      { base: null, facets: [{ key: 'a', count: 1, bytes: 5 }, { key: 'c', count: 1, bytes: 10 }], total: 7 }
    ]);
    expect(merged.facets).toEqual([
      { key: 'a', count: 3, bytes: 10 },
      { key: 'b', count: 1, bytes: 10 },
      { key: 'c', count: 1, bytes: 10 }
    ]);
    expect(merged.total).toBe(7);
    expect(mergeFacets([{ base: null, facets: [{ key: 'x', count: 1, bytes: 1 }], total: 0 }]).total).toBe(1);
  });

  it('a tree level leaves out the base and the parent', () => {
    const merged = mergeFacets(
      [
        { base: '/r', facets: [{ key: '/r', count: 1, bytes: 9 }, { key: '/r/a', count: 1, bytes: 1 }], total: 2 },
        { base: null, facets: [{ key: '/p', count: 1, bytes: 9 }], total: 1 }
      ],
      { dropBase: true, parent: '/p' }
    );
    expect(merged.facets.map((f) => f.key)).toEqual(['/r/a']);
  });

  it.each([
    [50, 100, 50], [1, 1000, 2], [0, 0, 2]
  ])('bar of %s over %s is %s%%', (b, l, w) => expect(facetBar(b, l)).toBe(w));

  it('labels and notes', () => {
    expect(extLabel('')).toBe('(no extension)');
    expect(extLabel('.jpg')).toBe('.jpg');
    expect(facetCapNote(100, 100)).toBeNull();
    expect(facetCapNote(100, 250)).toBe('The 100 largest of 250 are shown. Filter the list to see others.');
  });
});

describe('tree labels', () => {
  it.each([
    ['below a parent', ['/r/a', '/r/b/c'], '/r', null, ['a', 'b/c']],
    ['top keys in one folder', ['/home/ann/x', '/home/ann/y'], null, '/home/ann', ['x', 'y']],
    ['top keys apart, home as ~', ['/home/ann', '/mnt/disk'], null, '/home/ann', ['~', '/mnt/disk']],
    ['top keys on two drives', ['/media/a/x', '/mnt/b/y'], null, '/home/ann', ['/media/a/x', '/mnt/b/y']],
    ['nothing', [], null, null, []]
  ])('%s', (_n, keys, parent, home, labels) => expect(treeLabels(keys, parent, home, false)).toEqual(labels));

  it('windows keys on different drives are labelled in full', () => {
    expect(treeLabels(['C:/Users/ann/x', 'D:/data'], null, 'C:/Users/ann', true)).toEqual(['~\\x', 'D:\\data']);
  });

  it('breadcrumb parts carry the path up to them', () => {
    expect(breadcrumb('/home/ann/pics')).toEqual([
      { label: 'home', path: '/home' },
      { label: 'ann', path: '/home/ann' },
      { label: 'pics', path: '/home/ann/pics' }
    ]);
    expect(breadcrumb('C:/x')).toEqual([
      { label: 'C:', path: 'C:' },
      { label: 'x', path: 'C:/x' }
    ]);
  });
});
