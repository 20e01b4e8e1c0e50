// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { NAV_ROUTES, titleFor } from './routes';

describe('titleFor', () => {
  it.each([
    ['/', 'Home'],
    ['', 'Home'],
    ['//', 'Home'],
    ['/space/', 'Disk Space'],
    ['/space//', 'Disk Space'],
    ['/build-output', 'Build Output'],
    ['/settings', 'Settings'],
    ['/compare', 'Compare'],
    ['/Compare', 'Home'],
    ['/compare/x', 'Home'],
    ['/nowhere', 'Home']
  ])('%s is %s', (path, title) => {
    expect(titleFor(path)).toBe(title);
  });

  it('puts the six header links in their order', () => {
    expect(NAV_ROUTES.map((r) => r.title)).toEqual([
      'Browser',
      'Duplicates',
      'Compare',
      'Disk Space',
      'Build Output',
      'Results'
    ]);
  });
});
