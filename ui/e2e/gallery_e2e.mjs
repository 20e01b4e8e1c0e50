// End-to-end test of the design system: `vorpane --serve` in Debian's Chromium shows the developer
// gallery (every component) in each window style and background theme, the accents in turn, and
// saves a screenshot of each under the given folder. It checks what the look promises: the theme
// and accent variables with the base-theme fallback, the glass panels, the components' accessible
// values, the lens (its image, its 140 ms settle after a scroll, its "unavailable" path without
// WebGL 2 and after a lost context), the accessibility media rules, and that nothing keeps
// animating while nothing changes.
//
// Usage: node e2e/gallery_e2e.mjs <path to the vorpane executable> <screenshot folder>
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { LOAD, REACT, launchBrowser, privateHome, startServer, stopServer, tally } from './harness.mjs';

const [exe, shots] = process.argv.slice(2);
if (!exe || !shots) {
  console.error('usage: node e2e/gallery_e2e.mjs <vorpane executable> <screenshot folder>');
  process.exit(2);
}
mkdirSync(shots, { recursive: true });

const { check, finish } = tally();

const BACKGROUNDS = {
  midnight: '#0f0f1a',
  instrument: '#070b1a',
  black: '#050505',
  graphite: '#121214',
  ocean: '#07111a'
};
const ACCENTS = {
  indigo: '#6366f1',
  mint: '#22d3a7',
  blue: '#3b82f6',
  purple: '#a855f7',
  teal: '#14b8a6',
  green: '#22c55e',
  amber: '#f59e0b',
  rose: '#f43f5e'
};

const dirs = privateHome('vorpane-gallery-');
const { home } = dirs;
const { server, url: started } = startServer(exe, dirs);
let browser;
try {
  const start = await started;
  // The page keeps the start address's token; later addresses go without it.
  const gallery = (query) => {
    const u = new URL('/dev/gallery', start);
    for (const [k, v] of Object.entries(query)) u.searchParams.set(k, v);
    return u.toString();
  };

  browser = await launchBrowser({ width: 1280, height: 1150 });
  // Counts animation frames and keeps the WebGL contexts the page makes, so the test can see
  // whether anything animates and can take the lens's context away.
  await browser.context.addInitScript(() => {
    window.__frames = 0;
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (fn) => {
      window.__frames++;
      return raf(fn);
    };
    window.__contexts = [];
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, options) {
      if (kind === 'webgl2' && window.__noWebGL2) return null;
      // "?no2d=1": the backdrop gets no 2D canvas and falls back to CSS backgrounds.
      if (kind === '2d' && this.hasAttribute('data-ambient') && location.search.includes('no2d=1')) return null;
      const ctx = getContext.call(this, kind, options);
      if (kind === 'webgl2' && ctx) window.__contexts.push(ctx);
      return ctx;
    };
  });
  const page = await browser.context.newPage();
  const errors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(start);
  await page.waitForSelector('[data-testid=app-version]', { timeout: LOAD });

  const open = async (query) => {
    await page.goto(gallery(query));
    await page.waitForSelector('[data-testid=gallery]', { timeout: LOAD });
    await page.evaluate(() => document.fonts.ready);
    // The colours transition from the start page's theme: let them finish.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState === 'finished'), null, {
      timeout: REACT
    });
  };
  const rootVar = (name) =>
    page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
  const lensState = () => page.textContent('[data-testid=lens-state]');
  const waitLens = (state) =>
    page.waitForFunction((s) => document.querySelector('[data-testid=lens-state]')?.textContent === s, state, {
      timeout: REACT
    });

  const waitImage = () =>
    page.waitForFunction(() => document.documentElement.dataset.lens === 'on', null, { timeout: LOAD });

  // How far two screenshots differ: the mean and the 99th percentile of each pixel's largest
  // channel difference.
  const difference = (a, b) =>
    page.evaluate(async ([a, b]) => {
      const pixels = async (png) => {
        const img = new Image();
        img.src = 'data:image/png;base64,' + png;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.width;
        c.height = img.height;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return g.getImageData(0, 0, c.width, c.height).data;
      };
      const [pa, pb] = await Promise.all([pixels(a), pixels(b)]);
      const worst = [];
      let sum = 0;
      for (let i = 0; i < pa.length; i += 4) {
        let m = 0;
        for (let k = 0; k < 3; k++) {
          const d = Math.abs(pa[i + k] - pb[i + k]);
          sum += d;
          m = Math.max(m, d);
        }
        worst.push(m);
      }
      worst.sort((x, y) => x - y);
      return { mean: +(sum / (pa.length * 0.75)).toFixed(2), p99: worst[Math.floor(worst.length * 0.99)], max: worst.at(-1) };
    }, [a.toString('base64'), b.toString('base64')]);

  // Every window style in every background theme, the accents in turn.
  const accentNames = Object.keys(ACCENTS);
  let shot = 0;
  for (const windowStyle of ['solid', 'translucent', 'glass']) {
    for (const bg of Object.keys(BACKGROUNDS)) {
      const accent = accentNames[shot++ % accentNames.length];
      await open({ window: windowStyle, bg, accent });
      if (windowStyle === 'glass') {
        await waitLens('on');
        await waitImage();
      }
      const file = join(shots, `gallery-${windowStyle}-${bg}-${accent}.png`);
      await page.screenshot({ path: file, fullPage: true });
      const got = { accent: await rootVar('--color-accent'), primary: await rootVar('--color-bg-primary') };
      check(
        got.accent === ACCENTS[accent] && got.primary === BACKGROUNDS[bg],
        `${windowStyle} ${bg} ${accent}: theme colours ${JSON.stringify(got)} (${file})`
      );
    }
  }

  // The base theme, for its own names and for values without rules.
  for (const [bg, accent] of [
    ['midnight', 'indigo'],
    ['nonsense', 'unknown']
  ]) {
    await open({ window: 'solid', bg, accent });
    const attrs = await page.evaluate(() => [document.documentElement.dataset.bg, document.documentElement.dataset.accent]);
    const got = [await rootVar('--color-bg-primary'), await rootVar('--color-accent'), await rootVar('--color-accent-hover')];
    check(
      attrs.join() === `${bg},${accent}` && got.join() === '#0f0f1a,#6366f1,#818cf8',
      `data-bg "${bg}" and data-accent "${accent}" keep their values and get the base theme (${got})`
    );
  }

  // The glass look and the components, on the glass page with the lens.
  await open({ window: 'glass', bg: 'instrument', accent: 'mint' });
  await waitLens('on');
  await waitImage();
  const glass = await page.evaluate(() => {
    const card = document.querySelector('.instrument-card');
    const nested = document.querySelector('.card .card');
    const s = getComputedStyle(card);
    return {
      radius: s.borderTopLeftRadius,
      nestedRadius: getComputedStyle(nested).borderTopLeftRadius,
      fill: s.backgroundColor,
      filter: s.backdropFilter,
      pageBase: document.documentElement.style.backgroundColor,
      rootLayers: document.documentElement.style.backgroundImage,
      backdrop: (() => {
        const c = document.querySelector('canvas[data-ambient]');
        const cs = getComputedStyle(c);
        const r = c.getBoundingClientRect();
        return `${cs.position} ${cs.zIndex} ${r.width}x${r.height} of ${c.width}x${c.height}`;
      })(),
      view: `${innerWidth}x${innerHeight}`
    };
  });
  check(glass.radius === '18px' && glass.nestedRadius === '12px', `glass panels have radius 18 px, inner ones 12 px (${glass.radius}, ${glass.nestedRadius})`);
  check(glass.fill === 'rgba(0, 0, 0, 0)' && glass.filter === 'none', `with the lens image shown, outermost panels are clear and unfiltered (${glass.fill}, ${glass.filter})`);
  check(glass.pageBase === 'rgb(38, 39, 42)' && glass.rootLayers === '' && glass.backdrop === `fixed -1 ${glass.view} of ${glass.view}`,
    `the field and the lens are one canvas behind the page, over the ambient base (${JSON.stringify(glass)})`);

  const parts = await page.evaluate(() => ({
    readouts: [...document.querySelectorAll('[data-testid=glyphs] [role=img]')].map((e) => e.getAttribute('aria-label')),
    usageWidth: document.querySelector('[aria-label="Usage: 12%"] svg:last-child')?.getAttribute('width'),
    meters: [...document.querySelectorAll('[role=meter]')].map((e) => `${e.getAttribute('aria-label')}=${e.getAttribute('aria-valuenow')}/${e.getAttribute('aria-valuetext')}`),
    litCells: [...document.querySelectorAll('[aria-label="Half, peak 90 %"] .lit')].length,
    icons: document.querySelectorAll('[data-testid=icons] svg[role=img]').length,
    hiddenIcons: [...document.querySelectorAll('svg[data-icon]:not([role])')].every((e) => e.getAttribute('aria-hidden') === 'true'),
    trace: document.querySelector('[aria-label^="Throughput"]')?.getAttribute('aria-label'),
    tracePaths: document.querySelectorAll('[aria-label^="Throughput"] path.line').length,
    title: getComputedStyle(document.querySelector('.instrument-card h2')).fontFamily,
    h3: !!document.querySelector('.instrument-card h3')
  }));
  check(parts.readouts.join('|') === "ABCDEFGHIJKLM: NOPQRSTUVWXYZ|0123456789: .,-+%:/'()?|Déjà vu: \u20135 \u2026|Usage: 12%",
    `readouts are named "{label}: {value}" (${parts.readouts.join(' | ')})`);
  check(parts.usageWidth === '51', `"12%" is 17 dot columns of 3 px (${parts.usageWidth})`);
  check(parts.meters.includes('Not a number=0/0 percent') && parts.meters.includes('Half, peak 90 %=50/50 percent') && parts.litCells === 13,
    `meters report their values (${parts.meters.join(', ')}; ${parts.litCells} lit)`);
  check(parts.icons === 24 && parts.hiddenIcons, `24 labelled icons, unlabelled ones hidden (${parts.icons})`);
  check(parts.trace === 'Throughput: Read 0.76, Hashed 0.45' && parts.tracePaths === 2, `the trace is named after its last values (${parts.trace})`);
  check(parts.title.includes('Encode Sans Variable') && parts.h3, `card titles use the instrument face (${parts.title})`);
  const fontLoaded = await page.evaluate(() => document.fonts.check('300 16px "Encode Sans Variable"'));
  check(fontLoaded, 'the bundled instrument face is loaded');

  // Idle: no animation frames, no animations, no new lens image. The lens image is shown and every
  // transition has ended (waited for above); the next 90 frames the browser draws (1.5 s at 60 a
  // second, longer on a busy machine) then see that nothing starts. A loop of frames would ask for
  // one in each of them; the test's own requests are not counted.
  const idle = await page.evaluate(async () => {
    const frames = window.__frames;
    const images = [];
    const observer = new MutationObserver(() => images.push(document.documentElement.style.backgroundImage.slice(0, 60)));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ['style', 'data-lens'] });
    const own = 90;
    for (let i = 0; i < own; i++) await new Promise((r) => requestAnimationFrame(() => r()));
    observer.disconnect();
    return { frames: window.__frames - frames - own, changes: images.length, animations: document.getAnimations().length };
  });
  check(idle.frames === 0 && idle.changes === 0 && idle.animations === 0, `nothing animates while nothing changes (${JSON.stringify(idle)})`);

  // A scroll that moves the panels drops the image at once (the scroll is handled in the next
  // frame, the image dropped in that frame's callbacks, before the test's second); it returns
  // 140 ms after the last one. Scrolls 60 ms apart keep it away on an idle machine; on a busy one
  // it may come back between two of them, though never sooner than 140 ms after a scroll: every
  // change of the image is recorded with its time.
  await page.setViewportSize({ width: 1280, height: 600 });
  await waitImage();
  const settle = await page.evaluate(async (bound) => {
    const scroller = document.querySelector('main');
    const root = document.documentElement;
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const changes = [];
    const observer = new MutationObserver(() => changes.push({ at: performance.now(), on: root.dataset.lens === 'on' }));
    observer.observe(root, { attributes: true, attributeFilter: ['data-lens'] });
    const scrolls = [];
    let dropped = true;
    for (let i = 0; i < 5; i++) {
      const shown = root.dataset.lens === 'on';
      scroller.scrollTop += 40;
      const at = performance.now();
      scrolls.push(at);
      await frame();
      await frame();
      // An image shown when the scroll came went in the frames after it (it may be back already).
      dropped &&= !shown || changes.some((c) => !c.on && c.at >= at);
      await wait(60);
    }
    const last = scrolls.at(-1);
    while (root.dataset.lens !== 'on' && performance.now() - last < bound) await wait(5);
    observer.disconnect();
    // How long after the scroll before it each return came.
    const after = changes.filter((c) => c.on).map((c) => Math.round(c.at - scrolls.filter((t) => t <= c.at).at(-1)));
    return { dropped, back: root.dataset.lens === 'on', after };
  }, LOAD);
  check(
    settle.dropped && settle.back && settle.after.length > 0 && settle.after.every((ms) => ms >= 140),
    `the lens image goes at a scroll and returns after the last one (${JSON.stringify(settle)})`
  );
  await page.setViewportSize({ width: 1280, height: 1150 });

  // With 30 glass panels, 24 are refracted. The backdrop's pixels under each panel: the field
  // alone as the lens image goes, then with the new lens image over it. The share of a panel's
  // pixels that changed: none where no refraction is drawn. The panels go in within the same task
  // that looks at the lens and starts watching it, so its going and coming back are both seen
  // however long the machine takes between two steps of the test.
  const { counted, drawn } = await page.evaluate(async () => {
    const root = document.documentElement;
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;inset:0;display:grid;grid-template-columns:repeat(6,1fr);gap:4px;z-index:5';
    for (let i = 0; i < 30; i++) host.appendChild(Object.assign(document.createElement('div'), { className: 'glass' }));
    const panels = [...host.children];
    const g = document.querySelector('canvas[data-ambient]').getContext('2d');
    const sample = () =>
      panels.map((el) => {
        const r = el.getBoundingClientRect();
        return g.getImageData(Math.ceil(r.left) + 1, Math.ceil(r.top) + 1, Math.floor(r.width) - 2, Math.floor(r.height) - 2).data;
      });
    const when = (test) =>
      new Promise((resolve) => {
        const seen = new MutationObserver(() => {
          if (!test()) return;
          seen.disconnect();
          resolve(sample());
        });
        seen.observe(root, { attributes: true, attributeFilter: ['data-lens'] });
      });
    const shown = root.dataset.lens === 'on';
    const gone = shown ? when(() => root.dataset.lens !== 'on') : null;
    // First in document order, so these are the first panels the lens meets.
    document.body.prepend(host);
    const field = gone ? await gone : sample();
    const lensed = await when(() => root.dataset.lens === 'on');
    return {
      counted: panels.length,
      drawn: field.map((f, i) => {
        let changed = 0;
        for (let p = 0; p < f.length; p += 4) if (f[p] !== lensed[i][p] || f[p + 1] !== lensed[i][p + 1] || f[p + 2] !== lensed[i][p + 2]) changed++;
        return Math.round((400 * changed) / f.length);
      })
    };
  });
  check(counted === 30 && drawn.slice(0, 24).every((d) => d >= 50) && drawn.slice(24).every((d) => d === 0),
    `of 30 glass panels the first 24 are refracted (% of each panel's backdrop pixels the lens changed: ${drawn.join(',')})`);
  await page.screenshot({ path: join(shots, 'gallery-glass-30-panels.png') });

  // A lost context stops the lens for good.
  await open({ window: 'glass', bg: 'instrument', accent: 'mint' });
  await waitLens('on');
  await page.evaluate(() => window.__contexts.at(-1).getExtension('WEBGL_lose_context').loseContext());
  await waitLens('unavailable');
  check((await page.evaluate(() => [document.documentElement.dataset.lens, document.documentElement.style.backgroundImage.startsWith('url(')])).join() === ',false',
    'a lost WebGL context makes the lens "unavailable" and removes its image');

  // The field painted into the canvas looks as the CSS backgrounds it replaces, which still paint
  // it where the page gets no 2D canvas (both without the lens).
  await open({ window: 'glass', bg: 'graphite', accent: 'amber', lens: '0' });
  const painted = await page.screenshot();
  await open({ window: 'glass', bg: 'graphite', accent: 'amber', lens: '0', no2d: '1' });
  const layered = await page.screenshot();
  const cssLayers = await page.evaluate(() => document.documentElement.style.backgroundImage.split('gradient(').length - 1);
  const look = await difference(painted, layered);
  check(cssLayers === 8 && look.mean < 1 && look.p99 <= 3,
    `the field painted once into a canvas looks as its ${cssLayers} CSS layers do (channel difference ${JSON.stringify(look)})`);

  // Without WebGL 2 the lens is "unavailable" and the plain ambient field shows; the panels paint
  // it frosted instead of filtering what lies behind them, and look as the filter would.
  await page.addInitScript(() => (window.__noWebGL2 = true));
  await open({ window: 'glass', bg: 'ocean', accent: 'rose' });
  await waitLens('unavailable');
  const plain = await page.evaluate(() => {
    const s = getComputedStyle(document.querySelector('.instrument-card'));
    return { lens: document.documentElement.dataset.lens ?? null, filter: s.backdropFilter, attachment: s.backgroundAttachment };
  });
  check(plain.lens === null && plain.filter === 'none' && plain.attachment.endsWith('fixed'),
    `without WebGL 2 the lens is "unavailable" and panels paint the frosted field (${JSON.stringify(plain)})`);
  const card = await page.locator('.instrument-card').first().boundingBox();
  const frosted = await page.screenshot({ clip: card });
  await page.evaluate(() => document.documentElement.removeAttribute('data-glass-frost'));
  const filter = await page.evaluate(() => getComputedStyle(document.querySelector('.instrument-card')).backdropFilter);
  const filtered = await page.screenshot({ clip: card });
  await page.evaluate(() => document.documentElement.setAttribute('data-glass-frost', ''));
  const diff = await difference(frosted, filtered);
  check(filter.includes('blur(12.5px)') && diff.mean < 2 && diff.p99 <= 10,
    `a panel painted frosted looks as the blur filter over the field makes it (${filter}; channel difference ${JSON.stringify(diff)})`);
  await page.screenshot({ path: join(shots, 'gallery-glass-no-webgl2.png'), fullPage: true });

  // The window's sizes, from its smallest up: nothing scrolls sideways, and no control or
  // readout sticks out of the card that holds it.
  for (const [width, height] of [[800, 600], [1000, 700], [1400, 900]]) {
    await page.setViewportSize({ width, height });
    await open({ window: 'glass', bg: 'instrument', accent: 'mint' });
    const faults = await page.evaluate(() => {
      const out = [];
      if (document.documentElement.scrollWidth > window.innerWidth + 1) out.push(`the page is ${document.documentElement.scrollWidth} px wide`);
      for (const card of document.querySelectorAll('.card, .instrument-card')) {
        const c = card.getBoundingClientRect();
        for (const part of card.querySelectorAll('button, input, select, [role=img], [role=meter], svg')) {
          const p = part.getBoundingClientRect();
          if (p.width > 0 && (p.right > c.right + 1 || p.left < c.left - 1)) {
            out.push(`${part.tagName.toLowerCase()} "${(part.getAttribute('aria-label') ?? part.textContent ?? '').trim().slice(0, 24)}" sticks out of its card`);
          }
        }
      }
      return [...new Set(out)];
    });
    check(faults.length === 0, `the gallery at ${width}x${height} fits its cards (${faults.slice(0, 4).join('; ')})`);
    await page.screenshot({ path: join(shots, `gallery-glass-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1280, height: 1150 });

  // More contrast: the window is solid, no ghosts or glows, strong borders.
  await page.emulateMedia({ contrast: 'more', reducedMotion: 'reduce' });
  await open({ window: 'glass', bg: 'instrument', accent: 'amber' });
  const contrast = await page.evaluate(() => ({
    window: document.documentElement.dataset.window,
    ghost: getComputedStyle(document.querySelector('.ghost')).display,
    glow: getComputedStyle(document.querySelector('.cell.lit')).boxShadow,
    transition: getComputedStyle(document.querySelector('.btn')).transitionDuration
  }));
  check(contrast.window === 'solid' && contrast.ghost === 'none' && contrast.glow === 'none' && contrast.transition.startsWith('1e-05s'),
    `more contrast and reduced motion: solid, no ghosts or glow, instant transitions (${JSON.stringify(contrast)})`);
  await page.screenshot({ path: join(shots, 'gallery-more-contrast.png'), fullPage: true });

  // The layout asks for the desktop blur status (not answered yet) and checks for updates (which
  // fail where the build names no endpoint); their 400s and the logged blur-status failure are
  // expected here.
  const unexpected = errors.filter(
    (e) => !e.includes('Not found') && !e.includes('status of 400') && !e.includes('Could not read the desktop blur')
  );
  check(unexpected.length === 0, `no page errors (${unexpected.join('; ')})`);
} catch (e) {
  check(false, String(e?.stack ?? e));
} finally {
  await browser?.close();
  await stopServer(server).catch(() => {});
  rmSync(home, { recursive: true, force: true });
}
finish();
