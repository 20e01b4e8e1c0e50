// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  displayPath,
  homeRelativePath,
  isInsidePath,
  isRootPath,
  normalizePath,
  normalizePaths,
  joinPath,
  lastPart,
  parentPath,
  pathBelow,
  pathSteps,
  rootLength
} from './pathUtils';
import { userAgentIsWindows } from './platform';

// Each row: input(s), answer on Windows, answer elsewhere.
describe('path forms', () => {
  it.each([
    ['c:\\Users\\ann', 'C:/Users/ann', 'c:\\Users\\ann'],
    ['d:/x', 'D:/x', 'd:/x'],
    ['\\\\nas\\share\\a', '//nas/share/a', '\\\\nas\\share\\a'],
    ['/home/ann', '/home/ann', '/home/ann'],
    ['cd:/x', 'cd:/x', 'cd:/x']
  ])('normalizePath(%j)', (path, win, other) => {
    expect(normalizePath(path, true)).toBe(win);
    expect(normalizePath(path, false)).toBe(other);
  });

  it.each([
    [null, [], []],
    ['', [], []],
    [[], [], []],
    ['c:\\a', ['C:/a'], []],
    [['docs/a', 'D:\\x'], ['D:/x'], []],
    [['/home/a', 'rel', ''], ['/home/a'], ['/home/a']]
  ])('normalizePaths(%j)', (input, win, other) => {
    expect(normalizePaths(input as string[] | string | null, true)).toEqual(win);
    expect(normalizePaths(input as string[] | string | null, false)).toEqual(other);
  });

  it.each([
    ['C:/Users/ann', 'C:\\Users\\ann', 'C:/Users/ann'],
    ['/a/b', '\\a\\b', '/a/b']
  ])('displayPath(%j)', (path, win, other) => {
    expect(displayPath(path, true)).toBe(win);
    expect(displayPath(path, false)).toBe(other);
  });

  it.each([
    ['C:/', 3, 0],
    ['c:/x/y', 3, 0],
    ['C:', 0, 0],
    ['//nas/share', 11, 1],
    ['//nas/share/x', 12, 1],
    ['//nas', 5, 1],
    ['/x', 1, 1],
    ['/', 1, 1],
    ['docs/a', 0, 0],
    ['', 0, 0]
  ])('rootLength(%j)', (path, win, other) => {
    expect(rootLength(path, true)).toBe(win);
    expect(rootLength(path, false)).toBe(other);
  });

  it.each([
    ['C:/', true, false],
    ['//nas/share', true, false],
    ['//nas/share/', true, false],
    ['//nas/share/x', false, false],
    ['/', true, true],
    ['/x', false, false],
    ['', false, false]
  ])('isRootPath(%j)', (path, win, other) => {
    expect(isRootPath(path, true)).toBe(win);
    expect(isRootPath(path, false)).toBe(other);
  });

  it.each([
    ['C:/a', 'C:/a', false, false],
    ['c:/A/b', 'C:/a/', true, false],
    ['C:/ab', 'C:/a', false, false],
    ['C:/a/b', 'C:/a//', true, true],
    ['C:/a', 'C:/', true, true],
    ['C:/', 'C:/', false, false],
    ['/a', '/', true, true],
    ['/', '/', false, false],
    ['//nas/share/x', '//nas/share', true, true],
    ['//nas/shared/x', '//nas/share', false, false],
    ['/home/ann/x', '/home/ann', true, true],
    ['/home/Ann/x', '/home/ann', true, false]
  ])('isInsidePath(%j, %j)', (child, parent, win, other) => {
    expect(isInsidePath(child, parent, true)).toBe(win);
    expect(isInsidePath(child, parent, false)).toBe(other);
  });

  it.each([
    ['C:/', null, null],
    ['C:/a', 'C:/', 'C:'],
    ['C:/a/b', 'C:/a', 'C:/a'],
    ['/x/y', '/x', '/x'],
    ['/x', '/', '/'],
    ['/', null, null],
    ['//nas/share/x', '//nas/share/', '//nas/share'],
    ['//nas/share', null, '//nas'],
    ['name', null, null],
    // A folder written with its trailing "/" is held by the same folder as without it.
    ['/x/y/', '/x', '/x'],
    ['/x//', '/', '/'],
    ['C:/a/', 'C:/', 'C:'],
    ['//', null, null],
    ['a/b/', 'a', 'a']
  ])('parentPath(%j)', (path, win, other) => {
    expect(parentPath(path, true)).toBe(win);
    expect(parentPath(path, false)).toBe(other);
  });

  it.each([
    ['C:/Users/ann/Documents', 'C:/Users/ann/', '~\\Documents', '~/Documents'],
    ['C:/Users/ann', 'C:/Users/ann/', '~', '~'],
    ['c:/users/ANN/x', 'C:/Users/ann', '~\\x', 'c:/users/ANN/x'],
    ['C:/Users/anna', 'C:/Users/ann', 'C:\\Users\\anna', 'C:/Users/anna'],
    ['/home/ann/a/b', '/home/ann', '~\\a\\b', '~/a/b'],
    ['/srv/x', null, '\\srv\\x', '/srv/x'],
    ['/srv/x', '', '\\srv\\x', '/srv/x']
  ])('homeRelativePath(%j, %j)', (path, home, win, other) => {
    expect(homeRelativePath(path, home, true)).toBe(win);
    expect(homeRelativePath(path, home, false)).toBe(other);
  });

  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', true],
    ['mozilla/5.0 (WINDOWS nt 10.0)', true],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false]
  ])('the platform flag from the user agent %j', (ua, expected) => {
    expect(userAgentIsWindows(ua)).toBe(expected);
  });

  it.each([
    ['/x/y.txt', 'y.txt', 'y.txt'],
    ['/x/y/', 'y', 'y'],
    ['/x/a\\b', 'a\\b', 'a\\b'],
    ['C:/', '', 'C:'],
    ['/', '', ''],
    ['name', 'name', 'name']
  ])('lastPart(%j)', (path, win, other) => {
    expect(lastPart(path, true)).toBe(win);
    expect(lastPart(path, false)).toBe(other);
  });

  it.each([
    ['/x', 'a', '/x/a'],
    ['/x/', 'a', '/x/a'],
    ['/', 'a', '/a'],
    ['C:/', 'a', 'C:/a']
  ])('joinPath(%j, %j)', (folder, name, joined) => {
    expect(joinPath(folder, name)).toBe(joined);
  });

  it.each([
    ['/', true, [['/', '/']]],
    ['/a/b/', false, [['/', '/'], ['a', '/a'], ['b', '/a/b']]],
    ['C:/a', true, [['C:/', 'C:/'], ['a', 'C:/a']]],
    ['//nas/share/x', true, [['//nas/share/', '//nas/share/'], ['x', '//nas/share/x']]]
  ] as const)('pathSteps(%j)', (path, windows, steps) => {
    expect(pathSteps(path, windows).map((s) => [s.part, s.path])).toEqual(steps);
  });

  it.each([
    ['/a/b/c', '/a', 'b/c'],
    ['/a/b', '/a/b', null],
    ['/ab/c', '/a', null],
    ['/a/b', '/', null],
    ['/a/b', '', null],
    ['/A/b', '/a', null]
  ])('pathBelow(%j, %j)', (path, folder, below) => {
    expect(pathBelow(path, folder)).toBe(below);
  });
});
