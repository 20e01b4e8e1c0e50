// What the page benchmarks in bench/ share: their options, the in-page probe that times a change
// of the page from a click to the next frame painted, the percentile lines they print, and one
// run against the release build's `vorpane --serve` with its clean-up.
import { rmSync, writeFileSync } from 'node:fs';
import { dumpFailure, launchBrowser, privateHome, scriptArgs, startServer, stopServer } from './harness.mjs';

// The executable, the screenshot folder, `option(name, fallback)` for the rest of the command
// line, the rounds (3 at least, 10 by default) and the window style ('glass' by default, which
// repaints its blurred panels on every change; 'solid' shows the page alone).
export function benchArgs(usage) {
  const { exe, shots } = scriptArgs(usage);
  const option = (name, fallback) => {
    const i = process.argv.indexOf(name);
    return i > 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
  };
  return { exe, shots, option, rounds: Math.max(3, Number(option('--rounds', '10'))), style: option('--style', 'glass') };
}

// Installed once per document: click times (capture phase), the page's user timing marks (the
// command client's "<command> received" and "<command> parsed"), and `arm(done, whole)`, after
// which the first change of the page for which `done()` holds resolves with the time the next
// frame painted (requestAnimationFrame, then a task after it), and, with `whole`, the first change
// for which `whole()` holds too (a page that draws a change over more than one frame: `done` its
// first frame, `whole` its last), with `wholeChanged` and `wholePainted`. Then the first frame's
// time is taken in a task of the highest priority after it (scheduler.postTask): the page's own
// work put off until that frame is painted must not count as part of it.
const PROBE = `(() => {
  if (window.__bench) return;
  const clicks = [];
  document.addEventListener('click', (e) => clicks.push(e.timeStamp), true);
  const marks = [];
  const keep = (list) => { for (const e of list) marks.push({ name: e.name, at: e.startTime }); };
  const markObserver = new PerformanceObserver((list) => keep(list.getEntries()));
  markObserver.observe({ type: 'mark' });
  const afterNextFrame = (first) => new Promise((resolve) => {
    requestAnimationFrame(() => {
      if (first && window.scheduler?.postTask) {
        scheduler.postTask(() => resolve(performance.now()), { priority: 'user-blocking' });
        return;
      }
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve(performance.now());
      ch.port2.postMessage(0);
    });
  });
  const when = (test, attributes, first) => new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      if (!test()) return;
      observer.disconnect();
      const changed = performance.now();
      afterNextFrame(first).then((painted) => resolve({ changed, painted }));
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes });
  });
  window.__bench = {
    arm(done, whole) {
      clicks.length = 0;
      marks.length = 0;
      performance.clearResourceTimings();
      const first = when(done, false, !!whole);
      const last = whole ? when(() => done() && whole(), true, false) : first;
      this.done = Promise.all([first, last]).then(([f, l]) => ({ ...f, wholeChanged: l.changed, wholePainted: l.painted }));
    },
    async result(commands) {
      const r = await this.done;
      const requests = performance
        .getEntriesByType('resource')
        .filter((e) => commands.some((c) => e.name.includes('/ipc/' + c)))
        .map((e) => ({ command: commands.find((c) => e.name.includes('/ipc/' + c)), start: e.startTime, sent: e.requestStart, first: e.responseStart, end: e.responseEnd }));
      keep(markObserver.takeRecords());
      return { ...r, click: clicks[0], requests, marks: [...marks] };
    }
  };
})()`;

export const installProbe = (page) => page.evaluate(PROBE);

// Times one change of the page: `done(arg)` runs in the page after each change (it must not use
// anything from this script but `arg`), `act()` makes the change (a click). Answers the click,
// the change and the next frame painted (page times in ms), the requests for `commands` sent
// meanwhile ({ command, start, sent, first, end }, from Resource Timing: the fetch called, the
// request sent, the answer's first byte and its last) and the page's marks meanwhile
// ({ name, at }). With `whole(arg)` (the same kind of function) it also answers when the change
// was whole (`wholeChanged`, `wholePainted`; without it they are the first change's).
export async function timeChange(page, { done, whole = null, arg = null, commands = [] }, act) {
  const a = JSON.stringify(arg);
  await page.evaluate(`window.__bench.arm(() => (${done})(${a}), ${whole ? `() => (${whole})(${a})` : 'null'})`);
  await act();
  return page.evaluate((c) => window.__bench.result(c), commands);
}

export function percentile(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
}

// One line of figures: median, 90th percentile and maximum.
export function figureLine(name, values) {
  const fmt = (v) => v.toFixed(1).padStart(7);
  console.log(`${name.padEnd(44)} median ${fmt(percentile(values, 0.5))} ms   p90 ${fmt(percentile(values, 0.9))} ms   max ${fmt(Math.max(...values))} ms`);
}

// What the traces of the page benchmarks record: the renderer's tasks, style, layout, paint and
// frames, user timing marks, the compositor and garbage collection.
const TRACE_CATEGORIES = [
  'toplevel',
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'disabled-by-default-devtools.timeline.frame',
  'blink.user_timing',
  'cc',
  'viz',
  'gpu',
  'benchmark',
  'v8.gc'
];

// Runs `run()` with Chromium's tracing on for `page`; answers its result and the trace's events.
// With `save`, the trace is also written to that file (for Chromium's performance panel).
export async function traced(page, run, save = '') {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Tracing.start', {
    transferMode: 'ReturnAsStream',
    traceConfig: { recordMode: 'recordAsMuchAsPossible', includedCategories: TRACE_CATEGORIES }
  });
  const result = await run();
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  const { stream } = await done;
  let text = '';
  for (;;) {
    const chunk = await cdp.send('IO.read', { handle: stream, size: 1 << 22 });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString() : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  await cdp.detach();
  if (save) writeFileSync(save, text);
  const parsed = JSON.parse(text);
  return { result, events: Array.isArray(parsed) ? parsed : parsed.traceEvents };
}

// Merges `patch` into the settings the application keeps; the next page load reads them.
export function storeSettings(page, patch) {
  return page.evaluate(async (p) => {
    const { record, revision } = await window.__vorpaneInvoke('settings_get');
    await window.__vorpaneInvoke('settings_set', { record: { ...(record ?? {}), ...p }, base: revision });
  }, patch);
}

// One benchmark run: `vorpane --serve` under a private home (folder name from `prefix`, or the
// home `dirs` the caller made and filled) and a Chromium page, then `body({ page, base, dirs,
// errors, fail, run })`, which opens the start page itself (after any routing it sets up);
// `errors` are the page's errors so far, `fail()` marks the run failed without ending it.
// `browsers` are run one after the other, each `{ name, args }`: a fresh Chromium (with `args`
// added to the usual ones) and page for the body, `name` naming a failure's screenshot; with
// none the server is not started. An error thrown in the body prints with a screenshot, the
// page's errors and its text, and ends the run. At the end the browser and server stop,
// `after({ dirs, fail })` runs when given (an error in it prints and fails the run), the home
// folder goes and the process ends with the run's status.
export async function benchSession({ exe, shots, prefix, name, dirs = privateHome(prefix), browsers = [{ name }], after = null }, body) {
  let server = null;
  let browser;
  let page;
  let errors = [];
  let shot = name;
  let status = 0;
  const fail = () => {
    status = 1;
  };
  try {
    if (browsers.length) {
      const started = startServer(exe, dirs);
      server = started.server;
      const base = await started.url;
      for (const run of browsers) {
        shot = run.name;
        errors = [];
        browser = await launchBrowser({ args: run.args });
        page = await browser.context.newPage();
        const seen = errors;
        page.on('pageerror', (e) => seen.push(String(e)));
        await body({ page, base, dirs, errors, fail, run });
        await browser.close();
        browser = page = undefined;
      }
    }
  } catch (e) {
    console.error(String(e?.stack ?? e));
    await dumpFailure(page, shots, shot, errors);
    fail();
  } finally {
    await browser?.close();
    if (server) await stopServer(server).catch(() => {});
  }
  try {
    await after?.({ dirs, fail });
  } catch (e) {
    console.error(String(e?.stack ?? e));
    fail();
  }
  rmSync(dirs.home, { recursive: true, force: true });
  process.exit(status);
}
