// The Build Output page on a report of 10,000 build folders in 1,000 projects: how soon the report
// shows after the look answers, and how soon "Select All That Can Go" shows its selection. The
// release build's `vorpane --serve` serves the page; the report is a canned `clean_scan` answer
// given through Playwright routing, so the engine's own look is not part of the figures. Chromium
// (headless, --disable-gpu) drives the page through playwright-core.
//
// (1) First render: from the click on "Find Build Output" to the summary and the first groups'
//     cards in the page (a MutationObserver; the page adds later groups as the list is scrolled)
//     and the next frame painted (requestAnimationFrame, then a task after it). The clean_scan request (Resource Timing) is shown apart; the page's
//     own time is the total without it. Goal: under 100 ms.
// (2) "Select All That Can Go": from the click to the selection bar reading the new count and the
//     next frame painted. Each round unselects first. Goal: under 100 ms.
//
// Elements are found by CSS selectors: a role or label locator computes accessible names over
// the whole page in its main thread, which would be measured as the page's own work.
//
// Usage: node bench/ui_build_output_bench.mjs <build>/bin/vorpane [--rounds N] [--style glass|solid|translucent]
import { loadavg } from 'node:os';
import { openApp } from '../ui/e2e/harness.mjs';
import { benchArgs, benchSession, figureLine, installProbe, storeSettings, timeChange } from '../ui/e2e/bench_probe.mjs';

const { exe, shots, rounds, style } = benchArgs('bench/ui_build_output_bench.mjs');

const PROJECTS = 1000;
const PER_PROJECT = 10;
const FIRST_GROUPS = 20; // the groups the page shows before any scrolling
const KINDS = ['node_modules', 'target', 'dist', 'build', '.gradle', '.zig-cache', 'DerivedData', '.next', '__pycache__', '.venv'];

// The report: every tenth project a main checkout; a folder in five is changed too lately to go;
// the node_modules of each pair of neighbouring projects are identical copies.
function makeReport(home) {
  const now = Math.floor(Date.now() / 1000);
  const projects = [];
  const dirs = [];
  const sets = [];
  for (let p = 0; p < PROJECTS; p++) {
    const project = `${home}/work/group${p % 37}/project-${p}`;
    const reasons = p % 3 === 1 ? ['2 commits not pushed'] : [];
    projects.push({
      path: project,
      git: { is_main_checkout: p % 10 === 0 },
      verdict: p % 3 === 1 ? 'has_unique_work' : 'main_has_everything',
      reasons
    });
    for (let k = 0; k < PER_PROJECT; k++) {
      const eligible = (p * PER_PROJECT + k) % 5 !== 0;
      const path = `${project}/${KINDS[k]}`;
      let set = null;
      if (k === 0) {
        set = Math.floor(p / 2);
        if (p % 2 === 0) sets.push({ paths: [path], copies: 2 });
        else sets[set].paths.push(path);
      }
      dirs.push({
        path,
        kind: KINDS[k],
        bytes: 1024 * 1024 * (1 + ((p * 7919 + k * 104729) % 4000)),
        project,
        duplicate_set: set,
        trash: {
          eligible,
          refusal: eligible ? null : 'changed 5 minutes ago (see newest_change)',
          newest_change: now - (eligible ? 86400 * (2 + (p % 300)) : 300)
        }
      });
    }
  }
  return {
    schema: 'vorpane-clean/1',
    generated_at: now,
    older_than_s: 86400,
    roots: [{ path: `${home}/work`, given: `${home}/work`, error: null }],
    git: { available: true },
    build_dirs: dirs,
    projects,
    duplicate_sets: sets
  };
}

// The report shown: the summary and the first groups' cards in the page.
const reportShown = (n) =>
  document.querySelector('[data-testid=clean-summary]') !== null && document.querySelectorAll('[data-testid=build-group]').length >= n;
// The selection bar reads the count.
const barReads = (want) => (document.querySelector('[data-testid=move-bar]')?.textContent ?? '').trim().startsWith(want);

await benchSession({ exe, shots, prefix: 'vorpane-bench-clean-', name: 'ui-build-output-bench' }, async ({ page, base, dirs }) => {
  const report = makeReport(dirs.home);
  const body = JSON.stringify(report);
  const projects = new Map(report.projects.map((p) => [p.path, p]));
  const canGo = report.build_dirs.filter((d) => d.trash.eligible && !projects.get(d.project).git.is_main_checkout).length;
  await page.route(
    (u) => u.pathname === '/ipc/clean_scan',
    (route) => route.fulfill({ status: 200, contentType: 'application/json', body })
  );
  await openApp(page, base);
  await storeSettings(page, { buildOutputFolders: [dirs.home + '/work'], windowStyle: style });
  const at = (p) => new URL(p, base).toString();

  const first = [];
  const firstPage = [];
  const request = [];
  const select = [];
  for (let i = 0; i < rounds + 1; i++) {
    await page.goto(at('/build-output'));
    await page.waitForSelector('[data-testid=app-version]');
    await installProbe(page);
    await page.waitForSelector('button:text-is("Find Build Output"):not([disabled])');
    const r = await timeChange(page, { done: reportShown, arg: FIRST_GROUPS, commands: ['clean_scan'] }, () =>
      page.click('button:text-is("Find Build Output")')
    );
    const summary = await page.textContent('[data-testid=clean-summary]');
    if (!summary.includes('10,000 build folders')) throw new Error(`unexpected summary: ${summary}`);
    if (i === 0) {
      // Scrolling to the end brings in every group (checked once, not timed).
      for (let k = 0; k < 200; k++) {
        const n = await page.evaluate(() => {
          document.querySelector('main')?.scrollTo(0, 1e9);
          return document.querySelectorAll('[data-testid=build-group]').length;
        });
        if (n === PROJECTS) break;
        if (k === 199) throw new Error(`only ${n} of ${PROJECTS} groups after scrolling to the end`);
        await page.waitForTimeout(50);
      }
    }
    if (i > 0) {
      const req = r.requests.at(-1);
      const took = req ? req.end - req.start : 0;
      first.push(r.painted - r.click);
      request.push(took);
      firstPage.push(r.painted - r.click - took);
    }
    for (let j = 0; j < 2; j++) {
      if (j > 0) {
        await page.click('button:text-is("Unselect All")');
        await page.waitForSelector('[data-testid=move-bar] :text("0 selected")');
      }
      const s = await timeChange(page, { done: barReads, arg: canGo.toLocaleString('en-US') }, () =>
        page.click('button:text-is("Select All That Can Go")')
      );
      if (i > 0) select.push(s.painted - s.click);
    }
  }
  console.log(`Build Output page, ${report.build_dirs.length} build folders in ${PROJECTS} projects, ${canGo} can go; ${style} window style; ${rounds} rounds; load ${loadavg().map((v) => v.toFixed(2)).join(', ')}`);
  figureLine('first render (click to painted)', first);
  figureLine('  of which the clean_scan request', request);
  figureLine('  the page alone', firstPage);
  figureLine('"Select All That Can Go" (click to painted)', select);
  console.log('goal: each under 100 ms');
});
