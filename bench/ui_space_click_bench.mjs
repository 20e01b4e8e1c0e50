// The Disk Space page on the 1,000,000-file tree of bench/make_space_tree.py: the time from a
// click on a folder of the map to the folder's own map drawn. The release build's
// `vorpane --serve` scans the tree (chosen through the scripted folder chooser, not timed) and
// serves the page; Chromium (headless, --disable-gpu) drives it through playwright-core.
//
// Each round clicks one of the largest folders on the scanned folder's map (taking the largest
// few in turn), waits for the new map, then goes back with "Up one folder" (not timed). Timed:
// from the click to the map showing the folder's contents in place of the folder (a
// MutationObserver) and the next frame painted (requestAnimationFrame, then a task after it).
// The page asks for the view with `space_children` and for the largest folders and files with two
// `space_largest` calls, all three at once; from Resource Timing the `space_children` request is
// shown apart, and the slowest of the three; the page's own time is the total without the span
// from the first request sent to the last answer in. Goal: under 100 ms.
//
// Elements are found by CSS selectors: a role or label locator computes accessible names over
// the whole page in its main thread, which would be measured as the page's own work.
//
// Usage: node bench/ui_space_click_bench.mjs <build>/bin/vorpane [--tree DIR] [--rounds N] [--style glass|solid|translucent]
// A missing DIR (by default /tmp/vorpane-space-bench-1m) is made first with
// `python3 bench/make_space_tree.py DIR` (1,000,000 files, about 8 GB on disk); an existing one is used as
// it is.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { openApp, scriptChooser } from '../ui/e2e/harness.mjs';
import { benchArgs, benchSession, figureLine, installProbe, storeSettings, timeChange } from '../ui/e2e/bench_probe.mjs';

const { exe, shots, option, rounds, style } = benchArgs('bench/ui_space_click_bench.mjs');
const tree = resolve(option('--tree', '/tmp/vorpane-space-bench-1m'));
const ROTATION = 3; // the largest folders taken in turn

if (!existsSync(tree)) {
  console.log(`making the tree in ${tree} ...`);
  const made = spawnSync('python3', [new URL('make_space_tree.py', import.meta.url).pathname, tree], { stdio: 'inherit' });
  if (made.status !== 0) {
    console.error('bench/make_space_tree.py failed');
    process.exit(1);
  }
}

const MAP = '[data-testid=disk-map]';
// The map shows the folder's contents in place of the folder.
const opened = ({ map, folder }) => {
  const m = document.querySelector(map);
  const p = CSS.escape(folder);
  return m !== null && m.querySelector('g.item[data-path="' + p + '"]') === null && m.querySelector('g.item[data-path^="' + CSS.escape(folder + '/') + '"]') !== null;
};

await benchSession({ exe, shots, prefix: 'vorpane-bench-space-click-', name: 'ui-space-click-bench' }, async ({ page, base }) => {
  await scriptChooser(page, () => [tree]);
  await openApp(page, base);
  await storeSettings(page, { windowStyle: style });
  await page.goto(new URL('/space', base).toString());
  await page.waitForSelector('[data-testid=space-empty]', { timeout: 20000 });

  // The scan of the tree (not timed).
  const scanStart = Date.now();
  await page.click('button:text-is("Select Folders to Scan…")');
  await page.waitForSelector(`.folder-picker li:has-text("${tree}")`);
  await page.click('button:text-is("Scan Folders")');
  await page.waitForSelector(`${MAP} g.item[data-path]`, { timeout: 30 * 60 * 1000 });
  const scanSeconds = (Date.now() - scanStart) / 1000;
  const overview = ((await page.textContent('[data-testid=overview-text]')) ?? '').replace(/\s+/g, ' ').trim();
  const scanned = overview.match(/^Scanned .+? in [\d,]+ files/)?.[0] ?? overview.slice(0, 60);

  // The largest folders directly in the tree, by the size of their circles on the map.
  const folders = await page.$$eval(
    `${MAP} g.item[data-path]`,
    (items, root) =>
      items
        .filter((g) => {
          const p = g.getAttribute('data-path');
          return p.startsWith(root + '/') && !p.slice(root.length + 1).includes('/');
        })
        .map((g) => ({ path: g.getAttribute('data-path'), r: Number(g.querySelector('circle:not(.halo)')?.getAttribute('r') ?? 0) }))
        .sort((a, b) => b.r - a.r)
        .map((f) => f.path),
    tree
  );
  // Only folders open: a file has no contents to show.
  const largest = [];
  for (const f of folders) {
    if (largest.length === ROTATION) break;
    if (await page.$(`${MAP} g.item[data-path^="${f}/"]`)) largest.push(f);
  }
  if (largest.length === 0) throw new Error(`no folder drawn on the map of ${tree}`);
  await installProbe(page);

  const total = [];
  const children = [];
  const slowest = [];
  const own = [];
  for (let i = 0; i < rounds + 1; i++) {
    const folder = largest[i % largest.length];
    // A folder drawn open is clicked in its own circle, not in a child's.
    const r = await timeChange(page, { done: opened, arg: { map: MAP, folder }, commands: ['space_children', 'space_largest'] }, () =>
      page.locator(`${MAP} g.item[data-path="${folder}"]`).dispatchEvent('click')
    );
    if (r.requests.length !== 3) throw new Error(`opening ${folder} sent ${r.requests.length} of the three requests`);
    const took = (q) => q.end - q.start;
    const span = Math.max(...r.requests.map((q) => q.end)) - Math.min(...r.requests.map((q) => q.start));
    const crumb = ((await page.textContent('nav[aria-label="Folder shown"]')) ?? '').replace(/\s+/g, ' ').trim();
    const name = folder.slice(folder.lastIndexOf('/') + 1);
    if (!crumb.endsWith(`/ ${name}`)) throw new Error(`the breadcrumb reads "${crumb}" after opening ${folder}`);
    if (i > 0) {
      total.push(r.painted - r.click);
      children.push(took(r.requests.find((q) => q.command === 'space_children')));
      slowest.push(Math.max(...r.requests.map(took)));
      own.push(r.painted - r.click - span);
    }
    await page.click('button:text-is("Up one folder")');
    await page.waitForSelector(`${MAP} g.item[data-path="${folder}"]`, { timeout: 30000 });
  }
  console.log(`Disk Space page, ${scanned} (${tree}, scanned in ${scanSeconds.toFixed(1)} s); folders opened in turn: ${largest.map((f) => f.slice(tree.length + 1)).join(', ')}`);
  console.log(`${style} window style; ${rounds} rounds; load ${loadavg().map((v) => v.toFixed(2)).join(', ')}`);
  figureLine('folder click to new map painted', total);
  figureLine('  of which the space_children request', children);
  figureLine('  the slowest of the three requests', slowest);
  figureLine('  the page alone (without the requests)', own);
  console.log('goal: click to painted under 100 ms');
});
