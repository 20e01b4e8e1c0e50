// End-to-end test of the keyboard alone against `vorpane --serve` in Debian's Chromium: one table
// of steps on every page, each driven by keys only (Tab, Shift+Tab, arrows, Enter, Escape,
// letters), and after each step the element that has the focus (never the page's body) and what
// a screen reader is told of it: the role and name of its node in Chromium's accessibility tree
// (read through the DevTools protocol), and for a list that keeps the focus itself, of the row
// it names as current (`aria-activedescendant`). First a sweep of every page: Tab from the top
// stops at every control in the order of the page, each with a role and a name, and Shift+Tab
// goes back through the same stops. A modal (a dialog or the menu drawer) keeps Tab inside it
// with the page behind inert; a page change puts the focus on the page's heading and names the
// page in the title; the map rings the item that has the focus, in both its views.
//
// Usage: node e2e/keyboard_e2e.mjs <path to the vorpane executable>
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { REACT, SCAN, bytes, e2eSession, privateHome, put, scriptArgs, tally } from './harness.mjs';

const { exe, shots } = scriptArgs('e2e/keyboard_e2e.mjs');
const { check, finish } = tally();

const dirs = privateHome('vorpane-keyboard-');
const { home, data } = dirs;
const KiB = 1024;
const docs = join(home, 'docs');
put(join(docs, 'a.txt'), 'alpha\n');
put(join(docs, 'b.txt'), 'beta\n');
put(join(docs, 'notes.md'), 'notes\n');
put(join(docs, 'sub', 'inner.txt'), 'inner\n');
const dupA = join(home, 'dupA');
const dupB = join(home, 'dupB');
put(join(dupA, 'x.bin'), bytes(1, 20 * KiB));
put(join(dupB, 'x.bin'), bytes(1, 20 * KiB));
// Two identical folders of two files each: the findings have a Folders and a Files tab.
const dupC = join(home, 'dupC');
const dupD = join(home, 'dupD');
for (const dir of [dupC, dupD]) {
  put(join(dir, 'p.bin'), bytes(2, 12 * KiB));
  put(join(dir, 'q.bin'), bytes(3, 14 * KiB));
}
// The disk-space tree: "music" holds more files than the map draws inside a folder, so the root
// map shows a "more" item in it; "pictures" and "video" are the other folders.
const tree = join(home, 'tree');
for (let i = 0; i < 16; i++) put(join(tree, 'music', `track${String(i).padStart(2, '0')}.mp3`), bytes(10 + i, (8 + i) * KiB));
put(join(tree, 'pictures', 'big.jpg'), bytes(40, 300 * KiB));
put(join(tree, 'pictures', 'small.jpg'), bytes(41, 40 * KiB));
put(join(tree, 'video', 'clip.mp4'), bytes(42, 200 * KiB));

await e2eSession({ exe, dirs, shots, name: 'keyboard', check, finish }, async (page, s) => {
  const { at, errors } = s;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Accessibility.enable');

  // The role and name Chromium's accessibility tree gives an element (by a remote object id).
  const axOf = async (objectId) => {
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { objectId, fetchRelatives: false });
    const node = nodes.find((n) => !n.ignored) ?? nodes[0];
    return { role: node?.role?.value ?? '', name: (node?.name?.value ?? '').trim() };
  };
  const remote = async (expression) => (await cdp.send('Runtime.evaluate', { expression })).result.objectId ?? null;
  const DEEP = `(() => { let el = document.activeElement; while (el?.shadowRoot?.activeElement) el = el.shadowRoot.activeElement; return el; })()`;
  // What a screen reader is told now: the focused element's role and name, and the current row
  // of a list that keeps the focus itself; `body` when the focus is nowhere.
  const told = async () => {
    const body = await page.evaluate(() => !document.activeElement || document.activeElement === document.body);
    if (body) return { body: true, role: '', name: '', current: null };
    const focused = await axOf(await remote(DEEP));
    const modal = await page.evaluate(() => document.activeElement?.closest('[aria-modal=true]')?.getAttribute('aria-label') ?? document.activeElement?.closest('[aria-modal=true]')?.id ?? null);
    const row = await remote(`(() => { const el = ${DEEP}; const id = el?.getAttribute('aria-activedescendant'); return id ? document.getElementById(id) : undefined; })()`);
    return { body: false, ...focused, modal, current: row ? await axOf(row) : null };
  };
  const says = (t) => `${t.body ? 'the body' : `${t.role} "${t.name}"`}${t.current ? ` at ${t.current.role} "${t.current.name}"` : ''}`;
  const matches = (want, got) => want === undefined || (want instanceof RegExp ? want.test(got) : want === got);

  const press = async (...keys) => {
    for (const k of keys) await page.keyboard.press(k);
  };
  // Waits (bounded) until an element of that role and name is shown and enabled, so that Tab can
  // reach it: on a loaded machine an answer can still be on its way when the keys start. A page
  // that never shows it is left to the Tab loop to report.
  const reachable = async (role, name) => {
    const target = page.getByRole(role, { name, exact: typeof name === 'string' }).first();
    const until = Date.now() + REACT;
    while (Date.now() < until) {
      if ((await target.isVisible().catch(() => false)) && (await target.isEnabled().catch(() => false))) return;
      await page.waitForTimeout(50);
    }
  };
  // Tab (or Shift+Tab) until the focus is on the element of that role and name. The focus
  // leaves the page past its last stop (or before its first) and comes back at the other end,
  // once; it never falls to the body otherwise.
  const tabTo = async (role, name, back = false) => {
    await reachable(role, name);
    let wrapped = false;
    for (let i = 0; i < 120; i++) {
      await press(back ? 'Shift+Tab' : 'Tab');
      const t = await told();
      if (t.body) {
        if (wrapped) throw new Error(`the focus fell to the body on the way to ${role} "${name}"`);
        wrapped = true;
        continue;
      }
      if (t.role === role && matches(name, t.name)) return;
    }
    throw new Error(`Tab never reached ${role} "${name}"`);
  };
  // Arrows on a drawing or a list until the item of that name has the focus (or is current).
  const arrowTo = async (name, key = 'ArrowRight') => {
    for (let i = 0; i < 60; i++) {
      const t = await told();
      if (matches(name, t.current?.name ?? t.name)) return;
      await press(key);
    }
    throw new Error(`the arrows never reached "${name}"`);
  };
  // Whether the focus is where a step wants it: its role, name, current row and (`modal`)
  // whether it is inside an open modal.
  const fits = (want, t) =>
    !t.body &&
    matches(want.role, t.role) &&
    matches(want.name, t.name) &&
    (want.current === undefined || (t.current !== null && matches(want.current, t.current.name))) &&
    (want.modal === undefined || want.modal === (t.modal !== null));
  // Waits until the focus is where a step wants it (focus moves after answers come back).
  const settled = async (want) => {
    const until = Date.now() + REACT;
    let t = await told();
    while (Date.now() < until) {
      if (fits(want, t)) return t;
      await page.waitForTimeout(50);
      t = await told();
    }
    return t;
  };
  // The page's own chooser, answered with the keyboard: the folder's parent typed into the path
  // field, the list (one tab stop) reached by Tab, the folder found by typing its name and ticked
  // with Space, then "Choose".
  const chooseByKeys = async (path) => {
    await page.locator('[data-testid=page-chooser]').waitFor({ timeout: REACT });
    await tabTo('textbox', 'Folder path');
    await press('Control+a');
    await page.keyboard.type(join(path, '..'));
    await press('Enter');
    // The folder typed is listed once its listing has come (the list is busy until then; the
    // folder shown before may hold the same row).
    await page.locator(`[data-testid=page-chooser] [role=listbox][aria-busy=false] [role=option][data-path="${path}"]`).waitFor({ timeout: REACT });
    const name = path.split('/').pop();
    await tabTo('listbox', /^Folders in /);
    await page.keyboard.type(name);
    const t = await settled({ role: 'listbox', current: name });
    if (t.current?.name !== name) throw new Error(`typing "${name}" in the chooser's list left it at ${says(t)}`);
    await press('Space');
    await tabTo('button', 'Choose');
    await press('Enter');
    await page.locator('[data-testid=page-chooser]').waitFor({ state: 'detached', timeout: REACT });
  };
  // The map's focus ring: drawn over the item that has the focus (its centre on the item's), and
  // seen: the map's pixels differ with the focus on the item and away from it.
  const ringOnFocusedItem = () =>
    page.evaluate(() => {
      const root = document.querySelector('[data-testid=disk-map]')?.shadowRoot;
      const item = root?.activeElement;
      const line = root?.querySelector('.focus-ring .line');
      if (!item || !line) return false;
      const shape = item.classList.contains('shape') ? item : item.querySelector('.shape');
      const a = shape.getBoundingClientRect();
      const b = line.getBoundingClientRect();
      const near = (x, y) => Math.abs(x - y) < 3;
      return near(a.x + a.width / 2, b.x + b.width / 2) && near(a.y + a.height / 2, b.y + b.height / 2) && b.width >= a.width;
    });
  const ringSeen = async () => {
    const map = page.locator('[data-testid=disk-map]');
    const focused = await map.screenshot();
    await page.evaluate(() => document.querySelector('[data-testid=disk-map]').shadowRoot.activeElement?.blur());
    const away = await map.screenshot();
    await page.evaluate(() => document.querySelector('[data-testid=disk-map]').shadowRoot.querySelector('.item[tabindex="0"]')?.focus());
    return !focused.equals(away) && (await ringOnFocusedItem());
  };
  const pageBehindInert = () => page.evaluate(() => document.getElementById('main-content')?.closest('[inert]') !== null);
  const download = async (act) => {
    const event = page.waitForEvent('download', { timeout: REACT });
    await act();
    return (await event).suggestedFilename();
  };
  const open = async (path, ready) => {
    await page.goto(at(path));
    await page.waitForSelector(ready, { timeout: SCAN });
  };

  // The sweep: the stops of the page in document order (a radio group is one stop, at its
  // checked radio; a drawing whose items rove is one stop, at its host).
  const sweep = async (label) => {
    // Toasts that would go away halfway are dismissed first.
    await page.evaluate(() => document.querySelectorAll('[data-testid=toast] button[aria-label=Dismiss]').forEach((b) => b.click()));
    const stops = await page.evaluate(() => {
      const tabbable = 'a[href], button, input:not([type=hidden]), select, textarea, summary, [tabindex]';
      const shown = (el) => !el.closest('[inert], [hidden]') && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
      const list = [];
      for (const el of document.body.querySelectorAll('*')) {
        const own = el.matches(tabbable) && el.tabIndex >= 0 && !el.disabled;
        const roving = el.shadowRoot?.querySelector('[tabindex="0"]');
        if (!(own || roving) || !shown(el)) continue;
        if (el.type === 'radio' && el.name) {
          const group = [...document.querySelectorAll(`input[type=radio][name="${el.name}"]`)];
          if (el !== (group.find((r) => r.checked) ?? group[0])) continue;
        }
        list.push(el);
      }
      window.__stops = list;
      return list.length;
    });
    const where = () => page.evaluate(() => window.__stops.indexOf(document.activeElement));
    const forward = [];
    const problems = [];
    // From the first stop, the skip link.
    await page.locator('.skip-link').focus();
    // To the end of the page: a control that comes with the focus (the details of the map item
    // that has it) counts too, named by what it is told.
    for (let i = 0; i < stops + 12; i++) {
      if (i > 0) await press('Tab');
      const t = await told();
      const index = await where();
      if (t.body) break;
      forward.push(index < 0 ? says(t) : index);
      if (!t.role || t.role === 'generic' || !t.name) problems.push(`stop ${forward.length} is told as ${says(t)}`);
    }
    const own = forward.filter((index) => typeof index === 'number');
    const inOrder = own.length === stops && own.every((index, i) => index === i);
    check(inOrder, `${label}: Tab stops at each of its ${stops} controls in the page's order (${forward.join(' ')})`);
    check(problems.length === 0, `${label}: every stop has a role and a name (${problems.slice(0, 3).join('; ')})`);
    // Shift+Tab from the first stop goes round to the last (through the browser's own stops,
    // where the page has no focus, at most once) and back through the same stops.
    const backward = [];
    let left = 0;
    await page.locator('.skip-link').focus();
    for (let i = 0; i < forward.length + 3 && backward.length < forward.length - 1; i++) {
      await press('Shift+Tab');
      const index = await where();
      if (index < 0 && (await told()).body) {
        if (++left > 1) break;
        continue;
      }
      backward.push(index < 0 ? says(await told()) : index);
    }
    const expected = [...forward].reverse().slice(0, -1);
    check(JSON.stringify(backward) === JSON.stringify(expected), `${label}: Shift+Tab goes back through the same stops (${backward.join(' ')})`);
  };

  // page, step, the keys (or what they do), and where the focus must be after it: its role, its
  // name and, for a list that keeps the focus, the name of its current row.
  const steps = [
    { page: 'Home', step: 'sweep', sweep: '/', ready: 'h1' },

    // The menu drawer is modal: it opens on its close button, Tab and Shift+Tab go round it, the
    // page behind is inert, and it gives the focus back when it closes.
    {
      page: 'Home', step: 'Open menu: the drawer opens on Close menu', keys: async () => { await tabTo('button', 'Open menu'); await press('Enter'); },
      want: { role: 'button', name: 'Close menu', modal: true }, said: () => 'the page behind is inert', after: pageBehindInert
    },
    { page: 'Home', step: 'Shift+Tab from Close menu: its last entry', keys: ['Shift+Tab'], want: { role: 'link', name: /^Settings/, modal: true } },
    { page: 'Home', step: 'Tab: round to Close menu', keys: ['Tab'], want: { role: 'button', name: 'Close menu', modal: true } },
    { page: 'Home', step: 'nine Tabs: once round its nine stops, never behind it', keys: Array(9).fill('Tab'), want: { role: 'button', name: 'Close menu', modal: true } },
    {
      page: 'Home', step: 'Escape: back on Open menu, the page live again', keys: ['Escape'], want: { role: 'button', name: 'Open menu', modal: false },
      said: () => 'nothing is inert', after: async () => !(await pageBehindInert())
    },
    {
      page: 'Home', step: 'the drawer\'s Duplicates entry: the focus on the page\'s heading, the title names it', keys: ['Enter', 'Tab', 'Tab', 'Tab', 'Enter'],
      want: { role: 'heading', name: 'Duplicates' }, said: () => `the title is "${s.title}"`, after: async () => (s.title = await page.title()) === 'Duplicates — vorpane'
    },
    {
      page: 'Duplicates', step: 'the header\'s Compare link: the focus on its heading, the title names it', keys: async () => { await tabTo('link', 'Compare', true); await press('Enter'); },
      want: { role: 'heading', name: 'Compare' }, said: () => `the title is "${s.title}"`, after: async () => (s.title = await page.title()) === 'Compare — vorpane'
    },
    { page: 'Settings', step: 'sweep', sweep: '/settings', ready: 'h1:text-is("Settings")' },
    { page: 'Build Output', step: 'sweep', sweep: '/build-output', ready: 'h1' },
    { page: 'Results', step: 'sweep', sweep: '/results', ready: 'h1' },

    // The Browser: the panes are tab stops, their keys work there, and Tab leaves them.
    { page: 'Browser', step: 'sweep', sweep: `/browser?path=${encodeURIComponent(docs)}`, ready: `[data-testid=left-pane] [data-path="${join(docs, 'a.txt')}"]` },
    {
      page: 'Browser', step: 'Tab to the left pane', keys: () => tabTo('listbox', 'left folder items'),
      want: { role: 'listbox', name: 'left folder items', current: /^sub, .*folder$/ }
    },
    { page: 'Browser', step: 'Down', keys: ['ArrowDown'], want: { role: 'listbox', current: /^a\.txt, 6 B/ } },
    { page: 'Browser', step: 'End', keys: ['End'], want: { role: 'listbox', current: /^notes\.md/ } },
    { page: 'Browser', step: 'Home', keys: ['Home'], want: { role: 'listbox', current: /^sub, .*folder$/ } },
    { page: 'Browser', step: 'type "b" to find b.txt', keys: ['b'], want: { role: 'listbox', current: /^b\.txt/ } },
    { page: 'Browser', step: 'Home, Enter opens the folder', keys: ['Home', 'Enter'], want: { role: 'listbox', current: /^inner\.txt/ } },
    { page: 'Browser', step: 'Backspace goes up, on the folder left', keys: ['Backspace'], want: { role: 'listbox', current: /^sub, .*folder$/ } },
    { page: 'Browser', step: 'Tab leaves the pane', keys: ['Tab'], want: { role: 'button', name: 'Go up' } },
    { page: 'Browser', step: 'Shift+Tab comes back to it', keys: ['Shift+Tab'], want: { role: 'listbox', name: 'left folder items', current: /^sub, .*folder$/ } },
    {
      page: 'Browser', step: 'Del on notes.md: the confirmation opens on Cancel', keys: ['n', 'Space', 'Delete'],
      want: { role: 'button', name: 'Cancel' }
    },
    { page: 'Browser', step: 'Tab to Ok', keys: ['Tab'], want: { role: 'button', name: 'Ok' } },
    {
      page: 'Browser', step: 'Enter: back on the pane, on the row that took its place', keys: ['Enter'],
      want: { role: 'listbox', name: 'left folder items', current: /^b\.txt/ },
      after: async () => !existsSync(join(docs, 'notes.md')) && existsSync(join(data, 'Trash', 'files', 'notes.md'))
    },
    {
      page: 'Browser', step: 'Find Duplicates: the focus never on the body while it scans, back on it once done', keys: async () => {
        await tabTo('button', 'Find Duplicates');
        await page.evaluate(() => {
          window.__bodyFocus = 0;
          window.__watch = setInterval(() => { if (document.activeElement === document.body) window.__bodyFocus++; }, 10);
        });
        await press('Enter');
        await page.waitForSelector('[data-testid=duplicate-card]', { timeout: SCAN });
      },
      want: { role: 'button', name: 'Find Duplicates' },
      said: () => `the focus was on the body ${s.bodySeen} times`,
      after: async () => (s.bodySeen = await page.evaluate(() => { clearInterval(window.__watch); return window.__bodyFocus; })) === 0
    },

    // Duplicates: a removed folder hands the focus on; Export keeps it.
    { page: 'Duplicates', step: 'sweep', sweep: `/duplicates?path=${encodeURIComponent(dupA)}&path=${encodeURIComponent(dupB)}`, ready: '.folder-picker li' },
    { page: 'Duplicates', step: 'Enter on the first folder\'s Remove', keys: async () => { await tabTo('button', `Remove ${dupA}`); await press('Enter'); }, want: { role: 'button', name: `Remove ${dupB}` } },
    { page: 'Duplicates', step: 'Enter on the last folder\'s Remove', keys: ['Enter'], want: { role: 'button', name: 'Select Folders…' } },
    {
      page: 'Duplicates', step: 'the scan started from the keyboard', keys: async () => {
        await open(`/duplicates?path=${encodeURIComponent(dupA)}&path=${encodeURIComponent(dupB)}`, '.folder-picker li');
        await tabTo('button', 'Scan for Duplicates');
        await press('Enter');
      },
      want: { role: 'heading', name: 'Duplicates: results' }
    },
    { page: 'Duplicates', step: 'Export opens its menu on its first item', keys: async () => { await tabTo('button', 'Export'); await press('Enter'); }, want: { role: 'menuitem', name: 'Copy to Clipboard' } },
    {
      page: 'Duplicates', step: 'Save as Text File…: back on Export', keys: async () => { s.file = await download(() => press('ArrowDown', 'Enter')); },
      want: { role: 'button', name: 'Export' }, after: async () => /^duplicates-/.test(s.file)
    },

    {
      page: 'Duplicates', step: 'Select All Duplicates, then Review and Delete…: the review opens on Back', keys: async () => {
        await tabTo('button', 'Select All Duplicates');
        await press('Enter');
        await tabTo('button', 'Review and Delete…');
        await press('Enter');
      },
      want: { role: 'button', name: 'Back' }
    },
    {
      page: 'Duplicates', step: 'Tab to the move, Enter: when the group has gone, the focus is on the nearest control left', keys: async () => {
        await page.waitForSelector('[data-testid=review-dialog] [data-testid=review-confirm]:not([disabled])', { timeout: REACT });
        await tabTo('button', 'Move 1 to Trash');
        await press('Enter');
        await page.locator('[data-testid=review-dialog]').waitFor({ state: 'detached', timeout: REACT });
        // The removal runs in the bar, then ends with its toast; the bar's Stop goes with it.
        await page.waitForSelector('text=Moved 1 file to the Trash', { timeout: SCAN });
        await page.locator('[data-testid=removal-progress]').waitFor({ state: 'detached', timeout: REACT });
      },
      want: { role: 'button', name: 'Rescan' },
      after: async () => existsSync(join(dupA, 'x.bin')) !== existsSync(join(dupB, 'x.bin'))
    },

    // Identical folders: the Files tab keeps the focus; each control names what it acts on.
    {
      page: 'Duplicates', step: 'a folder scan started from the keyboard', keys: async () => {
        await open(`/duplicates?path=${encodeURIComponent(dupC)}&path=${encodeURIComponent(dupD)}`, '.folder-picker li');
        await tabTo('checkbox', 'Find duplicate folders');
        await press('Space');
        await tabTo('button', 'Scan for Duplicates');
        await press('Enter');
      },
      want: { role: 'heading', name: 'Duplicates: results' }
    },
    {
      page: 'Duplicates', step: 'Enter on the Files tab: the focus stays on Files', keys: async () => { await tabTo('tab', /^Files/); await press('Enter'); await page.waitForSelector('[data-testid=group-list]', { timeout: REACT }); },
      want: { role: 'tab', name: /^Files/ },
      said: () => 'Files is the selected tab', after: () => page.evaluate(() => document.activeElement?.getAttribute('aria-selected') === 'true')
    },
    {
      page: 'Duplicates', step: 'Tab to a copy\'s Show, then its Keep: each names the copy and its folder', keys: () => tabTo('button', /^Show [pq]\.bin in ~\/dup[CD]$/),
      want: { role: 'button', name: /^Show [pq]\.bin in ~\/dup[CD]$/ }
    },
    {
      page: 'Duplicates', step: 'Keep', keys: () => tabTo('button', /^Keep [pq]\.bin in ~\/dup[CD]$/),
      want: { role: 'button', name: /^Keep [pq]\.bin in ~\/dup[CD]$/ },
      said: () => 'the group list is named and its shown group says so',
      after: async () =>
        (await page.getByRole('list', { name: 'Duplicate groups', exact: true }).count()) === 1 &&
        (await page.locator('[data-testid=group-list] button[aria-current=true]').count()) === 1
    },

    // The chooser: its list is one tab stop with its keys; a path that cannot be opened is never
    // chosen (Choose hands the focus on and stays off).
    {
      page: 'Compare', step: 'Select Folder A…, Tab to the chooser\'s list, End: the last folder, in view', keys: async () => {
        await open('/compare', 'h1');
        await tabTo('button', 'Select Folder A…');
        await press('Enter');
        await page.locator('[data-testid=page-chooser] [role=option]').first().waitFor({ timeout: REACT });
        s.lastFolder = (await page.locator('[data-testid=page-chooser] [role=option]').last().textContent()).trim();
        await tabTo('listbox', /^Folders in /);
        await press('End');
      },
      want: { role: 'listbox', name: /^Folders in /, get current() { return s.lastFolder; } },
      said: () => 'the current row is in view',
      after: () => page.evaluate(() => {
        const list = document.querySelector('[data-testid=page-chooser] [role=listbox]');
        const row = document.getElementById(list.getAttribute('aria-activedescendant'));
        const a = list.getBoundingClientRect();
        const b = row.getBoundingClientRect();
        return b.top >= a.top - 1 && b.bottom <= a.bottom + 1;
      })
    },
    { page: 'Compare', step: 'Home: the first folder', keys: ['Home'], want: { role: 'listbox', current: /^\S/ } },
    {
      page: 'Compare', step: 'a path that does not exist typed, then Choose: nothing chosen, the focus on Cancel', keys: async () => {
        await tabTo('textbox', 'Folder path', true);
        await press('Control+a');
        await page.keyboard.type(join(home, 'no-such-folder'));
        await tabTo('button', 'Choose');
        await press('Enter');
      },
      want: { role: 'button', name: 'Cancel', modal: true },
      said: () => 'the chooser says so, is still open and Choose is off',
      after: async () =>
        (await page.locator('[data-testid=page-chooser] [role=alert]').count()) === 1 &&
        (await page.locator('[data-testid=page-chooser] button', { hasText: /^Choose$/ }).isDisabled())
    },
    { page: 'Compare', step: 'Escape: back on Select Folder A…, nothing chosen', keys: ['Escape'], want: { role: 'button', name: 'Select Folder A…', modal: false } },

    // Compare: the folders chosen in the page's chooser by keys, the comparison started by Enter.
    {
      page: 'Compare', step: 'Select Folder A…: the chooser, answered by keys, gives the focus back', keys: async () => {
        await open('/compare', 'h1');
        await tabTo('button', 'Select Folder A…');
        await press('Enter');
        await chooseByKeys(dupA);
      },
      want: { role: 'button', name: 'Change Folder…' }
    },
    { page: 'Compare', step: 'Select Folder B… the same way', keys: async () => { await tabTo('button', 'Select Folder B…'); await press('Enter'); await chooseByKeys(dupB); }, want: { role: 'button', name: 'Change Folder…' } },
    { page: 'Compare', step: 'sweep', sweep: null },
    { page: 'Compare', step: 'Compare Folders: the focus on the comparison', keys: async () => { await tabTo('button', 'Compare Folders'); await press('Enter'); }, want: { role: 'heading', name: 'Comparison' } },

    // Disk Space: a scan, the map's keys, the dialogs and the history's charts.
    {
      page: 'Disk Space', step: 'a folder chosen and scanned by keys: the focus on the results', keys: async () => {
        await open('/space', 'h1');
        await tabTo('button', 'Select Folders to Scan…');
        await press('Enter');
        await chooseByKeys(tree);
        await tabTo('button', 'Scan Folders');
        await press('Enter');
      },
      want: { role: 'heading', name: /^Disk / }
    },
    { page: 'Disk Space', step: 'sweep', sweep: null },
    {
      page: 'Disk Space', step: 'Tab to the map, the arrows to "music"', keys: async () => { await tabTo('button', /, .*B$/); await arrowTo(/^music, /); },
      want: { role: 'button', name: /^music, / }, said: () => 'the bubble view rings it', after: ringSeen
    },
    { page: 'Disk Space', step: 'Enter opens it', keys: ['Enter'], want: { role: 'button', name: /^track\d\d\.mp3, / } },
    { page: 'Disk Space', step: 'Backspace: back on "music"', keys: ['Backspace'], want: { role: 'button', name: /^music, / } },
    { page: 'Disk Space', step: 'Enter, then Alt+Left: back on "music"', keys: async () => { await press('Enter'); await settled({ role: 'button', name: /^track/ }); await press('Alt+ArrowLeft'); }, want: { role: 'button', name: /^music, / } },
    { page: 'Disk Space', step: 'the arrows to the "more" item in "music"', keys: () => arrowTo(/^\d+ more, /), want: { role: 'button', name: /^\d+ more, / } },
    { page: 'Disk Space', step: 'Enter lists them: the dialog opens on Done', keys: ['Enter'], want: { role: 'button', name: 'Done' } },
    { page: 'Disk Space', step: 'Escape: back on the "more" item', keys: ['Escape'], want: { role: 'button', name: /^\d+ more, / } },
    {
      page: 'Disk Space', step: 'the treemap: Tab to the map, the arrows to a track', keys: async () => {
        await page.getByRole('button', { name: 'Treemap', exact: true }).focus();
        await press('Enter');
        await tabTo('button', /, .*B$/);
        await arrowTo(/^track\d\d\.mp3, /);
      },
      want: { role: 'button', name: /^track\d\d\.mp3, / }, said: () => 'the treemap rings it', after: ringSeen
    },
    {
      page: 'Disk Space', step: 'back to the bubbles and to the "more" item', keys: async () => {
        await page.getByRole('button', { name: 'Bubbles', exact: true }).focus();
        await press('Enter');
        await tabTo('button', /, .*B$/);
        await arrowTo(/^\d+ more, /);
      },
      want: { role: 'button', name: /^\d+ more, / }
    },
    {
      page: 'Disk Space', step: 'Shift+Enter puts two items in the cleanup; Review… opens on Cancel', keys: async () => {
        await arrowTo(/^pictures, /, 'ArrowLeft');
        await press('Shift+Enter');
        await arrowTo(/^video, /);
        await press('Shift+Enter');
        await tabTo('button', 'Review…');
        await press('Enter');
      },
      want: { role: 'button', name: 'Cancel' }
    },
    // The bar stays under its dialog: Escape gives the focus back to its Review….
    { page: 'Disk Space', step: 'Escape: back on Review…', keys: ['Escape'], want: { role: 'button', name: 'Review…', modal: false } },
    { page: 'Disk Space', step: 'Enter: the review opens again on Cancel', keys: ['Enter'], want: { role: 'button', name: 'Cancel', modal: true } },
    { page: 'Disk Space', step: 'Tab, Enter: the result takes the focus', keys: async () => { await tabTo('button', 'Move to Trash'); await press('Enter'); }, want: { role: 'button', name: 'Done' } },
    // The bar that opened it went with the items: the focus goes to the nearest control before it,
    // the last of the details panel, which shows the scanned folder now (it cannot be moved to the
    // Trash, so its last control is its Find Duplicates).
    {
      page: 'Disk Space', step: 'Done: the focus on the nearest control left', keys: ['Enter'], want: { role: 'button', name: 'Find Duplicates in This Folder' },
      said: () => 'the cleanup bar has gone', after: async () => (await page.locator('[data-testid=cleanup-bar]').count()) === 0
    },
    { page: 'Disk Space', step: 'Export, Save as Text File…: back on Export', keys: async () => { await tabTo('button', 'Export', true); await press('Enter'); s.file = await download(() => press('ArrowDown', 'Enter')); }, want: { role: 'button', name: 'Export' } },
    {
      page: 'Disk Space', step: 'a second scan; the History tab by its arrows', keys: async () => {
        await tabTo('button', 'Scan Folders', true);
        await press('Enter');
        await settled({ role: 'heading', name: /^Disk / });
        await tabTo('tab', 'Map');
        await press('End');
      },
      want: { role: 'tab', name: /^History/ },
      // The charts read in the page's units and dates: no raw byte counts.
      said: () => `the charts read ${JSON.stringify(s.charts)}`,
      after: async () => {
        const count = await page.locator('[data-testid=space-history] [role=img]').count();
        s.charts = [];
        for (let i = 0; i < count; i++) s.charts.push((await axOf(await remote(`document.querySelectorAll('[data-testid=space-history] [role=img]')[${i}]`))).name);
        return s.charts.length === 2 && s.charts.every((n) => /\d(\.\d+)? (B|KB|MB|GB|TB)\b/.test(n) && !/\d{5,}/.test(n) && /(from|on) \w/.test(n));
      }
    },

    // Settings: a folder added by keys and removed again.
    {
      page: 'Settings', step: 'Never Scan, Add Folder… by keys', keys: async () => {
        await open('/settings', 'h1:text-is("Settings")');
        await page.locator('section[aria-labelledby=never-scan-title]').getByRole('button', { name: 'Add Folder…' }).focus();
        await press('Enter');
        await chooseByKeys(dupA);
      },
      want: { role: 'button', name: 'Add Folder… to Never Scan' }
    },
    { page: 'Settings', step: 'its Remove: the focus on the next control, Add Folder…', keys: async () => { await tabTo('button', `Remove ${dupA}`, true); await press('Enter'); }, want: { role: 'button', name: 'Add Folder… to Never Scan' } }
  ];

  for (const row of steps) {
    const what = `${row.page}, ${row.step}`;
    try {
      if (row.sweep !== undefined) {
        if (row.sweep !== null) await open(row.sweep, row.ready);
        await sweep(row.page);
        continue;
      }
      if (typeof row.keys === 'function') await row.keys();
      else await press(...row.keys);
      const t = await settled(row.want);
      check(fits(row.want, t), `${what}: the focus is on ${says(t)}${t.modal ? ` in the modal "${t.modal}"` : ''}`);
      if (row.after) check(await row.after(), `${what}: ${row.said?.() ?? 'it happened'}`);
    } catch (e) {
      check(false, `${what}: ${e?.message ?? e}`);
      await page.screenshot({ path: join(shots, 'keyboard-failure.png') }).catch(() => {});
    }
  }
  check(errors.length === 0, `no page errors (${errors.join('; ')})`);
});
