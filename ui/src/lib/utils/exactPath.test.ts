// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { shownText, useExactForms } from './exactPath';
import { baseName } from './formatUtils';
import { displayPath } from './pathUtils';
import { copyTargets } from '../browser/pane';

describe('exact forms of paths', () => {
  it.each([
    ['an invalid byte', '/d/bad\0ff.txt', '/d/bad\uFFFD.txt'],
    ['a real U+FFFD', '/d/bad\0ef\0bf\0bd.txt', '/d/bad\uFFFD.txt'],
    ['a lone continuation byte', '/d/\x0080lone', '/d/\uFFFDlone'],
    ['an overlong form, one U+FFFD per byte', '/d/over\0c0\0af', '/d/over\uFFFD\uFFFD'],
    ['a cut-off sequence, one U+FFFD for it', '/d/cut\0e2\x0082', '/d/cut\uFFFD'],
    ['valid non-ASCII', '/d/café', '/d/café']
  ])('%s is shown as its text', (_what, exact, shown) => {
    expect(shownText(exact)).toBe(shown);
    expect(displayPath(exact, false)).toBe(shown);
    expect(baseName(exact)).toBe(shown.slice(3));
  });

  it('reads every "_exact" member in place of its text, and only when the answer has one', () => {
    const text =
      '{"path":"/d","entries":[{"name":"a\uFFFD","path":"/d/a\uFFFD","path_exact":"/d/a\\u0000ff"},' +
      '{"name":"b","path":"/d/b"}],"files":["/x\uFFFD"],"files_exact":["/x\\u0000ff"]}';
    const answer = useExactForms(JSON.parse(text), text);
    expect(answer).toEqual({
      path: '/d',
      entries: [
        { name: 'a\uFFFD', path: '/d/a\0ff' },
        { name: 'b', path: '/d/b' }
      ],
      files: ['/x\0ff']
    });
    const plain = { path: '/d/x_exact' };
    expect(useExactForms(plain, JSON.stringify(plain))).toEqual({ path: '/d/x_exact' });
  });

  it('copies into a folder under the name as the path holds it', () => {
    expect(copyTargets(['/d/bad\0ff'], '/mnt/\0e9t\0e9')).toEqual([['/d/bad\0ff', '/mnt/\0e9t\0e9/bad\0ff']]);
  });
});
