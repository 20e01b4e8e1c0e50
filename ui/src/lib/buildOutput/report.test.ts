import { describe, expect, it } from 'vitest';
import {
  ageLabel,
  ageText,
  duplicateTag,
  groupByProject,
  groupChecked,
  lookPhase,
  refusalText,
  reportTotals,
  selectAllThatCanGo,
  selectExtraCopies,
  toggleGroup,
  verdictBadge,
  type BuildDir,
  type CleanProject,
  type CleanReport
} from './report';

const dir = (path: string, project: string | null, extra: Partial<BuildDir> & { eligible?: boolean } = {}): BuildDir => ({
  path,
  kind: 'node_modules',
  bytes: 100,
  project,
  duplicate_set: null,
  trash: { eligible: extra.eligible ?? true, refusal: extra.eligible === false ? 'changed 5 minutes ago (see newest_change)' : null, newest_change: 0 },
  ...extra
});

const project = (path: string, main: boolean, verdict = 'main_has_everything', reasons: string[] = []): CleanProject => ({
  path,
  git: { is_main_checkout: main },
  verdict,
  reasons
});

// A main checkout and two clones of it, each with a node_modules identical to the others', a
// folder changed too lately to go, and a cache outside any project.
const report: CleanReport = {
  generated_at: 1_000_000,
  older_than_s: 86400,
  roots: [{ path: '/h/work', given: '/h/work', error: null }],
  git: { available: true },
  build_dirs: [
    dir('/h/clone1/node_modules', '/h/clone1', { duplicate_set: 0, bytes: 300 }),
    dir('/h/work/app/node_modules', '/h/work/app', { duplicate_set: 0, bytes: 300 }),
    dir('/h/work/app/target', '/h/work/app', { bytes: 50 }),
    dir('/h/clone2/node_modules', '/h/clone2', { duplicate_set: 0, bytes: 300 }),
    dir('/h/clone2/dist', '/h/clone2', { eligible: false, bytes: 20 }),
    dir('/h/.cache/zig', null, { bytes: 5000 })
  ],
  projects: [project('/h/work/app', true), project('/h/clone1', false), project('/h/clone2', false, 'has_unique_work', ['unpushed commits'])],
  duplicate_sets: [{ paths: ['/h/clone1/node_modules', '/h/work/app/node_modules', '/h/clone2/node_modules'], copies: 3 }]
};

const sorted = (s: Set<string>) => [...s].sort();

describe('which build folders are selected', () => {
  it.each([
    [true, ['/h/.cache/zig', '/h/clone1/node_modules', '/h/clone2/node_modules']],
    [false, ['/h/.cache/zig', '/h/clone1/node_modules', '/h/clone2/node_modules', '/h/work/app/node_modules', '/h/work/app/target']]
  ])('"Select All That Can Go" with main checkouts kept %s', (keepMain, expected) => {
    expect(sorted(selectAllThatCanGo(report, new Set(), keepMain))).toEqual(expected);
  });

  it('leaves moved folders out of every selection', () => {
    const moved = new Set(['/h/clone1/node_modules', '/h/.cache/zig']);
    expect(sorted(selectAllThatCanGo(report, moved, true))).toEqual(['/h/clone2/node_modules']);
    // Two copies remain; the main checkout's stays.
    expect(sorted(selectExtraCopies(report, moved, true))).toEqual(['/h/clone2/node_modules']);
  });

  it.each([
    ['keeps the main checkout copy, wherever it is in the set', report, ['/h/clone1/node_modules', '/h/clone2/node_modules']],
    [
      'keeps the first copy when none is in a main checkout',
      { ...report, projects: [project('/h/work/app', false), project('/h/clone1', false), project('/h/clone2', false)] },
      ['/h/clone2/node_modules', '/h/work/app/node_modules']
    ],
    [
      'skips a set with fewer than two known folders',
      { ...report, duplicate_sets: [{ paths: ['/h/clone1/node_modules', '/h/gone/node_modules'], copies: 2 }] },
      []
    ]
  ])('"Select Extra Copies" %s', (_, r, expected) => {
    expect(sorted(selectExtraCopies(r as CleanReport, new Set(), true))).toEqual(expected);
  });

  it("a project's box selects its eligible folders, then unselects them", () => {
    const clone2 = groupByProject(report, new Set()).find((g) => g.path === '/h/clone2')!;
    const once = toggleGroup(clone2, new Set(['/h/.cache/zig']));
    expect(sorted(once)).toEqual(['/h/.cache/zig', '/h/clone2/node_modules']);
    expect(groupChecked(clone2, once)).toBe(true);
    const twice = toggleGroup(clone2, once);
    expect(sorted(twice)).toEqual(['/h/.cache/zig']);
    expect(groupChecked(clone2, twice)).toBe(false);
  });
});

describe('groups by project', () => {
  it('puts the largest project first and the folders of no project last, leaving moved folders out', () => {
    const groups = groupByProject(report, new Set(['/h/clone1/node_modules']));
    const table = [
      ['/h/work/app', 350, 2, 2, 350],
      ['/h/clone2', 320, 2, 1, 300],
      [null, 5000, 1, 1, 5000]
    ];
    expect(groups.map((g) => [g.path, g.bytes, g.dirs.length, g.eligible, g.eligibleBytes])).toEqual(table);
    expect(groups[0].project?.git?.is_main_checkout).toBe(true);
    expect(reportTotals(groups)).toEqual({ count: 5, bytes: 5670, eligible: 4, eligibleBytes: 5650 });
    // A project's folders need not come one after another.
    const [a, b, c, d, e, f] = report.build_dirs;
    const mixed = groupByProject({ ...report, build_dirs: [e, b, f, a, d, c] }, new Set(['/h/clone1/node_modules']));
    expect(mixed.map((g) => [g.path, g.bytes, g.dirs.length, g.eligible, g.eligibleBytes])).toEqual(table);
  });
});

describe('texts of the page', () => {
  it.each([
    [project('/p', true, 'has_unique_work'), true, { text: 'Main checkout', warning: false, tooltip: null }],
    [project('/p', false), true, { text: 'Main checkout has this work', warning: false, tooltip: null }],
    [
      project('/p', false, 'main_has_everything', ['2 files use a content filter and were not compared']),
      true,
      { text: 'Main checkout has this work', warning: false, tooltip: '2 files use a content filter and were not compared' }
    ],
    [
      project('/p', false, 'has_unique_work', ['2 commits not pushed (see newest_change)', 'uncommitted changes']),
      true,
      { text: 'Has work of its own', warning: true, tooltip: '2 commits not pushed\nuncommitted changes' }
    ],
    [project('/p', false, 'unknown'), true, { text: 'Not checked', warning: false, tooltip: null }],
    [project('/p', true), false, null],
    [null, true, null]
  ])('verdict badge %#', (p, git, expected) => {
    expect(verdictBadge(p, git)).toEqual(expected);
  });

  it.each([
    [90, 'changed 1 minute ago'],
    [59, 'changed just now'],
    [0, 'changed just now'],
    [-30, 'changed just now'],
    [7200, 'changed 2 hours ago'],
    [86400 * 8, 'changed 1 week ago'],
    [2592000 * 2, 'changed 2 months ago'],
    [31536000, 'changed 1 year ago']
  ])('a change %d seconds before the report reads "%s"', (seconds, text) => {
    expect(ageText(1_000_000 - seconds, 1_000_000)).toBe(text);
  });

  it('no age without a known change', () => expect(ageText(null, 1_000_000)).toBe(''));

  it.each([
    [7200, '2 hours'],
    [3600, '1 hour'],
    [604800, '1 week'],
    [5400, '2 hours']
  ])('a report of older_than_s %d shows the age %s', (s, label) => expect(ageLabel(s)).toBe(label));

  it('shows a refusal without the pointer to the report field', () => {
    expect(refusalText('changed 5 minutes ago (see newest_change)')).toBe('changed 5 minutes ago');
    expect(refusalText('is in a protected location')).toBe('is in a protected location');
  });

  it.each([
    ['/h/work/app/node_modules', 0, '2 of 3 identical'],
    ['/h/clone1/node_modules', 0, '1 of 3 identical'],
    ['/h/clone1/node_modules', null, null],
    ['/h/clone1/node_modules', 7, null],
    ['/h/elsewhere', 0, null]
  ])('duplicate tag of %s in set %s', (path, set, tag) => {
    expect(duplicateTag({ path, duplicate_set: set }, report.duplicate_sets)).toBe(tag);
  });

  it.each([
    [0, 'Starting…', 0.04, 'Starting…'],
    [1, 'Finding build folders', 0.3, 'Finding build folders'],
    [4, 'Comparing build folders', 0.7, 'Comparing build folders'],
    [7, 'Done', 1, 'Done'],
    [6, 'Working…', 0.1, 'Working']
  ])('phase %d reads %s', (phase, word, meter, valueText) => {
    expect(lookPhase(phase)).toEqual({ word, meter, valueText });
  });
});
