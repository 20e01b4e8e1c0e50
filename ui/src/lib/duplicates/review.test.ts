import { describe, expect, it } from 'vitest';
import {
  confirmLabel,
  fileFailureText,
  fileRemovalText,
  fileReviewNotes,
  locationLabel,
  locationsHeading,
  locationWidth,
  moreLocationsLine,
  reviewLine,
  reviewTitle,
  type BulkPlan,
  type RemovalResult
} from './review';

const home = '/home/ann';

describe('review dialog texts', () => {
  it.each([
    ['file', 1, false, 'Move 1 file to the Trash'],
    ['file', 3, true, 'Delete 3 files permanently'],
    ['folder', 2, false, 'Move 2 folders to the Trash'],
    ['folder', 1, true, 'Delete 1 folder permanently']
  ] as const)('title of %s ×%d permanent=%s', (noun, n, permanent, text) => {
    expect(reviewTitle(noun, n, permanent)).toBe(text);
  });

  it('the line under the title, the confirm button and the locations', () => {
    expect(reviewLine('file', 2048, true)).toBe('Counting what would be deleted…');
    expect(reviewLine('file', 2048, false)).toBe('2.00 KB. One copy of each file is kept.');
    expect(reviewLine('file', null, false)).toBe('One copy of each file is kept.');
    expect(reviewLine('folder', 0, false)).toBe('0 B. Each folder has an untouched copy elsewhere, which is not modified.');
    expect(confirmLabel(1234, false)).toBe(`Move ${(1234).toLocaleString()} to Trash`);
    expect(confirmLabel(2, true)).toBe('Delete 2 Permanently');
    expect(locationsHeading(null, home)).toBe('LOCATIONS');
    expect(locationsHeading('/home/ann/Photos', home)).toBe('LOCATIONS · IN ~/PHOTOS');
    expect(locationLabel('/home/ann/Photos', '/home/ann/Photos', home)).toBe('(this folder)');
    expect(locationLabel('/home/ann/Photos/2020', '/home/ann/Photos', home)).toBe('2020');
    expect(locationLabel('/home/ann/Photoshop', '/home/ann/Photos', home)).toBe('~/Photoshop');
    expect(locationLabel('/srv/x', null, home)).toBe('/srv/x');
    expect(locationWidth(50, 200)).toBe(25);
    expect(locationWidth(1, 1000)).toBe(2);
    expect(locationWidth(0, 0)).toBe(2);
    expect(moreLocationsLine(1)).toBe('1 more location is not listed.');
    expect(moreLocationsLine(4)).toBe('4 more locations are not listed.');
  });
});

describe('file review notes', () => {
  const plan = (p: Partial<BulkPlan>): BulkPlan => ({
    groups: 3,
    files: 5,
    bytes: 10,
    locked: 0,
    untouched: 0,
    from: { facets: [], base: null, total: 0 },
    ...p
  });
  it.each([
    ['nothing', null, 0, []],
    ['ticked only', null, 1, [{ text: 'Plus 1 copy ticked by hand.' }]],
    [
      'bulk with everything',
      plan({ groups: 1, locked: 1, untouched: 2 }),
      2,
      [
        { text: 'Copies are deleted from 1 group. The copy marked KEEP in each group is kept.' },
        { text: '1 protected copy are kept regardless.', tone: 'warning' },
        { text: '2 matching groups have no copies to delete under the keep rules.', tone: 'muted' },
        { text: 'Plus 2 copies ticked by hand.' }
      ]
    ],
    [
      'bulk only',
      plan({ locked: 3, untouched: 1 }),
      0,
      [
        { text: 'Copies are deleted from 3 groups. The copy marked KEEP in each group is kept.' },
        { text: '3 protected copies are kept regardless.', tone: 'warning' },
        { text: '1 matching group have no copies to delete under the keep rules.', tone: 'muted' }
      ]
    ]
  ] as const)('%s', (_, p, ticked, notes) => {
    expect(fileReviewNotes(p, ticked)).toEqual(notes);
  });
});

describe('file removal toasts', () => {
  const result = (r: Partial<RemovalResult>): RemovalResult => ({
    deleted: 0,
    freed_bytes: 0,
    skipped_changed: 0,
    failed_count: 0,
    failed: [],
    cancelled: false,
    needs_rescan: false,
    ...r
  });
  it.each([
    [result({}), true, 'Deleted 0 files, freeing 0 B.', null],
    [result({ deleted: 1, freed_bytes: 1024 }), false, 'Moved 1 file to the Trash, freeing 1.00 KB.', null],
    [
      result({ deleted: 2, freed_bytes: 4, cancelled: true, skipped_changed: 1 }),
      true,
      'Deleted 2 files, freeing 4 B. Stopped before the end. Skipped 1: changed since the scan, or no copy would have been left.',
      null
    ],
    [
      result({ failed_count: 3, failed: [['/a/b', 'Permission denied']] }),
      false,
      'Moved 0 files to the Trash, freeing 0 B.',
      'Could not move 3 files to the Trash. /a/b: Permission denied'
    ],
    [
      result({ failed_count: 1, failed: [['/a/b', 'busy']] }),
      true,
      'Deleted 0 files, freeing 0 B.',
      'Could not delete 1 file. /a/b: busy'
    ]
  ])('%o permanent=%s', (r, permanent, success, failure) => {
    expect(fileRemovalText(r, permanent)).toBe(success);
    expect(fileFailureText(r, permanent)).toBe(failure);
  });
});
