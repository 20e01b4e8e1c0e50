// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { folderName, keepSummary, movedUp, normaliseExtension, withTypeRule } from './keepRules';
import { defaultKeepAvoid } from './options';

const home = '/home/ann';
const jpgRule = { ext: '.jpg', prefer_under: ['/home/ann/Photos'], avoid_under: [], fallback: 'oldest' as const };

describe('keep rules summary', () => {
  it.each([
    [
      'default avoid list',
      { keepPrefer: [], keepAvoid: defaultKeepAvoid(home), keepFallback: 'oldest', keepByType: [] },
      'the oldest copy outside Downloads, Desktop, tmp'
    ],
    ['nothing avoided yet', { keepPrefer: [], keepAvoid: null, keepFallback: 'newest', keepByType: [] }, 'the newest copy'],
    [
      'preferred folders, one type rule',
      { keepPrefer: ['/home/ann/Photos', '/srv/pics'], keepAvoid: [], keepFallback: 'shortest_path', keepByType: [jpgRule] },
      'the copy in ~/Photos, then /srv/pics; 1 rule by type; else the copy with the shortest path'
    ],
    [
      'two type rules and the home folder avoided',
      { keepPrefer: [], keepAvoid: ['/home/ann', 'C:\\Temp\\x'], keepFallback: 'oldest', keepByType: [jpgRule, { ...jpgRule, ext: '.png' }] },
      '2 rules by type; else the oldest copy outside ~, x'
    ]
  ] as const)('%s', (_, s, text) => {
    expect(keepSummary({ ...s, keepPrefer: [...s.keepPrefer], keepAvoid: s.keepAvoid ? [...s.keepAvoid] : null, keepByType: [...s.keepByType] }, home)).toBe(text);
  });

  it('folder names', () => {
    expect(folderName('/home/ann/Downloads', home)).toBe('Downloads');
    expect(folderName('/', home)).toBe('/');
    expect(folderName('/tmp/', null)).toBe('tmp');
  });
});

describe('rule edits', () => {
  it.each([
    ['JPG ', '.jpg'],
    ['  .Tar.GZ', '.tar.gz'],
    ['', null],
    ['   ', null],
    ['.', '.']
  ])('extension %j → %j', (typed, ext) => {
    expect(normaliseExtension(typed)).toBe(ext);
  });

  it('a second rule for an extension replaces the first; move up swaps with the one above', () => {
    const rules = withTypeRule([jpgRule, { ...jpgRule, ext: '.png' }], '.jpg', '/pics', 'newest');
    expect(rules).toEqual([
      { ...jpgRule, ext: '.png' },
      { ext: '.jpg', prefer_under: ['/pics'], avoid_under: [], fallback: 'newest' }
    ]);
    expect(movedUp(['a', 'b', 'c'], 2)).toEqual(['a', 'c', 'b']);
    expect(movedUp(['a', 'b'], 0)).toEqual(['a', 'b']);
  });
});
