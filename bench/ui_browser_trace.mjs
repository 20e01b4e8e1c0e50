// Where the Browser page's slow frames go, in Chromium: runs the frame part of
// bench/ui_browser_probe.js on a folder of many entries with the browser's tracing on, then, for
// each frame interval over the limit (default 25 ms) and for a median frame beside them, prints
// what ran in that interval on each thread of the renderer and of the compositor (time by event
// name) and the long stages of the frame pipeline. The run scrolls the list as the benchmark
// does; `--down` holds Down instead, `--control` scrolls a static copy of the drawn rows (the
// same look, no script and no new rows while it scrolls) and `--idle` samples frames with
// nothing moving: the benchmark's two controls, here on their own.
// `--webkit` runs the same in the real WebKitGTK window under Xvfb (figures only, no trace);
// `--no-trace` gives the figures in Chromium without tracing; `--save FILE` keeps the trace.
// `--timeline` (with `--webkit` or `--no-trace`) times the page's own work from inside it instead:
// every animation-frame callback and timer, by the start of its source, the scroll and key
// events, and for each frame the time from its sampled callback to the first task after it (in
// the real window that span holds the engine's style, layout and painting of the frame); it
// prints the frames over 1.5 times the median with what ran in them.
//
// Usage: node bench/ui_browser_trace.mjs <build>/bin/vorpane [--down|--control|--idle] [--webkit|--no-trace]
//          [--timeline] [--entries N] [--limit MS] [--look glass|nolens|solid] [--save FILE]
import { dirname, join } from 'node:path';
import { bigFolder, inWindow, lookOption, lookSetup, probeFor } from './ui_browser_folder.mjs';
import { openApp, privateHome, scriptArgs } from '../ui/e2e/harness.mjs';
import { benchSession, traced } from '../ui/e2e/bench_probe.mjs';

const { exe, shots } = scriptArgs('bench/ui_browser_trace.mjs');
const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
};
const entries = Math.max(1000, Number(option('--entries', '50000')));
const limit = Number(option('--limit', '25'));
const save = option('--save', '');
const webkit = process.argv.includes('--webkit');
const timeline = process.argv.includes('--timeline');
const trace = !webkit && !timeline && !process.argv.includes('--no-trace');
const look = lookOption(process.argv);
const mode = ['control', 'idle', 'down'].find((m) => process.argv.includes('--' + m)) ?? 'scroll';

const dirs = privateHome('vorpane-browser-trace-');
// The probe with one round of opening; every sampled frame leaves a stamp in the trace.
const probe = probeFor(bigFolder(dirs.home, entries), 1)
  .replace('const rounds = 1;', `const rounds = 1; const MODE = ${JSON.stringify(mode)};`)
  .replace('if (last >= 0) intervals.push(now - last);', "if (last >= 0) intervals.push(now - last);\n    console.timeStamp('sampled frame');\n    window.sampledFrame?.();");

// For --timeline: the page's animation-frame callbacks and timers timed as they run (by the start
// of their source), its scroll and key events noted, and each sampled frame's start with the
// moment the first task after that frame ran.
const TIMELINE = `
const timeline = { frames: [], calls: [] };
{
  const raf = window.requestAnimationFrame.bind(window);
  const timeout = window.setTimeout.bind(window);
  const source = (fn) => String(fn).replace(/\\s+/g, ' ').slice(0, 60);
  const timed = (kind, fn) => {
    const label = kind + ' ' + source(fn);
    return (...a) => {
      const t = performance.now();
      try {
        return fn(...a);
      } finally {
        timeline.calls.push([label, t, performance.now() - t]);
      }
    };
  };
  window.requestAnimationFrame = (fn) => raf(timed('frame', fn));
  window.setTimeout = (fn, ms, ...a) => (typeof fn === 'function' ? timeout(timed('timer ' + (ms ?? 0) + ' ms', fn), ms, ...a) : timeout(fn, ms, ...a));
  const after = new MessageChannel();
  let last = null;
  after.port1.onmessage = () => last && (last.after = performance.now());
  window.sampledFrame = () => {
    last = { start: performance.now(), after: -1 };
    timeline.frames.push(last);
    after.port2.postMessage(0);
  };
  for (const type of ['scroll', 'keydown']) {
    window.addEventListener(type, () => timeline.calls.push([type + ' event', performance.now(), 0]), { capture: true, passive: true });
  }
}
`;

// The script run in the page (the body of an async function): open the folder, then the run the
// mode asks for.
const inner = `
${timeline ? TIMELINE : ''}
${probe.slice(0, probe.indexOf('const scroller ='))}
const scroller = document.querySelector('[data-testid=left-rows]');
const run = { down: () => sampled(holdDown), idle, control: () => staticCopy(scroller) }[MODE] ?? (() => sampled(() => drive(scroller)));
${timeline ? 'timeline.frames.length = 0;\ntimeline.calls.length = 0;' : ''}
const scroll = await run();
return { scroll${timeline ? ', timeline: { frames: timeline.frames.slice(0, scroll.length + 1), calls: timeline.calls }' : ''} };
`;

function analyse(events, intervals) {
  const threads = new Map();
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threads.set(`${e.pid}:${e.tid}`, e.args.name);
  const stamps = events.filter((e) => e.name === 'TimeStamp' && e.args?.data?.message === 'sampled frame').sort((a, b) => a.ts - b.ts);
  if (stamps.length < 2) throw new Error('no frame stamps in the trace');
  const renderer = stamps[0].pid;
  const slices = events.filter((e) => e.ph === 'X' && typeof e.dur === 'number');
  // Async stage events of the frame pipeline.
  const open = new Map();
  const stages = [];
  for (const e of events) {
    if (e.ph !== 'b' && e.ph !== 'e') continue;
    const id = `${e.pid}:${e.cat}:${e.id ?? e.id2?.local ?? e.id2?.global}:${e.name}`;
    if (e.ph === 'b') open.set(id, e);
    else if (open.has(id)) {
      const b = open.get(id);
      open.delete(id);
      stages.push({ name: e.name, ts: b.ts, dur: e.ts - b.ts, args: b.args });
    }
  }
  const report = (from, to, title) => {
    console.log(`\n-- ${title}: ${((to - from) / 1000).toFixed(1)} ms`);
    const byThread = new Map();
    for (const s of slices) {
      const a = Math.max(from, s.ts);
      const b = Math.min(to, s.ts + s.dur);
      if (b <= a) continue;
      const t = threads.get(`${s.pid}:${s.tid}`) ?? `${s.pid}:${s.tid}`;
      const where = (s.pid === renderer ? 'renderer ' : `pid ${s.pid} `) + t;
      if (!byThread.has(where)) byThread.set(where, new Map());
      const m = byThread.get(where);
      m.set(s.name, (m.get(s.name) ?? 0) + (b - a) / 1000);
    }
    for (const [where, m] of byThread) {
      const top = [...m].sort((x, y) => y[1] - x[1]).filter(([, ms]) => ms >= 0.3).slice(0, 12);
      if (top.length) console.log(`  ${where}: ${top.map(([n, ms]) => `${n} ${ms.toFixed(1)}`).join(', ')}`);
    }
    const inside = stages.filter((s) => s.ts >= from - 20000 && s.ts < to && s.dur > 2000);
    const seen = new Set();
    for (const s of inside.sort((x, y) => y.dur - x.dur).slice(0, 10)) {
      const key = `${s.name}${s.ts}`;
      if (seen.has(key)) continue;
      seen.add(key);
      const state = s.args?.chrome_frame_reporter?.state ?? s.args?.data?.state ?? '';
      console.log(`  stage ${s.name} ${(s.dur / 1000).toFixed(1)} ms ${state}`);
    }
  };
  const gaps = [];
  for (let i = 1; i < stamps.length; i++) gaps.push({ from: stamps[i - 1].ts, to: stamps[i].ts, ms: (stamps[i].ts - stamps[i - 1].ts) / 1000 });
  const sorted = [...gaps].sort((a, b) => a.ms - b.ms);
  const median = sorted[Math.floor(sorted.length / 2)];
  const slow = gaps.filter((g) => g.ms > limit);
  console.log(`${gaps.length} frames in the trace (${intervals.length} in the page), median ${median.ms.toFixed(1)} ms, ${slow.length} over ${limit} ms: ${slow.map((g) => g.ms.toFixed(1)).join(', ')}`);
  report(median.from, median.to, 'a median frame');
  for (const g of slow) report(g.from, g.to, `a slow frame at ${((g.from - stamps[0].ts) / 1000).toFixed(0)} ms`);
}

/** --timeline: each frame's span to the first task after it, the time by source over the run, and
 * what ran in each frame over 1.5 times the median. */
function timelineReport({ frames, calls }) {
  const rows = [];
  for (let i = 1; i < frames.length; i++) {
    const [a, b] = [frames[i - 1], frames[i]];
    rows.push({ ms: b.start - a.start, busy: a.after >= 0 ? a.after - a.start : NaN, calls: calls.filter((c) => c[1] >= a.start && c[1] < b.start) });
  }
  const sorted = rows.map((r) => r.ms).sort((x, y) => x - y);
  const median = sorted[Math.floor(sorted.length / 2)];
  const slow = rows.filter((r) => r.ms > 1.5 * median);
  const stats = (values) => {
    const v = values.filter((x) => !Number.isNaN(x)).sort((x, y) => x - y);
    const mean = v.reduce((t, x) => t + x, 0) / Math.max(1, v.length);
    return `mean ${mean.toFixed(1)}, p90 ${(v[Math.floor(0.9 * v.length)] ?? NaN).toFixed(1)}, max ${(v.at(-1) ?? NaN).toFixed(1)} ms`;
  };
  console.log(`timeline: ${rows.length} frames, median ${median.toFixed(1)} ms, ${slow.length} over 1.5x the median`);
  console.log(`  from a frame's sampled callback to the first task after it: ${stats(rows.map((r) => r.busy))}`);
  if (slow.length) console.log(`    in the slow frames: ${stats(slow.map((r) => r.busy))}`);
  const bySource = new Map();
  for (const [label, , ms] of calls) {
    const s = bySource.get(label) ?? { n: 0, ms: 0, max: 0 };
    bySource.set(label, { n: s.n + 1, ms: s.ms + ms, max: Math.max(s.max, ms) });
  }
  console.log('  by source over the run: count, total ms, longest ms');
  for (const [label, s] of [...bySource].sort((x, y) => y[1].ms - x[1].ms)) {
    console.log(`    ${String(s.n).padStart(5)} ${s.ms.toFixed(1).padStart(7)} ${s.max.toFixed(1).padStart(6)}  ${label}`);
  }
  for (const r of slow) {
    const what = r.calls.map(([label, , ms]) => (ms >= 0.5 ? `${label.slice(0, 40)} ${ms.toFixed(1)}` : label.slice(0, 24))).join('; ');
    console.log(`  slow frame ${r.ms.toFixed(1)} ms, to the task after it ${r.busy.toFixed(1)} ms: ${what || 'nothing of the page ran'}`);
  }
}

function figures(intervals) {
  const sorted = [...intervals].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const slow = sorted.filter((v) => v > 1.5 * median);
  console.log(`${mode}: ${intervals.length} frames, median ${median.toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms, over 1.5x the median: ${slow.map((v) => v.toFixed(1)).join(' ') || 'none'}`);
}

// The real window runs alone, with no server or Chromium beside it.
function inRealWindow({ fail }) {
  try {
    const r = inWindow(join(dirname(exe), 'ui_browser_window'), inner, dirs, join(dirs.home, 'shot.png'), look);
    figures(r.scroll);
    if (timeline) timelineReport(r.timeline);
  } catch (e) {
    console.error(String(e?.stdout ?? '') + String(e));
    fail();
  }
}

const browsers = webkit ? [] : [{ name: 'ui-browser-trace' }];
await benchSession({ exe, shots, dirs, browsers, after: webkit ? inRealWindow : null }, async ({ page, base: url }) => {
  const at = await openApp(page, url);
  await page.evaluate(lookSetup(look));
  await page.goto(at('/browser'));
  const body = `(async () => {${inner}})()`;
  if (!trace) {
    const r = await page.evaluate(body);
    figures(r.scroll);
    if (timeline) timelineReport(r.timeline);
  } else {
    const { result, events } = await traced(page, () => page.evaluate(body), save);
    console.log(`mode ${mode}`);
    figures(result.scroll);
    analyse(events, result.scroll);
  }
});
