// End-to-end test of the Disk Space page: `vorpane --serve` with the real engine on a generated
// fixture tree under a private home, driven in Debian's Chromium. No folder warns and sends
// nothing; a whole-disk scan shows live progress and stops with "Scan cancelled."; a scan of the
// tree (chosen in the scripted folder chooser, with a Never Scan name and a credential store)
// shows the overview, the map as bubbles and as treemap grouped by folder, type and size, with
// hover, select, shift-click, "Up one folder" and a "more" item's list; the details panel's
// actions, Reveal through a file manager of the test's own; "Items Not in This Scan" by reason;
// the breakdown; Export in a windowless shell; the suggestions into the cleanup tray; failed
// commands as toasts that keep what was shown: a folder another tab removed, a move refused while
// a duplicate delete runs; one item and then the tray moved to the private Trash, the map moving
// to the nearest remaining folder; the history after a second scan of the changed tree; and the
// results restored after a restart. Every answer is the real application's: a removal is held at
// vorpane-e2e's Trash gate, never by answering the page's requests. Screenshots of each state go
// to <build>/screenshots for review.
//
// Usage: node e2e/space_e2e.mjs <path to the vorpane-e2e executable>
import { execFileSync } from 'node:child_process';
import { appendFileSync, chmodSync, existsSync, openSync, closeSync, constants as fsConstants, readdirSync, readFileSync, rmSync } from 'node:fs';
import { open as openFile } from 'node:fs/promises';
import { join } from 'node:path';
import { LOAD, REACT, SCAN, answerChooser, e2eSession, privateHome, put, scriptArgs, sees, tally, until } from './harness.mjs';

const { exe, shots } = scriptArgs('e2e/space_e2e.mjs');
const { check, finish } = tally();

const dirs = privateHome('vorpane-space-');
const { home, data } = dirs;

// vorpane-e2e's Trash gate: while a FIFO is at `gate`, every move to the Trash waits there.
const gate = join(home, 'trash-gate');
const testConfig = join(home, 'e2e-config.json');
put(testConfig, JSON.stringify({ trashGate: gate }));
// Closes the gate. `atGate()` resolves with the held side once a move to the Trash waits at it (or
// null if none comes in time, the gate left open); `release(held)` lets the move go on and opens
// the gate.
const closeGate = () => execFileSync('mkfifo', [gate]);
const atGate = async () => {
  let timer;
  const late = new Promise((r) => (timer = setTimeout(() => r(null), SCAN)));
  const held = await Promise.race([openFile(gate, 'w'), late]);
  clearTimeout(timer);
  if (held) return held;
  // Nothing came: a reader of the test's own lets the pending open finish, then all goes.
  closeSync(openSync(gate, fsConstants.O_RDONLY | fsConstants.O_NONBLOCK));
  rmSync(gate, { force: true });
  return null;
};
const release = async (held) => {
  rmSync(gate, { force: true });
  await held?.close();
};

// The file manager: none on the session bus, so the folder's default handler, which is a recorder
// of the test's own naming what it was asked to show, started as on a desktop (a display named;
// the recorder needs none).
const config = join(home, 'config');
const fileManager = join(home, 'file-manager');
const shown = join(home, 'shown.txt');
put(fileManager, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${shown}'\n`);
chmodSync(fileManager, 0o755);
put(join(data, 'applications', 'test-files.desktop'), `[Desktop Entry]\nType=Application\nName=Test Files\nExec=${fileManager} %U\nMimeType=inode/directory;\n`);
put(join(config, 'mimeapps.list'), '[Default Applications]\ninode/directory=test-files.desktop\n');
// vorpane-e2e holds the first disk-space scan of each start once its walk has found everything,
// creating `scanHeld`, until the scan is cancelled.
const scanHeld = join(home, 'scan-held');
const env = { XDG_CONFIG_HOME: config, DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home, 'no-bus')}`, WAYLAND_DISPLAY: 'vorpane-e2e', VORPANE_E2E_HOLD_SCAN_MARKER: scanHeld };

// Two copies outside the tree: a duplicate delete of one holds the delete slot at the gate.
const twins = join(home, 'twins');
put(join(twins, 'a', 'twin.bin'), Buffer.alloc(256 * 1024, 0x33));
put(join(twins, 'b', 'twin.bin'), Buffer.alloc(256 * 1024, 0x33));
const tree = join(home, 'tree');
const KiB = 1024;
const MiB = 1024 * KiB;
// Real bytes, so that the space on disk is the size.
const fill = (size) => Buffer.alloc(size, 0x5a);
const files = {
  'media/photos/beach.jpg': 2 * MiB,
  'media/photos/city.png': 1 * MiB,
  'media/videos/clip.mp4': 4 * MiB,
  'media/videos/trailer.mkv': 3 * MiB,
  'docs/report.pdf': 600 * KiB,
  'docs/budget.xlsx': 300 * KiB,
  'docs/notes.txt': 20 * KiB,
  'projects/app/package.json': 300,
  'projects/app/src/main.js': 40 * KiB,
  'projects/app/node_modules/left-pad/index.js': 1536 * KiB,
  '.cache/thumbnails/t1.png': 1200 * KiB,
  '.cache/pip/wheel.whl': 1100 * KiB,
  'downloads/movie.mkv.part': 1536 * KiB,
  'installer.deb': 2 * MiB,
  '.ssh/id_ed25519': 400,
  'skipme/secret.bin': 5000
};
// Twenty letters: the map lists twelve and one "more" item for the other eight.
for (let i = 1; i <= 20; i++) files[`letters/letter-${String(i).padStart(2, '0')}.txt`] = (160 - i) * KiB;
for (const [rel, size] of Object.entries(files)) put(join(tree, rel), fill(size));
// What the scan counts: everything but the credential store and the Never Scan folder.
const counted = Object.keys(files).filter((rel) => !rel.startsWith('.ssh/') && !rel.startsWith('skipme/')).length;

await e2eSession({ exe, dirs, shots, name: 'space', check, finish, env, args: ['--updater-config', testConfig], permissions: ['clipboard-read', 'clipboard-write'] }, async (page, s) => {
  const { at, errors } = s;
  // The page scrolls inside its own area: a state below the overview is recorded as its element.
  const shot = (name, selector = null) =>
    selector ? page.locator(selector).first().screenshot({ path: join(shots, `space-${name}.png`) }) : page.screenshot({ path: join(shots, `space-${name}.png`) });
  const mapCard = '.instrument-card:has([data-testid=space-map])';
  const toast = (text) => sees(page, text);
  const clearToasts = () => page.evaluate(() => document.querySelectorAll('[data-testid=toast] button[aria-label=Dismiss]').forEach((b) => b.click()));
  const waitFor = (fn, arg, timeout = REACT) => page.waitForFunction(fn, arg, { timeout }).then(() => true, () => false);
  const text = async (selector) => ((await page.textContent(selector).catch(() => '')) ?? '').replace(/\s+/g, ' ').trim();
  const map = '[data-testid=disk-map]';
  const item = (path) => `${map} .item[data-path="${path}"]`;
  // An item of a whole map (a large map draws its top levels first, the map busy meanwhile). The
  // drawing is in the map's shadow root, which CSS selectors reach into and page functions enter
  // through `shadowRoot`.
  const drawn = `${map}:not([aria-busy=true]) .item`;
  const crumb = () => text('nav[aria-label="Folder shown"]');
  const crumbIs = (want) => waitFor((w) => document.querySelector('nav[aria-label="Folder shown"]')?.textContent.replace(/\s+/g, ' ').trim() === w, want);
  const detailsName = () => text('[data-testid=details-name]');
  const detailsIs = (want) => waitFor((w) => document.querySelector('[data-testid=details-name]')?.textContent.trim() === w, want);
  const segment = (group, label) => page.locator(`[role=group][aria-label="${group}"]`).getByRole('button', { name: label, exact: true });
  const tab = (name) => page.getByRole('tab', { name: new RegExp(`^${name}`) });
  const bar = () => text('[data-testid=cleanup-bar]');
  // A folder drawn open on the map is clicked in its own circle, not in a child's.
  const open = (path) => page.locator(item(path)).dispatchEvent('click');
  const sent = [];
  page.on('request', (r) => {
    const m = new URL(r.url()).pathname.match(/^\/ipc\/(.+)$/);
    if (m) sent.push(decodeURIComponent(m[1]));
  });

  // A Never Scan name, through the settings record the interface reads at start.
  await page.evaluate(async () => {
    const { revision } = await window.__vorpaneInvoke('settings_get');
    await window.__vorpaneInvoke('settings_set', {
      record: { neverScan: [{ kind: 'name', value: 'skipme' }] },
      base: revision
    });
  });
  await page.goto(at('/space'));
  await page.waitForSelector('[data-testid=space-empty]', { timeout: LOAD });
  check((await text('[data-testid=space-empty]')) === 'Scan a folder, the home folder or the whole disk to see disk usage by folder.', 'with no saved scan the page invites a scan');
  check(await page.isVisible('text=Disk usage by folder. Files are measured, not opened or hashed.'), 'the header says what the page does');
  await shot('empty');

  // No folder: a warning, and nothing is sent.
  await page.getByRole('button', { name: 'Scan Folders' }).click();
  check(await toast('Select a folder to scan.'), '"Scan Folders" with no folder warns');
  check(!sent.includes('start_space_scan'), 'and sends no scan');

  // The whole disk: live progress, then Stop. The scan is held at the end of its walk (see
  // `scanHeld`) until it is cancelled: it cannot run on to its end while the page is looked at,
  // however fast the disk is walked, and the Stop certainly lands on a running scan.
  await clearToasts();
  await page.getByRole('button', { name: 'Scan Whole Disk' }).click();
  const counting = await waitFor(() => /^[1-9][\d,.\s]* files?$/.test(document.querySelector('[data-testid=space-progress] .tabular-nums')?.textContent.trim() ?? ''), null, SCAN);
  check(counting, 'the whole-disk scan counts the files it finds');
  check(await until(() => existsSync(scanHeld), SCAN), 'the whole-disk scan is held before it adds up the sizes');
  const progress = await text('[data-testid=space-progress]');
  check(/Starting…|Finding files|Adding up folder sizes|Saving results|Done|Working…/.test(progress), `the progress shows the phase (${progress})`);
  check((await page.$$eval('[data-testid=space-progress] [aria-label="Scan progress"] .cell', (c) => c.length)) === 40, 'the progress meter has 40 segments');
  check(await page.getByRole('button', { name: 'Scan Whole Disk' }).isDisabled(), 'the scan buttons are disabled while scanning');
  check((await page.$$eval('.folder-picker li span', (l) => l.map((e) => e.textContent))).join() === '/', '"Scan Whole Disk" scans "/"');
  await shot('progress');
  const stopSent = page.waitForEvent('request', { predicate: (r) => new URL(r.url()).pathname === '/ipc/cancel_space_scan', timeout: REACT });
  await page.getByRole('button', { name: 'Stop the scan', exact: true }).click();
  await stopSent;
  check(await toast('Scan cancelled.'), 'Stop ends the scan with "Scan cancelled."');
  check(await page.isVisible('[data-testid=space-empty]'), 'a cancelled scan leaves the page as it was');
  check(await waitFor(() => !document.querySelector('[data-testid=space-progress]')), 'the progress goes with the scan');

  // The tree, from the folder chooser.
  await clearToasts();
  await page.getByRole('button', { name: 'Remove /' }).click();
  await page.getByRole('button', { name: 'Select Folders to Scan…' }).click();
  await answerChooser(page, [tree]);
  await page.waitForSelector(`.folder-picker li:has-text("${tree}")`);
  await page.getByRole('button', { name: 'Scan Folders' }).click();
  await page.waitForSelector(drawn, { timeout: SCAN });
  const firstScan = Date.now();

  // The overview card.
  const overview = await text('[data-testid=overview-text]');
  check(new RegExp(`^Scanned [\\d.]+ MB in ${counted} files under ~/tree\\.`).test(overview), `the overview counts the scan (${overview.slice(0, 60)})`);
  check(overview.includes('of the used space is outside the scan (other folders, other users, the system, snapshots and excluded items).'), 'the overview says how much is outside the scan');
  check(overview.includes('2 items excluded.') && !overview.includes('could not be read'), `the overview counts what was left out (${overview})`);
  check(/Scanned .+\.$/.test(overview) && !overview.includes('moved to the Trash'), 'the overview ends with the scan time');
  const readouts = await page.$$eval('[data-testid=space-overview] [role=img][aria-label]', (r) => r.map((e) => e.getAttribute('aria-label')));
  check(['Used', 'Free', 'Scanned'].every((l, i) => new RegExp(`^${l}: [\\d.]+ [KMGT]?B$`).test(readouts[i] ?? '')), `the overview reads used, free and scanned (${readouts})`);
  const meters = await page.$$eval('[data-testid=space-overview] [role=meter]', (m) => m.map((e) => `${e.getAttribute('aria-label')}|${e.getAttribute('aria-valuetext')}`));
  check(meters.length === 2 && /^Disk used\|.+ used of .+$/.test(meters[0]) && /^Share of the disk this scan covers\|.+ scanned of .+$/.test(meters[1]), `the two meters (${meters})`);
  check(/^Disk \//.test(await text('.instrument-card:has([data-testid=space-overview]) .instrument-title')), 'the card is titled by the disk');

  // The map: nested bubbles of the tree.
  check((await page.getAttribute(map, 'data-style')) === 'bubbles', 'the map starts as bubbles');
  check((await crumb()) === '~/tree', `the breadcrumb shows the scanned folder (${await crumb()})`);
  check(await page.getByRole('button', { name: 'Up one folder' }).isDisabled(), '"Up one folder" is disabled at the scan root');
  check((await detailsName()) === '~/tree', 'the details show the scan root by its display path');
  for (const rel of ['media', 'media/videos', 'letters', 'installer.deb', '.cache']) {
    check((await page.$(item(join(tree, rel)))) !== null, `the map draws ${rel}`);
  }
  check((await page.$(item(join(tree, '.ssh')))) === null && (await page.$(item(join(tree, 'skipme')))) === null, 'left-out folders are not drawn');
  const moreLabel = await page.getAttribute(`${map} .item[aria-label^="8 more,"]`, 'aria-label');
  check(/^8 more, [\d.]+ [KM]B, click to list them$/.test(moreLabel ?? ''), `the letters' rest is one "more" item (${moreLabel})`);
  check((await page.$$(`${map} circle.halo`)).length > 0 && (await page.$$(`${map} text.open-label`)).length > 0, 'open circles glow and carry their labels');
  await shot('map-bubbles', mapCard);

  // Hover, select, shift-click.
  const deb = join(tree, 'installer.deb');
  await page.hover(item(deb));
  check(await detailsIs('installer.deb'), 'hovering an item shows its details');
  check((await text('[data-testid=space-details]')).includes('· modified'), 'a file shows its type and modification time');
  await page.click(item(deb));
  await page.mouse.move(5, 5);
  check(await detailsIs('installer.deb'), 'a clicked file stays selected when the pointer leaves');
  // An item drawn as its shape alone is the shape, and its cleanup ring follows it.
  const stroke = () => page.$eval(item(deb), (g) => getComputedStyle(g.classList.contains('shape') ? g : g.querySelector('.shape')).stroke);
  const ringed = () => page.$eval(item(deb), (g) => (g.tagName === 'g' ? g.lastElementChild : g.nextElementSibling)?.classList.contains('tray-ring') === true);
  check((await stroke()) === 'rgb(255, 255, 255)', 'the selected item is outlined in white');
  await page.click(item(deb), { modifiers: ['Shift'] });
  check((await bar()).includes('1 item · 2.00 MB to free'), `shift-click puts the item in the cleanup (${await bar()})`);
  check((await ringed()) && (await page.$$(`${map} .tray-ring`)).length === 1, 'an item in the cleanup is ringed');
  await shot('map-selected-in-cleanup', mapCard);
  await page.click(item(deb), { modifiers: ['Shift'] });
  check(await waitFor(() => !document.querySelector('[data-testid=cleanup-bar]')), 'a second shift-click takes it out again');

  // The keyboard: Enter on an item does what a click does.
  await page.locator(item(join(tree, 'downloads'))).press('Enter');
  check(await crumbIs('~/tree / downloads'), 'Enter on a folder of the map opens it');
  await page.getByRole('button', { name: 'Up one folder' }).click();
  await crumbIs('~/tree');

  // Opening folders and going back up.
  await open(join(tree, 'media'));
  check(await crumbIs('~/tree / media'), 'a click on a folder opens it on the map');
  await shot('map-folder', mapCard);
  check((await text('[role=tab][aria-selected=true]')).includes('media'), 'the Map tab carries the folder\'s name');
  await open(join(tree, 'media', 'videos'));
  check(await crumbIs('~/tree / media / videos'), 'folders open below folders');
  await page.getByRole('button', { name: 'Up one folder' }).click();
  check(await crumbIs('~/tree / media'), '"Up one folder" goes to the folder above');
  await page.locator('nav[aria-label="Folder shown"]').getByRole('button', { name: '~/tree' }).click();
  check(await crumbIs('~/tree'), 'the breadcrumb\'s first entry goes back to the scan root');

  // The "more" item's list.
  await page.locator(`${map} .item[aria-label^="8 more,"]`).dispatchEvent('click');
  await page.waitForSelector('[data-testid=remainder-list] .row >> nth=7', { timeout: REACT });
  const remainder = await text('[data-testid=remainder-list]');
  check(remainder.startsWith('8 more in letters'), `the list is titled by the folder (${remainder.slice(0, 40)})`);
  check(/in all · largest first · 8 of 8 loaded/.test(remainder), 'its subtitle counts what is loaded');
  const letters = await page.$$eval('[data-testid=remainder-list] .row .truncate:first-child', (r) => r.map((e) => e.textContent));
  check(letters.join() === Array.from({ length: 8 }, (_, i) => `letter-${String(13 + i)}.txt`).join(), `the rest is listed largest first (${letters})`);
  await shot('remainder');
  await page.getByRole('button', { name: 'Done' }).click();

  // Grouped by type and by size, as bubbles and as treemap.
  await segment('Group by', 'Type').click();
  await page.waitForSelector(`${map} circle.group-outline`, { timeout: REACT });
  const typeLabels = await page.$$eval(`${map} text.group-label`, (t) => t.map((e) => e.textContent));
  check(['Media', 'Documents'].every((l) => typeLabels.some((t) => t.startsWith(`${l} ·`))), `grouped by type, each group is outlined and named (${typeLabels})`);
  await shot('bubbles-type', mapCard);
  await segment('Map style', 'Treemap').click();
  await page.waitForSelector(`${map}[data-style=treemap] rect.frame`, { timeout: REACT });
  const frames = await page.$$eval(`${map} text.frame-label`, (t) => t.map((e) => e.textContent));
  check(frames.some((t) => t.startsWith('Media ·')) && (await page.$$(`${map} rect.cell`)).length >= 30, `the treemap frames the type groups (${frames})`);
  await shot('treemap-type', mapCard);
  await segment('Group by', 'Size').click();
  await waitFor(() => [...(document.querySelector('[data-testid=disk-map]')?.shadowRoot?.querySelectorAll('text.frame-label') ?? [])].some((t) => t.textContent.startsWith('1 – 10 MB')));
  const bands = await page.$$eval(`${map} text.frame-label`, (t) => t.map((e) => e.textContent));
  check(bands.some((t) => t.startsWith('1 – 10 MB ·')) && bands.some((t) => t.startsWith('Under 1 MB ·')), `grouped by size, the bands are framed (${bands})`);
  await shot('treemap-size', mapCard);
  await segment('Group by', 'Folder').click();
  await waitFor(() => !document.querySelector('[data-testid=disk-map]')?.shadowRoot?.querySelector('rect.frame'));
  check((await page.$$(`${map} rect.cell`)).length >= 20, 'grouped by folder the treemap nests folders in folders');
  await shot('treemap-folder', mapCard);
  // The keyboard reaches every item: Tab from "Treemap" lands on the map, each item is named with
  // its size, the arrows move between items, Enter opens a folder, Backspace and Alt+Left go up.
  const focusedItem = () =>
    page.evaluate(() => {
      const el = document.querySelector('[data-testid=disk-map]')?.shadowRoot?.activeElement;
      return el ? { role: el.getAttribute('role'), label: el.getAttribute('aria-label'), path: el.getAttribute('data-path') } : null;
    });
  await segment('Map style', 'Treemap').focus();
  await page.keyboard.press('Tab');
  const first = await focusedItem();
  check(first?.role === 'button' && /, [\d.]+ [KMG]?B$/.test(first?.label ?? ''), `Tab from "Treemap" goes to an item of the map, named with its size (${JSON.stringify(first)})`);
  const labels = new Set();
  for (let i = 0; i < 80 && (await focusedItem())?.path !== join(tree, 'projects'); i++) {
    labels.add((await focusedItem())?.label);
    await page.keyboard.press('ArrowRight');
  }
  check((await focusedItem())?.path === join(tree, 'projects'), `the arrows reach a folder (${[...labels].slice(0, 6).join('; ')})`);
  check([...labels].every((l) => /, [\d.]+ [KMG]?B(, click to list them)?$/.test(l ?? '')), 'every item passed is labelled with its name and size');
  await page.keyboard.press('Enter');
  check(await crumbIs('~/tree / projects'), 'Enter on the focused folder opens it');
  check((await focusedItem()) !== null, 'the opened folder\'s map takes the focus');
  await page.keyboard.press('Backspace');
  check(await crumbIs('~/tree'), 'Backspace on the map goes up one folder');
  await open(join(tree, 'projects'));
  await crumbIs('~/tree / projects');
  await page.locator(`${map} .item[tabindex="0"]`).focus();
  await page.keyboard.press('Alt+ArrowLeft');
  check(await crumbIs('~/tree'), 'Alt+Left on the map goes up one folder');
  check((await page.getByRole('button', { name: 'Up one folder' }).getAttribute('aria-keyshortcuts')) === 'Backspace Alt+ArrowLeft', '"Up one folder" names its keys');

  // In the treemap a folder's header is its own.
  await page.locator(item(join(tree, 'projects'))).locator('rect.cell').click({ position: { x: 12, y: 6 } });
  check(await crumbIs('~/tree / projects'), 'a click on a folder\'s header opens it in the treemap');
  await page.getByRole('button', { name: 'Up one folder' }).click();
  await crumbIs('~/tree');
  await segment('Map style', 'Bubbles').click();
  await page.waitForSelector(`${map}[data-style=bubbles]`);

  // The details panel's actions, on a folder shown on the map (a new visit: nothing selected).
  await page.goto(at('/space'));
  await page.waitForSelector(drawn, { timeout: LOAD });
  const revealed = () => (existsSync(shown) ? readFileSync(shown, 'utf8').split('\n').filter(Boolean) : []);
  const docs = join(tree, 'docs');
  await open(docs);
  await crumbIs('~/tree / docs');
  check((await text('[data-testid=space-details]')).includes('3 files in 0 folders'), `a folder counts its files and folders (${await text('[data-testid=space-details]')})`);
  await page.locator('[data-testid=space-details]').getByRole('button', { name: 'Reveal' }).click();
  check(await until(() => revealed().length === 1), 'Reveal asks the file manager');
  check(revealed()[0] === tree, `to show the folder holding it (${revealed()})`);
  // A file manager that cannot be started.
  chmodSync(fileManager, 0o644);
  await page.locator('[data-testid=space-details]').getByRole('button', { name: 'Reveal' }).click();
  check(await toast(`Could not show the item in the file manager: No file manager could show "${tree}"`), 'a failed reveal says why');
  check(revealed().length === 1, 'and nothing was shown');
  chmodSync(fileManager, 0o755);
  await page.locator('[data-testid=space-details]').getByRole('button', { name: 'Open in Browser' }).click();
  await page.waitForURL((u) => u.pathname === '/browser', { timeout: LOAD });
  check(new URL(page.url()).searchParams.get('path') === docs, `"Open in Browser" goes to the Browser page with the folder (${page.url()})`);
  check(await page.waitForSelector(`[data-testid=left-pane] button[role=option][data-path="${join(docs, 'report.pdf')}"]`, { timeout: REACT }).then(() => true, () => false), 'the Browser page lists the folder');
  await page.goto(at('/space'));
  await page.waitForSelector(drawn, { timeout: LOAD });
  await open(docs);
  await crumbIs('~/tree / docs');
  await page.locator('[data-testid=space-details]').getByRole('button', { name: 'Find Duplicates in This Folder' }).click();
  await page.waitForURL((u) => u.pathname === '/duplicates', { timeout: LOAD });
  check(new URL(page.url()).searchParams.getAll('path').join() === docs, `"Find Duplicates in This Folder" goes to the Duplicates page with the folder (${page.url()})`);
  check(await page.waitForSelector(`.folder-picker li:has-text("${docs}")`, { timeout: REACT }).then(() => true, () => false), 'the Duplicates page lists the folder');
  await page.goto(at('/space'));
  await page.waitForSelector(drawn, { timeout: LOAD });
  await page.hover(item(deb));
  await page.click(item(deb));
  check((await text('[data-testid=space-details]')).includes('Find Duplicates in Parent Folder'), 'a file offers its parent folder for duplicates');

  // Items Not in This Scan.
  await clearToasts();
  await page.getByRole('button', { name: '2 items excluded' }).click();
  await page.waitForSelector('[data-testid=skipped-list] .row >> nth=1', { timeout: REACT });
  check((await text('[data-testid=skipped-list] p')).startsWith('2 items excluded. Their size is not in the totals.'), 'the list says what was left out');
  const reasons = await page.locator('[data-testid=skipped-list] [role=tablist][aria-label="Why it was left out"] [role=tab]').allTextContents();
  check(reasons.map((r) => r.replace(/\s+/g, ' ').trim()).join('|') === 'All 2|Credentials and keys 1|Never Scan 1', `one tab per reason (${reasons})`);
  const skippedRows = await page.$$eval('[data-testid=skipped-list] .row', (r) => r.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
  check(skippedRows.some((r) => /^\.ssh ?~\/tree ?Credentials and keys/.test(r)) && skippedRows.some((r) => /^skipme ?~\/tree ?Never Scan/.test(r)), `each row names the item, its folder and its reason (${skippedRows})`);
  await page.getByRole('tab', { name: /^Never Scan/ }).click();
  await waitFor(() => document.querySelectorAll('[data-testid=skipped-list] .row').length === 1);
  check(await page.isVisible('text=Folders and files listed under Settings › Never Scan.'), 'a reason shows its explanation');
  await shot('skipped');
  await page.locator('[data-testid=skipped-list] .row').getByRole('button', { name: 'Show' }).click();
  check(await waitFor(() => !document.querySelector('[data-testid=skipped-list]')) && (await crumbIs('~/tree')), '"Show" closes the list and opens the folder holding it');

  // The breakdown.
  await tab('Breakdown').click();
  await page.waitForSelector('text=Largest Folders');
  const byType = await page.$$eval('[role=meter][aria-label$=" share"]', (m) => m.map((e) => `${e.getAttribute('aria-label')}=${e.getAttribute('aria-valuetext')}`));
  check(byType.length === 7 && byType[0].startsWith('Media share=') && byType[1].startsWith('Documents share='), `by type, one meter per type in order (${byType})`);
  check(/Media ?\d+ files ?[\d.]+ MB/.test(await text('.instrument-card:has-text("By Type")')), 'the whole scan counts files per type');
  check(await page.isVisible(`text=Top ${counted} Files`), 'the largest files are counted in the title');
  const largestFolders = await page.$$eval('.instrument-card:has-text("Largest Folders") .row', (r) =>
    r.map((e) => ({ name: e.querySelector('.name').textContent, share: Number(e.querySelector('[role=meter]').getAttribute('aria-valuenow')) }))
  );
  check(
    ['media', 'videos', 'letters'].every((n) => largestFolders.some((f) => f.name === n)) && largestFolders.every((f, i) => i === 0 || f.share <= largestFolders[i - 1].share),
    `the largest folders, largest first (${largestFolders.map((f) => f.name).slice(0, 5)})`
  );
  await shot('breakdown', '.breakdown');
  await page.dblclick('.instrument-card:has-text("Largest Folders") .row[data-path$="/videos"]');
  check((await crumbIs('~/tree / media / videos')) && (await page.isVisible(map)), 'a double click on a largest folder opens it on the map');

  // Export in a browser: the page copies the report and downloads it under its proposed name.
  const exportAs = async (label) => {
    await page.getByRole('button', { name: 'Export' }).click();
    await page.getByRole('menuitem', { name: label }).click();
  };
  const reportQueries = [];
  const seeReport = (request) => {
    if (new URL(request.url()).pathname === '/ipc/space_report_text') reportQueries.push(request.postDataJSON());
  };
  page.on('request', seeReport);
  await clearToasts();
  await exportAs('Copy to Clipboard');
  check(await toast('Copied the report to the clipboard.'), 'a copy that succeeds says so');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  check(copied.startsWith('Disk Space Report') && copied.includes('videos'), `the clipboard holds the report of the folder on the map (${copied.slice(0, 60)})`);
  const downloaded = page.waitForEvent('download', { timeout: REACT });
  await exportAs('Save as Text File…');
  const file = await downloaded;
  check(/^disk-space-videos-\d{4}-\d{2}-\d{2}\.txt$/.test(file.suggestedFilename()), `the download has the report's name (${file.suggestedFilename()})`);
  check(readFileSync(await file.path(), 'utf8') === copied, 'and the same text as the copy');
  check(await toast(`Downloaded the report as ${file.suggestedFilename()}.`), 'a save names the file');
  page.off('request', seeReport);
  const q = reportQueries[0]?.query ?? {};
  check(reportQueries.length === 2 && Number.isInteger(q.node) && q.type === null && q.contents === 50 && q.folders === 50 && q.files === 100 && Number.isInteger(q.utc_offset), `the report is of the folder on the map (${JSON.stringify(q)})`);

  // One item to the Trash from the details panel; the map goes to the nearest remaining folder.
  // A second tab shows a folder inside it meanwhile.
  const modules = join(tree, 'projects', 'app', 'node_modules');
  const other = await page.context().newPage();
  other.on('pageerror', (e) => errors.push(String(e)));
  await other.goto(at('/space'));
  await other.waitForSelector(drawn, { timeout: LOAD });
  // A folder below is drawn inside the one above before that one is open: each click waits for
  // the breadcrumb to show the folder the click before it opened.
  for (const [folder, shows] of [
    [join(tree, 'projects'), '~/tree / projects'],
    [join(tree, 'projects', 'app'), '~/tree / projects / app'],
    [modules, '~/tree / projects / app / node_modules'],
    [join(modules, 'left-pad'), '~/tree / projects / app / node_modules / left-pad']
  ]) {
    await other.locator(item(folder)).dispatchEvent('click', null, { timeout: REACT });
    await other.waitForFunction((w) => document.querySelector('nav[aria-label="Folder shown"]')?.textContent.replace(/\s+/g, ' ').trim() === w, shows, { timeout: REACT });
  }
  const otherCrumb = () => other.textContent('nav[aria-label="Folder shown"]').then((t) => t.replace(/\s+/g, ' ').trim());
  await page.goto(at('/space'));
  await page.waitForSelector(drawn, { timeout: LOAD });
  await open(join(tree, 'projects'));
  await crumbIs('~/tree / projects');
  await open(join(tree, 'projects', 'app'));
  await crumbIs('~/tree / projects / app');
  await open(modules);
  check(await crumbIs('~/tree / projects / app / node_modules'), 'the map shows node_modules');
  closeGate();
  await page.locator('[data-testid=space-details]').getByRole('button', { name: 'Move to Trash' }).click();
  await page.waitForSelector('[data-testid=trash-dialog]');
  const one = await text('[data-testid=trash-dialog]');
  check(one.startsWith('Move this item to the Trash?') && one.includes('~/tree/projects/app/node_modules') && / · 1 file in 1 folder\./.test(one), `the dialog names the one item (${one.slice(0, 120)})`);
  await page.locator('[data-testid=trash-dialog]').getByRole('button', { name: 'Move to Trash' }).click();
  let held = await atGate();
  check(held !== null, 'the move reaches the Trash');
  await page.waitForSelector('[data-testid=trash-dialog] button:text-is("Moving…")');
  check(!(await page.$('[data-testid=trash-dialog] [role=progressbar]')) && !(await page.$('[data-testid=trash-dialog] button:text-is("Stop")')), 'moving one item shows no meter and no Stop');
  await release(held);
  await page.waitForSelector('[data-testid=trash-result]', { timeout: SCAN });
  check(/^Moved 1 item to the Trash, freeing [\d.]+ MB/.test(await text('[data-testid=trash-dialog]')), 'the dialog says what was moved');
  check(await page.isVisible('text=The space is freed when the Trash is emptied.'), 'and when the space is freed');
  await page.locator('[data-testid=trash-dialog]').getByRole('button', { name: 'Done' }).click();
  check(!existsSync(modules) && existsSync(join(tree, 'projects', 'app', 'src', 'main.js')), 'node_modules left its project, the rest stayed');
  const trashFiles = () => (existsSync(join(data, 'Trash', 'files')) ? readdirSync(join(data, 'Trash', 'files')).sort() : []);
  check(trashFiles().join() === 'node_modules', `it is in the private Trash (${trashFiles()})`);
  check(await crumbIs('~/tree / projects / app'), `the map moved to the nearest remaining folder (${await crumb()})`);
  check(await waitFor(() => /[\d.]+ MB moved to the Trash since\.$/.test(document.querySelector('[data-testid=overview-text]')?.textContent.trim() ?? '')), 'the overview counts what was moved since the scan');
  check((await page.$(item(modules))) === null, 'the map no longer draws it');
  await shot('map-after-move', mapCard);

  // A failed view keeps the map as it was: the other tab goes up into the folder just removed.
  await other.getByRole('button', { name: 'Up one folder' }).click();
  check(await sees(other, 'that folder is not in these results (or was removed).'), 'a failed map call shows the shell\'s text');
  const kept = await otherCrumb();
  check(kept === '~/tree / projects / app / node_modules / left-pad' && (await other.$$(`${map} .item`)).length > 0, `and the map keeps what it showed (${kept})`);
  await other.close();

  // The suggestions into the cleanup tray.
  await tab('Suggestions').click();
  await page.waitForSelector('[data-testid=space-suggestions]');
  const kinds = await page.locator('[data-testid=space-suggestions] [role=tablist][aria-label="Kind of suggestion"] [role=tab]').allTextContents();
  check(kinds.map((k) => k.replace(/\s+/g, ' ').trim().replace(/ [\d.]+ \w?B$/, '')).join('|') === 'Build output|Caches|Unfinished downloads|Large and untouched', `one tab per kind (${kinds})`);
  check(await page.locator('[data-testid=space-suggestions] [role=tab]', { hasText: 'Build output' }).isDisabled(), 'a kind with nothing left is disabled');
  await page.getByRole('tab', { name: /^Caches/ }).click();
  check(await page.isVisible('text=The contents of cache folders'), 'a kind explains itself');
  await page.getByRole('button', { name: 'Add All 2 to Cleanup' }).click();
  check((await bar()).includes('2 items ·'), `"Add All 2 to Cleanup" fills the tray (${await bar()})`);
  await page.getByRole('button', { name: 'Add All 2 to Cleanup' }).click();
  check(await toast('All of these are already in the cleanup.'), 'adding them again says so');
  await page.getByRole('tab', { name: /^Unfinished downloads/ }).click();
  await page.getByRole('button', { name: 'Add movie.mkv.part to the cleanup', exact: true }).click();
  check((await bar()).includes('3 items ·'), `a row's toggle adds its item (${await bar()})`);
  await shot('suggestions', '.instrument-card:has([data-testid=space-suggestions])');

  // A refused move leaves the tray as it was.
  await clearToasts();
  await page.getByRole('button', { name: 'Review…' }).click();
  await page.waitForSelector('[data-testid=trash-dialog]');
  check((await text('[data-testid=trash-dialog] h2')) === 'Move 3 items to the Trash?', 'the review counts the tray');
  check((await page.$$('[data-testid=trash-dialog] button[title="Keep this item"]')).length === 3, 'each item of the tray can be kept');
  // Meanwhile a duplicate delete runs, held at the Trash.
  const invoke = (name, args) => page.evaluate(([n, a]) => window.__vorpaneInvoke(n, a), [name, args]);
  const twinScan = await invoke('start_scan', { options: { paths: [twins], min_size: 1, max_size: 0, include_hidden: false, threads: 0 } });
  check(twinScan?.status === 'completed', `the duplicate scan of the twins ends (${JSON.stringify(twinScan)?.slice(0, 80)})`);
  closeGate();
  const twinDelete = invoke('delete_duplicates', { selection: null, extra: [join(twins, 'b', 'twin.bin')], useTrash: true }).then(
    (r) => r,
    (e) => `refused: ${e}`
  );
  held = await atGate();
  check(held !== null, 'the duplicate delete reaches the Trash');
  await page.locator('[data-testid=trash-dialog]').getByRole('button', { name: 'Move to Trash' }).click();
  check(await toast('A delete is already running. Wait for it to finish or stop it.'), 'a refused move shows the shell\'s text');
  check(await waitFor(() => !document.querySelector('[data-testid=trash-dialog]')), 'and closes the dialog');
  check((await bar()).includes('3 items ·'), 'the tray is as it was');
  check(existsSync(join(tree, '.cache', 'pip', 'wheel.whl')), 'and nothing moved');
  await release(held);
  const twinResult = await twinDelete;
  check(typeof twinResult === 'object' && !existsSync(join(twins, 'b', 'twin.bin')) && existsSync(join(twins, 'a', 'twin.bin')), `the duplicate delete then ends (${JSON.stringify(twinResult)?.slice(0, 120)})`);

  // The tray to the Trash: progress and Stop while it runs, a changed file refused.
  await clearToasts();
  appendFileSync(join(tree, 'downloads', 'movie.mkv.part'), 'more');
  const cancels = () => sent.filter((c) => c === 'cancel_delete').length;
  closeGate();
  await page.getByRole('button', { name: 'Review…' }).click();
  await page.locator('[data-testid=trash-dialog]').getByRole('button', { name: 'Move to Trash' }).click();
  held = await atGate();
  check(held !== null, 'the tray\'s move reaches the Trash');
  await page.waitForSelector('[data-testid=trash-dialog] [role=progressbar][aria-label="Moving to the Trash"]', { timeout: LOAD });
  // The meter follows the removal's progress as it is polled. Each item is counted as it is dealt
  // with (the changed download refused, the two cache folders taken into the batch that is now
  // held at the Trash): all three.
  const meterShown = await waitFor(
    (w) => document.querySelector('[data-testid=trash-dialog] [role=progressbar]')?.getAttribute('aria-valuetext') === w,
    '3 of 3'
  );
  const meterText = await page.getAttribute('[data-testid=trash-dialog] [role=progressbar]', 'aria-valuetext').catch(() => null);
  check(meterShown, `moving several items shows a meter (${meterText})`);
  check(await page.locator('[data-testid=trash-dialog] button[title="Keep this item"] >> nth=0').isDisabled(), 'nothing can be kept while moving');
  await shot('trash-moving');
  await page.locator('[data-testid=trash-dialog]').getByRole('button', { name: 'Stop' }).click();
  check(await until(() => cancels() === 1), 'Stop asks the shell to stop the removal');
  await release(held);
  await page.waitForSelector('[data-testid=trash-result]', { timeout: SCAN });
  const result = await text('[data-testid=trash-dialog]');
  check(/^Moved 2 items to the Trash, freeing [\d.]+ MB/.test(result), `the result counts what moved (${result.slice(0, 80)})`);
  check(result.includes('Skipped 1 item: changed since the scan. Rescan to see them as they are now.'), 'the changed file is skipped');
  check(result.includes('~/tree/downloads/movie.mkv.part: changed since the scan; rescan to see it as it is now'), 'and listed with its reason');
  await shot('trash-result');
  await page.locator('[data-testid=trash-dialog]').getByRole('button', { name: 'Done' }).click();
  check(!(await page.$('[data-testid=cleanup-bar]')), 'the tray is empty after the move');
  check(trashFiles().join() === 'node_modules,pip,thumbnails,twin.bin', `the cache folders are in the private Trash (${trashFiles()})`);
  check(existsSync(join(tree, 'downloads', 'movie.mkv.part')), 'the changed download stayed');

  // History: the first scan, then a second scan of the changed tree.
  await tab('History').click();
  await page.waitForSelector('[data-testid=space-history]');
  check(await page.isVisible('text=This is the first scan of these folders on this disk. Scan again later to see what changed.'), 'the first scan has no comparison');
  put(join(tree, 'media', 'photos', 'new.jpg'), fill(3 * MiB));
  // docs held 920 KB, under the first scan's floor of 1 MB for what it records: not "new" now.
  put(join(tree, 'docs', 'scan.pdf'), fill(2 * MiB));
  rmSync(join(tree, 'media', 'videos', 'trailer.mkv'));
  // The history tells scans apart by the second.
  await page.waitForTimeout(Math.max(0, firstScan + 1500 - Date.now()));
  await page.getByRole('button', { name: 'Scan Folders' }).click();
  await page.waitForSelector('text=Since the scan of', { timeout: SCAN });
  const history = await text('[data-testid=space-history]');
  check(history.includes('2 scans of this disk'), `the history counts two scans (${history.slice(0, 80)})`);
  const grew = await page.$$eval('[data-testid=space-history] .columns > div:first-child .row', (r) => r.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
  const shrank = await page.$$eval('[data-testid=space-history] .columns > div:last-child .row', (r) => r.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
  check(grew.some((r) => /^~\/tree\/media\/photos ?\+3\.00 MB ?6\.00 MB$/.test(r)), `Grew lists the photos (${grew})`);
  check(shrank.some((r) => /^~\/tree\/media\/videos ?−3\.00 MB$/.test(r)), `Shrank lists the videos with one true minus sign (${shrank})`);
  check(
    grew.some((r) => /^~\/tree\/docs ?up to \+2\.90 MB ?2\.90 MB, under 1\.00 MB before$/.test(r)) && !grew.some((r) => /new$/.test(r)),
    `a folder too small to be recorded before is not called new (${grew})`
  );
  const charts = await page.$$eval('[data-testid=space-history] [role=img][aria-label]', (c) => c.map((e) => e.getAttribute('aria-label')));
  // Their names read as the page shows them: the dates they cover and sizes in its units.
  check(
    charts.length === 2 && /^Disk used from .+ to .+: [\d.]+ [KMGT]?B used now$/.test(charts[0]) && /^These folders from .+ to .+: [\d.]+ [KMGT]?B now$/.test(charts[1]),
    `the disk used and these folders are charted (${charts})`
  );
  await shot('history', '.instrument-card:has([data-testid=space-history])');
  await page.locator('[data-testid=space-history] .columns button', { hasText: '~/tree/media/photos' }).click();
  await tab('Map').click();
  check(await crumbIs('~/tree / media / photos'), 'a grown folder opens on the map');

  // A restart restores the last results.
  await s.restart();
  await page.goto(at('/space'));
  await page.waitForSelector(drawn, { timeout: LOAD });
  check((await text('[data-testid=overview-text]')).startsWith('Scanned ') && (await text('[data-testid=overview-text]')).includes('under ~/tree.'), 'after a restart the last results are restored');
  check((await page.$$eval('.folder-picker li span', (l) => l.map((e) => e.textContent))).join() === tree, 'with their folder in the list');
  check((await page.$(item(join(tree, 'media', 'photos', 'new.jpg')))) !== null, 'the map shows the second scan');
  await shot('restored');
  await shot('restored-map', mapCard);
  check(errors.length === 0, `no page errors (${errors.join('; ')})`);
});
