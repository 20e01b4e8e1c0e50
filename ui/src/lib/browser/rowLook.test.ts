import { describe, expect, it } from 'vitest';
import { keysNotForPage } from './browserStore.svelte';
import { entryIcon, rowLabel, shortDate } from './rowLook';

const entry = (name: string, o: { dir?: boolean; link?: boolean } = {}) => ({
  name,
  path: `/d/${name}`,
  is_dir: !!o.dir,
  is_symlink: !!o.link,
  is_hidden: name.startsWith('.'),
  size: 0,
  modified: null
});

describe('row look', () => {
  it.each([
    ['a folder', entry('photos.jpg', { dir: true }), false, 'folder'],
    ['an expanded folder', entry('photos', { dir: true }), true, 'folder-open'],
    ['a link', entry('clip.mp4', { link: true }), false, 'link'],
    ['an image, case aside', entry('IMG_01.JPEG'), false, 'image'],
    ['a film', entry('a.webm'), false, 'film'],
    ['music', entry('b.Flac'), false, 'music'],
    ['a book', entry('c.pdf'), false, 'book'],
    ['an archive', entry('d.tar.gz'), false, 'archive'],
    ['no extension', entry('Makefile'), false, 'file'],
    ['a hidden file with no extension', entry('.bashrc'), false, 'file']
  ])('%s', (_, e, expanded, icon) => {
    expect(entryIcon(e, expanded)).toBe(icon);
  });

  it('shows no date for an unknown time', () => {
    expect(shortDate(null)).toBe('');
    expect(shortDate(0)).toBe('');
    expect(shortDate(1_700_000_000)).toMatch(/23/);
  });
});

describe('keys', () => {
  it.each([
    ['a text field', () => Object.assign(document.createElement('input'), { type: 'text' }), true],
    ['a search field', () => Object.assign(document.createElement('input'), { type: 'search' }), true],
    ['a text area', () => document.createElement('textarea'), true],
    ['a check box', () => Object.assign(document.createElement('input'), { type: 'checkbox' }), false],
    ['a row', () => document.createElement('button'), false],
    ['a button in a dialog', () => {
      const dialog = document.createElement('div');
      dialog.setAttribute('role', 'dialog');
      return dialog.appendChild(document.createElement('button'));
    }, true]
  ])('inside %s', (_, make, skipped) => {
    const el = make();
    document.body.append(el.closest('[role=dialog]') ?? el);
    expect(keysNotForPage(el)).toBe(skipped);
    expect(keysNotForPage(window)).toBe(false);
  });
});

describe('row label', () => {
  // It starts with what the row shows, in the row's order; what only the look tells comes last.
  it.each([
    ['a file', entry('a.txt'), false, 0, 'Dec 18, 26', 'a.txt, 5 B, Dec 18, 26'],
    ['a file with copies', entry('a.txt'), false, 3, 'Dec 18, 26', 'a.txt, 3×, 5 B, Dec 18, 26, 3 copies'],
    ['a folder', entry('sub', { dir: true }), false, 0, 'Dec 18, 26', 'sub, Dec 18, 26, folder'],
    ['an open folder', entry('sub', { dir: true }), true, 0, 'Dec 18, 26', 'sub, Dec 18, 26, folder, expanded'],
    ['a file of unknown time', entry('b.txt'), false, 1, '', 'b.txt, 5 B']
  ])('%s', (_, e, open, copies, date, want) => {
    expect(rowLabel(e, open, copies, '5 B', date)).toBe(want);
  });
});
