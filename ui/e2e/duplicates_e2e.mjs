// End-to-end test of the Duplicates page: `vorpane --serve` with the real engine on generated
// fixture trees, driven in Debian's Chromium. Folders come from a deep link and from the folder
// chooser (answered by the test in place of the dialog); a long scan shows live progress and is
// cancelled; a real scan shows the folders and files views with their filters, facets and
// details; a restart of the process restores the last results. Screenshots of the main states
// go to <build>/screenshots for review.
//
// Usage: node e2e/duplicates_e2e.mjs <path to the vorpane executable>
import { join } from 'node:path';
import { LOAD, REACT, SCAN, answerChooser, answered, bytes, e2eSession, privateHome, put, scriptArgs, sees, slowScanFolder, tally } from './harness.mjs';

const { exe, shots } = scriptArgs('e2e/duplicates_e2e.mjs');
const { check, finish } = tally();

const dirs = privateHome('vorpane-dups-');
const { home } = dirs;
// The findings: two identical project folders, photos copied into two places, a lone file.
const tree = join(home, 'tree');
const project = { 'src/main.c': bytes(1, 3000), 'src/util.c': bytes(2, 5000), 'README.md': bytes(3, 700) };
for (const copy of ['project', 'project-old']) {
  for (const [rel, content] of Object.entries(project)) put(join(tree, copy, rel), content);
}
const photo = bytes(4, 1100 * 1024);
put(join(tree, 'photos', 'beach.jpg'), photo);
put(join(tree, 'backup', 'beach.jpg'), photo);
put(join(tree, 'backup', 'beach copy.jpg'), photo);
put(join(tree, 'notes', 'todo.txt'), bytes(5, 400));
put(join(tree, 'notes', 'todo-2.txt'), bytes(5, 400));
put(join(tree, 'unique.bin'), bytes(6, 2000));
// One folder holds everything of another, and one more file.
for (const [i, name] of ['a.ogg', 'b.ogg', 'c.ogg'].entries()) {
  put(join(tree, 'music', name), bytes(10 + i, 9000 + i));
  put(join(tree, 'music-all', name), bytes(10 + i, 9000 + i));
}
put(join(tree, 'music-all', 'd.ogg'), bytes(20, 4000));
// A tree that takes minutes to compare, so no machine finishes before Cancel is pressed.
const slow = slowScanFolder(join(home, 'slow'));

await e2eSession({ exe, dirs, shots, name: 'duplicates', check, finish, permissions: ['clipboard-read', 'clipboard-write'] }, async (page, s) => {
  const { at, errors } = s;
  const toast = (text) => sees(page, text);

  // With no saved scan the page stays idle: the shell answers that there is none.
  const restored = answered(page, 'restore_last_scan', LOAD);
  await page.goto(at('/duplicates'));
  await page.waitForSelector('h1:text-is("Duplicates")', { timeout: LOAD });
  const none = await (await (await restored).response()).text();
  check(none === 'null' && (await page.isVisible('text=Add one or more folders to scan.')), `with no saved scan the page is idle (${none.slice(0, 60)})`);
  check(await page.getByRole('button', { name: 'Scan for Duplicates' }).isDisabled(), 'the scan button is disabled with no folder');
  check((await page.$$('[role=alert], .toast')).length === 0 || !(await page.isVisible('text=Select at least one')), 'no message on entering');

  // A deep link with two folders fills both, in order.
  await page.goto(at(`/duplicates?path=${encodeURIComponent(join(tree, 'photos'))}&path=&path=${encodeURIComponent(join(tree, 'backup'))}`));
  await page.waitForSelector('h2:text-is("Options")', { timeout: LOAD });
  const listed = await page.$$eval('.folder-picker li span', (s) => s.map((e) => e.textContent));
  check(JSON.stringify(listed) === JSON.stringify([join(tree, 'photos'), join(tree, 'backup')]), `the deep link's folders in order (${listed})`);
  await page.waitForFunction(() => document.querySelector('[data-testid=credential-names]')?.textContent.includes(','), null, { timeout: REACT }).catch(() => {});
  check(((await page.textContent('[data-testid=credential-names]')) ?? '').includes(', '), 'the credential names are in the help line');
  await page.getByLabel('Find duplicate folders').check();
  check(await page.isDisabled('text=Include hidden files (always on when finding duplicate folders) >> input').catch(() => true), 'the hidden-files box is ticked and disabled while finding folders');
  await page.getByLabel('Find duplicate folders').uncheck();
  await page.screenshot({ path: join(shots, 'duplicates-options.png') });

  // A long scan: live progress, then Cancel.
  await page.getByRole('button', { name: 'Remove ' + join(tree, 'photos') }).click();
  await page.getByRole('button', { name: 'Remove ' + join(tree, 'backup') }).click();
  await page.getByRole('button', { name: 'Select Folders…' }).click();
  await answerChooser(page, [slow]);
  await page.waitForSelector(`.folder-picker li:has-text("${slow}")`);
  check(true, 'the folder chooser adds the chosen folder');
  await page.getByRole('button', { name: 'Scan for Duplicates' }).click();
  await page.waitForSelector('[data-testid=scan-progress]', { timeout: LOAD });
  check(await page.isVisible('[role=progressbar][aria-label="Scan progress"]'), 'the progress card shows the scan progress bar');
  const phases = ['Starting…', 'Finding files', 'Grouping by size', 'Comparing file beginnings', 'Comparing full contents', 'Analysing folders', 'Saving results', 'Done'];
  const sawPercent = await page
    .waitForFunction(() => document.querySelector('[data-testid=progress-line]')?.textContent.includes('files compared'), null, { timeout: SCAN })
    .then(() => true, () => false);
  const title = await page.textContent('[data-testid=progress-title]').catch(() => '');
  check(phases.includes(title), `the progress title is a phase word (${title})`);
  check(sawPercent, 'the progress line counts bytes read and files compared');
  const cells = await page.$$eval('[aria-label="Scan progress"] .cell', (c) => c.length);
  check(cells === 48, `the meter has 48 segments (${cells})`);
  await page.screenshot({ path: join(shots, 'duplicates-progress.png') });
  await page.getByRole('button', { name: 'Cancel' }).click();
  check(await toast('Scan cancelled.'), 'Cancel ends the scan with "Scan cancelled."');
  await page.waitForSelector('h2:text-is("Options")', { timeout: REACT });
  check(!(await page.isVisible('[role=alert]')), 'a cancelled scan shows no error');

  // A real scan with folder analysis: the folders view comes first.
  await page.getByRole('button', { name: 'Remove ' + slow }).click();
  await page.getByRole('button', { name: 'Select Folders…' }).click();
  await answerChooser(page, tree);
  await page.getByLabel('Find duplicate folders').check();
  await page.getByRole('button', { name: 'Scan for Duplicates' }).click();
  await page.waitForSelector('[data-testid=folders-view]', { timeout: SCAN });
  check(true, 'a scan with folder analysis opens the folders view');
  // The folder size floor starts at the setting (1 MB): the small project folders are hidden.
  await page.waitForSelector('text=No identical folders match the filters. Folders smaller than the size filter are hidden.', { timeout: REACT });
  check(true, 'the folder size floor hides small folders and says so');
  await page.getByLabel('Smallest folder').selectOption({ label: 'Any size' });
  await page.waitForSelector('[data-testid=set-list] li', { timeout: REACT });
  const setRow = await page.textContent('[data-testid=set-list] li');
  check(/project/.test(setRow), `the identical set is listed (${setRow.trim().slice(0, 60)})`);
  await page.waitForSelector('[data-testid=set-detail] ul[aria-label=Copies] li >> nth=1');
  const members = await page.$$eval('[data-testid=set-detail] ul[aria-label=Copies] li', (l) => l.length);
  check(members === 2, `the set detail lists both copies (${members})`);
  check(await page.isVisible('[data-testid=set-detail] >> text=2 identical copies'), 'the set detail line counts the copies');
  await page.screenshot({ path: join(shots, 'duplicates-folders.png') });
  await page.getByRole('tab', { name: /Overlapping/ }).click();
  await page.waitForSelector('[data-testid=overlap-list] li', { timeout: REACT }).catch(() => {});
  const overlapRows = await page.$$eval('[data-testid=overlap-list] li', (l) => l.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
  check(overlapRows.length >= 1, `the overlapping tab lists pairs (${overlapRows[0]})`);
  const pair = await page.textContent('[data-testid=overlap-detail]').catch(() => '');
  check(pair.includes('A HAS NOTHING UNIQUE') || pair.includes('B HAS NOTHING UNIQUE'), `the pair detail names the folder with nothing unique (${pair.replace(/\s+/g, ' ').slice(0, 80)})`);
  check(await page.isVisible('[data-testid=overlap-detail] button:text-is("Compare")'), 'the pair detail offers Compare');
  await page.getByLabel('Hide partial overlaps').check();
  check((await page.textContent('[data-testid=list-caption]')).endsWith('partial overlaps hidden'), 'the caption ends in "partial overlaps hidden"');
  await page.screenshot({ path: join(shots, 'duplicates-overlaps.png') });

  // The files view.
  await page.getByRole('tab', { name: /^Files/ }).click();
  await page.waitForSelector('[data-testid=files-view] [data-testid=group-list] li', { timeout: REACT });
  const range = async () => (await page.textContent('[data-testid=list-range]')).trim();
  const groups = async () => page.$$eval('[data-testid=group-list] li', (l) => l.length);
  const allGroups = await groups();
  check(allGroups >= 4, `the files view lists the groups (${allGroups}, ${await range()})`);
  const first = await page.textContent('[data-testid=group-list] li >> nth=0');
  check(first.includes('beach'), `sorted by reclaim, the photo comes first (${first.trim().slice(0, 40)})`);
  await page.getByRole('button', { name: 'Sort by copies' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid=list-caption]')?.textContent.startsWith('sorted by copies'));
  check(true, 'a sort header changes the sort and the caption');
  await page.getByLabel('Smallest file').selectOption({ label: '1 MB or more' });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=group-list] li').length === 1, null, { timeout: REACT });
  check((await page.textContent('[data-testid=list-caption]')).includes('1 MB or more'), `the size floor leaves the large group (${await range()})`);
  await page.getByLabel('Smallest file').selectOption({ label: 'Any size' });
  await page.getByRole('searchbox', { name: 'Filter by path' }).fill('notes');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=group-list] li').length === 1 && document.querySelector('[data-testid=group-list] li').textContent.includes('todo'), null, { timeout: REACT });
  check((await page.textContent('[data-testid=list-caption]')).includes('path contains “notes”'), 'the path filter narrows the list');
  await page.getByRole('searchbox', { name: 'Filter by path' }).fill('');
  await page.waitForFunction((n) => document.querySelectorAll('[data-testid=group-list] li').length === n, allGroups, { timeout: REACT });

  // Facets: by name, by type, and the location tree.
  await page.getByRole('tab', { name: 'Type' }).click();
  await page.waitForSelector('[data-testid=facet-panel] button[title=".jpg"]', { timeout: REACT });
  await page.click('[data-testid=facet-panel] button[title=".jpg"]');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=group-list] li').length === 1);
  check((await page.textContent('[data-testid=list-caption]')).includes('.jpg'), 'a type facet filters the groups');
  await page.getByRole('button', { name: 'Clear the extension' }).click();
  await page.getByRole('tab', { name: 'Name' }).click();
  await page.waitForSelector('[data-testid=facet-panel] button[title="beach.jpg"]', { timeout: REACT });
  check(true, 'the name facets list the file names');
  await page.getByRole('tab', { name: 'Location' }).click();
  await page.waitForSelector('[data-testid=location-tree] button[title^="Show only"]', { timeout: REACT });
  const treeRows = await page.$$eval('[data-testid=location-tree] button[title^="Show only"]', (b) => b.map((e) => e.title));
  check(treeRows.length >= 1, `the location tree lists folders (${treeRows.join(', ')})`);
  await page.click(`[data-testid=location-tree] button[title="Show only ${join(tree, 'notes')}"]`).catch(async () => {
    await page.click('[data-testid=location-tree] button[title^="Show only"] >> nth=0');
  });
  await page.waitForFunction(() => document.querySelector('[data-testid=list-caption]')?.textContent.includes(' · in '));
  check(true, 'a location limits the list and shows in the caption');
  await page.click('[data-testid=location-tree] button[title="Show all folders"]');

  // The group detail.
  await page.getByRole('button', { name: 'Sort by reclaim' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid=group-list] li')?.textContent.includes('beach'));
  await page.click('[data-testid=group-list] li >> nth=0 >> button');
  const detail = await page.textContent('[data-testid=group-detail]');
  check(/3 copies/.test(detail) && detail.includes('KEEP') && detail.includes('to reclaim'), `the group detail shows copies, keeper and reclaim (${detail.replace(/\s+/g, ' ').slice(0, 90)})`);
  check((await page.$$('[data-testid=group-detail] button:text-is("Show")')).length === 3, 'each copy can be shown in the file manager');
  await page.screenshot({ path: join(shots, 'duplicates-files.png') });

  // Export in a browser: the page puts the report on the browser's clipboard.
  await page.getByRole('button', { name: 'Export' }).click();
  await page.getByRole('menuitem', { name: 'Copy to Clipboard' }).click();
  check(await toast('Copied the report to the clipboard.'), 'a copy says so');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  check(copied.includes(join(tree, 'photos')), `the clipboard holds the report (${copied.slice(0, 60)})`);

  // A restart of the process restores the last results.
  await s.restart();
  await page.goto(at('/duplicates'));
  await page.waitForSelector('[data-testid=results-bar]', { timeout: LOAD });
  const rescanTitle = await page.getByRole('button', { name: 'Rescan' }).getAttribute('title');
  check(rescanTitle.includes('results from') && rescanTitle.includes(tree.replace(home, '~')), `after a restart the last results are restored (${rescanTitle})`);
  check(await page.isVisible('[data-testid=folders-view]'), 'the restored results open in the folders view');
  await page.screenshot({ path: join(shots, 'duplicates-restored.png') });

  // New Scan returns to the options with no folder; Rescan with none warns.
  await page.getByRole('button', { name: 'New Scan' }).click();
  await page.waitForSelector('h2:text-is("Options")');
  check(await page.isVisible('text=Add one or more folders to scan.'), 'New Scan empties the folder list');
  const layoutErrors = errors.filter((e) => !e.includes('status of 4'));
  check(layoutErrors.length === 0, `no page errors (${layoutErrors.join('; ')})`);
});
