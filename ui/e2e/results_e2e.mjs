// End-to-end test of the Results page: `vorpane --serve` with the real engine, driven in Debian's
// Chromium. A duplicate scan and two disk-space scans are made on the Duplicates and Disk Space
// pages; after a restart of the server the Results page shows both saved scans, the suggestions
// and the disk's history. A duplicate scan held running (sparse files that take minutes to
// compare) is shown as running instead of being restored, and the saved scan is back once it is
// cancelled. Failed calls give the empty states: a scans folder that cannot be made fails both
// restores for real; failed suggestions and history, which a real run does not give, are answered
// through Playwright routing. Screenshots go to <build>/screenshots.
//
// Usage: node e2e/results_e2e.mjs <path to the vorpane executable>
import { existsSync, readdirSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { LOAD, SCAN, answerChooser, bytes, e2eSession, privateHome, put, scriptArgs, slowScanFolder, tally, until } from './harness.mjs';

const { exe, shots } = scriptArgs('e2e/results_e2e.mjs');
const { check, finish } = tally();

const dirs = privateHome('vorpane-results-');
const { home, data, cache } = dirs;

// Duplicates: a photo in two places and an album copied whole.
const photos = join(home, 'photos');
const backup = join(home, 'backup');
put(join(photos, 'beach.jpg'), bytes(1, 300 * 1024));
put(join(backup, 'beach.jpg'), bytes(1, 300 * 1024));
for (const [i, name] of ['a.jpg', 'b.jpg'].entries()) {
  put(join(photos, 'album', name), bytes(10 + i, 90 * 1024));
  put(join(backup, 'album', name), bytes(10 + i, 90 * 1024));
}
put(join(backup, 'notes.txt'), bytes(3, 2000));

// Disk space: build output, a cache and an unfinished download; videos grow between two scans.
const disk = join(home, 'disk');
put(join(disk, 'app', 'package.json'), '{"name":"app"}\n');
put(join(disk, 'app', 'node_modules', 'lib', 'index.js'), bytes(4, 200 * 1024));
put(join(disk, '.cache', 'thumbs', 'a.bin'), bytes(5, 100 * 1024));
put(join(disk, 'Downloads', 'film.mkv.part'), bytes(6, 1536 * 1024));
put(join(disk, 'videos', 'old.mp4'), bytes(7, 50 * 1024));

const slow = slowScanFolder(join(home, 'slow'));

const rel = (path) => path.replace(home, '~');

await e2eSession({ exe, dirs, shots, name: 'results', check, finish }, async (page, s) => {
  const { at, errors } = s;
  page.on('pageerror', (e) => console.log('DEBUG pageerror at ' + page.url() + ': ' + e.stack));
  const shot = (name) => page.screenshot({ path: join(shots, `results-${name}.png`), fullPage: true });
  const invoke = (name, args) => page.evaluate(([n, a]) => window.__vorpaneInvoke(n, a), [name, args]);
  const card = (id) => page.textContent(`[data-testid=${id}]`).then((t) => t.replace(/\s+/g, ' '));
  const readouts = (id) => page.$$eval(`[data-testid=${id}] .readout`, (r) => r.map((x) => x.getAttribute('aria-label')));
  const running = (p) => !!p && (p.phase > 0 || p.files_found > 0);
  async function openResults() {
    await page.goto(at('/results'));
    await page.waitForSelector('[data-testid=duplicates-card]', { timeout: LOAD });
  }
  // Asks `scan_progress` until `want(running)` holds; false if it does not in time.
  const untilScan = async (want) => until(async () => want(running(await invoke('scan_progress'))), SCAN, 100);

  // Nothing saved yet.
  await openResults();
  check((await card('duplicates-card')).includes('No duplicate scan yet.'), 'without a duplicate scan the card says so');
  check((await card('space-card')).includes('No disk-space scan yet.'), 'without a disk-space scan the card says so');
  check(!(await page.isVisible('[data-testid=results-history]')), 'no history card without a history');
  await shot('empty');

  // A duplicate scan of two folders, then two disk-space scans with videos grown in between.
  await page.goto(at(`/duplicates?path=${encodeURIComponent(photos)}&path=${encodeURIComponent(backup)}`));
  await page.waitForSelector('h2:text-is("Options")', { timeout: LOAD });
  await page.getByLabel('Find duplicate folders').check();
  await page.getByRole('button', { name: 'Scan for Duplicates' }).click();
  await page.waitForSelector('[data-testid=results-bar]', { timeout: SCAN });
  await page.goto(at('/space'));
  await page.getByRole('button', { name: 'Select Folders to Scan…' }).click();
  await answerChooser(page, [disk]);
  await page.waitForSelector(`.folder-picker li:has-text("${disk}")`);
  const spaceScan = async () => {
    const answered = page.waitForResponse((r) => r.url().includes('/ipc/start_space_scan'), { timeout: SCAN });
    await page.getByRole('button', { name: 'Scan Folders' }).click();
    check((await answered).ok(), 'the disk-space scan completes');
  };
  await spaceScan();
  // A saved scan is stamped in whole seconds, and the history takes a scan of the same folders
  // stamped in the same second as one already recorded: the second scan starts only once the
  // clock has left the second in which the first one was answered.
  const firstSecond = Math.floor(Date.now() / 1000);
  while (Math.floor(Date.now() / 1000) <= firstSecond) await page.waitForTimeout(20);
  put(join(disk, 'videos', 'new.mp4'), bytes(8, 2 * 1024 * 1024));
  await spaceScan();

  // The cleanup tray goes with the interface from page to page: the Results page shows what is
  // marked and not yet moved.
  await page.getByRole('tab', { name: /Suggestions/ }).click();
  await page.getByRole('tab', { name: /Build output/ }).click();
  await page.getByRole('button', { name: 'Add to Cleanup' }).click();
  await page.click('nav[aria-label=Pages] a[href="/results"]');
  await page.waitForSelector('[data-testid=space-card]', { timeout: LOAD });
  const marked = await card('space-card');
  check(/1 item \(.+\) marked for cleanup and not yet moved to the Trash\./.test(marked), `the marked item is counted (${marked})`);
  check(await page.getByRole('button', { name: 'Review Cleanup in Disk Space' }).isVisible(), 'the card leads to the cleanup');
  await shot('tray');

  // Both saved scans after a restart.
  await s.restart();
  await openResults();
  const dup = await card('duplicates-card');
  check(/\d+ duplicate files among \d+ scanned \(.+\) in ~\/photos, ~\/backup\./.test(dup), `the duplicate scan is summarised (${dup})`);
  check(/1 set of identical folders, .+B reclaimable as whole folders\./.test(dup), 'the identical folders are counted');
  const dupFigures = await readouts('duplicates-card');
  check(/^Reclaim: .+B$/.test(dupFigures[0]) && /^Groups: \d+$/.test(dupFigures[1]), `the duplicate card shows what can be reclaimed and the groups (${dupFigures})`);
  const space = await card('space-card');
  check(space.includes(`in 6 files under ${rel(disk)}, on `), `the disk-space scan is summarised (${space})`);
  const spaceFigures = await readouts('space-card');
  check(/^Used: .+B$/.test(spaceFigures[0]) && /^Free: .+B$/.test(spaceFigures[1]), `the disk-space card shows used and free space (${spaceFigures})`);
  const kinds = await page.$$eval('[data-testid=results-suggestions] .kind > span:first-child', (e) => e.map((x) => x.textContent.trim()));
  check(['Build output', 'Caches', 'Unfinished downloads'].every((k) => kinds.includes(k)), `the suggestions name what can go (${kinds})`);
  check(space.includes('can usually be removed:'), 'the suggestions are totalled');
  const history = await card('results-history').catch(() => '');
  check(await page.isVisible('text="2 scans"'), 'the history card counts the two scans');
  check(history.includes('Largest growth since') && history.includes(`${rel(join(disk, 'videos'))} +`), `the history names the folder that grew (${history})`);
  const chart = await page.getAttribute('[data-testid=results-history] [role=img]', 'aria-label');
  check(/^Disk used from .+ to .+: [\d.]+ [KMGT]?B used now$/.test(chart ?? ''), `the history chart is drawn, named in dates and the page's units (${chart})`);
  await shot('saved');

  // "Scan These Folders Again" fills the Duplicates page with the scan's folders.
  await page.getByRole('button', { name: 'Scan These Folders Again' }).click();
  await page.waitForSelector('.folder-picker li', { timeout: LOAD });
  const listed = await page.$$eval('.folder-picker li span', (e) => e.map((x) => x.textContent));
  check(JSON.stringify(listed) === JSON.stringify([photos, backup]), `the scan's folders are filled in (${listed})`);

  // A duplicate scan held running: shown as running, not restored over; the disk-space card
  // still shows its saved scan.
  await page.goto(at(`/duplicates?path=${encodeURIComponent(slow)}`));
  await page.waitForSelector('h2:text-is("Options")', { timeout: LOAD });
  await page.getByRole('button', { name: 'Scan for Duplicates' }).click();
  check(await untilScan((r) => r), 'the slow duplicate scan runs');
  const restores = [];
  const seeRestore = (r) => r.url().includes('/ipc/restore_last_scan') && restores.push(r.url());
  page.on('request', seeRestore);
  await openResults();
  page.off('request', seeRestore);
  check((await card('duplicates-card')).includes('A duplicate scan is running.'), 'a running duplicate scan is shown instead of the saved one');
  check(await page.getByRole('button', { name: 'Open Duplicates' }).isVisible(), 'the running card leads to the Duplicates page');
  check((await card('space-card')).includes(`under ${rel(disk)}`), 'the disk-space card still shows its saved scan');
  check(restores.length === 0, 'the saved duplicate scan is not restored while one runs');
  check(running(await invoke('scan_progress')), 'the scan was still running when the page was checked');
  await shot('running');
  await invoke('cancel_scan');
  check(await untilScan((r) => !r), 'the held scan ends when cancelled');
  await openResults();
  check((await card('duplicates-card')).includes('in ~/photos, ~/backup.'), 'after the cancelled scan the saved scan is shown again');

  // A real failure of both restores: the scans folder cannot be made where a file stands.
  const scans = readdirSync(cache).map((d) => join(cache, d, 'scans')).find((d) => existsSync(d));
  await s.restart(() => {
    renameSync(scans, scans + '.kept');
    writeFileSync(scans, 'not a folder');
  });
  const failure = (command) => page.evaluate((c) => window.__vorpaneInvoke(c).then(() => null, (e) => String(e)), command);
  const failed = [await failure('restore_last_scan'), await failure('restore_last_space_scan')];
  check(failed.every((f) => f !== null), `both restores fail (${failed.join(' | ')})`);
  await openResults();
  check((await card('duplicates-card')).includes('No duplicate scan yet.'), 'a failed restore shows the empty duplicate card');
  check((await card('space-card')).includes('No disk-space scan yet.'), 'a failed restore shows the empty disk-space card');
  check((await page.locator('[data-testid=toast]').count()) === 0, 'no toast is shown for the failed calls');
  await shot('failed');
  await s.restart(() => {
    rmSync(scans);
    renameSync(scans + '.kept', scans);
  });

  // A history that cannot be read: a file where its folder was.
  const historyFolder = readdirSync(data).map((d) => join(data, d, 'space-history')).find((d) => existsSync(d));
  check(historyFolder !== undefined, 'the disk-space history has its folder');
  renameSync(historyFolder, historyFolder + '.kept');
  writeFileSync(historyFolder, 'not a folder');
  // Failures a real shell does not give (the progress poll answers from memory, the suggestions
  // from results already open): only these two are answered here.
  const fail = (command) =>
    page.route(
      (u) => u.pathname === `/ipc/${command}`,
      (route) => route.fulfill({ status: 400, contentType: 'text/plain', body: 'Could not read the results.' })
    );
  for (const command of ['scan_progress', 'space_suggest']) await fail(command);
  await openResults();
  check((await card('duplicates-card')).includes('in ~/photos, ~/backup.'), 'a failed progress poll counts as no scan running');
  check((await card('space-card')).includes(`under ${rel(disk)}`), 'the disk-space scan is still shown');
  check(!(await page.isVisible('[data-testid=results-suggestions]')), 'failed suggestions hide the suggestion block');
  check(!(await page.isVisible('[data-testid=results-history]')), 'a failed history hides the history card');
  await shot('partial');

  check(errors.length === 0, `no page errors (${errors.join('; ')})`);
});
