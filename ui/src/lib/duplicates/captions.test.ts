// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  failedPathsWarning, filesCaption, foldersCaption, rangeText, resultsCaption, trimStops, utcOffsetSeconds
} from './captions';
import type { ViewFilters } from './types';

const none: ViewFilters = { text: '', min_bytes: 0, under: null, name: null, ext: null };

describe('captions', () => {
  it.each([
    ['plain', 'savings', none, 'sorted by space to reclaim'],
    ['size sort', 'size', none, 'sorted by file size'],
    [
      'every filter',
      'count',
      { text: '  pics ', min_bytes: 1048576, under: '/home/ann/p', name: 'a.jpg', ext: '.jpg' },
      'sorted by copies · in ~/p · named a.jpg · .jpg · path contains “pics” · 1 MB or more'
    ],
    ['no extension', 'savings', { ...none, ext: '' }, 'sorted by space to reclaim · no extension'],
    ['blank text left out', 'savings', { ...none, text: '   ' }, 'sorted by space to reclaim']
  ] as const)('files: %s', (_n, sort, f, text) => expect(filesCaption(sort, f, '/home/ann')).toBe(text));

  it.each([
    ['identical', 'identical', 'size', { ...none, redundant_only: true }, 'identical folders · sorted by size of one copy'],
    ['overlapping', 'overlapping', 'reclaim', { ...none, redundant_only: false }, 'folders that mostly hold the same files'],
    [
      'overlapping, partial hidden',
      'overlapping',
      'reclaim',
      { ...none, redundant_only: true, min_bytes: 10485760 },
      'folders that mostly hold the same files · partial overlaps hidden · 10 MB or more'
    ]
  ] as const)('folders: %s', (_n, tab, sort, f, text) => expect(foldersCaption(tab, sort, f, null)).toBe(text));

  it.each([
    [0, 0, 0, 'none'],
    [1, 100, 2345, `1–100 of ${(2345).toLocaleString()}`]
  ])('range %s–%s of %s', (a, b, t, text) => expect(rangeText(a, b, t)).toBe(text));

  it.each([
    [0, null],
    [undefined, null],
    [1, '1 of the selected folders could not be read and was skipped.'],
    [2, '2 of the selected folders could not be read and were skipped.']
  ])('failed paths %s', (n, text) => expect(failedPathsWarning(n as number)).toBe(text));

  it('results caption', () => {
    const o = { roots: ['/home/ann/a', '/data'], generated_at: 0 };
    expect(resultsCaption(o, false, 0, '/home/ann')).toMatch(/^~\/a, \/data · scanned .+$/);
    expect(resultsCaption(o, true, 3, '/home/ann')).toMatch(/^~\/a, \/data · results from .+ · 3 deleted since$/);
  });

  it('trims trailing stops and gives the zone offset in seconds east', () => {
    expect(trimStops('Disk full...')).toBe('Disk full');
    expect(trimStops('No. 5 failed')).toBe('No. 5 failed');
    const at = Date.UTC(2026, 0, 1);
    expect(utcOffsetSeconds(at)).toBe(-new Date(at).getTimezoneOffset() * 60);
  });
});
