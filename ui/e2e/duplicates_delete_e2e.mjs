// End-to-end test of removing duplicate files from the Duplicates page: `vorpane --serve` with the
// real engine on a generated tree, driven in Debian's Chromium. A preferred folder in the keep
// rules changes the copy the engine keeps; a copy kept by hand survives; "Select All Duplicates"
// with one copy unticked goes through the review to the Trash (under the private XDG_DATA_HOME),
// leaving the kept copy of each group; a permanent delete of a copy rewritten after the scan is
// refused and the file keeps its new content. Screenshots of the keep-rules dialog, the bar and
// the review go to <build>/screenshots.
//
// Usage: node e2e/duplicates_delete_e2e.mjs <path to the vorpane executable>
import { existsSync, readdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { LOAD, REACT, SCAN, answerChooser, bytes, e2eSession, privateHome, put, scriptArgs, sees, tally } from './harness.mjs';

const { exe, shots } = scriptArgs('e2e/duplicates_delete_e2e.mjs');
const { check, finish } = tally();

const dirs = privateHome('vorpane-delete-');
const { home, data } = dirs;
const tree = join(home, 'tree');
const KiB = 1024;
// Four groups; the copies in a/ are the oldest, those in c/ the newest.
const groups = {
  'photo.jpg': { content: bytes(1, 100 * KiB), folders: ['a', 'b', 'c'] },
  'doc.txt': { content: bytes(2, 10 * KiB), folders: ['a', 'b'] },
  'song.ogg': { content: bytes(3, 40 * KiB), folders: ['a', 'c'] },
  'x.bin': { content: bytes(4, 8 * KiB), folders: ['a', 'b'] }
};
const age = { a: 3, b: 2, c: 1 };
for (const [name, g] of Object.entries(groups)) {
  for (const f of g.folders) {
    const path = join(tree, f, name);
    put(path, g.content);
    const t = Date.now() / 1000 - age[f] * 86400;
    utimesSync(path, t, t);
  }
}

await e2eSession({ exe, dirs, shots, name: 'duplicates-delete', check, finish }, async (page, s) => {
  const { at, errors } = s;
  const toast = (text) => sees(page, text, SCAN);
  const bar = () => page.textContent('[data-testid=selection-line]');
  const open = async (name) => {
    await page.click(`[data-testid=group-list] li:has-text("${name}") >> button`);
    await page.waitForSelector(`[data-testid=group-detail] h2:text-is("${name}")`);
  };
  // The path of the copy marked KEEP in the detail, and its badge.
  const kept = () =>
    page.$eval('[data-testid=group-detail] ul[aria-label=Copies]', (ul) => {
      const li = [...ul.children].find((l) => l.querySelector('.badge')?.textContent.startsWith('KEEP'));
      return li ? `${li.querySelector('span[title]').title}|${li.querySelector('.badge').textContent}` : '';
    });
  const keptIs = (path, badge = 'KEEP') =>
    page.waitForFunction(
      (want) => {
        const ul = document.querySelector('[data-testid=group-detail] ul[aria-label=Copies]');
        const li = ul && [...ul.children].find((l) => l.querySelector('.badge')?.textContent.startsWith('KEEP'));
        return li && `${li.querySelector('span[title]').title}|${li.querySelector('.badge').textContent}` === want;
      },
      `${path}|${badge}`,
      { timeout: REACT }
    ).then(() => true, () => false);

  await page.goto(at(`/duplicates?path=${encodeURIComponent(tree)}`));
  await page.getByRole('button', { name: 'Scan for Duplicates' }).click();
  await page.waitForSelector('[data-testid=files-view] [data-testid=group-list] li >> nth=3', { timeout: SCAN });
  check((await page.textContent('[data-testid=keep-summary]')) === 'the oldest copy outside Downloads, Desktop, tmp', 'the keep rules read the default summary');
  await open('photo.jpg');
  check(await keptIs(join(tree, 'a', 'photo.jpg')), `by default the oldest copy is kept (${await kept()})`);

  // A preferred folder: the engine keeps the copy in it, and a ticked copy that becomes the
  // kept one is unticked.
  await page.getByRole('checkbox', { name: 'Delete ' + join(tree, 'b', 'photo.jpg') }).check();
  check((await bar()).startsWith('1 copy · 100.00 KB selected.'), `a ticked copy is counted (${await bar()})`);
  await page.getByRole('button', { name: 'Change Rules…' }).click();
  await page.locator('[data-testid=keep-rules-dialog] section[aria-labelledby=keep-in-heading]').getByRole('button', { name: 'Add Folder…' }).click();
  await answerChooser(page, join(tree, 'b'));
  await page.waitForSelector('[data-testid=keep-prefer] li');
  check(
    (await page.textContent('[data-testid=keep-rules-subtitle]')) === 'Keeping the copy in ~/tree/b; else the oldest copy outside Downloads, Desktop, tmp.',
    'the dialog names the preferred folder'
  );
  await page.getByLabel('File extension').fill('OGG ');
  await page.screenshot({ path: join(shots, 'duplicates-keep-rules.png') });
  await page.getByRole('button', { name: 'Done' }).click();
  check(await keptIs(join(tree, 'b', 'photo.jpg')), `a preferred folder changes the kept copy (${await kept()})`);
  check((await bar()).startsWith('Tick copies'), `the copy now kept is no longer selected (${await bar()})`);
  await page.getByRole('button', { name: 'Change Rules…' }).click();
  await page.locator('[data-testid=keep-prefer]').getByRole('button', { name: 'Remove' }).click();
  await page.keyboard.press('Escape');
  check(await keptIs(join(tree, 'a', 'photo.jpg')), 'removing the folder gives the oldest copy back');

  // A copy kept by hand.
  await open('doc.txt');
  await page.getByRole('checkbox', { name: 'Delete ' + join(tree, 'b', 'doc.txt') }).check();
  await page.waitForFunction(() => document.querySelector('[data-testid=selection-line]')?.textContent.startsWith('1 copy · 10.00 KB selected.'));
  check(true, 'ticking a copy counts it and its size in the bar');
  await page.click(`[data-testid=group-detail] li:has(span[title="${join(tree, 'b', 'doc.txt')}"]) >> button:text-is("Keep")`);
  check(await keptIs(join(tree, 'b', 'doc.txt'), 'KEEP · CHOSEN'), `"Keep" makes the chosen copy the kept one (${await kept()})`);
  check((await bar()).startsWith('Tick copies'), '"Keep" on a ticked copy unticks it');
  check(await page.isVisible('text=The kept copy was chosen by hand.'), 'the group says its kept copy was chosen by hand');
  check((await page.textContent('[data-testid=pins]')).includes('1 chosen by hand'), 'the keep-rules card counts the pin');

  // The copies in one folder that exist elsewhere too.
  await page.click(`[data-testid=location-tree] button[title="Show only ${join(tree, 'c')}"]`);
  await page.getByRole('button', { name: 'Select Duplicates in c' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid=selection-line]')?.textContent.startsWith('2 copies · 140.00 KB'), null, { timeout: REACT });
  check((await page.textContent('[data-testid=delete-only]')).replace(/\s+/g, ' ').includes('ONLY DELETING IN ~/tree/c'), 'selecting the duplicates in a folder limits deletion to it');
  await page.getByRole('button', { name: 'Unselect All' }).click();
  check((await bar()).startsWith('Tick copies') && !(await page.isVisible('[data-testid=delete-only]')), '"Unselect All" clears the selection and the limit');
  await page.click('[data-testid=location-tree] button[title="Show all folders"]');

  // Everything but one copy, to the Trash.
  await page.getByRole('button', { name: 'Select All Duplicates' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid=selection-line]')?.textContent.startsWith('5 copies'), null, { timeout: REACT });
  await open('x.bin');
  await page.getByRole('checkbox', { name: 'Delete ' + join(tree, 'b', 'x.bin') }).uncheck();
  await page.waitForFunction(() => document.querySelector('[data-testid=selection-line]')?.textContent.startsWith('4 copies'), null, { timeout: REACT });
  check((await bar()) === '4 copies · 250.00 KB selected. One copy of each file is always kept.', `unticking a copy of the bulk selection leaves it out (${await bar()})`);
  check((await page.getAttribute('[aria-label="Select every duplicate matching the filters"]', 'title')) !== null, 'the list header box is there');
  await page.screenshot({ path: join(shots, 'duplicates-files-bar.png') });
  await page.getByRole('button', { name: 'Review and Delete…' }).click();
  await page.waitForSelector('[data-testid=review-dialog] [data-testid=review-confirm]:not([disabled])', { timeout: REACT });
  const dialog = (await page.textContent('[data-testid=review-dialog]')).replace(/\s+/g, ' ');
  check(dialog.includes('Move 4 files to the Trash'), 'the review is titled with the count');
  check(dialog.includes('250.00 KB. One copy of each file is kept.'), `the review shows the bytes (${dialog.slice(0, 120)})`);
  check(dialog.includes('Copies are deleted from 3 groups. The copy marked KEEP in each group is kept.'), 'the review says how many groups lose copies');
  check(dialog.includes('1 matching group have no copies to delete under the keep rules.'), 'the review names the untouched group');
  check(dialog.includes('LOCATIONS') && dialog.includes('Files changed since the scan are skipped.'), 'the review lists the locations and the Trash check');
  await page.screenshot({ path: join(shots, 'duplicates-review.png') });
  await page.getByRole('button', { name: 'Move 4 to Trash' }).click();
  check(await toast('Moved 4 files to the Trash, freeing 250.00 KB.'), 'the removal ends with its toast');
  await page.waitForFunction(() => document.querySelector('[data-testid=selection-line]')?.textContent.startsWith('Tick copies'), null, { timeout: REACT });
  check(true, 'the selection is cleared after the removal');

  const left = (name) => ['a', 'b', 'c'].filter((f) => existsSync(join(tree, f, name)));
  check(JSON.stringify(left('photo.jpg')) === '["a"]', `one photo is left, the oldest (${left('photo.jpg')})`);
  check(JSON.stringify(left('doc.txt')) === '["b"]', `the document kept by hand is left (${left('doc.txt')})`);
  check(JSON.stringify(left('song.ogg')) === '["a"]', `one song is left (${left('song.ogg')})`);
  check(JSON.stringify(left('x.bin')) === '["a","b"]', 'the unticked copy is still there');
  const trash = join(data, 'Trash');
  const trashed = existsSync(join(trash, 'files')) ? readdirSync(join(trash, 'files')).sort() : [];
  const infos = existsSync(join(trash, 'info')) ? readdirSync(join(trash, 'info')) : [];
  const infoPaths = infos.map((i) => /^Path=(.*)$/m.exec(readFileSync(join(trash, 'info', i), 'utf8'))?.[1] ?? '').map(decodeURIComponent).sort();
  check(trashed.length === 4 && infos.length === 4 && infos.every((i) => i.endsWith('.trashinfo')), `the Trash holds the four files with their info (${trashed})`);
  const expected = [join(tree, 'a', 'doc.txt'), join(tree, 'b', 'photo.jpg'), join(tree, 'c', 'photo.jpg'), join(tree, 'c', 'song.ogg')];
  check(JSON.stringify(infoPaths) === JSON.stringify(expected), `the Trash remembers where they came from (${infoPaths})`);

  // A copy rewritten after the scan is refused by a permanent delete.
  await page.waitForSelector('[data-testid=group-list] li:has-text("x.bin")', { timeout: LOAD });
  const changed = join(tree, 'b', 'x.bin');
  const newContent = bytes(99, groups['x.bin'].content.length);
  writeFileSync(changed, newContent);
  await open('x.bin');
  await page.getByRole('checkbox', { name: 'Delete ' + changed }).check();
  await page.getByRole('button', { name: 'Review and Delete…' }).click();
  await page.getByLabel('Delete permanently instead').check();
  check(await page.isVisible('[data-testid=review-dialog] h2:text-is("Delete 1 file permanently")'), 'the box turns the review into a permanent delete');
  await page.getByRole('button', { name: 'Delete 1 Permanently' }).click();
  check(
    await toast('Deleted 0 files, freeing 0 B. Skipped 1: changed since the scan, or no copy would have been left.'),
    'the changed copy is skipped and the toast says so'
  );
  check(existsSync(changed) && readFileSync(changed).equals(newContent), 'the changed file is still there with its new content');

  // Every duplicate of a scan to the Trash: the pages show what is left and say what happened.
  const pair = join(home, 'pair');
  for (const f of ['one', 'two']) put(join(pair, f, 'p.bin'), bytes(5, 20 * KiB));

  // In a browser the page's own chooser opens, on the folder listing.
  await page.goto(at('/compare'));
  await page.getByRole('button', { name: 'Select Folder A…' }).click();
  const chooser = '[data-testid=page-chooser]';
  await page.waitForSelector(`${chooser} [role=option]`, { timeout: LOAD });
  check((await page.textContent(chooser)).includes('Select Folder A'), 'the page\'s own chooser opens, titled as the button');
  check(!(await page.isVisible('text=Could not open the folder chooser')), 'no failure is shown in its place');
  await page.fill(`${chooser} input[aria-label="Folder path"]`, pair);
  await page.press(`${chooser} input[aria-label="Folder path"]`, 'Enter');
  await page.waitForSelector(`${chooser} [role=option][data-path="${join(pair, 'one')}"]`, { timeout: REACT });
  const options = await page.$$eval(`${chooser} [role=option]`, (o) => o.map((e) => e.textContent.trim()));
  check(options.join() === 'one,two', `a typed path lists its folders, files left out (${options})`);
  await page.dblclick(`${chooser} [role=option][data-path="${join(pair, 'two')}"]`);
  await page.waitForFunction((p) => document.querySelector('[data-testid=page-chooser] input')?.value === p, join(pair, 'two'));
  await page.getByRole('button', { name: 'Up', exact: true }).click();
  await page.click(`${chooser} [role=option][data-path="${join(pair, 'one')}"]`);
  await page.getByRole('button', { name: 'Choose', exact: true }).click();
  check(await page.waitForSelector(`.folder-picker li span[title="${join(pair, 'one')}"]`, { timeout: REACT }).then(() => true, () => false), 'the chosen folder becomes Folder A');
  await page.goto(at(`/duplicates?path=${encodeURIComponent(pair)}`));
  await page.getByRole('button', { name: 'Scan for Duplicates' }).click();
  await page.waitForSelector('[data-testid=files-view] [data-testid=group-list] li', { timeout: SCAN });
  await page.getByRole('button', { name: 'Select All Duplicates' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid=selection-line]')?.textContent.startsWith('1 copy'), null, { timeout: REACT });
  await page.getByRole('button', { name: 'Review and Delete…' }).click();
  await page.waitForSelector('[data-testid=review-dialog] [data-testid=review-confirm]:not([disabled])', { timeout: REACT });
  if (await page.getByLabel('Delete permanently instead').isChecked()) await page.getByLabel('Delete permanently instead').uncheck();
  await page.getByRole('button', { name: 'Move 1 to Trash' }).click();
  await page.waitForSelector('[data-testid=no-duplicates]', { timeout: SCAN });
  const none = (await page.textContent('[data-testid=no-duplicates]')).replace(/\s+/g, ' ');
  check(
    none.includes('No Duplicates Left') && none.includes('The duplicate was moved to the Trash.') && !none.includes('Found') && !none.includes('None of'),
    `with every duplicate moved to the Trash the page says so, not that none were found (${none})`
  );
  await page.goto(at('/results'));
  await page.waitForSelector('[data-testid=duplicates-removed]', { timeout: LOAD });
  const card = (await page.textContent('[data-testid=duplicates-card]')).replace(/\s+/g, ' ');
  check(card.includes('The duplicate was removed since the scan.'), `the Results page words the removal (${card})`);
  const readouts = await page.$$eval('[data-testid=duplicates-card] [role=img][aria-label]', (r) => r.map((e) => e.getAttribute('aria-label')));
  check(readouts.join() === 'Reclaim: 0 B,Groups: 0', `the Results page's figures are what is left (${readouts})`);
  check(errors.length === 0, `no page errors (${errors.join('; ')})`);
});
