import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, mountForTest } from '$lib/components/mountForTest';
import type { FolderSelection } from '$lib/duplicates/folderSelection';
import type { SetMember, SetRow } from '$lib/duplicates/types';
import IdenticalSetDetail from './IdenticalSetDetail.svelte';

afterEach(cleanup);

const member = (path: string, locked = false): SetMember => ({ path, newest_mtime: 0, skipped_entries: 0, locked });
const row = (count: number, dirs: SetMember[]): SetRow => ({
  index: 0, digest: 'd', count, file_count: 2, bytes: 10, deletable: 10, reclaimable: 10, common_parent: '/s', dirs
});
const picked = (...paths: string[]): FolderSelection =>
  new Map(paths.map((p) => [p, { path: p, bytes: 10, why: { kind: 'identical', members: [p, '/elsewhere'] } }]));

/** Per copy: its marker ("box", "box:checked", "box:disabled", "keep", "lock") and its badge. */
function markers(host: HTMLElement) {
  return [...host.querySelectorAll('ul[aria-label=Copies] > li')].map((li) => {
    const box = li.querySelector('input[type=checkbox]') as HTMLInputElement | null;
    const marker = box ? `box${box.checked ? ':checked' : ''}${box.disabled ? ':disabled' : ''}` : li.textContent!.includes('KEEP') ? 'keep' : 'lock';
    const badge = li.querySelector('.badge, button.btn')?.textContent?.trim() ?? '';
    return `${marker} ${badge}`.trim();
  });
}

describe('IdenticalSetDetail markers', { timeout: 30000 }, () => {
  const three = [member('/s/a'), member('/s/b'), member('/s/c')];
  it.each([
    ['nothing selected, one copy protected', row(3, [member('/s/a'), member('/s/b'), member('/s/c', true)]), picked(), ['box Keep', 'box Keep', 'lock protected']],
    ['one of two selected: the other is the lone keeper', row(2, three.slice(0, 2)), picked('/s/a'), ['box:checked Keep', 'keep KEEP']],
    // /s/c's other copies are /s/a (selected) and /s/b (holds a selected folder).
    ['a copy whose other copies are all touched', row(3, three), picked('/s/a', '/s/b/in'), ['box:checked Keep', 'box Keep', 'box:disabled Keep']],
    ['not disabled while the list is incomplete', row(4, three), picked('/s/a', '/s/b/in'), ['box:checked', 'box', 'box']]
  ])('%s', (_n, r, selection, want) => {
    const host = mountForTest(IdenticalSetDetail as never, { row: r, members: r.dirs, home: null, selection, ontoggle: () => {}, onkeep: () => {} });
    expect(markers(host)).toEqual(want);
    const disabled = host.querySelector('input:disabled');
    if (disabled) expect(disabled.getAttribute('title')).toBe('At least one copy must stay completely untouched.');
  });

  it('a click on an entry ticks it, except on a blocked or a protected copy', () => {
    const ontoggle = vi.fn();
    const members = [member('/s/a'), member('/s/b'), member('/s/c'), member('/s/d', true)];
    const host = mountForTest(IdenticalSetDetail as never, {
      row: row(4, members), members, home: null, selection: picked('/s/a', '/s/b/in', '/s/d/in'), ontoggle, onkeep: () => {}
    });
    const entries = [...host.querySelectorAll('ul[aria-label=Copies] > li')] as HTMLElement[];
    entries.forEach((li) => (li.querySelector('span[title]') as HTMLElement).click());
    // /s/a is selected (unticks); /s/b keeps /s/c untouched; every other copy of /s/c is touched.
    expect(ontoggle.mock.calls.map((c) => c[0])).toEqual(['/s/a', '/s/b']);
  });
});
