// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  compareHref, flaggedFiles, groupAllLocked, groupCopies, groupLabel, groupName, groupReclaim, incompleteLine, onlyHeading,
  overlapShare, reclaimLine, relationText, sideRedundant, unlistedCopies, verdict
} from './rows';
import type { GroupRow, OverlapRow, OverlapSide } from './types';

const group = (o: Partial<GroupRow>): GroupRow => ({ hash: 'h', files: ['/x/a.txt', '/y/b.txt'], size: 10, savings: 10, ...o });
const side = (o: Partial<OverlapSide>): OverlapSide => ({
  path: '/s', files: 0, bytes: 0, shared_files: 0, shared_bytes: 0, only: [], only_count: 0, complete: true,
  identical_copies: 1, skipped_entries: 0, newest_mtime: 0, locked: false, ...o
});
const pair = (relation: OverlapRow['relation'], a: Partial<OverlapSide>, b: Partial<OverlapSide>): OverlapRow => ({
  relation, a: side(a), b: side(b)
});

describe('group row label', () => {
  const row = group({ keeper: '/k/f1.bin', files: ['/k/f1.bin', '/d/f14372.bin', '/e/f1.bin'] });
  it.each([
    ['no filter: the kept copy', '', 'f1.bin and 1 more', '/k/f1.bin'],
    ['the kept copy matches', 'K/F1', 'f1.bin and 1 more', '/k/f1.bin'],
    ['another copy matches', ' f14372 ', 'f14372.bin and 1 more', '/d/f14372.bin'],
    ['nothing matches', 'zzz', 'f1.bin and 1 more', '/k/f1.bin']
  ])('%s', (_n, text, name, path) => expect(groupLabel(row, text)).toEqual({ name, path }));
  it('one name among the copies is shown alone', () =>
    expect(groupLabel(group({ files: ['/x/a.txt', '/y/a.txt'] })).name).toBe('a.txt'));
});

describe('group row fallbacks', () => {
  it.each([
    ['keeper names the row', group({ keeper: '/y/b.txt', count: 3, deletable: 4 }), 'b.txt', 3, 4],
    ['no keeper: first file', group({ keeper: null }), 'a.txt', 2, 10],
    ['absent deletable: savings', group({ savings: 7 }), 'a.txt', 2, 7],
    ['deletable 0 is kept', group({ deletable: 0 }), 'a.txt', 2, 0]
  ])('%s', (_n, row, name, copies, reclaim) => {
    expect(groupName(row)).toBe(name);
    expect(groupCopies(row)).toBe(copies);
    expect(groupReclaim(row)).toBe(reclaim);
  });

  it.each([
    [group({ keeper: '/x/a.txt', locked: [false, true] }), true],
    [group({ keeper: '/x/a.txt', locked: [false, false] }), false],
    [group({ keeper: '/x/a.txt' }), false],
    [group({ keeper: null, locked: [true, true] }), true]
  ])('all locked %#', (row, locked) => expect(groupAllLocked(row)).toBe(locked));

  it('flags pick the listed files', () => {
    expect(flaggedFiles(group({}), [false, true])).toEqual(['/y/b.txt']);
    expect(flaggedFiles(group({}), undefined)).toEqual([]);
  });

  it.each([
    [group({ count: 2 }), null],
    [group({ count: 3 }), '1 more copy is not listed. The selection rule applies to them too.'],
    [group({ count: 5 }), '3 more copies are not listed. The selection rule applies to them too.']
  ])('unlisted copies %#', (row, text) => expect(unlistedCopies(row)).toBe(text));

  it.each([
    [2048, 3072, { main: '2.00 KB to reclaim', good: true, extra: '1.00 KB more is kept by protected locations' }],
    [2048, 2048, { main: '2.00 KB to reclaim', good: true, extra: null }],
    [0, 1024, { main: 'Nothing to reclaim', good: false, extra: '1.00 KB is kept by protected locations' }],
    [0, 0, { main: 'Nothing to reclaim', good: false, extra: null }]
  ])('reclaim %s of %s', (r, t, line) => expect(reclaimLine(r, t)).toEqual(line));
});

describe('overlaps', () => {
  it.each([
    ['both empty', pair('overlap', {}, {}), 0],
    ['larger shares over larger counts', pair('a_in_b', { files: 4, shared_files: 4 }, { files: 10, shared_files: 4 }), 40],
    ['rounded', pair('overlap', { files: 3, shared_files: 2 }, { files: 3, shared_files: 1 }), 67]
  ])('share: %s', (_n, row, p) => expect(overlapShare(row)).toBe(p));

  it.each([
    ['same_content', 'SAME', true], ['a_in_b', 'A ⊂ B', true], ['b_in_a', 'B ⊂ A', true], ['overlap', 'PARTIAL', false]
  ] as const)('verdict %s', (rel, text, good) => expect(verdict(rel)).toEqual({ text, good }));

  it('a partial pair names an unread side', () => {
    expect(relationText(pair('overlap', { only_count: 0, complete: false }, { only_count: 2 })).line).toBe(
      'One side could not be read completely, so it is not treated as redundant.'
    );
    expect(relationText(pair('overlap', { only_count: 1 }, { only_count: 2 })).line).toBe(
      'Each folder has files the other lacks. Compare them before deleting either.'
    );
  });

  it.each([
    ['same_content', 'a', true], ['same_content', 'b', true], ['a_in_b', 'a', true], ['a_in_b', 'b', false],
    ['b_in_a', 'b', true], ['overlap', 'a', false]
  ] as const)('%s side %s redundant: %s', (rel, s, yes) => expect(sideRedundant(rel, s)).toBe(yes));

  it('texts', () => {
    expect(onlyHeading(1)).toBe('1 file exists only here');
    expect(onlyHeading(3)).toBe('3 files exist only here');
    expect(incompleteLine(1)).toBe('1 folder could not be read completely and is not offered for deletion.');
    expect(incompleteLine(2)).toBe('2 folders could not be read completely and are not offered for deletion.');
    expect(compareHref('/a b', '/c&d')).toBe('/compare?a=%2Fa%20b&b=%2Fc%26d');
  });
});
