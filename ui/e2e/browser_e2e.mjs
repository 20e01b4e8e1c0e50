// End-to-end test of the Browser page against `vorpane --serve` in Debian's Chromium, on fixture
// folders under a private home: both panes open at the home folder and "/browser?path=" opens
// the left one; the keys move, select, expand and open, and do nothing inside a text field; F5
// and F6 copy and move between the panes (the files really there afterwards); a folder copied
// into itself and a copy onto a taken name are refused with the shell's text and overwrite
// nothing; Delete goes to the Trash under the private XDG_DATA_HOME after "Ok" in the page's own
// confirmation and does nothing after "Cancel" or Escape; "Show hidden files" lists both panes again and keeps their expanded folders;
// Find Duplicates marks the copies and "Review in Duplicates" opens both folders there; a file
// named like markup is shown as text and a folder that cannot be listed says so in its pane; run
// by a user with no home folder (no HOME and no entry in the user database), the right pane stays
// empty. Screenshots go to <build>/screenshots.
//
// Usage: node e2e/browser_e2e.mjs <path to the vorpane executable>
import { chmodSync, chownSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { LOAD, REACT, answerConfirm, bytes, e2eSession, openApp, privateHome, put, scriptArgs, sees, startServer, stopServer, tally } from './harness.mjs';

const { exe, shots } = scriptArgs('e2e/browser_e2e.mjs');
const { check, finish } = tally();

const dirs = privateHome('vorpane-browser-');
const { home, data } = dirs;
const left = join(home, 'left');
const right = join(home, 'right');
const markup = '<img src=x onerror=alert(1)>.txt';
const files = {
  'left/a.txt': 'alpha',
  'left/b.txt': 'bravo',
  'left/c.txt': 'charlie',
  'left/taken.txt': 'from the left',
  'left/.hidden.txt': 'hidden',
  [`left/${markup}`]: 'markup',
  'left/deep/inner.txt': 'inner',
  'left/deep/.dot': 'dot',
  'left/sub/one.txt': 'one',
  'left/photo.jpg': bytes(1, 20000),
  'right/copy.jpg': bytes(1, 20000),
  'right/taken.txt': 'from the right'
};
for (const [rel, content] of Object.entries(files)) put(join(home, rel), content);

await e2eSession({ exe, dirs, shots, name: 'browser', check, finish }, async (page, s) => {
  const { at, errors } = s;
  const pane = (side) => `[data-testid=${side}-pane]`;
  const row = (side, path) => `${pane(side)} button[role=option][data-path="${path}"]`;
  const names = (side) => page.$$eval(`${pane(side)} button[role=option]`, (rows) => rows.map((r) => r.dataset.path));
  const cursor = (side) => page.$eval(pane(side), (p) => p.querySelector('button.cursor')?.dataset.path ?? null);
  const selected = (side) => page.$$eval(`${pane(side)} button[aria-selected=true]`, (rows) => rows.map((r) => r.dataset.path));
  const crumb = (side) => page.textContent(`${pane(side)} nav[aria-label$="path breadcrumb"] .last`);
  const listed = (side, path) => page.waitForSelector(row(side, path), { timeout: REACT }).then(() => true, () => false);
  const gone = (side, path) => page.waitForSelector(row(side, path), { state: 'detached', timeout: REACT }).then(() => true, () => false);
  const toast = (text) => sees(page, text);
  const clearToasts = () => page.evaluate(() => document.querySelectorAll('[data-testid=toast] button[aria-label=Dismiss]').forEach((b) => b.click()));
  const waitFor = (fn, arg) => page.waitForFunction(fn, arg, { timeout: REACT }).then(() => true, () => false);
  // Cursor keys move the cursor in the next animation frame: what they did shows after it.
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  const cursorIs = (side, path) => waitFor(([p, want]) => document.querySelector(`[data-testid=${p}-pane] button.cursor`)?.dataset.path === want, [side, path]);
  // The removals the page asked for. Every call the page made before a call of the test's own
  // through it has been seen once that call is answered.
  const removals = [];
  page.on('request', (r) => new URL(r.url()).pathname === '/ipc/delete_files' && removals.push(r.postData()));
  const callsSeen = () => page.evaluate(() => window.__vorpaneInvoke('get_version'));

  // Both panes at home.
  await page.goto(at('/browser'));
  check((await listed('left', left)) && (await listed('right', right)), 'both panes open at the home folder');
  check((await crumb('left')) === home.split('/').pop(), 'the breadcrumb ends with the home folder');

  // The deep link opens the left pane; the right stays at home.
  await page.goto(at(`/browser?path=${encodeURIComponent(left)}`));
  check(await listed('left', join(left, 'a.txt')), '"/browser?path=" opens the folder in the left pane');
  check(await listed('right', right), 'the right pane is at home');
  check(
    JSON.stringify(await names('left')) ===
      JSON.stringify(['deep', 'sub', '.hidden.txt', markup, 'a.txt', 'b.txt', 'c.txt', 'photo.jpg', 'taken.txt'].map((n) => join(left, n))),
    `the left pane lists folders first, then files by name (${await names('left')})`
  );
  const markupText = await page.textContent(`${row('left', join(left, markup))} .name`);
  const injected = await page.$$eval(`${pane('left')} img`, (imgs) => imgs.length);
  check(markupText === markup && injected === 0, 'a file named like markup is shown as text');
  check((await page.textContent('[data-testid=left-footer]')).includes('9 items'), 'the footer counts the items');

  // Keys: the cursor starts on the first item.
  check(await cursorIs('left', join(left, 'deep')), 'the cursor starts on the first item');
  await page.keyboard.press('j');
  await page.keyboard.press('ArrowDown');
  check(await cursorIs('left', join(left, '.hidden.txt')), '"j" and Down move the cursor');
  await page.keyboard.press('k');
  check(await cursorIs('left', join(left, 'sub')), '"k" moves it up');
  await page.keyboard.press('PageDown');
  check(await cursorIs('left', join(left, 'taken.txt')), 'Page Down stops at the last item');
  await page.keyboard.press('PageUp');
  check(await cursorIs('left', join(left, 'deep')), 'Page Up stops at the first');
  await page.keyboard.press('ArrowRight');
  check(await listed('left', join(left, 'deep', 'inner.txt')), 'Right expands the folder under the cursor');
  await page.keyboard.press('ArrowRight');
  check(await cursorIs('left', join(left, 'deep', '.dot')), 'Right on an expanded folder steps into it');
  await page.keyboard.press('ArrowLeft');
  check(await cursorIs('left', join(left, 'deep')), 'Left goes to the folder that holds the item');
  await page.keyboard.press('ArrowLeft');
  check(await gone('left', join(left, 'deep', 'inner.txt')), 'a second Left collapses it');
  await page.keyboard.press('Shift+ArrowDown');
  await page.keyboard.press('Shift+ArrowDown');
  await frame();
  check(JSON.stringify(await selected('left')) === JSON.stringify([join(left, 'deep'), join(left, 'sub'), join(left, '.hidden.txt')]), 'Shift+Down extends the selection');
  await page.keyboard.press('Escape');
  check((await selected('left')).length === 0, 'Escape clears the selection');
  await page.keyboard.press('Control+a');
  check((await selected('left')).length === 9, 'Ctrl+A selects every item');
  await page.keyboard.press('Escape');
  await page.keyboard.press(' ');
  check(JSON.stringify(await selected('left')) === JSON.stringify([join(left, '.hidden.txt')]), 'Space toggles the item under the cursor');
  await page.keyboard.press(' ');

  // Inside a text field the keys are the field's.
  await page.evaluate(() => {
    const input = document.createElement('input');
    input.id = 'probe';
    document.body.append(input);
    input.focus();
  });
  await page.keyboard.type('jjj');
  await page.keyboard.press('Backspace');
  await frame();
  check((await cursor('left')) === join(left, '.hidden.txt') && (await page.inputValue('#probe')) === 'jj', 'keys typed in a text field leave the panes alone');
  await page.evaluate(() => document.getElementById('probe').remove());
  // Back to the pane, whose list has the focus once more.
  await page.focus('[data-testid=left-pane] [role=listbox]');

  // Enter opens, Backspace goes back with the cursor on the folder left; Tab moves on through the
  // page to the other pane, which becomes the active one when its list has the focus.
  await page.keyboard.press('k');
  await page.keyboard.press('Enter');
  check(await listed('left', join(left, 'sub', 'one.txt')), 'Enter opens the folder under the cursor');
  await page.keyboard.press('Backspace');
  check((await listed('left', join(left, 'a.txt'))) && (await cursorIs('left', join(left, 'sub'))), 'Backspace goes up with the cursor on the folder left');
  for (let i = 0; i < 12 && !(await page.evaluate(() => document.activeElement?.matches('[data-testid=right-pane] [role=listbox]'))); i++) await page.keyboard.press('Tab');
  check(await waitFor(() => document.querySelector('[data-testid=right-pane]').classList.contains('active')), 'Tab reaches the right pane, which becomes active');
  check((await page.textContent('[role=toolbar]')).includes('Copy ←'), 'the copy button points to the left pane');
  await page.dblclick(row('right', right));
  check(await listed('right', join(right, 'copy.jpg')), 'a double-click opens a folder');
  await page.click(`${pane('right')} button[aria-label="Go up"]`);
  check((await listed('right', left)) && (await cursorIs('right', (await names('right'))[0])), '"Go up" opens the parent with the cursor on the first item');
  await page.dblclick(row('right', right));
  await listed('right', join(right, 'copy.jpg'));

  // Warnings before anything is sent.
  await page.click(row('left', join(left, 'a.txt')));
  await page.keyboard.press('Escape');
  await page.keyboard.press('F5');
  check(await toast('Select one or more items first.'), 'F5 with nothing selected asks for a selection');

  // Mouse selection and F5.
  await clearToasts();
  await page.click(row('left', join(left, 'a.txt')));
  await page.click(row('left', join(left, 'c.txt')), { modifiers: ['Shift'] });
  check(JSON.stringify(await selected('left')) === JSON.stringify(['a.txt', 'b.txt', 'c.txt'].map((n) => join(left, n))), 'Shift-click selects the range');
  await page.click(row('left', join(left, 'b.txt')), { modifiers: ['Control'] });
  check(JSON.stringify(await selected('left')) === JSON.stringify(['a.txt', 'c.txt'].map((n) => join(left, n))), 'Ctrl-click takes one out');
  await page.screenshot({ path: join(shots, 'browser-selection.png') });
  await page.keyboard.press('F5');
  check(await toast('Copied 2 items.'), 'F5 copies and says how many');
  check(await listed('right', join(right, 'c.txt')), 'the other pane lists the copies');
  check(readFileSync(join(right, 'a.txt'), 'utf8') === 'alpha' && existsSync(join(left, 'a.txt')), 'the copies are on disk and the originals stay');
  check((await selected('left')).length === 0, 'the selection is cleared after a copy');

  // A copy onto a taken name, and a folder into itself.
  await clearToasts();
  await page.click(row('left', join(left, 'taken.txt')));
  await page.keyboard.press('F5');
  check(await toast(`taken.txt: ${join(right, 'taken.txt')} already exists.`), 'a copy onto a taken name gives the shell\'s text');
  check(readFileSync(join(right, 'taken.txt'), 'utf8') === 'from the right', 'the file there is not overwritten');
  await clearToasts();
  await page.click(row('right', join(right, 'copy.jpg')));
  await page.click(`${pane('right')} nav[aria-label$="path breadcrumb"] button[title="${home}"]`);
  await listed('right', left);
  await page.dblclick(row('right', left));
  await page.dblclick(row('right', join(left, 'sub')));
  await listed('right', join(left, 'sub', 'one.txt'));
  await page.click(row('left', join(left, 'sub')));
  await page.keyboard.press('F5');
  check(await toast('sub: A folder cannot be copied or moved into itself.'), 'a folder copied into itself is refused with its text');
  check(!existsSync(join(left, 'sub', 'sub')), 'nothing was copied into it');

  // F6 moves, both panes follow.
  await clearToasts();
  await page.click(`${pane('right')} nav[aria-label$="path breadcrumb"] button[title="${home}"]`);
  await page.dblclick(row('right', right));
  await listed('right', join(right, 'copy.jpg'));
  await page.click(row('left', join(left, 'sub')));
  await page.keyboard.press('F6');
  check(await toast('Moved 1 item.'), 'F6 moves and says how many');
  check((await gone('left', join(left, 'sub'))) && (await listed('right', join(right, 'sub'))), 'both panes show the move');
  check(existsSync(join(right, 'sub', 'one.txt')) && !existsSync(join(left, 'sub')), 'the folder really moved');

  // Delete: the page asks; Cancel and Escape keep, Ok moves to the Trash.
  await clearToasts();
  await page.click(row('left', join(left, 'b.txt')));
  await page.keyboard.press('Delete');
  const asked = await answerConfirm(page, 'Cancel');
  check(asked.text === 'Move to Trash Move 1 item to the Trash? Cancel Ok', `the confirmation asks plainly (${asked.text})`);
  check(asked.focused === 'Cancel', `the focus starts on Cancel (${asked.focused})`);
  await page.keyboard.press('Delete');
  await answerConfirm(page, 'Escape');
  // The dialog is gone (answerConfirm waits for that): a removal would have been asked in the
  // task that closed it.
  await callsSeen();
  check(removals.length === 0 && existsSync(join(left, 'b.txt')) && !(await page.isVisible('[data-testid=toast]')), 'Cancel and Escape leave the item where it was');
  check(await cursorIs('left', join(left, 'b.txt')), 'and the pane keeps its cursor');
  await page.keyboard.press('Delete');
  await answerConfirm(page, 'Ok');
  check(await toast('Moved 1 item to the Trash.'), 'Ok moves the item to the Trash');
  check(await gone('left', join(left, 'b.txt')), 'the pane no longer lists it');
  const trashed = existsSync(join(data, 'Trash', 'files')) ? readdirSync(join(data, 'Trash', 'files')) : [];
  check(!existsSync(join(left, 'b.txt')) && trashed.includes('b.txt'), `the file is in the private Trash (${trashed})`);

  // Names that are not valid UTF-8: "odd" holds "bad\xFF.txt" and a file really named
  // "bad\uFFFD.txt". Both show as the same name; Delete moves exactly the one chosen.
  const odd = join(home, 'odd');
  const picked = Buffer.concat([Buffer.from(`${odd}/bad`), Buffer.from([0xff]), Buffer.from('.txt')]);
  mkdirSync(odd);
  writeFileSync(picked, 'picked');
  writeFileSync(join(odd, 'bad\uFFFD.txt'), 'other');
  await page.goto(at(`/browser?path=${encodeURIComponent(odd)}`));
  const oddRows = `${pane('left')} button[role=option]`;
  check(await waitFor((sel) => document.querySelectorAll(sel).length === 2, oddRows), 'both names are listed');
  const oddNames = await page.$$eval(`${oddRows} .name`, (names) => names.map((n) => n.textContent));
  check(oddNames.length === 2 && oddNames.every((n) => n === 'bad\uFFFD.txt'), `both show as "bad\uFFFD.txt" (${oddNames})`);
  const pickedRow = await page.$$eval(oddRows, (rows) => rows.findIndex((r) => r.dataset.path.endsWith('/bad\0ff.txt')));
  await page.locator(oddRows).nth(pickedRow).click();
  await clearToasts();
  await page.keyboard.press('Delete');
  await answerConfirm(page, 'Ok');
  check(await toast('Moved 1 item to the Trash.'), 'Delete on the invalid name moves one item to the Trash');
  check(await waitFor((sel) => document.querySelectorAll(sel).length === 1, oddRows), 'the pane lists the other one alone');
  check(!existsSync(picked) && readFileSync(join(odd, 'bad\uFFFD.txt'), 'utf8') === 'other', 'exactly the chosen file left, the one really named with U+FFFD stays');
  const oddTrash = readdirSync(join(data, 'Trash', 'files'), { encoding: 'buffer' });
  check(oddTrash.some((n) => n.equals(Buffer.from([...Buffer.from('bad'), 0xff, ...Buffer.from('.txt')]))), 'the Trash holds it under its own bytes');
  await page.goto(at(`/browser?path=${encodeURIComponent(left)}`));
  await listed('left', join(left, 'a.txt'));
  await listed('right', right);
  await page.dblclick(row('right', right));
  await listed('right', join(right, 'copy.jpg'));
  await page.click(row('left', join(left, 'a.txt')));

  // Show hidden files: both panes reload and keep their expanded folders.
  await clearToasts();
  await page.click(`${row('left', join(left, 'deep'))} .expander`);
  check(await listed('left', join(left, 'deep', '.dot')), 'the expander opens a folder');
  await page.getByLabel('Show hidden files').uncheck();
  check(await gone('left', join(left, '.hidden.txt')), 'hidden files go when the box is cleared');
  check((await listed('left', join(left, 'deep', 'inner.txt'))) && !(await page.$(row('left', join(left, 'deep', '.dot')))), 'the expanded folder stays expanded, without its hidden file');
  await page.getByLabel('Show hidden files').check();
  check(await listed('left', join(left, 'deep', '.dot')), 'hidden files come back');

  // Duplicate marks and the way to the Duplicates page.
  await page.getByRole('button', { name: 'Find Duplicates' }).click();
  // The photo and its copy, and the two files copied above.
  check(await toast('Found 3 duplicate groups. 19.54 KB can be reclaimed.'), 'the scan reports its groups and what can be reclaimed');
  check((await page.textContent(`${row('left', join(left, 'photo.jpg'))} .badge`)) === '2×', 'a file with a copy carries its count');
  check((await page.textContent(`${row('right', join(right, 'copy.jpg'))} .badge`)) === '2×', 'so does its copy in the other pane');
  check(!(await page.$(`${row('left', join(left, 'taken.txt'))} .badge`)), 'a file without copies has no mark');
  check((await page.textContent('[data-testid=duplicate-card]')).includes('19.54 KB reclaimable'), 'the card shows what can be reclaimed');
  await page.screenshot({ path: join(shots, 'browser-duplicates.png') });
  await page.getByRole('button', { name: 'Review in Duplicates' }).click();
  await page.waitForURL((u) => u.pathname === '/duplicates', { timeout: LOAD });
  const params = new URL(page.url()).searchParams.getAll('path');
  check(JSON.stringify(params) === JSON.stringify([left, right]), `"Review in Duplicates" opens the Duplicates page with both folders (${params})`);
  const folders = await page.waitForSelector('[role=group][aria-label=Folders] li >> nth=1', { timeout: LOAD }).then(() => page.$$eval('[role=group][aria-label=Folders] li', (l) => l.length), () => 0);
  check(folders === 2, `the Duplicates page lists the two folders (${folders})`);

  // A folder that cannot be listed: the pane says so and the other one keeps working.
  await page.goto(at(`/browser?path=${encodeURIComponent(join(home, 'missing'))}`));
  check(await sees(page, 'This folder does not exist.', LOAD), 'a missing folder shows the shell\'s text in its pane');
  check((await page.textContent('[data-testid=left-error]')) === 'This folder does not exist.', 'the text is in the left pane');
  await page.screenshot({ path: join(shots, 'browser-missing-folder.png') });
  await page.click(row('right', right));
  await page.keyboard.press('Enter');
  check(await listed('right', join(right, 'copy.jpg')), 'the other pane keeps working');
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: join(shots, 'browser-panes.png') });

  check(errors.length === 0, `no page errors (${errors.join('; ')})`);

  // With no home folder the right pane stays empty: nothing to copy into. The server runs as a
  // user the system does not know (no entry in its user database), without HOME.
  const homeless = 4242;
  const own = mkdtempSync(join(tmpdir(), 'vorpane-homeless-'));
  let second = null;
  try {
    // No home folder, but folders of its own for its settings, data and cache, as such a user
    // must give it (without them it stops and says so).
    const ownDirs = { home: '', data: join(own, 'data'), cache: join(own, 'cache') };
    const config = join(own, 'config');
    for (const d of [ownDirs.data, ownDirs.cache, config]) mkdirSync(d);
    for (const d of [own, ownDirs.data, ownDirs.cache, config]) chownSync(d, homeless, homeless);
    chmodSync(home, 0o755);
    second = startServer(exe, ownDirs, { XDG_CONFIG_HOME: config }, { command: 'setpriv', args: [`--reuid=${homeless}`, `--regid=${homeless}`, '--clear-groups'] });
    const atHomeless = await openApp(page, await second.url);
    check((await page.evaluate(() => window.__vorpaneInvoke('get_home_dir'))) === null, 'the shell knows no home folder');
    await page.goto(atHomeless(`/browser?path=${encodeURIComponent(right)}`));
    await listed('left', join(right, 'copy.jpg'));
    check((await page.$$(`${pane('right')} button[role=option]`)).length === 0, 'the right pane lists nothing');
    await page.click(row('left', join(right, 'copy.jpg')));
    await page.keyboard.press('F6');
    check(await toast('The other pane has no folder open.'), 'a copy or move with no folder in the other pane is refused');
    check(existsSync(join(right, 'copy.jpg')), 'and nothing moved');
  } finally {
    if (second) await stopServer(second.server);
    // What the server wrote there is its user's; the test, as root, removes it all the same.
    rmSync(own, { recursive: true, force: true });
  }
  check(errors.length === 0, `no page errors (${errors.join('; ')})`);
});
