// End-to-end test of every control that opens a chooser, a confirmation, a save or a copy, on
// every page, against `vorpane --serve` in Debian's Chromium: one table of (page, control, what
// must happen). Each dialog is the page's own and is answered in the page as a user answers it;
// the outcome is read on disk or on the page (the folder listed, the rule listed, the protected
// folder still listed after a reload, the file in the Trash with its .trashinfo, the downloaded
// and the copied report). The page never asks for the window's dialogs here. Then the keyboard
// and screen reader checks: a skip link past the header, one level-1 heading and named regions
// on every page, the focus on the results' heading after a scan and back on the opening control
// after a dialog, and the Disk Space map's keys on a small tree.
//
// Usage: node e2e/page_dialogs_e2e.mjs <path to the vorpane executable>
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { LOAD, REACT, SCAN, answerChooser, answerConfirm, bytes, e2eSession, privateHome, put, scriptArgs, sees, tally } from './harness.mjs';

const { exe, shots } = scriptArgs('e2e/page_dialogs_e2e.mjs');
const { check, finish } = tally();

const dirs = privateHome('vorpane-dialogs-');
const { home, data } = dirs;
const KiB = 1024;
const photos = join(home, 'photos');
const backup = join(home, 'backup');
put(join(photos, 'a.jpg'), bytes(1, 40 * KiB));
put(join(backup, 'a.jpg'), bytes(1, 40 * KiB));
put(join(photos, 'b.jpg'), bytes(2, 30 * KiB));
put(join(backup, 'b.jpg'), bytes(2, 30 * KiB));
put(join(home, 'notes', 'todo.txt'), 'milk\n');
put(join(home, 'notes', 'diary.txt'), 'rain\n');
put(join(home, 'trashme', 'old.txt'), 'old\n');
put(join(home, 'trashme', 'keep.txt'), 'keep\n');
// A small tree: the root holds one folder and one file.
put(join(home, 'small', 'inner', 'x.bin'), bytes(3, 12 * KiB));
put(join(home, 'small', 'y.bin'), bytes(4, 4 * KiB));

await e2eSession({ exe, dirs, shots, name: 'page-dialogs', check, finish, permissions: ['clipboard-read', 'clipboard-write'] }, async (page, s) => {
  const { at, errors } = s;
  // Every request the page sends is seen, none answered by the test.
  const systemDialogs = [];
  const removals = [];
  page.on('request', (r) => {
    const path = decodeURIComponent(new URL(r.url()).pathname);
    if (path.startsWith('/ipc/plugin:dialog|') || /_report_(copy|save)$/.test(path)) systemDialogs.push(path);
    if (path === '/ipc/delete_files') removals.push(r.postData());
  });
  const toast = (text) => sees(page, text);
  const clearToasts = () => page.evaluate(() => document.querySelectorAll('[data-testid=toast] button[aria-label=Dismiss]').forEach((b) => b.click()));
  const listedIn = (selector, text) =>
    page.waitForFunction(([sel, t]) => [...document.querySelectorAll(sel)].some((e) => e.textContent.includes(t)), [selector, text], { timeout: REACT }).then(() => true, () => false);
  const focusedName = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent?.trim() ?? null);
  const exportAs = async (label) => {
    await page.getByRole('button', { name: 'Export' }).click();
    await page.getByRole('menuitem', { name: label }).click();
  };
  const downloadOf = async (act) => {
    const event = page.waitForEvent('download', { timeout: REACT });
    await act();
    const file = await event;
    return { name: file.suggestedFilename(), text: readFileSync(await file.path(), 'utf8') };
  };
  const copyOf = async (act) => {
    await page.evaluate(() => navigator.clipboard.writeText(''));
    await act();
    await toast('Copied the report to the clipboard.');
    return page.evaluate(() => navigator.clipboard.readText());
  };
  const duplicatesScanned = async () => {
    await page.goto(at(`/duplicates?path=${encodeURIComponent(photos)}&path=${encodeURIComponent(backup)}`));
    await page.getByRole('button', { name: 'Scan for Duplicates' }).click();
    await page.waitForSelector('[data-testid=files-view]', { timeout: SCAN });
  };
  // The Disk Space page's chooser: the last scan comes back with its folders (the page is busy
  // until it has), and they go, so that the chooser's first button shows.
  const spaceChooser = async () => {
    await page.goto(at('/space'));
    await page.waitForSelector('section.space[aria-busy=false]', { timeout: LOAD });
    for (const remove of await page.locator('.folder-picker button[aria-label^="Remove "]').all()) await remove.click();
    await page.getByRole('button', { name: 'Select Folders to Scan…' }).click();
  };
  const spaceScanned = async (folder) => {
    await spaceChooser();
    await answerChooser(page, folder);
    await page.getByRole('button', { name: 'Scan Folders' }).click();
    await page.waitForSelector('[data-testid=space-overview]', { timeout: SCAN });
  };
  const keepRules = async () => {
    await page.getByRole('button', { name: 'Change Rules…' }).click();
    return page.locator('[data-testid=keep-rules-dialog]');
  };
  const trashed = (name) => {
    const info = join(data, 'Trash', 'info', `${name}.trashinfo`);
    return existsSync(join(data, 'Trash', 'files', name)) && existsSync(info) ? readFileSync(info, 'utf8') : null;
  };
  const browserAt = async (folder, name) => {
    await page.goto(at(`/browser?path=${encodeURIComponent(folder)}`));
    const row = `[data-testid=left-pane] button[role=option][data-path="${join(folder, name)}"]`;
    await page.waitForSelector(row, { timeout: LOAD });
    await page.click(row);
  };

  // page, control, what must happen: `open` reaches the control and uses it, `answer` answers
  // the page's dialog (null: none opens), `outcome` says whether it happened.
  const rows = [
    {
      page: 'Duplicates', control: 'Select Folders…', happens: 'two folders chosen at once are listed', focus: 'Add Folder…',
      open: async () => { await page.goto(at('/duplicates')); await page.getByRole('button', { name: 'Select Folders…' }).click(); },
      answer: () => answerChooser(page, [photos, backup]),
      outcome: async () => (await listedIn('.folder-picker li', photos)) && (await listedIn('.folder-picker li', backup))
    },
    {
      page: 'Duplicates', control: 'Keep Rules: Keep copies in, Add Folder…', happens: 'the folder is listed as a rule', focus: 'Add Folder…',
      open: async () => { await duplicatesScanned(); (await keepRules()).locator('section[aria-labelledby=keep-in-heading]').getByRole('button', { name: 'Add Folder…' }).click(); },
      answer: () => answerChooser(page, backup),
      outcome: () => listedIn('[data-testid=keep-prefer] li', '~/backup')
    },
    {
      page: 'Duplicates', control: 'Keep Rules: Avoid keeping copies in, Add Folder…', happens: 'the folder is listed as a rule', focus: 'Add Folder…',
      open: () => page.locator('[data-testid=keep-rules-dialog] section[aria-labelledby=avoid-heading]').getByRole('button', { name: 'Add Folder…' }).click(),
      answer: () => answerChooser(page, photos),
      outcome: () => listedIn('[data-testid=keep-avoid] li', '~/photos')
    },
    {
      // Escape then closes Keep Rules, which hands the focus back to the control that opened it.
      page: 'Duplicates', control: 'Keep Rules: by type, Choose Folder…', happens: 'the rule by type is listed', focus: 'Change Rules…',
      open: async () => {
        await page.fill('[data-testid=keep-rules-dialog] input[aria-label="File extension"]', 'jpg');
        await page.locator('[data-testid=keep-rules-dialog]').getByRole('button', { name: 'Choose Folder…' }).click();
      },
      answer: () => answerChooser(page, backup),
      outcome: async () => {
        const ok = await listedIn('[data-testid=keep-by-type]', '.jpg keep in ~/backup');
        await page.keyboard.press('Escape');
        return ok && (await page.locator('[data-testid=keep-rules-dialog]').count()) === 0;
      }
    },
    {
      page: 'Duplicates', control: 'Export, Copy to Clipboard', happens: 'the clipboard holds the duplicates report',
      open: async () => { s.copied = await copyOf(() => exportAs('Copy to Clipboard')); },
      answer: null,
      outcome: async () => s.copied.includes(join(backup, 'a.jpg')) && s.copied.includes(join(photos, 'a.jpg'))
    },
    {
      page: 'Duplicates', control: 'Export, Save as Text File…', happens: 'the browser downloads the same report under its proposed name',
      open: async () => { s.saved = await downloadOf(() => exportAs('Save as Text File…')); },
      answer: null,
      outcome: async () => /^duplicates-\d{4}-\d{2}-\d{2}\.txt$/.test(s.saved.name) && s.saved.text === s.copied && (await toast(`Downloaded the report as ${s.saved.name}.`))
    },
    {
      page: 'Compare', control: 'Select Folder A… and Select Folder B…', happens: 'each folder is chosen', focus: 'Change Folder…',
      open: async () => {
        await page.goto(at('/compare'));
        await page.getByRole('button', { name: 'Select Folder A…' }).click();
        await answerChooser(page, photos);
        await page.getByRole('button', { name: 'Select Folder B…' }).click();
      },
      answer: () => answerChooser(page, backup),
      outcome: async () => (await listedIn('.folder-picker li', photos)) && (await listedIn('.folder-picker li', backup))
    },
    {
      page: 'Disk Space', control: 'Select Folders to Scan…', happens: 'the folder is listed', focus: 'Add Folder…',
      open: spaceChooser,
      answer: () => answerChooser(page, join(home, 'notes')),
      outcome: () => listedIn('.folder-picker li', join(home, 'notes'))
    },
    {
      page: 'Disk Space', control: 'Export, Copy to Clipboard', happens: 'the clipboard holds the Disk Space Report of the folder on the map',
      open: async () => {
        await page.getByRole('button', { name: 'Scan Folders' }).click();
        await page.waitForSelector('[data-testid=space-overview]', { timeout: SCAN });
        s.copied = await copyOf(() => exportAs('Copy to Clipboard'));
      },
      answer: null,
      outcome: async () => s.copied.startsWith('Disk Space Report') && s.copied.includes(`Folder:   ${join(home, 'notes')}`)
    },
    {
      page: 'Disk Space', control: 'Export, Save as Text File…', happens: 'the browser downloads the same report under its proposed name',
      open: async () => { s.saved = await downloadOf(() => exportAs('Save as Text File…')); },
      answer: null,
      outcome: async () => /^disk-space-notes-\d{4}-\d{2}-\d{2}\.txt$/.test(s.saved.name) && s.saved.text === s.copied
    },
    {
      page: 'Build Output', control: 'Select Folders to Look In…', happens: 'the folders are listed', focus: 'Add Folder…',
      open: async () => { await page.goto(at('/build-output')); await page.getByRole('button', { name: 'Select Folders to Look In…' }).click(); },
      answer: () => answerChooser(page, [photos, join(home, 'notes')]),
      outcome: async () => (await listedIn('.folder-picker li', photos)) && (await listedIn('.folder-picker li', join(home, 'notes')))
    },
    {
      page: 'Settings', control: 'Protected Folders, Add Folder…', happens: 'the folder is protected, still after a reload', focus: 'Add Folder… to Protected Folders', focusBeforeOutcome: true,
      open: async () => { await page.goto(at('/settings')); await page.locator('section[aria-labelledby=protected-folders-title]').getByRole('button', { name: 'Add Folder…' }).click(); },
      answer: () => answerChooser(page, backup),
      outcome: async () => {
        if (!(await listedIn('[data-testid=protected-list] li', backup))) return false;
        await page.reload();
        return listedIn('[data-testid=protected-list] li', backup);
      }
    },
    {
      page: 'Settings', control: 'Never Scan, Add Folder…', happens: 'the folder is never scanned, still after a reload', focus: 'Add Folder… to Never Scan', focusBeforeOutcome: true,
      open: () => page.locator('section[aria-labelledby=never-scan-title]').getByRole('button', { name: 'Add Folder…' }).click(),
      answer: () => answerChooser(page, join(home, 'small')),
      outcome: async () => {
        if (!(await listedIn('[data-testid=never-scan-list] li', join(home, 'small')))) return false;
        await page.reload();
        return listedIn('[data-testid=never-scan-list] li', join(home, 'small'));
      }
    },
    {
      page: 'Settings', control: 'Never Scan, Add File…', happens: 'two files of one folder are never scanned', focus: 'Add File… to Never Scan',
      open: () => page.locator('section[aria-labelledby=never-scan-title]').getByRole('button', { name: 'Add File…' }).click(),
      answer: () => answerChooser(page, [join(home, 'notes', 'todo.txt'), join(home, 'notes', 'diary.txt')]),
      outcome: async () =>
        (await listedIn('[data-testid=never-scan-list] li', join(home, 'notes', 'todo.txt'))) &&
        (await listedIn('[data-testid=never-scan-list] li', join(home, 'notes', 'diary.txt')))
    },
    {
      page: 'Browser', control: 'Delete key, then Cancel', happens: 'the file stays', focus: 'keep.txt',
      open: async () => { await browserAt(join(home, 'trashme'), 'keep.txt'); await page.keyboard.press('Delete'); },
      answer: async () => {
        const asked = await answerConfirm(page, 'Cancel');
        return asked.text === 'Move to Trash Move 1 item to the Trash? Cancel Ok' && asked.focused === 'Cancel';
      },
      // The dialog is gone (answerConfirm waits for that): a removal would have been asked in the
      // task that closed it, so before a call of the test's own through the page.
      outcome: async () => {
        await page.evaluate(() => window.__vorpaneInvoke('get_version'));
        return !removals.some((r) => r.includes('keep.txt')) && existsSync(join(home, 'trashme', 'keep.txt')) && trashed('keep.txt') === null;
      }
    },
    {
      page: 'Browser', control: 'Move to Trash button, then Ok', happens: 'the file is in the Trash with its .trashinfo',
      open: async () => { await browserAt(join(home, 'trashme'), 'old.txt'); await page.getByRole('button', { name: 'Move to Trash' }).click(); },
      answer: () => answerConfirm(page, 'Ok'),
      outcome: async () =>
        (await toast('Moved 1 item to the Trash.')) &&
        !existsSync(join(home, 'trashme', 'old.txt')) &&
        (trashed('old.txt') ?? '').includes(`Path=${join(home, 'trashme', 'old.txt')}`)
    }
  ];

  for (const row of rows) {
    const what = `${row.page}, ${row.control}: ${row.happens}`;
    try {
      await clearToasts();
      await row.open();
      const answered = row.answer ? await row.answer() : true;
      const focusAfter = async () => {
        // The control, or where it was when the choice replaced it (a picker's next button), or a
        // list's current row.
        if (row.focus) check((await page.waitForFunction((want) => (document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent?.trim()) === want || document.activeElement?.dataset?.path?.endsWith('/' + want) || document.getElementById(document.activeElement?.getAttribute('aria-activedescendant') ?? '')?.dataset?.path?.endsWith('/' + want), row.focus, { timeout: REACT }).then(() => true, () => false)), `${row.page}, ${row.control}: the focus is back on "${row.focus}" (${(await focusedName())?.slice(0, 40)})`);
      };
      if (row.focusBeforeOutcome) await focusAfter();
      const shown = await row.outcome();
      check(answered !== false && shown === true, what);
      if (!row.focusBeforeOutcome) await focusAfter();
    } catch (e) {
      check(false, `${what}: ${e?.message ?? e}`);
    }
  }
  check(systemDialogs.length === 0, `the page never asks for the window's dialogs (${systemDialogs.join(', ')})`);
  check(!(await page.isVisible('[data-testid=toast] >> text=/^Could not/')), 'no failure was shown');

  // Keyboard and screen readers, on each page once it has opened: its heading shown, nothing busy
  // and nothing loading.
  for (const path of ['/', '/duplicates', '/compare', '/space', '/results', '/build-output', '/browser', '/settings']) {
    await page.goto(at(path));
    await page
      .waitForFunction(() => document.querySelectorAll('h1').length > 0 && !document.querySelector('[aria-busy=true], [data-testid=results-loading]'), null, { timeout: LOAD })
      .catch(() => {});
    const h1 = await page.$$eval('h1', (h) => h.length);
    const unnamed = await page.$$eval('section[aria-labelledby], [role=region]', (regions) =>
      regions.filter((r) => !(r.getAttribute('aria-labelledby') ?? '').split(/\s+/).every((id) => document.getElementById(id)?.textContent?.trim()) && !r.getAttribute('aria-label')).map((r) => r.getAttribute('aria-labelledby'))
    );
    check(h1 === 1 && unnamed.length === 0, `${path}: one level-1 heading (${h1}) and every region named (${unnamed})`);
  }
  await page.goto(at('/settings'));
  await page.waitForSelector('h1:text-is("Settings")');
  await page.keyboard.press('Tab');
  check((await focusedName()) === 'Skip to main content', `the first Tab stop is the skip link (${await focusedName()})`);
  await page.keyboard.press('Enter');
  check(await page.evaluate(() => document.activeElement?.id === 'main-content'), 'the skip link moves the focus to the page');
  await page.keyboard.press('Tab');
  check(await page.evaluate(() => !document.querySelector('header')?.contains(document.activeElement)), 'and the next Tab is past the header');

  // After a scan the focus is on the heading of its results; the Never Scan folder "small" goes
  // first, so the small tree can be scanned.
  await page.goto(at('/settings'));
  await page.locator('[data-testid=never-scan-list] li', { hasText: join(home, 'small') }).getByRole('button', { name: 'Remove' }).click();
  await spaceScanned(join(home, 'small'));
  check(await page.waitForFunction(() => document.activeElement?.id === 'space-results-heading', null, { timeout: REACT }).then(() => true, () => false), `after a disk-space scan the focus is on its results' heading (${await focusedName()})`);
  await duplicatesScanned();
  check(await page.waitForFunction(() => document.activeElement?.id === 'duplicates-results-heading', null, { timeout: REACT }).then(() => true, () => false), `after a duplicate scan the focus is on its results' heading (${await focusedName()})`);

  // The map's keys on a small tree: one folder and one file at its root.
  await page.goto(at('/space'));
  const map = '[data-testid=disk-map]';
  await page.waitForSelector(`${map} >> .item`, { timeout: LOAD });
  const focusedItem = () => page.evaluate(() => document.querySelector('[data-testid=disk-map]')?.shadowRoot?.activeElement?.getAttribute('data-path') ?? null);
  const crumb = () => page.evaluate(() => document.querySelector('nav[aria-label="Folder shown"]')?.textContent?.replace(/\s+/g, ' ').trim() ?? '');
  await page.locator(`${map} .item[tabindex="0"]`).focus();
  const start = await focusedItem();
  await page.keyboard.press('ArrowRight');
  const next = await focusedItem();
  check(start !== null && next !== null && next !== start, `the arrows move between the items of a small map (${start} → ${next})`);
  if (next !== join(home, 'small', 'inner')) await page.keyboard.press('ArrowLeft');
  check((await focusedItem()) === join(home, 'small', 'inner'), `the folder is reached (${await focusedItem()})`);
  const before = await crumb();
  await page.keyboard.press('Enter');
  check(await page.waitForFunction((b) => (document.querySelector('nav[aria-label="Folder shown"]')?.textContent?.replace(/\s+/g, ' ').trim() ?? '') !== b, before, { timeout: REACT }).then(() => true, () => false), `Enter opens the folder (${before} → ${await crumb()})`);
  check(await page.waitForFunction(() => document.querySelector('[data-testid=disk-map]')?.shadowRoot?.activeElement != null, null, { timeout: REACT }).then(() => true, () => false), 'the opened folder\'s map has the focus');
  await page.keyboard.press('Backspace');
  check(await page.waitForFunction((b) => (document.querySelector('nav[aria-label="Folder shown"]')?.textContent?.replace(/\s+/g, ' ').trim() ?? '') === b, before, { timeout: REACT }).then(() => true, () => false), 'Backspace goes back up');
  // A click that opens a folder keeps the keys on the map.
  // A real click (which focuses the item), on the folder's own shape near its left edge, clear of
  // what is drawn inside it.
  const shape = await page.locator(`${map} .item[data-path="${join(home, 'small', 'inner')}"]`).first().locator('.shape').first().boundingBox();
  await page.mouse.click(shape.x + 4, shape.y + shape.height / 2);
  check(await page.waitForFunction((b) => (document.querySelector('nav[aria-label="Folder shown"]')?.textContent?.replace(/\s+/g, ' ').trim() ?? '') !== b, before, { timeout: REACT }).then(() => true, () => false), `a click on the folder opens it (${await crumb()})`);
  await page.keyboard.press('Backspace');
  check(await page.waitForFunction((b) => (document.querySelector('nav[aria-label="Folder shown"]')?.textContent?.replace(/\s+/g, ' ').trim() ?? '') === b, before, { timeout: REACT }).then(() => true, () => false), `after a click on the map its keys still work (${await crumb()})`);
  await page.screenshot({ path: join(shots, 'page-dialogs-small-map.png') });
  check(errors.length === 0, `no page errors (${errors.join('; ')})`);
});
