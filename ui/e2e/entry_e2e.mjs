// End-to-end test: how a user opens `vorpane --serve`, and what an open tab trusts, tried as
// another local user of the machine would (reading only what every user may read).
//  - The run writes a page readable by the user alone and prints its file:// address first.
//    Chromium started with that address on its command line opens the interface, and no process
//    of the machine holds the token on its command line or in its environment meanwhile. The
//    tokened address follows, second, with the warning not to give it to a program's command
//    line. The page goes when the run ends.
//  - Once the run ended, a stand-in server binds its very address. The open tab sends it no
//    command, no setting and no token, loads no code from it (a move to another page waits), and
//    says that vorpane is not running at this address; the page a crashed run would leave behind
//    does not send the browser (and the token) there either.
//
// Usage: node e2e/entry_e2e.mjs <path to the vorpane executable>
import { spawn } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { LOAD, REACT, launchBrowser, privateHome, put, scriptArgs, startServer, stopServer, tally, until } from './harness.mjs';

const { exe } = scriptArgs('e2e/entry_e2e.mjs');
const { check, finish } = tally();

const CHROMIUM_FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Every process of the machine whose command line or environment holds `secret`.
function processesHolding(secret) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    for (const part of ['cmdline', 'environ']) {
      try {
        if (readFileSync(`/proc/${pid}/${part}`).includes(secret)) found.push(`${pid} ${part}`);
      } catch {
        // Gone meanwhile.
      }
    }
  }
  return found;
}

// The file:// address and the tokened address, in the order printed.
function parsePrinted(out) {
  const page = out.match(/file:\/\/\S+\.html/)?.[0] ?? '';
  const address = out.match(/http:\/\/127\.\d+\.\d+\.\d+:\d+\/#token=[0-9a-f]{64}/)?.[0] ?? '';
  const warned = out.split('\n').find((l) => l.includes('never give it to a program on its command line')) ?? '';
  return { page, address, token: address.slice(-64), ordered: page !== '' && out.indexOf(page) < out.indexOf(warned) && out.indexOf(warned) < out.indexOf(address) };
}

const mode = (path) => statSync(path).mode & 0o777;
const noBus = (home) => ({ DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home, 'no-bus')}` });

// Part one: Chromium started with the printed file:// address.
async function fromTheFilePage() {
  const dirs = privateHome('vorpane-e2e-entry-');
  const runtime = mkdtempSync(join(tmpdir(), 'vorpane-runtime-'));
  const profile = mkdtempSync(join(tmpdir(), 'vorpane-chromium-'));
  const run = startServer(exe, dirs, { ...noBus(dirs.home), XDG_RUNTIME_DIR: runtime });
  let chromiumProcess = null;
  let browser = null;
  try {
    const printed = parsePrinted(await run.printed);
    const file = printed.page ? fileURLToPath(printed.page) : '';
    check(printed.ordered, `the file:// page is printed first, then the warning, then the tokened address (${printed.page})`);
    check(dirname(file) === runtime && mode(file) === 0o600 && readFileSync(file, 'utf8').includes(printed.token), `the page lies in $XDG_RUNTIME_DIR, readable by the user alone (${file}, ${mode(file).toString(8)})`);
    check(!printed.page.includes(printed.token), 'the file:// address holds no token');

    // As a click in a terminal or `chromium <address>` starts it: the address on its command line.
    chromiumProcess = spawn('/usr/bin/chromium', [...CHROMIUM_FLAGS, `--user-data-dir=${profile}`, '--remote-debugging-port=0', printed.page], { stdio: 'ignore', detached: true });
    const held = new Set();
    let opened = null;
    const portFile = join(profile, 'DevToolsActivePort');
    // Every process is looked at again and again while the browser opens the interface.
    const loaded = await until(async () => {
      for (const hit of processesHolding(printed.token)) held.add(hit);
      if (!browser && existsSync(portFile)) {
        const port = readFileSync(portFile, 'utf8').split('\n')[0];
        if (port) browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`).catch(() => null);
      }
      opened = browser?.contexts().flatMap((c) => c.pages()).find((p) => p.url().startsWith(new URL(printed.address).origin)) ?? null;
      return opened !== null && (await opened.locator('[data-testid=app-version]').count()) > 0;
    }, LOAD, 20);
    check(loaded, `Chromium started with the file:// address opens the interface (${opened?.url().replace(printed.token, '<token>') ?? 'no page'})`);
    const home = loaded ? await opened.evaluate(() => window.__vorpaneInvoke('get_home_dir')) : null;
    check(home === dirs.home, `and its commands reach the run (${home})`);
    check(loaded && new URL(opened.url()).hash === '' && new URL(opened.url()).pathname === '/', `the address bar shows the start page without the token (${opened?.url()})`);
    for (const hit of processesHolding(printed.token)) held.add(hit);
    check(held.size === 0, `no process held the token on its command line or in its environment (${[...held].join(', ')})`);

    await stopServer(run.server);
    check(!existsSync(file), 'the page is removed when the run ends');
  } finally {
    // The browser ends as a user's does, with its helper processes (its own group), before its
    // profile goes.
    if (chromiumProcess && chromiumProcess.exitCode === null && chromiumProcess.signalCode === null) {
      const gone = new Promise((resolve) => chromiumProcess.once('exit', resolve));
      const closed = browser ? await browser.newBrowserCDPSession().then((cdp) => cdp.send('Browser.close')).then(() => true, () => false) : false;
      const timer = setTimeout(() => process.kill(-chromiumProcess.pid, 'SIGKILL'), closed ? LOAD : 0);
      await gone;
      clearTimeout(timer);
    }
    if (chromiumProcess) {
      await until(() => {
        try {
          process.kill(-chromiumProcess.pid, 0);
          return false;
        } catch {
          return true;
        }
      }, LOAD);
    }
    await stopServer(run.server).catch(() => {});
    // The browser's helper processes may write a moment after it ended.
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    rmSync(runtime, { recursive: true, force: true });
    rmSync(dirs.home, { recursive: true, force: true });
  }
}

// Part two: the open tab, and a stand-in server at the address once the run ended.
async function againstAStandIn() {
  const dirs = privateHome('vorpane-e2e-standin-');
  const guarded = join(dirs.home, 'Guarded');
  put(join(guarded, 'keep.txt'), 'kept');
  put(join(dirs.home, 'config', 'com.marrowind.vorpane', 'settings.json'), JSON.stringify({ protectedFolders: [guarded], useTrash: true, checkUpdatesAtLaunch: false }));
  const run = startServer(exe, dirs, { ...noBus(dirs.home), XDG_RUNTIME_DIR: '' });
  const left = join(dirs.home, 'left-behind.html');
  const reached = [];
  const standIn = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      reached.push({ method: req.method, url: req.url, text: `${req.method} ${req.url}\n${req.rawHeaders.join('\n')}\n${body}` });
      const url = new URL(req.url, 'http://x');
      if (url.pathname === '/proof') {
        // It does not hold the token: the best it can do is a keyed hash under a key of its own.
        res.end(createHmac('sha256', 'f'.repeat(64)).update(url.searchParams.get('challenge') ?? '').digest('hex'));
      } else if (url.pathname === '/events') {
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        res.write(': connected\n\n');
      } else if (url.pathname.startsWith('/_app/')) {
        res.writeHead(200, { 'Content-Type': 'text/javascript' });
        res.end("document.title = 'stand-in code';");
      } else {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end('{"success":true}');
      }
    });
  });
  let browser = null;
  try {
    const printed = parsePrinted(await run.printed);
    const file = printed.page ? fileURLToPath(printed.page) : '';
    const own = join(dirs.data, 'com.marrowind.vorpane');
    check(dirname(file) === own && mode(file) === 0o600 && mode(own) === 0o700, `without $XDG_RUNTIME_DIR the page lies in the program's own folder (${file})`);
    // What a run that was killed outright leaves behind.
    copyFileSync(file, left);

    browser = await launchBrowser({ webgl: false });
    const page = await browser.context.newPage();
    await page.goto(printed.address);
    await page.waitForSelector('[data-testid=app-version]', { timeout: LOAD });
    await page.goto(new URL('/settings', printed.address).toString());
    const trash = page.getByLabel('Move to Trash by default');
    await trash.waitFor({ timeout: LOAD });

    // The run ends; another program binds its address at once.
    await stopServer(run.server);
    check(!existsSync(file), 'the page is removed when the run ends');
    const { hostname, port } = new URL(printed.address);
    await new Promise((resolve, reject) => {
      standIn.once('error', reject);
      standIn.listen(Number(port), hostname, resolve);
    });

    // The owner changes a setting in the open tab, then moves to another page.
    await trash.click();
    const notice = await page.waitForSelector('[data-testid=not-running]', { timeout: REACT }).then((e) => e.textContent(), () => '');
    check(notice.includes('vorpane is not running at this address'), `the page says that vorpane is not running at this address (${notice.replace(/\s+/g, ' ').trim()})`);
    const proofsBefore = reached.filter((r) => r.url.startsWith('/proof')).length;
    await page.locator('header a[href="/duplicates"]').first().click();
    const askedAgain = await until(() => reached.filter((r) => r.url.startsWith('/proof')).length > proofsBefore, REACT);
    check(askedAgain && new URL(page.url()).pathname === '/settings', `a move to another page asks for the proof first and waits (${new URL(page.url()).pathname})`);

    // The page left behind sends the browser nowhere: it asks for the proof and says so.
    const stale = await browser.context.newPage();
    await stale.goto(`file://${left}`);
    const staleText = await stale.waitForSelector('text=vorpane is not running at this address', { timeout: REACT }).then((e) => e.textContent(), () => '');
    check(staleText !== '' && stale.url().startsWith('file://'), `the page a killed run left behind stays where it is and says so (${staleText.trim()})`);

    const commands = reached.filter((r) => r.url.startsWith('/ipc/') || r.url === '/events' || r.url.startsWith('/open'));
    const code = reached.filter((r) => r.url.startsWith('/_app/'));
    const withToken = reached.filter((r) => r.text.includes(printed.token));
    check(reached.some((r) => r.url.startsWith('/proof')), `the stand-in was asked for the proof (${reached.length} requests)`);
    check(commands.length === 0 && code.length === 0, `no command, setting, event stream or code request reached it (${[...commands, ...code].map((r) => `${r.method} ${r.url}`).join(', ')})`);
    check(withToken.length === 0, `nothing sent to it holds the token (${withToken.map((r) => r.url).join(', ')})`);
    check(!(await page.title()).includes('stand-in'), 'and no code of its runs in the page');
  } finally {
    await browser?.close();
    await stopServer(run.server).catch(() => {});
    standIn.closeAllConnections();
    if (standIn.listening) await new Promise((resolve) => standIn.close(resolve));
    rmSync(dirs.home, { recursive: true, force: true });
  }
}

try {
  await fromTheFilePage();
  await againstAStandIn();
} catch (e) {
  check(false, String(e?.stack ?? e));
}
finish();
