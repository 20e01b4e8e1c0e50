// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { chooseView, deepLinkFolders, defaultKeepAvoid, scanOptions, type PageOptions } from './options';

const page: PageOptions = {
  folders: ['/a', '/b'], minSize: 1024, includeHidden: false, threads: 8,
  analyzeDirs: false, ignoreBuildOutput: true, skipCredentials: false
};

describe('scan options', () => {
  it.each([
    ['hidden off, folders off', { analyzeDirs: false, includeHidden: false }, false],
    ['hidden off, folders on', { analyzeDirs: true, includeHidden: false }, true],
    ['hidden on', { analyzeDirs: false, includeHidden: true }, true]
  ])('%s sends include_hidden %s', (_n, change, hidden) => {
    expect(scanOptions({ ...page, ...change }, []).include_hidden).toBe(hidden);
  });

  it('sends every key with the never-scan list split by kind', () => {
    expect(
      scanOptions(page, [
        { kind: 'name', value: 'Taxes' },
        { kind: 'folder', value: '/a/secret' },
        { kind: 'file', value: '/a/x.bin' }
      ])
    ).toEqual({
      paths: ['/a', '/b'], min_size: 1024, max_size: 0, include_hidden: false, threads: 8,
      analyze_dirs: false, use_default_excludes: true, skip_credentials: false,
      excludes: ['Taxes'], exclude_paths: ['/a/secret', '/a/x.bin']
    });
  });

  it.each([
    ['?path=%2Fa&path=%2Fb', ['/a', '/b']],
    ['?path=&path=%2Fz&x=1&path=%2Fy', ['/z', '/y']],
    ['', []]
  ])('deep link %s', (search, folders) => expect(deepLinkFolders(new URLSearchParams(search))).toEqual(folders));

  it.each([
    ['/home/ann', ['/home/ann/Downloads', '/home/ann/Desktop', '/tmp']],
    ['/home/ann/', ['/home/ann/Downloads', '/home/ann/Desktop', '/tmp']],
    [null, ['/tmp']]
  ])('first-run avoid list for %s', (home, list) => expect(defaultKeepAvoid(home)).toEqual(list));

  it.each([
    [{ has_directories: true, identical_sets: 1, overlaps: 0 }, 'folders'],
    [{ has_directories: true, identical_sets: 0, overlaps: 2 }, 'folders'],
    [{ has_directories: true, identical_sets: 0, overlaps: 0 }, 'files'],
    [{ has_directories: false, identical_sets: 3, overlaps: 3 }, 'files']
  ])('view for %o is %s', (o, view) => expect(chooseView(o)).toBe(view));
});
