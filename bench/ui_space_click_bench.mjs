// The Disk Space page on the 1,000,000-file tree of bench/make_space_tree.py: the time from a
// click on a folder of the map to the folder's own map drawn. The release build's
// `vorpane --serve` scans the tree (chosen through the scripted folder chooser, not timed) and
// serves the page; Chromium (headless, --disable-gpu) drives it through playwright-core.
//
// Each round clicks one of the largest folders on the scanned folder's map (taking the largest
// few in turn), waits for the new map, then goes back with "Up one folder" (not timed). Timed:
// from the click to the map showing the folder's contents in place of the folder (a
// MutationObserver) and the next frame painted (requestAnimationFrame, then a task after it).
// The map's first frame holds the items at the top of the folder with their labels (the drawing
// is marked busy), the items inside them join once it is painted: both the first frame and the
// whole map (the drawing no longer busy) are timed from the click.
// The page asks for the view with `space_children` and for the largest folders and files with two
// `space_largest` calls, all three at once; from Resource Timing the `space_children` request is
// shown apart, and the slowest of the three; the page's own time is the total without the span
// from the first request sent to the last answer in. Goal: under 100 ms.
// The `space_children` request is taken apart from Resource Timing (the fetch called, the request
// sent, the answer's first byte and its last) and from the command client's marks (the answer's
// text in the page, parsed), then the map changed and its frame painted. Resource Timing's last
// byte is the network's: the page gets the answer's text some time later (Chromium hands the
// body over in its main thread), and that time counts as the page's own.
//
// The map's drawing is in its well's shadow root: Playwright's CSS selectors reach into it, the
// functions run in the page go through the well's `shadowRoot`. Elements are found by CSS selectors: a role or label locator computes accessible names over
// the whole page in its main thread, which would be measured as the page's own work.
//
// Usage: node bench/ui_space_click_bench.mjs <build>/bin/vorpane [--tree DIR] [--rounds N] [--style glass|solid|translucent] [--trace FILE]
//   --trace FILE: a Chromium performance trace of the timed rounds (JSON, for the Performance panel
//                 or Perfetto), each round's click and whole map painted marked as user timing;
//                 tracing slows the page, so a traced run's figures are not the benchmark's.
// A missing DIR (by default /tmp/vorpane-space-bench-1m) is made first with
// `python3 bench/make_space_tree.py DIR` (1,000,000 files, about 8 GB on disk); an existing one is used as
// it is.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { openApp, scriptChooser } from '../ui/e2e/harness.mjs';
import { benchArgs, benchSession, figureLine, installProbe, storeSettings, timeChange, traced } from '../ui/e2e/bench_probe.mjs';

const { exe, shots, option, rounds, style } = benchArgs('bench/ui_space_click_bench.mjs');
const tree = resolve(option('--tree', '/tmp/vorpane-space-bench-1m'));
const tracePath = option('--trace', null);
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
  const m = document.querySelector(map)?.shadowRoot ?? null;
  const p = CSS.escape(folder);
  return m !== null && m.querySelector('.item[data-path="' + p + '"]') === null && m.querySelector('.item[data-path^="' + CSS.escape(folder + '/') + '"]') !== null;
};
// The whole map is drawn: the drawing is no longer busy.
const whole = ({ map }) => document.querySelector(map)?.getAttribute('aria-busy') !== 'true';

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
  await page.waitForSelector(`${MAP} .item[data-path]`, { timeout: 30 * 60 * 1000 });
  const scanSeconds = (Date.now() - scanStart) / 1000;
  const overview = ((await page.textContent('[data-testid=overview-text]')) ?? '').replace(/\s+/g, ' ').trim();
  const scanned = overview.match(/^Scanned .+? in [\d,]+ files/)?.[0] ?? overview.slice(0, 60);

  // The largest folders directly in the tree, by the size of their circles on the map.
  await page.waitForSelector(`${MAP}:not([aria-busy=true])`);
  const folders = await page.$$eval(
    `${MAP} .item[data-path]`,
    (items, root) =>
      items
        .filter((g) => {
          const p = g.getAttribute('data-path');
          return p.startsWith(root + '/') && !p.slice(root.length + 1).includes('/');
        })
        .map((g) => ({ path: g.getAttribute('data-path'), r: Number((g.matches('circle') ? g : g.querySelector('circle:not(.halo)'))?.getAttribute('r') ?? 0) }))
        .sort((a, b) => b.r - a.r)
        .map((f) => f.path),
    tree
  );
  // Only folders open: a file has no contents to show.
  const largest = [];
  for (const f of folders) {
    if (largest.length === ROTATION) break;
    if (await page.$(`${MAP} .item[data-path^="${f}/"]`)) largest.push(f);
  }
  if (largest.length === 0) throw new Error(`no folder drawn on the map of ${tree}`);
  // The chooser's route is taken away before the timed rounds: while a route is set, Chromium
  // holds every request of the page until this script has said to let it through, which would be
  // timed as the page's wait before sending.
  await page.unrouteAll({ behavior: 'wait' });
  await installProbe(page);

  const total = [];
  const wholeMap = [];
  const children = [];
  const childrenParts = { called: [], waited: [], served: [], body: [], order: [] };
  const steps = { received: [], parsed: [], changed: [], painted: [] };
  const slowest = [];
  const own = [];
  const ownWhole = [];
  const timed = async () => {
    for (let i = 0; i < rounds + 1; i++) {
      const folder = largest[i % largest.length];
      // A folder drawn open is clicked in its own circle, not in a child's.
      const r = await timeChange(page, { done: opened, whole, arg: { map: MAP, folder }, commands: ['space_children', 'space_largest'] }, () =>
        page.locator(`${MAP} .item[data-path="${folder}"]`).dispatchEvent('click')
      );
      if (tracePath) {
        await page.evaluate((t) => {
          performance.mark('bench click', { startTime: t.click });
          performance.mark('bench first frame painted', { startTime: t.painted });
          performance.mark('bench whole map painted', { startTime: t.wholePainted });
        }, r);
      }
      if (r.requests.length !== 3) throw new Error(`opening ${folder} sent ${r.requests.length} of the three requests`);
      const took = (q) => q.end - q.start;
      const span = Math.max(...r.requests.map((q) => q.end)) - Math.min(...r.requests.map((q) => q.start));
      const crumb = ((await page.textContent('nav[aria-label="Folder shown"]')) ?? '').replace(/\s+/g, ' ').trim();
      const name = folder.slice(folder.lastIndexOf('/') + 1);
      if (!crumb.endsWith(`/ ${name}`)) throw new Error(`the breadcrumb reads "${crumb}" after opening ${folder}`);
      if (i > 0) {
        total.push(r.painted - r.click);
        wholeMap.push(r.wholePainted - r.click);
        const c = r.requests.find((q) => q.command === 'space_children');
        children.push(took(c));
        childrenParts.called.push(c.start - r.click);
        childrenParts.waited.push(c.sent - c.start);
        childrenParts.served.push(c.first - c.sent);
        childrenParts.body.push(c.end - c.first);
        const at = (name) => r.marks.find((m) => m.name === name)?.at ?? NaN;
        steps.received.push(at('space_children received') - c.end);
        steps.parsed.push(at('space_children parsed') - at('space_children received'));
        steps.changed.push(r.changed - Math.max(at('space_children parsed'), ...r.requests.map((q) => q.end)));
        steps.painted.push(r.painted - r.changed);
        // How many of the other requests were sent before it.
        childrenParts.order.push(r.requests.filter((q) => q !== c && q.sent < c.sent).length);
        slowest.push(Math.max(...r.requests.map(took)));
        own.push(r.painted - r.click - span);
        ownWhole.push(r.wholePainted - r.click - span);
      }
      await page.click('button:text-is("Up one folder")');
      await page.waitForSelector(`${MAP} .item[data-path="${folder}"]`, { timeout: 30000 });
      await page.waitForSelector(`${MAP}:not([aria-busy=true])`, { timeout: 30000 });
    }
  };
  if (tracePath) {
    await traced(page, timed, tracePath);
    console.log(`trace written to ${tracePath}`);
  } else {
    await timed();
  }
  console.log(`Disk Space page, ${scanned} (${tree}, scanned in ${scanSeconds.toFixed(1)} s); folders opened in turn: ${largest.map((f) => f.slice(tree.length + 1)).join(', ')}`);
  console.log(`${style} window style; ${rounds} rounds; load ${loadavg().map((v) => v.toFixed(2)).join(', ')}`);
  figureLine('click to first frame painted (top level)', total);
  figureLine('click to the whole map painted', wholeMap);
  figureLine('  of which the space_children request', children);
  figureLine('    from the click to its fetch called', childrenParts.called);
  figureLine('    from the fetch called to the request sent', childrenParts.waited);
  figureLine('    from sent to the answer\'s first byte', childrenParts.served);
  figureLine('    from the first byte to the last', childrenParts.body);
  console.log(`    requests sent before it: ${childrenParts.order.join(' ')}`);
  figureLine('  the slowest of the three requests', slowest);
  figureLine('  from the last byte to the answer\'s text', steps.received);
  figureLine('  the answer parsed', steps.parsed);
  figureLine('  from all answers in to the map changed', steps.changed);
  figureLine('  from the map changed to the frame painted', steps.painted);
  figureLine('  first frame: the page alone (no requests)', own);
  figureLine('  whole map: the page alone (no requests)', ownWhole);
  console.log('goal: click to painted under 100 ms (the first frame holds the items at the top of the folder and their labels)');
});
