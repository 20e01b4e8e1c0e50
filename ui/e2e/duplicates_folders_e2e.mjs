// End-to-end test of selecting and removing duplicate folders: `vorpane --serve` with the real
// engine on a generated tree, driven in Debian's Chromium. A scan with folder analysis finds two
// identical sets and a folder that holds all of another; the test ticks copies, sees the lone
// keeper and a refused selection, selects an overlap's redundant side, reviews both together and
// moves them to the Trash of the private data folder, where they must arrive while their
// surviving copies stay as they were. Screenshots of the main states go to <build>/screenshots.
//
// Usage: node e2e/duplicates_folders_e2e.mjs <path to the vorpane executable>
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { REACT, SCAN, bytes, e2eSession, privateHome, put, scriptArgs, sees, tally } from './harness.mjs';

const { exe, shots } = scriptArgs('e2e/duplicates_folders_e2e.mjs');
const { check, finish } = tally();

const dirs = privateHome('vorpane-folders-');
const { home, data } = dirs;
const tree = join(home, 'tree');
// Two identical sets: docs and docs-old; album and album-copy. library holds all of album and more.
const docs = { 'plan.txt': bytes(1, 3000), 'notes/list.txt': bytes(2, 1800) };
const album = { 'a.jpg': bytes(10, 20000), 'b.jpg': bytes(11, 24000), 'c.jpg': bytes(12, 22000) };
const lay = (folder, files) => Object.entries(files).forEach(([rel, content]) => put(join(tree, folder, rel), content));
lay('docs', docs);
lay('docs-old', docs);
lay('album', album);
lay('album-copy', album);
lay('library', { ...album, 'd.jpg': bytes(13, 9000) });
const sameFiles = (folder, files) =>
  Object.entries(files).every(([rel, content]) => existsSync(join(folder, rel)) && readFileSync(join(folder, rel)).equals(content));

await e2eSession({ exe, dirs, shots, name: 'folders', check, finish }, async (page, s) => {
  const { at, errors } = s;

  await page.goto(at(`/duplicates?path=${encodeURIComponent(tree)}`));
  await page.getByLabel('Find duplicate folders').check();
  await page.getByRole('button', { name: 'Scan for Duplicates' }).click();
  await page.waitForSelector('[data-testid=folders-view]', { timeout: SCAN });
  await page.getByLabel('Smallest folder').selectOption({ label: 'Any size' });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=set-list] li').length === 2, null, { timeout: REACT });
  const bar = () => page.textContent('[data-testid=folders-bar]').then((t) => t.replace(/\s+/g, ' ').trim());
  check((await bar()).startsWith('Tick copies on the right, or whole sets in the list.'), 'with nothing selected the bar says how to select');

  // The page-wide selection takes every set but one copy each; Unselect All empties it.
  await page.getByRole('button', { name: 'Select Duplicates on This Page' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid=folders-bar]')?.textContent.includes('2 folders'));
  check(await page.getByLabel('Select every copy except one, in every set on this page').isChecked(), 'the page-wide selection ticks the header box');
  await page.getByRole('button', { name: 'Unselect All' }).click();
  check((await bar()).startsWith('Tick copies'), 'Unselect All empties the selection');

  // The redundant side of the overlap with library, and the set copy beside it.
  await page.getByRole('tab', { name: /Overlapping/ }).click();
  await page.click('[data-testid=overlap-list] li:has-text("library") >> button');
  const sideCard = page.locator('[data-testid=overlap-detail] .side', { hasText: 'Select to move to Trash' });
  const side = await sideCard.locator('span[title]').first().getAttribute('title');
  const sibling = join(tree, side.endsWith('album-copy') ? 'album' : 'album-copy');
  check(side.startsWith(join(tree, 'album')), `the pair offers its redundant side (${side})`);
  check((await bar()).startsWith('Tick a redundant folder on the right.'), 'the overlapping tab says what to tick');

  // Keep the redundant side in its set, so its sibling is selected; then the side is refused.
  await page.getByRole('tab', { name: /Identical/ }).click();
  await page.click('[data-testid=set-list] li:has-text("album") >> button');
  await page.locator('[data-testid=set-detail] li', { hasText: side.slice(tree.length + 1) }).first().waitFor();
  await page.locator('[data-testid=set-detail] ul[aria-label=Copies] > li').filter({ has: page.locator(`span[title="${side}"]`) }).getByRole('button', { name: 'Keep' }).click();
  check(await page.getByLabel(`Delete ${sibling}`, { exact: true }).isChecked(), '"Keep" selects the other copy of the set');
  await page.getByRole('tab', { name: /Overlapping/ }).click();
  await sideCard.getByRole('checkbox').click();
  const refusal = `Every other copy of "${sibling}" is selected too, or has something selected inside it. Keep at least one copy completely untouched.`;
  check(await sees(page, refusal), 'selecting the only untouched copy of a selected folder is refused with its message');
  check(!(await sideCard.getByRole('checkbox').isChecked()), 'the refused box stays unticked');
  await page.screenshot({ path: join(shots, 'folders-refused.png') });

  // Unselect the sibling; now the side can go.
  await page.getByRole('button', { name: 'Unselect All' }).click();
  await sideCard.getByRole('checkbox').click();
  check(await page.isVisible('[data-testid=overlap-detail] >> text=Will be moved to Trash'), 'the redundant side is selected');
  check(await page.isVisible('[data-testid=overlap-list] .dot'), 'the pair row is marked');

  // In the docs set, ticking one copy leaves the other as the lone keeper, which offers no box.
  await page.getByRole('tab', { name: /Identical/ }).click();
  await page.click('[data-testid=set-list] li:has-text("docs") >> button');
  await page.getByLabel(`Delete ${join(tree, 'docs-old')}`, { exact: true }).check();
  const keeperEntry = page.locator('[data-testid=set-detail] ul[aria-label=Copies] > li').filter({ has: page.locator(`span[title="${join(tree, 'docs')}"]`) });
  check((await keeperEntry.textContent()).includes('KEEP') && (await keeperEntry.getByRole('checkbox').count()) === 0, 'the lone keeper shows KEEP and no box');
  await keeperEntry.locator(`span[title="${join(tree, 'docs')}"]`).click();
  const text = await bar();
  check(/^2 folders · [\d.]+ KB selected\. Each has an untouched copy that is kept\./.test(text), `a click on the lone keeper selects nothing; both tabs' selections count together (${text.slice(0, 70)})`);
  await page.screenshot({ path: join(shots, 'folders-selected.png') });

  // Review and move both to the Trash.
  await page.getByRole('button', { name: 'Review and Delete…' }).click();
  await page.waitForSelector('[data-testid=review-dialog]');
  const dialog = (await page.textContent('[data-testid=review-dialog]')).replace(/\s+/g, ' ');
  check(dialog.includes('Move 2 folders to the Trash') && dialog.includes('Each folder has an untouched copy elsewhere'), `the review names the folders (${dialog.slice(0, 80)})`);
  check(dialog.includes('Folders are moved to the Trash unchanged and can be restored from there.'), 'the review says the Trash keeps them');
  await page.screenshot({ path: join(shots, 'folders-review.png') });
  await page.getByRole('button', { name: 'Move 2 to Trash' }).click();
  check(await sees(page, 'Moved 2 folders to the Trash, freeing', SCAN), 'the removal reports the folders moved');
  await page.waitForFunction(() => document.querySelector('[data-testid=folders-bar]')?.textContent.includes('Tick copies'), null, { timeout: REACT });
  check(true, 'the selection is empty after the removal');

  const trash = join(data, 'Trash');
  const trashed = existsSync(join(trash, 'files')) ? readdirSync(join(trash, 'files')).sort() : [];
  const infos = existsSync(join(trash, 'info')) ? readdirSync(join(trash, 'info')).sort() : [];
  const sideName = side.slice(tree.length + 1);
  check(JSON.stringify(trashed) === JSON.stringify([sideName, 'docs-old'].sort()), `both folders are in the Trash (${trashed})`);
  check(infos.includes('docs-old.trashinfo') && infos.includes(`${sideName}.trashinfo`), `each has its .trashinfo (${infos})`);
  check(sameFiles(join(trash, 'files', 'docs-old'), docs), 'the trashed copy arrived whole');
  check(!existsSync(join(tree, 'docs-old')) && !existsSync(side), 'the removed folders are gone from the tree');
  check(sameFiles(join(tree, 'docs'), docs) && sameFiles(sibling, album) && sameFiles(join(tree, 'library'), album), 'the surviving copies are untouched');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=set-list] li').length === 0, null, { timeout: REACT }).catch(() => {});
  await page.screenshot({ path: join(shots, 'folders-removed.png') });

  const pageErrors = errors.filter((e) => !e.includes('status of 4'));
  check(pageErrors.length === 0, `no page errors (${pageErrors.join('; ')})`);
});
