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
import { existsSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { resolve } from 'node:path';
import { dumpFailure, launchBrowser, openApp, privateHome, scriptArgs, scriptChooser, startServer, stopServer } from '../ui/e2e/harness.mjs';

const { exe, shots } = scriptArgs('bench/ui_space_click_bench.mjs');
const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
};
const rounds = Math.max(3, Number(option('--rounds', '10')));
const tree = resolve(option('--tree', '/tmp/vorpane-space-bench-1m'));
// The window style: 'glass' (the default) repaints its blurred panels on every change, which
// costs much more without a GPU than the page's own work; 'solid' shows the page alone.
const style = option('--style', 'glass');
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
const PROBE = `(() => {
  if (window.__bench) return;
  const clicks = [];
  document.addEventListener('click', (e) => clicks.push(e.timeStamp), true);
  const afterNextFrame = () => new Promise((resolve) => {
    requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve(performance.now());
      ch.port2.postMessage(0);
    });
  });
  const COMMANDS = ['space_children', 'space_largest'];
  window.__bench = {
    // Resolves once the map shows the folder's contents in place of the folder, with the time the
    // next frame painted.
    arm(folder) {
      clicks.length = 0;
      performance.clearResourceTimings();
      const p = CSS.escape(folder);
      const done = () => {
        const map = document.querySelector('${MAP}');
        return map !== null && map.querySelector('g.item[data-path="' + p + '"]') === null && map.querySelector('g.item[data-path^="' + CSS.escape(folder + '/') + '"]') !== null;
      };
      this.done = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (!done()) return;
          observer.disconnect();
          const changed = performance.now();
          afterNextFrame().then((painted) => resolve({ changed, painted }));
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true });
      });
    },
    async result() {
      const r = await this.done;
      const reqs = performance.getEntriesByType('resource').filter((e) => COMMANDS.some((c) => e.name.includes('/ipc/' + c)));
      const children = reqs.find((e) => e.name.includes('/ipc/space_children'));
      const took = (e) => e.responseEnd - e.startTime;
      return {
        ...r,
        click: clicks[0],
        count: reqs.length,
        children: children ? took(children) : 0,
        slowest: Math.max(0, ...reqs.map(took)),
        span: reqs.length ? Math.max(...reqs.map((e) => e.responseEnd)) - Math.min(...reqs.map((e) => e.startTime)) : 0
      };
    }
  };
})()`;

function pct(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
}
const fmt = (v) => v.toFixed(1);
const line = (name, values) =>
  console.log(`${name.padEnd(44)} median ${fmt(pct(values, 0.5)).padStart(7)} ms   p90 ${fmt(pct(values, 0.9)).padStart(7)} ms   max ${fmt(Math.max(...values)).padStart(7)} ms`);

const dirs = privateHome('vorpane-bench-space-click-');
const { server, url } = startServer(exe, dirs);
let browser;
let page;
const errors = [];
let status = 0;
try {
  const base = await url;
  browser = await launchBrowser();
  page = await browser.context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  await scriptChooser(page, () => [tree]);
  await openApp(page, base);
  await page.evaluate((windowStyle) => {
    const s = JSON.parse(localStorage.getItem('vorpane-settings') || '{}');
    s.windowStyle = windowStyle;
    localStorage.setItem('vorpane-settings', JSON.stringify(s));
  }, style);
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
  await page.evaluate(PROBE);

  const total = [];
  const children = [];
  const slowest = [];
  const own = [];
  for (let i = 0; i < rounds + 1; i++) {
    const folder = largest[i % largest.length];
    await page.evaluate((f) => window.__bench.arm(f), folder);
    // A folder drawn open is clicked in its own circle, not in a child's.
    await page.locator(`${MAP} g.item[data-path="${folder}"]`).dispatchEvent('click');
    const r = await page.evaluate(() => window.__bench.result());
    if (r.count !== 3) throw new Error(`opening ${folder} sent ${r.count} of the three requests`);
    const crumb = ((await page.textContent('nav[aria-label="Folder shown"]')) ?? '').replace(/\s+/g, ' ').trim();
    const name = folder.slice(folder.lastIndexOf('/') + 1);
    if (!crumb.endsWith(`/ ${name}`)) throw new Error(`the breadcrumb reads "${crumb}" after opening ${folder}`);
    if (i > 0) {
      total.push(r.painted - r.click);
      children.push(r.children);
      slowest.push(r.slowest);
      own.push(r.painted - r.click - r.span);
    }
    await page.click('button:text-is("Up one folder")');
    await page.waitForSelector(`${MAP} g.item[data-path="${folder}"]`, { timeout: 30000 });
  }
  console.log(`Disk Space page, ${scanned} (${tree}, scanned in ${scanSeconds.toFixed(1)} s); folders opened in turn: ${largest.map((f) => f.slice(tree.length + 1)).join(', ')}`);
  console.log(`${style} window style; ${rounds} rounds; load ${loadavg().map((v) => v.toFixed(2)).join(', ')}`);
  line('folder click to new map painted', total);
  line('  of which the space_children request', children);
  line('  the slowest of the three requests', slowest);
  line('  the page alone (without the requests)', own);
  console.log('goal: click to painted under 100 ms');
} catch (e) {
  console.error(String(e?.stack ?? e));
  await dumpFailure(page, shots, 'ui-space-click-bench', errors);
  status = 1;
} finally {
  await browser?.close();
  await stopServer(server).catch(() => {});
  rmSync(dirs.home, { recursive: true, force: true });
}
process.exit(status);
