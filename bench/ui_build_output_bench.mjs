// The Build Output page on a report of 10,000 build folders in 1,000 projects: how soon the report
// shows after the look answers, and how soon "Select All That Can Go" shows its selection. The
// release build's `vorpane --serve` serves the page; the report is a canned `clean_scan` answer
// given through Playwright routing, so the engine's own look is not part of the figures. Chromium
// (headless, --disable-gpu) drives the page through playwright-core.
//
// (1) First render: from the click on "Find Build Output" to the summary and the first groups'
//     cards with their first rows in the page (a MutationObserver; the page adds later groups as
//     the list is scrolled, and the other shown groups' rows once that frame is painted) and the
//     next frame painted (requestAnimationFrame, then a task after it). The total is printed
//     with its parts, which add up to it:
//       - the click to the clean_scan request sent (Resource Timing's startTime);
//       - the request, from sent to its responseEnd (Resource Timing);
//       - the answer's delivery, from responseEnd to the answer's text in the page's script (the
//         command client's mark "clean_scan received"): the routed 3.5 MB body moved to the
//         page by Playwright's routing and read as text. The body is read on the page's main
//         thread, so whatever else the page runs there meanwhile lengthens this part too: in the
//         glass style the lens draws its image again after the click's change and, once the GPU
//         is done, fetches its pixels there a band of rows per frame (`--trace` shows it);
//       - the page's own first render, from that mark to the frame painted (goal: under 100 ms),
//         split into the answer's parse (to the mark "clean_scan parsed") and the render after it.
// (2) "Select All That Can Go": from the click to the selection bar reading the new count and the
//     next frame painted. Each round unselects first. Goal: under 100 ms.
//
// Elements are found by CSS selectors: a role or label locator computes accessible names over
// the whole page in its main thread, which would be measured as the page's own work.
//
// `--trace` adds one round with Chromium's tracing on (not counted) and prints, for the answer's
// delivery and for the page's own first render, the time each thread of the page's renderer spent
// by kind of event (script, style, layout, paint, garbage collection); `--save FILE` keeps the
// trace for Chromium's performance panel.
//
// Usage: node bench/ui_build_output_bench.mjs <build>/bin/vorpane [--rounds N] [--style glass|solid|translucent]
//          [--trace [--save FILE]]
import { loadavg } from 'node:os';
import { openApp } from '../ui/e2e/harness.mjs';
import { benchArgs, benchSession, figureLine, installProbe, storeSettings, timeChange, traced } from '../ui/e2e/bench_probe.mjs';

const { exe, shots, option, rounds, style } = benchArgs('bench/ui_build_output_bench.mjs');
const trace = process.argv.includes('--trace');
const save = option('--save', '');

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

// With --trace: the time each thread of the page's renderer spent in each kind of event from
// `from` to `to` (trace times in µs), its own time without the events inside it; the top ones.
function threadTimes(events, renderer, from, to, title) {
  const names = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') names.set(`${e.pid}:${e.tid}`, e.args.name);
  const byThread = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || typeof e.dur !== 'number' || e.pid !== renderer) continue;
    if (e.ts >= to || e.ts + e.dur <= from) continue;
    const key = `${e.pid}:${e.tid}`;
    if (!byThread.has(key)) byThread.set(key, []);
    byThread.get(key).push(e);
  }
  console.log(`-- ${title}: ${((to - from) / 1000).toFixed(1)} ms`);
  for (const [key, slices] of byThread) {
    slices.sort((a, b) => a.ts - b.ts || b.dur - a.dur);
    const own = new Map();
    const add = (name, us) => own.set(name, (own.get(name) ?? 0) + us);
    const clip = (e) => Math.max(0, Math.min(to, e.ts + e.dur) - Math.max(from, e.ts));
    const stack = [];
    let busy = 0;
    for (const e of slices) {
      while (stack.length && stack.at(-1).ts + stack.at(-1).dur <= e.ts) stack.pop();
      const parent = stack.at(-1);
      if (!parent) busy += clip(e);
      else if (e.ts + e.dur <= parent.ts + parent.dur) add(parent.name, -clip(e));
      add(e.name, clip(e));
      stack.push(e);
    }
    const top = [...own].sort((x, y) => y[1] - x[1]).filter(([, us]) => us >= 300).slice(0, 14);
    if (top.length) console.log(`  ${names.get(key) ?? key} (busy ${(busy / 1000).toFixed(1)}): ${top.map(([n, us]) => `${n} ${(us / 1000).toFixed(1)}`).join(', ')}`);
  }
}

// The report shown: the summary, the first groups' cards and the first rows in the page.
const reportShown = (n) =>
  document.querySelector('[data-testid=clean-summary]') !== null &&
  document.querySelectorAll('[data-testid=build-group]').length >= n &&
  document.querySelector('[data-testid=build-group] [data-testid=build-dir]') !== null;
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

  // One first render: the page opened afresh, then the click on "Find Build Output" timed, with
  // its parts (page times in ms).
  const firstRender = async () => {
    await page.goto(at('/build-output'));
    await page.waitForSelector('[data-testid=app-version]');
    await installProbe(page);
    await page.waitForSelector('button:text-is("Find Build Output"):not([disabled])');
    const r = await timeChange(page, { done: reportShown, arg: FIRST_GROUPS, commands: ['clean_scan'] }, () =>
      page.click('button:text-is("Find Build Output")')
    );
    const req = r.requests.at(-1);
    const mark = (name) => r.marks.findLast((m) => m.name === name && m.at >= r.click)?.at;
    const received = mark('clean_scan received');
    const parsed = mark('clean_scan parsed');
    if (!req || received === undefined || parsed === undefined) throw new Error('no clean_scan request or marks seen in the round');
    return {
      first: r.painted - r.click,
      beforeRequest: req.start - r.click,
      request: req.end - req.start,
      delivery: received - req.end,
      own: r.painted - received,
      parse: parsed - received,
      render: r.painted - parsed
    };
  };

  const parts = ['first', 'beforeRequest', 'request', 'delivery', 'own', 'parse', 'render'];
  const figures = Object.fromEntries(parts.map((k) => [k, []]));
  const select = [];
  for (let i = 0; i < rounds + 1; i++) {
    const f = await firstRender();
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
    if (i > 0) for (const k of parts) figures[k].push(f[k]);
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
  figureLine('first render (click to painted)', figures.first);
  figureLine('  click to the request sent', figures.beforeRequest);
  figureLine('  the clean_scan request (to responseEnd)', figures.request);
  figureLine('  the answer delivered (routing, to text)', figures.delivery);
  figureLine('  the page itself (answer in hand to painted)', figures.own);
  figureLine('    of which the answer parsed', figures.parse);
  figureLine('    of which the render after the parse', figures.render);
  figureLine('"Select All That Can Go" (click to painted)', select);
  console.log('goal: the page itself (answer in hand to painted) and "Select All That Can Go" each under 100 ms');

  if (trace) {
    const { result: f, events } = await traced(page, firstRender, save);
    const marked = events.filter((e) => e.cat?.includes('blink.user_timing') && e.name === 'clean_scan received').sort((a, b) => a.ts - b.ts).at(-1);
    if (!marked) throw new Error('no mark "clean_scan received" in the trace');
    const received = marked.ts;
    console.log(`\ntraced round: first render ${f.first.toFixed(1)} ms, answer delivered ${f.delivery.toFixed(1)} ms, the page itself ${f.own.toFixed(1)} ms (parse ${f.parse.toFixed(1)}, render ${f.render.toFixed(1)})`);
    threadTimes(events, marked.pid, received - f.delivery * 1000, received, 'the answer delivered (responseEnd to the answer\'s text)');
    threadTimes(events, marked.pid, received, received + f.own * 1000, 'the page itself (answer in hand to painted)');
  }
});
