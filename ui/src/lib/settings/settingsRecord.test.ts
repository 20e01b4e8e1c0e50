import { beforeEach, describe, expect, it } from 'vitest';
import { defaultSettings, loadSettings, neverScanOptions, SETTINGS_KEY } from './settingsRecord';
import { SETTINGS_UNSENT_KEY, SettingsStore, type SettingsKeeper, type SettingsStorage } from './settingsStore.svelte';
import type { SettingsProblem } from '../client/commandApi';

const load = (record: Record<string, unknown>) => loadSettings(JSON.stringify(record));

describe('loading the settings record', () => {
  it('has every key with its default', () => {
    const d = defaultSettings();
    expect(Object.keys(d)).toHaveLength(25);
    expect(d).toMatchObject({
      minSize: 0,
      includeHidden: true,
      threadCount: 0,
      useTrash: true,
      analyzeDirs: false,
      settingsVersion: 2,
      ignoreBuildOutput: true,
      folderMinBytes: 1048576,
      skipCredentials: true,
      windowStyle: 'glass',
      background: 'instrument',
      accent: 'mint',
      glassOpacity: 55,
      glassBlur: 20,
      glassBackdrop: 'ambient',
      glassLens: true,
      neverScan: [],
      protectedFolders: [],
      keepPrefer: [],
      keepAvoid: null,
      keepFallback: 'oldest',
      keepByType: [],
      checkUpdatesAtLaunch: true,
      buildOutputFolders: [],
      buildOutputOlderS: 86400
    });
  });

  it.each([
    ['missing', null],
    ['empty', ''],
    ['unreadable', '{"minSize": 5'],
    ['not an object', '[1,2]'],
    ['null', 'null'],
    ['a number', '42'],
    // Which folders were protected is not known: never taken as an empty list.
    ['protectedFolders as text', '{"protectedFolders": "/home/u/P", "minSize": 5}'],
    ['protectedFolders as an object', '{"protectedFolders": {"0": "/home/u/P"}}'],
    ['protectedFolders null', '{"protectedFolders": null}']
  ])('a %s text gives the defaults', (_, text) => {
    expect(loadSettings(text)).toEqual(defaultSettings());
  });

  // Each row: the stored record, the keys expected in the loaded one.
  it.each([
    ['version 1 switches folder analysis off once', { settingsVersion: 1, analyzeDirs: true }, { settingsVersion: 2, analyzeDirs: false }],
    ['no version is before version 2', { analyzeDirs: true, settingsVersion: null }, { settingsVersion: 2, analyzeDirs: false }],
    ['a text version that is not a number', { analyzeDirs: true, settingsVersion: 'x' }, { settingsVersion: 2, analyzeDirs: false }],
    ['version 2 keeps folder analysis', { settingsVersion: 2, analyzeDirs: true }, { settingsVersion: 2, analyzeDirs: true }],
    ['a later version is kept', { settingsVersion: 3, analyzeDirs: true }, { settingsVersion: 3, analyzeDirs: true }],
    ['an unknown backdrop', { glassBackdrop: 'blurry' }, { glassBackdrop: 'ambient' }],
    ['a known backdrop', { glassBackdrop: 'desktop' }, { glassBackdrop: 'desktop' }],
    ['the lens stored as 0', { glassLens: 0 }, { glassLens: true }],
    ['the lens stored as false', { glassLens: false }, { glassLens: false }],
    ['update checks stored as null', { checkUpdatesAtLaunch: null }, { checkUpdatesAtLaunch: true }],
    ['update checks stored as false', { checkUpdatesAtLaunch: false }, { checkUpdatesAtLaunch: false }],
    [
      'never-scan entries are checked',
      {
        neverScan: [
          { kind: 'name', value: 'secrets' },
          { kind: 'folder', value: '/a', note: 'kept as it is' },
          { kind: 'file', value: '' },
          { kind: 'drive', value: 'C:' },
          { kind: 'name', value: 7 },
          'name',
          null
        ]
      },
      { neverScan: [{ kind: 'name', value: 'secrets' }, { kind: 'folder', value: '/a', note: 'kept as it is' }] }
    ],
    ['a never-scan value that is not a list', { neverScan: 'x' }, { neverScan: [] }],
    [
      'path lists keep non-empty texts',
      { protectedFolders: ['/a', '', 3, null, '/b'], keepPrefer: {}, buildOutputFolders: ['/c', ''] },
      { protectedFolders: ['/a', '/b'], keepPrefer: [], buildOutputFolders: ['/c'] }
    ],
    ['keepAvoid null stays null', { keepAvoid: null }, { keepAvoid: null }],
    ['keepAvoid [] stays empty', { keepAvoid: [] }, { keepAvoid: [] }],
    ['keepAvoid not a list', { keepAvoid: 'x' }, { keepAvoid: [] }],
    ['keepAvoid entries', { keepAvoid: ['/t', ''] }, { keepAvoid: ['/t'] }],
    ['an unknown keep fallback', { keepFallback: 'largest' }, { keepFallback: 'oldest' }],
    ['keep fallback newest', { keepFallback: 'newest' }, { keepFallback: 'newest' }],
    ['keep fallback shortest_path', { keepFallback: 'shortest_path' }, { keepFallback: 'shortest_path' }],
    [
      'keep rules by type',
      {
        keepByType: [
          { ext: 'jpg', prefer_under: ['/p', ''], avoid_under: 'x', fallback: 'newest' },
          { ext: '', fallback: 'odd' },
          { ext: 5 },
          'jpg'
        ]
      },
      {
        keepByType: [
          { ext: 'jpg', prefer_under: ['/p'], avoid_under: [], fallback: 'newest' },
          { ext: '', prefer_under: [], avoid_under: [], fallback: 'oldest' }
        ]
      }
    ],
    ['build output age below 600 s', { buildOutputOlderS: 300 }, { buildOutputOlderS: 86400 }],
    ['build output age as text', { buildOutputOlderS: '900' }, { buildOutputOlderS: 86400 }],
    ['build output age of 600 s', { buildOutputOlderS: 600 }, { buildOutputOlderS: 600 }],
    // Keys kept "as stored" are not checked.
    ['plain keys as stored', { minSize: 'big', glassOpacity: 400, accent: 'chartreuse' }, { minSize: 'big', glassOpacity: 400, accent: 'chartreuse' }],
    ['unknown keys are kept', { futureKey: { a: 1 } }, { futureKey: { a: 1 } }]
  ])('%s', (_, stored, expected) => {
    const loaded = load(stored);
    expect(loaded).toMatchObject(expected);
    expect(Object.keys(loaded).length).toBeGreaterThanOrEqual(25);
  });

  it('derives the never-scan options in list order', () => {
    expect(
      neverScanOptions([
        { kind: 'folder', value: '/b' },
        { kind: 'name', value: 'x' },
        { kind: 'file', value: '/a.txt' },
        { kind: 'name', value: 'y' }
      ])
    ).toEqual({ excludes: ['x', 'y'], exclude_paths: ['/b', '/a.txt'] });
  });
});

class MemoryStorage implements SettingsStorage {
  items = new Map<string, string>();
  writes = 0;
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.writes++;
    this.items.set(key, value);
  }
}

describe('the settings store', () => {
  let storage: MemoryStorage;
  const stored = () => JSON.parse(storage.items.get(SETTINGS_KEY)!);
  beforeEach(() => {
    storage = new MemoryStorage();
  });

  it('writes nothing on load, and the whole record with unknown keys on the next change', () => {
    const old = JSON.stringify({ settingsVersion: 1, analyzeDirs: true, futureKey: 7 });
    storage.items.set(SETTINGS_KEY, old);
    const store = new SettingsStore(storage);
    expect(store.current.analyzeDirs).toBe(false);
    expect(storage.writes).toBe(0);
    expect(storage.items.get(SETTINGS_KEY)).toBe(old);
    store.set('useTrash', false);
    expect(stored()).toMatchObject({ settingsVersion: 2, analyzeDirs: false, futureKey: 7, useTrash: false });
    expect(Object.keys(stored())).toHaveLength(26);
  });

  it('leaves a broken record in storage until the first change', () => {
    storage.items.set(SETTINGS_KEY, '{broken');
    const store = new SettingsStore(storage);
    expect(store.current).toEqual(defaultSettings());
    expect(storage.items.get(SETTINGS_KEY)).toBe('{broken');
    store.set('minSize', 10);
    expect(stored()).toEqual({ ...defaultSettings(), minSize: 10 });
  });

  it.each([
    ['setGlassOpacity', 12.6, 'glassOpacity', 20],
    ['setGlassOpacity', 70.5, 'glassOpacity', 71],
    ['setGlassOpacity', 120, 'glassOpacity', 95],
    ['setGlassBlur', -3, 'glassBlur', 0],
    ['setGlassBlur', 60.4, 'glassBlur', 60],
    ['setGlassBlur', 7.5, 'glassBlur', 8]
  ] as const)('%s(%d) stores %s %d', (setter, value, key, kept) => {
    const store = new SettingsStore(storage);
    store[setter](value);
    expect(store.current[key]).toBe(kept);
    expect(stored()[key]).toBe(kept);
  });

  it('removes duplicate paths, first occurrence first', () => {
    const store = new SettingsStore(storage);
    store.setProtectedFolders(['/b', '/a', '/b', '/c', '/a']);
    store.setKeepPrefer(['/x', '/x']);
    store.setKeepAvoid(['/y', '/z', '/y']);
    expect(stored()).toMatchObject({ protectedFolders: ['/b', '/a', '/c'], keepPrefer: ['/x'], keepAvoid: ['/y', '/z'] });
    store.setProtectedFolders([]);
    expect(stored().protectedFolders).toEqual([]);
  });

  it('adds a never-scan entry once per kind and value', () => {
    const store = new SettingsStore(storage);
    expect(store.addNeverScan({ kind: 'name', value: 'Taxes' })).toBe(true);
    const writes = storage.writes;
    expect(store.addNeverScan({ kind: 'name', value: 'Taxes' })).toBe(false);
    expect(storage.writes).toBe(writes);
    expect(store.addNeverScan({ kind: 'folder', value: 'Taxes' })).toBe(true);
    expect(store.current.neverScan).toEqual([
      { kind: 'name', value: 'Taxes' },
      { kind: 'folder', value: 'Taxes' }
    ]);
    store.removeNeverScan({ kind: 'name', value: 'Taxes' });
    expect(stored().neverScan).toEqual([{ kind: 'folder', value: 'Taxes' }]);
  });

  it('merges a theme and resets to the defaults', () => {
    const store = new SettingsStore(storage);
    store.setTheme({ background: 'ocean', accent: 'teal' });
    expect(store.current).toMatchObject({ background: 'ocean', accent: 'teal', windowStyle: 'glass' });
    store.setTheme({ windowStyle: 'solid' });
    expect(stored()).toMatchObject({ background: 'ocean', accent: 'teal', windowStyle: 'solid' });
    store.reset();
    expect(stored()).toEqual(defaultSettings());
  });

  it('keeps working when storage refuses to be read or written', () => {
    const broken: SettingsStorage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      }
    };
    const store = new SettingsStore(broken);
    expect(store.current).toEqual(defaultSettings());
    const original = console.error;
    console.error = () => {};
    try {
      store.set('minSize', 5);
    } finally {
      console.error = original;
    }
    expect(store.current.minSize).toBe(5);
  });
});

// The application's record, as the shell keeps it: what settings_get answers and every record
// settings_set was sent, in order; `hold` keeps the answer to the read until released.
class FakeKeeper implements SettingsKeeper {
  sent: Record<string, unknown>[] = [];
  #release: () => void = () => {};
  #held: Promise<void> = Promise.resolve();
  constructor(public answer: { stored: boolean; record: Record<string, unknown> | null }) {}
  hold(): void {
    this.#held = new Promise((resolve) => (this.#release = resolve));
  }
  release(): void {
    this.#release();
  }
  async get() {
    await this.#held;
    return this.answer;
  }
  async set(record: Record<string, unknown>) {
    this.sent.push(JSON.parse(JSON.stringify(record)));
  }
}

describe('the settings the application keeps', () => {
  let storage: MemoryStorage;
  beforeEach(() => {
    storage = new MemoryStorage();
  });

  it('uses the stored record over the page storage, and keeps each change there', async () => {
    storage.items.set(SETTINGS_KEY, JSON.stringify({ minSize: 1 }));
    const keeper = new FakeKeeper({ stored: true, record: { minSize: 9, protectedFolders: ['/p'], futureKey: 'kept' } });
    const store = new SettingsStore(storage);
    expect(store.loaded).toBe(false);
    await store.attach(keeper);
    expect(store.loaded).toBe(true);
    expect(store.current).toMatchObject({ minSize: 9, protectedFolders: ['/p'], futureKey: 'kept' });
    expect(keeper.sent).toEqual([]);
    store.set('useTrash', false);
    await store.settled();
    expect(keeper.sent).toEqual([{ ...store.current }]);
    expect(keeper.sent[0]).toMatchObject({ minSize: 9, futureKey: 'kept', useTrash: false });
  });

  it('carries the page storage over once when the application keeps no record yet', async () => {
    storage.items.set(SETTINGS_KEY, JSON.stringify({ neverScan: [{ kind: 'name', value: 'skipme' }] }));
    const keeper = new FakeKeeper({ stored: false, record: null });
    const store = new SettingsStore(storage);
    await store.attach(keeper);
    await store.settled();
    expect(keeper.sent).toHaveLength(1);
    expect(keeper.sent[0]).toMatchObject({ neverScan: [{ kind: 'name', value: 'skipme' }] });
  });

  it.each([
    ['nothing stored anywhere', { stored: false, record: null }, null],
    ['a record that cannot be read', { stored: true, record: null }, JSON.stringify({ minSize: 4 })],
    // A damaged copy of the page's is never carried over as a record.
    ['a page copy whose protectedFolders is not a list', { stored: false, record: null }, JSON.stringify({ protectedFolders: '/p', minSize: 4 })],
    ['a page copy that cannot be read', { stored: false, record: null }, '{"minSize": 4']
  ])('writes nothing for %s until the user changes a setting', async (_, answer, pageText) => {
    if (pageText) storage.items.set(SETTINGS_KEY, pageText);
    const keeper = new FakeKeeper(answer);
    const store = new SettingsStore(storage);
    await store.attach(keeper);
    await store.settled();
    expect(store.current).toEqual(defaultSettings());
    expect(keeper.sent).toEqual([]);
    store.set('minSize', 3);
    await store.settled();
    expect(keeper.sent).toEqual([{ ...defaultSettings(), minSize: 3 }]);
  });

  it('sends changes one at a time, skipping those overtaken, and a change before the answer wins', async () => {
    const keeper = new FakeKeeper({ stored: true, record: { minSize: 9 } });
    keeper.hold();
    const store = new SettingsStore(storage);
    const attached = store.attach(keeper);
    store.set('minSize', 1);
    keeper.release();
    await attached;
    for (const size of [2, 3, 4]) store.set('minSize', size);
    await store.settled();
    expect(store.current.minSize).toBe(4);
    expect(keeper.sent.map((r) => r.minSize)).toEqual([1, 4]);
  });

  it('sends again at the next start a change the page may not have handed over', async () => {
    const keeper = new FakeKeeper({ stored: true, record: { minSize: 9 } });
    const first = new SettingsStore(storage);
    first.set('minSize', 5); // the page went before it could be sent
    expect(storage.items.get(SETTINGS_UNSENT_KEY)).toBe('1');
    const second = new SettingsStore(storage);
    await second.attach(keeper);
    await second.settled();
    expect(second.current.minSize).toBe(5);
    expect(keeper.sent.map((r) => r.minSize)).toEqual([5]);
    expect(storage.items.get(SETTINGS_UNSENT_KEY)).toBe('0');
    // Handed over: the next start takes the application's record again.
    keeper.answer = { stored: true, record: { minSize: 7 } };
    const third = new SettingsStore(storage);
    await third.attach(keeper);
    expect(third.current.minSize).toBe(7);
  });

  it('keeps the page storage alone when the application cannot be asked', async () => {
    const store = new SettingsStore(storage);
    const original = console.error;
    console.error = () => {};
    try {
      await store.attach({ get: () => Promise.reject(new Error('gone')), set: () => Promise.resolve() });
    } finally {
      console.error = original;
    }
    expect(store.loaded).toBe(true);
    store.set('minSize', 2);
    expect(JSON.parse(storage.items.get(SETTINGS_KEY)!).minSize).toBe(2);
  });
});

// A keeper that behaves as the shell does: each saved record gets a new revision, a save based on
// another revision is refused, and a save may be made to fail.
class RevisionKeeper implements SettingsKeeper {
  record: Record<string, unknown> | null;
  revision = 1;
  failWith: string | null = null;
  problem: SettingsProblem | null = null;
  saves = 0;
  constructor(record: Record<string, unknown> | null) {
    this.record = record;
  }
  async get() {
    return { stored: this.record !== null, record: this.record, revision: `r${this.revision}`, problem: this.problem };
  }
  /** Another page saves meanwhile. */
  elsewhere(change: (r: Record<string, unknown>) => Record<string, unknown>): void {
    this.record = change({ ...this.record });
    this.revision += 1;
  }
  async set(record: Record<string, unknown>, base: string | null, replaceDamaged: boolean) {
    if (this.failWith) throw new Error(this.failWith);
    if (this.problem && !this.problem.lastGoodInForce && !replaceDamaged) throw new Error('kept until you choose');
    if (base !== `r${this.revision}`) return { saved: false, revision: `r${this.revision}`, keptAs: null };
    const keptAs = this.problem ? '/c/settings.json.damaged-1' : null;
    this.problem = null;
    this.saves += 1;
    this.record = JSON.parse(JSON.stringify(record));
    this.revision += 1;
    return { saved: true, revision: `r${this.revision}`, keptAs };
  }
}

describe('saving the settings beside other pages', () => {
  it('applies a change again to a record another page changed meanwhile, losing neither', async () => {
    const keeper = new RevisionKeeper({ protectedFolders: ['/a'], neverScan: [] });
    const store = new SettingsStore(null);
    await store.attach(keeper);
    keeper.elsewhere((r) => ({ ...r, protectedFolders: ['/a', '/b'], neverScan: [{ kind: 'name', value: 'x' }] }));
    store.set('analyzeDirs', true);
    store.setProtectedFolders([...store.current.protectedFolders, '/c']);
    store.addNeverScan({ kind: 'name', value: 'y' });
    await store.settled();
    expect(keeper.record).toMatchObject({
      analyzeDirs: true,
      protectedFolders: ['/a', '/b', '/c'],
      neverScan: [
        { kind: 'name', value: 'x' },
        { kind: 'name', value: 'y' }
      ]
    });
    expect(store.current).toMatchObject(keeper.record!);
    // Removing a folder elsewhere-added stays removed too.
    keeper.elsewhere((r) => ({ ...r, protectedFolders: ['/a', '/b', '/c', '/d'] }));
    store.setProtectedFolders(store.current.protectedFolders.filter((p) => p !== '/a'));
    await store.settled();
    expect(keeper.record!.protectedFolders).toEqual(['/b', '/c', '/d']);
    expect(store.saveFailure).toBeNull();
  });

  it('says a save failed, with the settings it changed, and shows what is stored', async () => {
    const keeper = new RevisionKeeper({ useTrash: true });
    const store = new SettingsStore(null);
    await store.attach(keeper);
    keeper.failWith = 'The settings were not saved to /c/settings.json (No space left on device).';
    const original = console.error;
    console.error = () => {};
    try {
      store.set('useTrash', false);
      expect(store.current.useTrash).toBe(false);
      await store.settled();
    } finally {
      console.error = original;
    }
    expect(store.current.useTrash).toBe(true);
    expect(store.saveFailure).toEqual({
      text: 'The settings were not saved to /c/settings.json (No space left on device).',
      keys: ['useTrash']
    });
    keeper.failWith = null;
    store.set('minSize', 2);
    await store.settled();
    expect(store.saveFailure).toBeNull();
    expect(keeper.record).toMatchObject({ useTrash: true, minSize: 2 });
  });

  it('tells of a damaged file and replaces it only at the user\'s word', async () => {
    const keeper = new RevisionKeeper(null);
    keeper.problem = { path: '/c/settings.json', reason: 'it is not a regular file', lastGoodInForce: false, removalsRefused: true };
    const store = new SettingsStore(null);
    await store.attach(keeper);
    expect(store.problem?.path).toBe('/c/settings.json');
    const original = console.error;
    console.error = () => {};
    try {
      store.set('analyzeDirs', true);
      await store.settled();
    } finally {
      console.error = original;
    }
    expect(keeper.saves).toBe(0);
    expect(store.saveFailure?.keys).toEqual(['analyzeDirs']);
    await store.replaceDamaged();
    expect(keeper.saves).toBe(1);
    expect(store.problem).toBeNull();
    expect(store.keptAs).toBe('/c/settings.json.damaged-1');
  });
});
