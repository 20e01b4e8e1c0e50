// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  baseName,
  commonParent,
  folderLabel,
  formatBytes,
  formatCount,
  formatDay,
  formatDateTime,
  parentDir,
  plural,
  relativeUnder,
  shortLabels
} from './formatUtils';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.00 KB'],
    [1536, '1.50 KB'],
    [1048576, '1.00 MB'],
    [5 * 1024 ** 3, '5.00 GB'],
    [1024 ** 5, '1.00 PB'],
    // Beyond the largest unit the unit is clamped, not undefined.
    [1024 ** 6, '1024.00 PB'],
    // A negative size keeps its sign.
    [-1536, '-1.50 KB'],
    [-1, '-1 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [0.4, '0 B']
  ])('%d bytes', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });
});

describe('counts and dates', () => {
  it('plural and counts follow the locale', () => {
    expect(plural(1, 'copy', 'copies')).toBe('1 copy');
    expect(plural(2, 'copy', 'copies')).toBe('2 copies');
    expect(plural(0, 'file')).toBe('0 files');
    expect(plural(1234, 'file')).toBe(`${(1234).toLocaleString()} files`);
    expect(formatCount(1234567)).toBe((1234567).toLocaleString());
  });

  it('formatDay is empty for the epoch and invalid dates', () => {
    expect(formatDay(0)).toBe('');
    expect(formatDay(new Date(0))).toBe('');
    expect(formatDay(Number.NaN)).toBe('');
    expect(formatDay(new Date('not a date'))).toBe('');
    const day = formatDay(Date.UTC(2024, 4, 17, 12));
    expect(day).toContain('2024');
    expect(day).toContain('17');
    expect(formatDateTime(Date.UTC(2024, 4, 17, 12))).toContain('2024');
  });
});

// Each row: arguments, answer (these do not depend on the platform).
describe('name helpers', () => {
  it.each([
    ['/a/b.txt', 'b.txt'],
    // "\\" is part of a name here, not a separator (as for parentDir below).
    ['C:\\x\\y', 'C:\\x\\y'],
    ['/x/a\\b', 'a\\b'],
    ['/a/b/', '/a/b/'],
    ['name', 'name']
  ])('baseName(%j)', (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it.each([
    ['/a/b', '/a'],
    ['/a', '/'],
    ['/a/b/', '/a'],
    // "\\" is part of a name here, not a separator.
    ['C:\\x\\y', '/'],
    ['/x/a\\b', '/x'],
    ['name', '/']
  ])('parentDir(%j)', (path, parent) => {
    expect(parentDir(path)).toBe(parent);
  });

  it.each([
    [[], ''],
    [['/a/b/c'], '/a/b'],
    [['/a/b/c', '/a/b/d'], '/a/b'],
    [['/a/b/c', '/a/x/d'], '/a'],
    [['/a/bc/x', '/a/b/y'], '/a'],
    [['/a/b/c', '/a/b'], '/a/b'],
    [['/a/b', '/z/y'], ''],
    [['x/a', 'y/b'], '']
  ])('commonParent(%j)', (paths, parent) => {
    expect(commonParent(paths)).toBe(parent);
  });

  it.each([
    ['/a/b/c', '/a', 'b/c'],
    ['/a/b', '/a/b', '/a/b'],
    ['/ab/c', '/a', '/ab/c'],
    ['/a/b', '/', '/a/b'],
    ['/a/b', '', '/a/b'],
    ['/a/b', null, '/a/b']
  ])('relativeUnder(%j, %j)', (path, base, rel) => {
    expect(relativeUnder(path, base)).toBe(rel);
  });

  it.each([
    ['C:/Users/ann/x', 'C:/Users/ann', '~\\x\\', '~/x/'],
    ['C:/Users/ann', 'C:/Users/ann', '~\\', '~/'],
    ['/srv/', null, '\\srv\\', '/srv/']
  ])('folderLabel(%j, %j)', (path, home, win, other) => {
    expect(folderLabel(path, home, true)).toBe(win);
    expect(folderLabel(path, home, false)).toBe(other);
  });
});

describe('shortLabels', () => {
  it.each([
    ['first distinguishing part', ['C:/x/a/b', 'C:/x/c/b'], 'C:/x', ['a/…', 'c/…']],
    ['the base itself', ['C:/x', 'C:/x/a'], 'C:/x', ['(this folder)', 'a']],
    ['deep difference', ['C:/x/p/q/r/s', 'C:/x/p/q/t/s'], 'C:/x', ['p/…/r/…', 'p/…/t/…']],
    ['second part, nothing after', ['C:/x/p/a', 'C:/x/p/b'], 'C:/x', ['p/a', 'p/b']],
    ['equal paths get all their parts', ['C:/x/p/q/r', 'C:/x/p/q/r'], 'C:/x', ['p/…/r', 'p/…/r']],
    ['a path that is a prefix of another', ['C:/x/p', 'C:/x/p/q'], 'C:/x', ['p', 'p/q']],
    ['one path', ['C:/x/a/b/c'], 'C:/x', ['a/…']]
  ])('%s', (_, paths, base, labels) => {
    expect(shortLabels(paths, base, null, true)).toEqual(labels);
    expect(shortLabels(paths, base, null, false)).toEqual(labels);
  });

  it('paths outside the base are shown home-relative', () => {
    expect(shortLabels(['/home/ann/a/b', '/home/ann/c'], '/srv', '/home/ann', false)).toEqual([
      '~/a/…',
      '~/c'
    ]);
    // On Windows the home-relative form uses "\", which does not split into parts.
    expect(shortLabels(['C:/Users/ann/a/b', 'D:/c'], 'E:/x', 'C:/Users/ann', true)).toEqual([
      '~\\a\\b',
      'D:\\c'
    ]);
  });
});
