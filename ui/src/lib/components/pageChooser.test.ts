import { describe, expect, it, vi } from 'vitest';
import type { DirectoryListing } from '../browser/pane';
import { ListKeys } from '../utils/listKeys';
import { PageChooserModel } from './pageChooser.svelte';

// Folders that can be listed; any other path cannot be opened.
const folders: Record<string, string[]> = { '/h': ['docs', 'music'], '/h/docs': [], '/srv': [] };
const list = async (path: string): Promise<DirectoryListing> => {
  if (!(path in folders)) throw 'No such file or directory';
  return {
    path,
    error: null,
    entries: folders[path].map((name) => ({ name, path: `${path}/${name}`, is_dir: true }))
  } as unknown as DirectoryListing;
};

describe('the chooser chooses what its path field shows', () => {
  it.each([
    { case: 'the folder shown', typed: null, chosen: ['/h'], line: 'Chosen: /h' },
    { case: 'a folder typed and not yet opened: opened, then chosen', typed: '/srv', chosen: ['/srv'], line: 'Chosen: /srv' },
    { case: 'a typed path that does not exist: nothing, and Choose is off', typed: '/nowhere', chosen: null, line: '/nowhere cannot be chosen.' },
    { case: 'an emptied field: Choose is off', typed: '', chosen: null, line: 'No folder chosen yet.' }
  ])('$case', async ({ typed, chosen, line }) => {
    const onchoose = vi.fn();
    const c = new PageChooserModel({ directory: true, multiple: false, onchoose, list });
    await c.show('/h');
    if (typed !== null) c.typed = typed;
    await c.choose();
    if (chosen) expect(onchoose).toHaveBeenCalledWith(chosen);
    else {
      expect(onchoose).not.toHaveBeenCalled();
      expect(c.canChoose).toBe(false);
    }
    expect(c.chosenLine).toBe(line);
  });

  it('the folder shown again keeps the current row; another starts at its first', async () => {
    const c = new PageChooserModel({ directory: true, multiple: false, onchoose: vi.fn(), list });
    await c.show('/h');
    c.current = 1;
    await c.show('/h');
    expect(c.items[c.current].name).toBe('music');
    await c.show('/srv');
    await c.show('/h');
    expect(c.current).toBe(0);
  });

  it('ticked folders are chosen over the field', async () => {
    const onchoose = vi.fn();
    const c = new PageChooserModel({ directory: true, multiple: true, onchoose, list });
    await c.show('/h');
    c.tick('/h/music');
    c.typed = '/nowhere';
    await c.choose();
    expect(onchoose).toHaveBeenCalledWith(['/h/music']);
  });
});

describe('a list that is one tab stop', () => {
  const names = ['alpha', 'beta', 'bravo', 'charlie'];
  it.each([
    { case: 'Down', keys: ['ArrowDown'], from: 0, to: 1 },
    { case: 'Down at the end stays', keys: ['ArrowDown'], from: 3, to: 3 },
    { case: 'Up at the start stays', keys: ['ArrowUp'], from: 0, to: 0 },
    { case: 'End', keys: ['End'], from: 0, to: 3 },
    { case: 'Home', keys: ['Home'], from: 2, to: 0 },
    { case: 'a letter finds the next name with it', keys: ['b'], from: 0, to: 1 },
    { case: 'the same letter again steps on', keys: ['b', 'b'], from: 0, to: 2 },
    { case: 'letters typed together make one name', keys: ['b', 'r'], from: 0, to: 2 },
    { case: 'a name that is not there leaves the row', keys: ['z'], from: 2, to: 2 },
    { case: 'Space is not a move (it ticks)', keys: [' '], from: 1, to: null }
  ])('$case', ({ keys, from, to }) => {
    const k = new ListKeys();
    let at: number | null = from;
    keys.forEach((key, i) => (at = k.move(key, at ?? from, names, 1000 + i * 100)));
    expect(at).toBe(to);
  });
});
