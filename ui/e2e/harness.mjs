// What every end-to-end script against `vorpane --serve` needs: a pass/fail tally, fixture files
// with deterministic content, starting and stopping the server under a private home folder, and
// Debian's Chromium driven through playwright-core, and the page's own chooser and confirmation
// answered as a user answers them (no test answers a request the page sends).
import { spawn } from 'node:child_process';
import { closeSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { chromium } from 'playwright-core';

// The bounds of the waits, wide enough for a machine loaded at four times its cores. Each bounds a
// wait for a condition and is never a pause: the wait ends as soon as what it waits for shows.
// REACT: the page's answer to a click or a key, with the shell's answer to what it asked; LOAD: a
// page load or a process start; SCAN: a scan or a removal of a fixture tree by the real engine.
export const REACT = 30000;
export const LOAD = 60000;
export const SCAN = 180000;

// The executable named on the command line, and the screenshot folder beside its build.
export function scriptArgs(usage) {
  const exe = process.argv[2];
  if (!exe) {
    console.error(`usage: node ${usage} <vorpane executable>`);
    process.exit(2);
  }
  const shots = join(dirname(exe), '..', 'screenshots');
  mkdirSync(shots, { recursive: true });
  return { exe, shots };
}

// Counts results; `finish()` prints the tally and ends the process with its status.
export function tally() {
  let passed = 0;
  let failed = 0;
  return {
    check(ok, what) {
      console.log(`${ok ? 'ok' : 'FAILED'}: ${what}`);
      if (ok) passed++;
      else failed++;
    },
    finish() {
      console.log(`${passed} passed, ${failed} failed`);
      process.exit(failed === 0 ? 0 : 1);
    }
  };
}

// Deterministic bytes: the same seed gives the same content.
export function bytes(seed, size) {
  const b = Buffer.alloc(size);
  let x = (seed * 2654435761) >>> 0 || 1;
  for (let i = 0; i < size; i++) {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    b[i] = x & 0xff;
  }
  return b;
}

export function put(path, content) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, content);
}

// A folder of six sparse files of 256 GiB each that read as zeros: a duplicate scan of it takes
// minutes to compare them, far longer than any test holds it running before cancelling.
export function slowScanFolder(path) {
  mkdirSync(path, { recursive: true });
  for (let i = 0; i < 6; i++) {
    const fd = openSync(join(path, `zeros-${i}.img`), 'w');
    ftruncateSync(fd, 256 * 1024 ** 3);
    closeSync(fd);
  }
  return path;
}

// A private home folder with its data and cache folders (and its configuration folder, where the
// settings are kept), so the Trash, the settings and the saved scan of one run never meet the
// user's own.
export function privateHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  return { home, data: join(home, 'data'), cache: join(home, 'cache') };
}

// Starts `vorpane --serve` for `home`; `url` resolves to the address it prints, with the token in
// its fragment (`#token=…`), and `printed` to everything it printed up to it (where the file://
// address of the page it wrote for the user comes first). With
// `launcher` ({ command, args }) the server is started through that command, e.g. faketime;
// `extraArgs` follow `--serve`.
export function startServer(exe, { home, data, cache }, extraEnv = {}, launcher = null, extraArgs = []) {
  const own = [exe, '--serve', ...extraArgs];
  const [command, args] = launcher ? [launcher.command, [...launcher.args, ...own]] : [own[0], own.slice(1)];
  const server = spawn(command, args, {
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_DATA_HOME: data, XDG_CACHE_HOME: cache, DISPLAY: '', WAYLAND_DISPLAY: '', ...extraEnv },
    stdio: ['ignore', 'pipe', 'inherit'],
    // A group of its own, so that stopping it also stops what a launcher (faketime) started.
    detached: true
  });
  let out = '';
  const url = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no address printed: ' + out)), LOAD);
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/http:\/\/127\.\d+\.\d+\.\d+:\d+\/#token=[0-9a-f]{64}/);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    });
    server.on('exit', (code) => reject(new Error(`vorpane --serve ended with ${code}: ${out}`)));
  });
  const printed = url.then(() => out);
  printed.catch(() => {});
  return { server, url, printed };
}

// Stops the server (also one held by `holdServer`) and waits for its end.
export async function stopServer(server) {
  if (server.exitCode !== null || server.signalCode !== null) return;
  const gone = new Promise((r) => server.once('exit', r));
  try {
    process.kill(-server.pid, 'SIGTERM');
    process.kill(-server.pid, 'SIGCONT');
  } catch {
    server.kill('SIGTERM');
  }
  await gone;
}

// Holds the running server where it stands, every thread of it, so that what it is doing (a
// scan) cannot end while the test looks at the page; answers the function that lets it go on.
export function holdServer(server) {
  const signal = (name) => {
    if (server.exitCode !== null || server.signalCode !== null) throw new Error(`the server has ended (${server.exitCode ?? server.signalCode})`);
    process.kill(-server.pid, name);
  };
  signal('SIGSTOP');
  return () => signal('SIGCONT');
}

// Headless Chromium with a throw-away profile. `close()` also removes the profile. Without a GPU,
// WebGL 2 comes from Chromium's software renderer, and a page in the glass style then draws its
// lens on the processor at several times the cost of the whole rest of the page; with `webgl`
// false Chromium offers no WebGL, and the page uses the plain blur it has for machines without it.
export async function launchBrowser({ width = 1400, height = 900, args = [], webgl = true } = {}) {
  const userData = mkdtempSync(join(tmpdir(), 'vorpane-chromium-'));
  const context = await chromium.launchPersistentContext(userData, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    timeout: LOAD,
    viewport: { width, height },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ...(webgl ? [] : ['--disable-software-rasterizer']), ...args
    ]
  });
  // Loads and reloads, and waits for an address, without a bound of their own.
  context.setDefaultNavigationTimeout(LOAD);
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      rmSync(userData, { recursive: true, force: true });
    }
  };
}

// Opens the printed address (the page keeps its token in the origin's storage, so later addresses
// of the same server go without it) and waits for the shell to be up.
export async function openApp(page, url) {
  await page.goto(url);
  await page.waitForSelector('[data-testid=app-version]', { timeout: LOAD });
  return (path) => new URL(path, url).toString();
}

// Answers the page's own chooser as a user does: for each path, its folder typed into the path
// field, then the item ticked; then "Choose". Answers the chooser's title.
export async function answerChooser(page, paths, timeout = REACT) {
  const box = page.locator('[data-testid=page-chooser]');
  await box.waitFor({ timeout });
  const title = (await box.locator('h2').textContent()).trim();
  const field = box.locator('input[aria-label="Folder path"]');
  for (const path of Array.isArray(paths) ? paths : [paths]) {
    await field.fill(dirname(path));
    await field.press('Enter');
    const item = box.locator(`[role=option][data-path="${path}"]`);
    await item.waitFor({ timeout });
    await item.click();
  }
  await box.getByRole('button', { name: 'Choose', exact: true }).click();
  await box.waitFor({ state: 'detached', timeout });
  return title;
}

// Answers the page's own confirmation as a user does: `answer` is a button's label or "Escape".
// Answers the dialog's text and the label of the button that had the focus when it opened.
export async function answerConfirm(page, answer, timeout = REACT) {
  const box = page.locator('[role=alertdialog]');
  await box.waitFor({ timeout });
  const text = (await box.textContent()).replace(/\s+/g, ' ').trim();
  const focused = await page.evaluate(() => document.activeElement?.textContent?.trim() ?? null);
  if (answer === 'Escape') await page.keyboard.press('Escape');
  else await box.getByRole('button', { name: answer, exact: true }).click();
  await box.waitFor({ state: 'detached', timeout });
  return { text, focused };
}

// Resolves true once `text` shows on the page, false after the timeout.
export function sees(page, text, timeout = REACT) {
  return page.waitForSelector(`text=${text}`, { timeout }).then(() => true, () => false);
}

// Asks `test` (on the test's side: requests seen, a file written) every `step` ms until it holds,
// for `timeout` ms at most; answers what it answered last.
export async function until(test, timeout = REACT, step = 50) {
  const end = Date.now() + timeout;
  let answer = await test();
  while (!answer && Date.now() < end) {
    await new Promise((r) => setTimeout(r, step));
    answer = await test();
  }
  return answer;
}

// Resolves with the request once the page's call of the shell's `command` (with arguments that
// `accept` takes) is answered, its whole answer read; rejects after `timeout`. Made before what
// sends the call.
export function answered(page, command, timeout = REACT, accept = () => true) {
  return page.waitForEvent('requestfinished', { predicate: (r) => new URL(r.url()).pathname === `/ipc/${command}` && accept(r.postDataJSON()), timeout });
}

// Resolves after two animation frames of the page: what a change of state or size sets off in
// the next frame (a resize observer, a move of the cursor) has been drawn.
export function frames(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
}

// Resolves once no transition or animation that ends by itself runs on the page (or after
// `timeout`): a screenshot then shows the page at rest.
export async function still(page, timeout = REACT) {
  await frames(page);
  await page
    .waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getComputedTiming().iterations === Infinity), null, { timeout })
    .catch(() => {});
}

// On a failure: a screenshot, the page's errors and the start of its text.
export async function dumpFailure(page, shots, name, errors) {
  if (!page) return;
  await page.screenshot({ path: join(shots, `${name}-failure.png`) }).catch(() => {});
  console.log('page errors: ' + errors.join('; '));
  console.log('page text: ' + (await page.textContent('body').catch(() => '')).replace(/\s+/g, ' ').slice(0, 600));
}

// One end-to-end run: `vorpane --serve` for the private home `dirs`, Chromium on its start page,
// then `body(page, session)`. A thrown error is a
// failed check, with a screenshot and the page's text; at the end the browser and server stop,
// the home folder goes and the tally is printed. `session.restart()` starts the server again and
// reopens the start page; `session.at(path)` is an address on the running server and
// `session.server` its process. `env` and `launcher` go to every start of the server, and `args`
// after its `--serve`.
export async function e2eSession({ exe, dirs, shots, name, check, finish, env = {}, launcher = null, args = [], permissions = [] }, body) {
  let current = startServer(exe, dirs, env, launcher, args);
  let browser;
  let page;
  const session = {
    url: null,
    errors: [],
    get server() {
      return current.server;
    },
    at: (path) => new URL(path, session.url).toString(),
    // `whileStopped()`, when given, runs between the stop and the start.
    async restart(whileStopped = null) {
      await stopServer(current.server);
      await whileStopped?.();
      current = startServer(exe, dirs, env, launcher, args);
      session.url = await current.url;
      await openApp(page, session.url);
    }
  };
  try {
    session.url = await current.url;
    // None of these pages is checked for the glass lens (the gallery and the served checks are).
    browser = await launchBrowser({ webgl: false });
    page = await browser.context.newPage();
    page.on('pageerror', (e) => session.errors.push(String(e)));
    if (permissions.length > 0) await browser.context.grantPermissions(permissions, { origin: new URL(session.url).origin });
    await openApp(page, session.url);
    await body(page, session);
  } catch (e) {
    check(false, String(e?.stack ?? e));
    await dumpFailure(page, shots, name, session.errors);
  } finally {
    await browser?.close();
    await stopServer(current.server).catch(() => {});
    rmSync(dirs.home, { recursive: true, force: true });
  }
  finish();
}
