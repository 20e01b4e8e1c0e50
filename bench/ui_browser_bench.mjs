// The Browser page on a folder of 50,000 entries: the time from the `list_directory` answer to
// the first rows drawn, and the frame intervals while the list scrolls and while Down is held; in
// Chromium (headless, --disable-gpu, so software rendering) against the release build's
// `vorpane --serve`, and in the real WebKitGTK window under Xvfb. Both run the same in-page
// script, bench/ui_browser_probe.js.
//
// (1) From the page's mark "list_directory answered" (set as the answer reaches the page, before
//     it is read into the pane) to the first frame painted after the folder's rows are in the
//     page; the whole time from the double-click (the listing of 50,000 entries included) beside
//     it. Goal: under 100 ms to the first rows.
// (2) Frame intervals (requestAnimationFrame) while the list scrolls 16,000 px in four seconds
//     and while Down is held for four seconds (a key every 33 ms), with the figures of the app's
//     frame meter (ui/src/lib/shell/frameMeter.ts). Goal: no frame over 1.5 times the median.
//     Beside them, from the same run in the same engine, the two controls: the idle page and a
//     static copy of the rows scrolled in the list's place; their slow frames are the floor the
//     machine and the engine set, printed apart and not counted in the goal. After the held key,
//     the cursor must be as many rows down as Down was pressed: a lost press is printed.
//
// The page runs in the default window look, or in the one `--look` names: glass, nolens (the
// ambient backdrop without the lens) or solid.
//
// Usage: node bench/ui_browser_bench.mjs <build>/bin/vorpane [--rounds N] [--entries N] [--look NAME] [--no-webkit]
//   The WebKitGTK run needs <build>/bin/ui_browser_window (built with the benchmarks) and xvfb-run.
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import { dirname, join } from 'node:path';
import { bigFolder, inWindow, lookOption, lookSetup, probeFor } from './ui_browser_folder.mjs';
import { openApp, privateHome, scriptArgs } from '../ui/e2e/harness.mjs';
import { benchSession } from '../ui/e2e/bench_probe.mjs';

const { exe, shots } = scriptArgs('bench/ui_browser_bench.mjs');
const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
};
const rounds = Math.max(3, Number(option('--rounds', '10')));
const entries = Math.max(1000, Number(option('--entries', '50000')));
const webkit = !process.argv.includes('--no-webkit');
const look = lookOption(process.argv);

// The frame meter's own figures, compiled from its TypeScript source by the interface's esbuild.
const requireUi = createRequire(new URL('../ui/package.json', import.meta.url));
const { transformSync } = requireUi('esbuild');
const meterSource = readFileSync(new URL('../ui/src/lib/shell/frameMeter.ts', import.meta.url), 'utf8');
const { frameFigures } = await import(
  'data:text/javascript;base64,' + Buffer.from(transformSync(meterSource, { loader: 'ts', format: 'esm' }).code).toString('base64')
);

const load = () => loadavg().map((v) => v.toFixed(2)).join(', ');
const loadAtStart = load();

// The folder, inside a private home whose listing the panes open at.
const dirs = privateHome('vorpane-browser-bench-');
const probe = probeFor(bigFolder(dirs.home, entries), rounds);

function pct(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
}
const fmt = (v) => (v === undefined || Number.isNaN(v) ? '-' : v.toFixed(1));

function report(name, r) {
  console.log(`\n== ${name}, ${look} look: ${r.count} rows in the page for ${r.footer}`);
  const col = (k) => r.opens.map((o) => o[k]);
  console.log(`opening the folder, ms (${r.opens.length} rounds)          median    p95    max`);
  for (const [label, k] of [
    ['answer to first rows painted', 'answerToRows'],
    ['answer to rows in the page', 'answerToDom'],
    ['double-click to rows painted', 'total']
  ]) {
    const v = col(k);
    console.log(`  ${label.padEnd(44)} ${fmt(pct(v, 0.5)).padStart(6)} ${fmt(pct(v, 0.95)).padStart(6)} ${fmt(Math.max(...v)).padStart(6)}`);
  }
  const first = pct(col('answerToRows'), 0.5);
  console.log(first < 100 ? 'goal met: first rows within 100 ms of the answer (median)' : `goal missed: first rows ${fmt(first)} ms after the answer (median)`);
  console.log('frames, ms                         frames    fps  median    p95    max  max/median  >1.5x median');
  const row = (label, intervals) => {
    const f = frameFigures(intervals ?? []);
    if (!f) {
      console.log(`  ${label.padEnd(32)} no frames`);
      return 0;
    }
    console.log(
      `  ${label.padEnd(32)} ${String(f.frames).padStart(6)} ${String(Math.round(f.fps)).padStart(6)} ${fmt(f.median).padStart(7)} ${fmt(f.p95).padStart(6)} ${fmt(f.max).padStart(6)} ${(f.max / f.median).toFixed(2).padStart(11)} ${String(f.slow).padStart(13)}`
    );
    return f.slow;
  };
  const slow = row('scrolling 16,000 px in 4 s', r.scroll) + row('holding Down for 4 s', r.down);
  console.log("  controls, the same run's floor (not the page's):");
  const floor = [row('idle page, 4 s', r.idle), row('static copy of the rows, 4 s', r.control)];
  console.log(slow === 0 ? 'goal met: no frame over 1.5x the median' : `goal missed: ${slow} frames over 1.5x the median`);
  console.log(`  beside it the controls: ${floor[0]} on the idle page, ${floor[1]} on the static copy`);
  console.log(
    `after ${r.presses} presses of Down the cursor is on row ${r.cursorAt} (${r.cursor.split('/').pop()})${r.cursorAt === r.presses ? '' : ': presses were lost'}`
  );
}

// The real window, after the browser and the server stopped: the helper opens the Browser page,
// runs the probe and prints its answer.
function realWindow({ fail }) {
  const helper = join(dirname(exe), 'ui_browser_window');
  if (webkit && !existsSync(helper)) {
    console.log(`\nno WebKitGTK run: ${helper} is not built (build the release preset with the benchmarks)`);
  } else if (webkit) {
    try {
      const r = inWindow(helper, probe, dirs, join(shots, 'ui-browser-bench-webkitgtk.png'), look);
      report('WebKitGTK window under Xvfb (software rendering)', r);
    } catch (e) {
      console.error(String(e?.stdout ?? '') + String(e));
      fail();
    }
  }
  console.log(`\nmachine load (1, 5, 15 min): ${loadAtStart} at the start, ${load()} at the end; ${process.env.CI ? 'CI' : 'shared machine'}`);
}

await benchSession({ exe, shots, dirs, name: 'ui-browser-bench-chromium', after: realWindow }, async ({ page, base: url, errors, fail }) => {
  const at = await openApp(page, url);
  await page.evaluate(lookSetup(look));
  await page.goto(at('/browser'));
  const ua = await page.evaluate(() => navigator.userAgent);
  const r = await page.evaluate(`(async () => {\n${probe}\n})()`);
  report(`Chromium ${/Chrome\/([\d.]+)/.exec(ua)?.[1]} --headless --disable-gpu`, r);
  await page.screenshot({ path: join(shots, 'ui-browser-bench-chromium.png') });
  if (errors.length) {
    console.log('page errors: ' + errors.join('; '));
    fail();
  }
});
