import { describe, expect, it } from 'vitest';
import { titleFor } from './routes';

describe('titleFor', () => {
  it.each([
    ['/', 'Home'],
    ['', 'Home'],
    ['/space/', 'Disk Space'],
    ['/build-output', 'Build Output'],
    ['/nowhere', 'Home']
  ])('%s is %s', (path, title) => {
    expect(titleFor(path)).toBe(title);
  });
});
