import { describe, expect, it } from 'vitest';
import { createSpaceTray, type TrayItem } from './tray.svelte';

const node = (path: string, kind: TrayItem['kind'] = 'dir', extra: Partial<TrayItem> = {}): TrayItem => ({
  kind,
  id: 1,
  path,
  name: path.split('/').pop() || path,
  bytes: 10,
  type: 'other',
  files: 1,
  dirs: 0,
  hard_linked: false,
  ...extra
});

describe('the cleanup tray', () => {
  it('a folder absorbs the items inside it, not a neighbour sharing its prefix', () => {
    const tray = createSpaceTray(false);
    tray.add(node('/h/a/x.bin', 'file'));
    tray.add(node('/h/a/sub'));
    tray.add(node('/h/ab/y.bin', 'file'));
    expect(tray.add(node('/h/a'))).toBe(true);
    expect(tray.items.map((i) => i.path)).toEqual(['/h/a', '/h/ab/y.bin']);
  });

  it('lists the largest first, then by path, and adds up their size', () => {
    const tray = createSpaceTray(false);
    tray.add(node('/b', 'file', { bytes: 5 }));
    tray.add(node('/c', 'file', { bytes: 9 }));
    tray.add(node('/a', 'file', { bytes: 5 }));
    expect(tray.items.map((i) => i.path)).toEqual(['/c', '/a', '/b']);
    expect(tray.bytes).toBe(19);
  });

  it.each([
    ['the whole scan', node('', 'all'), 'warning', 'The whole scan cannot be moved to the Trash.'],
    [
      'a scan root',
      node('/h', 'dir', { root: true }),
      'warning',
      'A scanned folder is never moved to the Trash as a whole. Select what is inside it.'
    ],
    [
      'a protected folder',
      node('/h/lib', 'dir', { protected: true }),
      'warning',
      'This is a protected location and cannot be moved to the Trash.'
    ],
    ['a file inside a tray folder', node('/h/a/f', 'file'), 'info', 'Already in the cleanup with a.'],
    ['an item without an id', node('/h/x', 'file', { id: null }), 'warning', 'This is a protected location and cannot be moved to the Trash.']
  ])('refuses %s with its own words', (_, item, tone, message) => {
    const tray = createSpaceTray(false);
    tray.add(node('/h/a'));
    expect(tray.toggle(item)).toEqual({ done: 'refused', tone, message });
    expect(tray.items.map((i) => i.path)).toEqual(['/h/a']);
  });

  it('toggles an item in and out', () => {
    const tray = createSpaceTray(false);
    expect(tray.toggle(node('/h/a'))).toEqual({ done: 'added' });
    expect(tray.has(node('/h/a'))).toBe(true);
    expect(tray.toggle(node('/h/a'))).toEqual({ done: 'removed' });
    expect(tray.count).toBe(0);
  });

  it('adding all says so when every item is already in', () => {
    const tray = createSpaceTray(false);
    const list = [node('/h/a'), node('/h/a/in', 'file'), node('/h/b', 'file')];
    expect(tray.addAll(list)).toBeNull();
    expect(tray.items.map((i) => i.path)).toEqual(['/h/a', '/h/b']);
    expect(tray.addAll(list)).toBe('All of these are already in the cleanup.');
  });

  it('another scan’s key empties it; the same key keeps it', () => {
    const tray = createSpaceTray(false);
    tray.attach('1');
    tray.add(node('/h/a'));
    tray.attach('1');
    expect(tray.count).toBe(1);
    tray.attach('2');
    expect(tray.count).toBe(0);
  });

  it('compares paths without regard to case on Windows', () => {
    const tray = createSpaceTray(true);
    tray.add(node('C:/Users/A/Data'));
    expect(tray.coveredBy(node('c:/users/a/data/x', 'file'))?.path).toBe('C:/Users/A/Data');
  });
});
