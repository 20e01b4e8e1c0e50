// The Duplicates page on 1,000,000 duplicate groups: how soon a sort or filter change shows the
// new page, and how evenly frames come while the list scrolls. The release build's
// `vorpane --serve` restores the results file that `ui_last_scan` puts in its cache folder, and
// Chromium (headless, --disable-gpu) drives the page through playwright-core.
//
// (1) Sort header click, size floor change and path-filter text: from the input event to the new
//     page drawn, i.e. the list's rows or loading state changed (a MutationObserver on the list)
//     and the next frame painted (requestAnimationFrame, then a task after it). The path filter
//     waits TEXT_WAIT_MS after the last key before it asks; its debounce is shown apart, and the
//     work is timed from the moment the debounce fires. Each total is split into the page's work
//     before the request, the get_groups request (Resource Timing) and the page's work after the
//     answer. Goal: under 100 ms.
// (2) Frames while scrolling the list with the mouse wheel in steps, while paging through it,
//     and the app's own frame meter (Ctrl+Alt+Shift+F) on the same list: the frame meter's
//     figures (ui/src/lib/shell/frameMeter.ts, loaded here as it is). Goal: no frame over 1.5
//     times the median.
//
// Elements are found by CSS selectors: a role or label locator computes accessible names over
// the whole page in its main thread, which would be measured as the page's own work.
//
// Usage: node bench/ui_duplicates_bench.mjs <build>/bin/vorpane [--rounds N] [--modes MODES] [--trace FILE]
//   --trace FILE: a Chromium performance trace (JSON, for the Performance panel or Perfetto)
//                 of the sort and filter changes is written to FILE (the mode's name is put
//                 before its extension when several modes run); tracing slows the page, so
//                 the figures of a traced run are not the benchmark's.
//   MODES: a comma-separated list of browser modes, default "headless":
//     headless       --headless (what the end-to-end tests use; in Chromium 112 and later the
//                    new headless mode, which draws frames at 60 per second), --disable-gpu
//     headless-new   --headless=new, --disable-gpu, and frames not tied to a display clock
//                    (--disable-gpu-vsync, --disable-frame-rate-limit) for comparison
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import { dirname, join } from 'node:path';
import { openApp, privateHome, scriptArgs } from '../ui/e2e/harness.mjs';
import { benchSession } from '../ui/e2e/bench_probe.mjs';

const { exe, shots } = scriptArgs('bench/ui_duplicates_bench.mjs');
const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
};
const rounds = Math.max(3, Number(option('--rounds', '12')));
const modes = option('--modes', 'headless').split(',');
const tracePath = option('--trace', null);
const MODE_ARGS = {
  headless: [],
  'headless-new': ['--headless=new', '--disable-gpu-vsync', '--disable-frame-rate-limit']
};

// The frame meter's own figures, compiled from its TypeScript source by the interface's esbuild.
const requireUi = createRequire(new URL('../ui/package.json', import.meta.url));
const { transformSync } = requireUi('esbuild');
const meterSource = readFileSync(new URL('../ui/src/lib/shell/frameMeter.ts', import.meta.url), 'utf8');
const { frameFigures } = await import(
  'data:text/javascript;base64,' + Buffer.from(transformSync(meterSource, { loader: 'ts', format: 'esm' }).code).toString('base64')
);
const TEXT_WAIT_MS = Number(
  /TEXT_WAIT_MS = (\d+)/.exec(readFileSync(new URL('../ui/src/lib/duplicates/reload.ts', import.meta.url), 'utf8'))[1]
);

const load = () => loadavg().map((v) => v.toFixed(2)).join(', ');
const loadAtStart = load();

// The page side: the debounce's firing, the list's change and the frame after it, frame sampling.
const PROBE = `(() => {
  if (window.__bench) return;
  const fired = [];
  const plainSetTimeout = window.setTimeout;
  // The path filter's debounce is the one ${TEXT_WAIT_MS} ms timer; note when its callback starts.
  window.setTimeout = function (fn, ms, ...rest) {
    if (ms === ${TEXT_WAIT_MS} && typeof fn === 'function') {
      const wrapped = (...a) => { fired.push(performance.now()); return fn(...a); };
      return plainSetTimeout.call(this, wrapped, ms, ...rest);
    }
    return plainSetTimeout.call(this, fn, ms, ...rest);
  };
  const events = [];
  for (const type of ['click', 'change', 'input']) {
    document.addEventListener(type, (e) => events.push({ type, t: e.timeStamp }), true);
  }
  const afterNextFrame = () => new Promise((resolve) => {
    requestAnimationFrame((raf) => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve({ raf, painted: performance.now() });
      ch.port2.postMessage(0);
    });
  });
  window.__bench = {
    // Arms the watch on the list: resolves once the list was loading and is no longer, after
    // the next frame is painted.
    arm() {
      const list = document.querySelector('[data-testid=group-list]');
      events.length = 0;
      fired.length = 0;
      performance.clearResourceTimings();
      const armedAt = performance.now();
      let sawLoading = list.classList.contains('opacity-60');
      this.done = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
          if (list.classList.contains('opacity-60')) { sawLoading = true; return; }
          if (!sawLoading) return;
          observer.disconnect();
          const changed = performance.now();
          afterNextFrame().then(({ raf, painted }) => resolve({ armedAt, changed, raf, painted }));
        });
        observer.observe(list, { attributes: true, attributeFilter: ['class'], childList: true, subtree: true, characterData: true });
      });
    },
    async result() {
      const r = await this.done;
      const requests = performance.getEntriesByType('resource').filter((e) => e.name.includes('/ipc/get_groups'));
      const last = requests[requests.length - 1];
      const facets = performance.getEntriesByType('resource').filter((e) => e.name.includes('/ipc/get_facets'));
      return {
        ...r,
        events: [...events],
        fired: [...fired],
        request: last ? { start: last.startTime, end: last.responseEnd } : null,
        requests: requests.length,
        facets: facets.map((e) => ({ start: e.startTime, end: e.responseEnd })),
        rows: document.querySelectorAll('[data-testid=group-list] li').length,
        range: document.querySelector('[data-testid=list-range]')?.textContent.trim()
      };
    },
    // Frame intervals from requestAnimationFrame until stop().
    sample() {
      const intervals = [];
      let last = -1;
      let on = true;
      const step = (now) => {
        if (last >= 0) intervals.push(now - last);
        last = now;
        if (on) requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
      this.stopSampling = () => { on = false; return intervals; };
    }
  };
})()`;

function pct(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
}
const med = (v) => pct(v, 0.5);
const fmt = (v) => (v === undefined || Number.isNaN(v) ? '-' : v.toFixed(1));

async function timed(page, act) {
  await page.evaluate(() => window.__bench.arm());
  await act();
  const r = await page.evaluate(() => window.__bench.result());
  // The last click, change or input event: the one that set the new query.
  const lastEvent = r.events.length ? r.events[r.events.length - 1].t : r.armedAt;
  const start = r.fired.length ? r.fired[r.fired.length - 1] : lastEvent;
  return {
    total: r.painted - lastEvent,
    debounce: r.fired.length ? start - lastEvent : 0,
    work: r.painted - start,
    before: r.request ? r.request.start - start : NaN,
    request: r.request ? r.request.end - r.request.start : NaN,
    after: r.request ? r.painted - r.request.end : NaN,
    rows: r.rows,
    range: r.range,
    facets: r.facets.length
  };
}

async function measureChanges(page) {
  const results = {};
  const add = (name, m) => (results[name] ??= []).push(m);

  // Sort headers in turn, each taking the list away from the one before.
  const headers = ['Sort by size', 'Sort by copies', 'Sort by reclaim'];
  for (let i = 0; i < rounds + 1; i++) {
    const name = headers[i % headers.length];
    const m = await timed(page, () => page.click(`button[aria-label="${name}"]`));
    add(i < headers.length ? 'sort header (first use)' : 'sort header', m);
  }
  // The size floor, between three floors that all leave groups listed.
  const floors = ['1 MB or more', '10 MB or more', 'Any size'];
  for (let i = 0; i < rounds; i++) {
    const label = floors[i % floors.length];
    add('size floor', await timed(page, () => page.selectOption('select[aria-label="Smallest file"]', { label })));
  }
  // The path filter: a new word typed over the old one, a key every 40 ms.
  const box = page.locator('input[aria-label="Filter by path"]');
  const words = ['dir12', 'sub04', 'Backup/dir3', 'File_00042', 'Photos/dir1', 'sub19', 'Downloads/dir2', 'dir07'];
  for (let i = 0; i < rounds; i++) {
    const word = words[i % words.length];
    const m = await timed(page, async () => {
      await box.click();
      await page.keyboard.press('Control+A');
      await page.keyboard.type(word, { delay: 40 });
    });
    add('path filter', m);
  }
  // Clearing the filter asks at once.
  add('path filter cleared', await timed(page, () => box.fill('')));
  return results;
}

function changeTable(results) {
  const lines = [];
  const head = ['change', 'n', 'total p50', 'total p95', 'debounce', 'work p50', 'work p95', 'page before', 'get_groups', 'page after'];
  const widths = [24, 3, 10, 10, 9, 9, 9, 12, 11, 11];
  const row = (cells) => cells.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join(' ');
  lines.push(row(head));
  for (const [name, ms] of Object.entries(results)) {
    const col = (k) => ms.map((m) => m[k]);
    lines.push(
      row([
        name,
        ms.length,
        fmt(med(col('total'))),
        fmt(pct(col('total'), 0.95)),
        fmt(med(col('debounce'))),
        fmt(med(col('work'))),
        fmt(pct(col('work'), 0.95)),
        fmt(med(col('before'))),
        fmt(med(col('request'))),
        fmt(med(col('after')))
      ])
    );
  }
  return lines.join('\n');
}

// A performance trace through the DevTools protocol: main-thread tasks with their JavaScript
// stacks sampled, style, layout, paint and raster.
async function startTrace(page) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  await cdp.send('Tracing.start', {
    transferMode: 'ReportEvents',
    traceConfig: {
      includedCategories: [
        'devtools.timeline',
        'disabled-by-default-devtools.timeline',
        'disabled-by-default-devtools.timeline.frame',
        'disabled-by-default-v8.cpu_profiler',
        'v8.execute',
        'blink.user_timing',
        'loading',
        'latencyInfo',
        'cc',
        'gpu'
      ]
    }
  });
  return {
    async stop(file) {
      const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
      await cdp.send('Tracing.end');
      await complete;
      writeFileSync(file, JSON.stringify({ traceEvents: events }));
      await cdp.detach();
    }
  };
}

async function frames(page, what, drive) {
  await page.evaluate(() => window.__bench.sample());
  await drive();
  const intervals = await page.evaluate(() => window.__bench.stopSampling());
  return { what, figures: frameFigures(intervals), intervals };
}

const PAGES = 5;

async function measureFrames(page) {
  const out = [];
  const list = page.locator('[data-testid=group-list]');
  await page.evaluate(() => (document.querySelector('[data-testid=group-list]').scrollTop = 0));
  const box = await list.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const wheelThrough = async () => {
    for (let i = 0; i < 200; i++) {
      const at = await list.evaluate((l) => l.scrollTop + l.clientHeight >= l.scrollHeight - 1);
      if (at) break;
      await page.mouse.wheel(0, 100);
      await page.waitForTimeout(30);
    }
  };
  out.push(await frames(page, 'wheel, 100 px steps', async () => {
    await wheelThrough();
    for (let i = 0; i < 40; i++) {
      await page.mouse.wheel(0, -100);
      await page.waitForTimeout(30);
    }
  }));
  // Paging: next page, wheel down it, next page again.
  out.push({ paging: true, ...(await frames(page, `paging + wheel, ${PAGES} pages`, async () => {
    for (let p = 0; p < PAGES; p++) {
      const before = await page.textContent('[data-testid=list-range]');
      await page.click('button[aria-label="Next page"]');
      await page.waitForFunction((b) => document.querySelector('[data-testid=list-range]')?.textContent !== b && !document.querySelector('[data-testid=group-list]').classList.contains('opacity-60'), before);
      await wheelThrough();
    }
  })) });
  // The app's own frame meter: it scrolls the page's main scroller for four seconds.
  const meter = new Promise((resolve) => {
    const onConsole = async (msg) => {
      if (!msg.text().startsWith('frame bench')) return;
      page.off('console', onConsole);
      resolve(await msg.args()[1].jsonValue().catch(() => null));
    };
    page.on('console', onConsole);
  });
  // The meter starts from the top of its scroller: the list is put there first, so that its first
  // frame is not the jump back up from the last page's bottom.
  await page.evaluate(() => (document.querySelector('[data-testid=group-list]').scrollTop = 0));
  await page.waitForTimeout(500);
  await page.keyboard.press('Control+Alt+Shift+F');
  const reported = await Promise.race([meter, new Promise((r) => setTimeout(() => r(null), 15000))]);
  await page.keyboard.press('Escape');
  return { sampled: out, meter: reported };
}

function frameTable(sampled, meter) {
  const lines = [];
  const head = ['scrolling', 'frames', 'fps', 'median', 'p95', 'max', 'max/median', '>1.5x median'];
  const widths = [26, 7, 6, 7, 7, 7, 10, 12];
  const row = (cells) => cells.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join(' ');
  lines.push(row(head));
  const put = (what, f) => {
    if (!f) {
      lines.push(row([what, 0, '-', '-', '-', '-', '-', 'no frames']));
      return;
    }
    lines.push(row([what, f.frames, Math.round(f.fps), fmt(f.median), fmt(f.p95), fmt(f.max), (f.max / f.median).toFixed(2), f.slow]));
  };
  for (const s of sampled) put(s.what, s.figures);
  put(meter ? `frame meter (${Math.round(meter.px)} px)` : 'frame meter', meter);
  return lines.join('\n');
}

// The results file where the server restores the last scan from.
const dirs = privateHome('vorpane-uibench-');
const placer = join(dirname(exe), 'ui_last_scan');
console.log(execFileSync(placer, [], { env: { ...process.env, HOME: dirs.home, XDG_CACHE_HOME: dirs.cache, XDG_DATA_HOME: dirs.data } }).toString().trim());

// Each mode in a browser of its own, against the same server.
const browsers = modes.map((mode) => ({ name: `ui-duplicates-bench-${mode}`, args: MODE_ARGS[mode] ?? [], mode }));
const machineLoad = () =>
  console.log(`\nmachine load (1, 5, 15 min): ${loadAtStart} at the start, ${load()} at the end; ${process.env.CI ? 'CI' : 'shared machine'}`);

await benchSession({ exe, shots, dirs, browsers, after: machineLoad }, async ({ page, base: url, errors, fail, run: { mode } }) => {
  const at = await openApp(page, url);
  const opened = Date.now();
  await page.goto(at('/duplicates'));
  await page.waitForSelector('[data-testid=group-list] li', { timeout: 120000 });
  await page.waitForFunction(() => !document.querySelector('[data-testid=group-list]').classList.contains('opacity-60'));
  const firstPage = Date.now() - opened;
  const range = (await page.textContent('[data-testid=list-range]')).trim();
  const ua = await page.evaluate(() => navigator.userAgent);
  const look = await page.evaluate(() => {
    const root = document.documentElement;
    return `window style ${root.getAttribute('data-window')}, lens ${root.getAttribute('data-lens') ?? 'off'}`;
  });
  await page.evaluate(PROBE);

  console.log(`\n== ${mode}: Chromium ${/Chrome\/([\d.]+)/.exec(ua)?.[1]} ${['--headless', '--disable-gpu', ...(MODE_ARGS[mode] ?? [])].join(' ')}; software rendering, no GPU; ${look}`);
  console.log(`restored results and first page drawn in ${firstPage} ms (navigation included); list shows ${range}`);
  const tracing = tracePath ? await startTrace(page) : null;
  const changes = await measureChanges(page);
  if (tracing) {
    const file = modes.length > 1 ? tracePath.replace(/(\.\w+)?$/, `-${mode}$1`) : tracePath;
    await tracing.stop(file);
    console.log(`trace written to ${file}`);
  }
  console.log(`\nsort/filter change to the new page drawn, ms (${rounds} rounds; debounce ${TEXT_WAIT_MS} ms by design; "work" = from the debounce firing, else from the input event):`);
  console.log(changeTable(changes));
  const misses = Object.entries(changes).filter(([, ms]) => med(ms.map((m) => m.work)) >= 100).map(([n]) => n);
  console.log(misses.length ? `goal (work under 100 ms) missed by: ${misses.join(', ')}` : 'goal met: every change draws its new page within 100 ms of its work starting (medians)');

  await page.click('button[aria-label="Sort by reclaim"]');
  await page.waitForFunction(() => !document.querySelector('[data-testid=group-list]').classList.contains('opacity-60'));
  const { sampled, meter } = await measureFrames(page);
  console.log('\nframe intervals while scrolling, ms (requestAnimationFrame; figures of ui/src/lib/shell/frameMeter.ts):');
  console.log(frameTable(sampled, meter));
  const all = [...sampled.map((s) => s.figures), meter].filter(Boolean);
  if (all.length === 0 || all.some((f) => f.frames < 30)) {
    console.log('too few frames were produced for the frame figures to mean anything in this mode');
  } else {
    // The goal is about scrolling; paging draws a new page of rows in the frame after each
    // click, which the sort/filter table above times against its own goal.
    const scrolling = [...sampled.filter((s) => !s.paging).map((s) => s.figures), meter];
    const slow = scrolling.reduce((n, f) => n + f.slow, 0);
    console.log(slow === 0 ? 'goal met: no frame over 1.5x the median while scrolling' : `goal missed: ${slow} frames over 1.5x the median while scrolling`);
    const paging = sampled.find((s) => s.paging);
    if (paging) console.log(`paging: ${paging.figures.slow} frames over 1.5x the median, at ${PAGES} page changes (each a new page of 100 rows drawn)`);
  }
  await page.screenshot({ path: join(shots, `ui-duplicates-bench-${mode}.png`) });
  if (errors.length) {
    console.log('page errors: ' + errors.join('; '));
    fail();
  }
});
