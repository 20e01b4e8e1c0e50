// End-to-end test: `vorpane --serve` driven in Debian's Chromium through playwright-core.
// The page must load under its content security policy, call get_version through the same
// command client the pages use and show the shell's answers; commands without the token, with a
// foreign Host or a foreign Origin must be refused. The token stays with the page: another
// loopback port the browser visits never sees it, and neither that port's cookies nor a second
// vorpane in the same browser disturb the page. It runs vorpane-e2e, whose update server is
// an address on this machine where nothing listens: its update checks really fail.
//
// Usage: node e2e/serve_e2e.mjs <path to the vorpane-e2e executable>
import { generateKeyPairSync, randomBytes } from 'node:crypto';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer, request } from 'node:http';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { LOAD, REACT, launchBrowser, openApp, privateHome, put, scriptArgs, startServer, stopServer, tally } from './harness.mjs';
import { settingsChecks } from './settings_checks.mjs';
import { shellChecks } from './shell_checks.mjs';

const { exe, shots } = scriptArgs('e2e/serve_e2e.mjs');
const { check, finish } = tally();

// A request straight to the served address (`host`, "127.A.B.C"), with the headers given.
function raw(host, port, { method = 'GET', path = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const sized = body === undefined ? headers : { 'Content-Length': String(Buffer.byteLength(body)), ...headers };
    const req = request({ host, port, method, path, headers: sized }, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// Another program on another port of vorpane's loopback address: the browser visits it, it answers
// with cookies named like vorpane's, and then a second vorpane is opened in the same browser. No
// request to that port holds any part of the token, and the first page still works on reload.
async function otherPortChecks(context, page, url, token) {
  const seen = [];
  // Room for the cookies below, which Node's own limit of a request head would refuse.
  const other = createHttpServer({ maxHeaderSize: 1 << 20 }, (req, res) => {
    seen.push(`${req.method} ${req.url}\n${req.rawHeaders.join('\n')}`);
    // Cookies named like vorpane's, and more than a request head may hold (which vorpane drops).
    const filler = Array.from({ length: 8 }, (_, i) => `filler${i}=${'x'.repeat(3500)}; Path=/`);
    res.setHeader('Set-Cookie', ['vorpane_token=0000; Path=/ipc', 'vorpane_token=0000; Path=/', ...filler]);
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end('<!doctype html><title>another program</title><img src="/pixel.png">');
  });
  const host = new URL(url).hostname;
  await new Promise((resolve) => other.listen(0, host, resolve));
  const otherPort = other.address().port;
  const secondDirs = privateHome('vorpane-e2e-second-');
  let second = null;
  try {
    await page.goto(`http://${host}:${otherPort}/`);
    await page.goto(`http://${host}:${otherPort}/again`);
    const pieces = Array.from({ length: 57 }, (_, i) => token.slice(i, i + 8));
    const leaked = seen.filter((r) => pieces.some((p) => r.includes(p)));
    check(seen.length >= 2 && leaked.length === 0, `no request to another port carries the token (${seen.length} seen; ${leaked.join(' | ')})`);
    const planted = await context.cookies(`http://${host}:${new URL(url).port}/ipc/get_version`);
    const ours = planted.filter((c) => c.name === 'vorpane_token');
    check(ours.length === 2 && planted.length === 10, `that port's cookies are the browser's for vorpane's port too (${ours.map((c) => `${c.name}=${c.value}; Path=${c.path}`).join(', ')}; ${planted.length} in all)`);

    // That port's page sends the browser to vorpane's page with a token of its choosing: refused,
    // so the page never runs to take it in place of its own.
    const foreignEntry = `${new URL('/', url).toString()}#token=${'0'.repeat(64)}`;
    const [sent] = await Promise.all([
      page.waitForEvent('response', (r) => r.url().startsWith(new URL('/', url).toString())),
      page.evaluate((to) => void setTimeout(() => (location.href = to), 0), foreignEntry)
    ]);
    check(sent.status() === 403, `a page of another port cannot open vorpane's page (${sent.status()})`);

    second = startServer(exe, secondDirs);
    const secondUrl = await second.url;
    const secondPage = await context.newPage();
    await openApp(secondPage, secondUrl);
    const secondHome = await secondPage.evaluate(() => window.__vorpaneInvoke('get_home_dir'));
    check(secondHome === secondDirs.home, `a second vorpane opens in the same browser (${secondHome})`);

    await page.goto(new URL('/', url).toString());
    await page.waitForSelector('[data-testid=app-version]', { timeout: LOAD });
    const firstHome = await page.evaluate(() => window.__vorpaneInvoke('get_home_dir'));
    check(firstHome === home, `after both, the first page still works on reload (${firstHome})`);
    const missing = await page.locator('[data-testid=token-needed]').count();
    check(missing === 0, 'and asks for no token');
    await secondPage.close();
  } finally {
    if (second) await stopServer(second.server).catch(() => {});
    rmSync(secondDirs.home, { recursive: true, force: true });
    other.closeAllConnections();
    await new Promise((resolve) => other.close(resolve));
  }
}

const dirs = privateHome('vorpane-e2e-');
const { home } = dirs;

// A loopback port that was free a moment ago and that nothing listens on.
const closedPort = await new Promise((resolve) => {
  const probe = createServer().listen(0, '127.0.0.1', () => {
    const { port } = probe.address();
    probe.close(() => resolve(port));
  });
});
// An update section as the compiled-in one is written, with keys of this run and that port.
const keyRaw = () => Buffer.from(generateKeyPairSync('ed25519').publicKey.export({ format: 'jwk' }).x, 'base64url');
const minisignLine = Buffer.concat([Buffer.from('Ed'), randomBytes(8), keyRaw()]).toString('base64');
const updater = {
  channel: 'stable',
  endpoints: [`https://127.0.0.1:${closedPort}/vorpane/{{target}}-{{arch}}-{{bundle_type}}/{{current_version}}`],
  pubkey: Buffer.from(`untrusted comment: minisign public key\n${minisignLine}\n`).toString('base64'),
  requireSidecar: true,
  trustList: { keys: [{ keyId: 'e2e-serve', publicKey: keyRaw().toString('base64') }], revoked: [] },
  windows: { installMode: 'passive' }
};
const testConfig = join(home, 'e2e-config.json');
put(testConfig, JSON.stringify({ updater, extraCaFile: '/etc/ssl/certs/ca-certificates.crt' }));
// No session bus: no file manager answers there, and no display to start one on.
const noBus = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home, 'no-bus')}` };
const serverArgs = ['--updater-config', testConfig];
let current = startServer(exe, dirs, noBus, null, serverArgs);
let browser;
try {
  let url = await current.url;
  const port = Number(new URL(url).port);
  const served = new URL(url).hostname;
  const host = new URL(url).host;
  check(served !== '127.0.0.1' && /^127\.\d+\.\d+\.\d+$/.test(served), `the printed address is a loopback address of the run's own (${served})`);
  const token = new URL(url).hash.slice('#token='.length);
  check(/^[0-9a-f]{64}$/.test(token), 'the printed address holds the token in its fragment');

  // Refusals, straight over HTTP.
  const noToken = await raw(served, port, { method: 'POST', path: '/ipc/get_version', headers: { Host: host }, body: '{}' });
  check(noToken.status === 403, `a command without the token is refused (${noToken.status})`);
  const wrongToken = await raw(served, port, { method: 'POST', path: '/ipc/get_version', headers: { Host: host, 'X-Vorpane-Token': '0'.repeat(64) }, body: '{}' });
  check(wrongToken.status === 403, `a wrong token is refused (${wrongToken.status})`);
  const cookieToken = await raw(served, port, { method: 'POST', path: '/ipc/get_version', headers: { Host: host, Cookie: `vorpane_token=${token}` }, body: '{}' });
  check(cookieToken.status === 403, `a cookie holding the token opens nothing (${cookieToken.status})`);
  const staticPage = await raw(served, port, { path: '/', headers: { Host: host } });
  check(staticPage.status === 200 && !staticPage.text.includes(token), `the page's static files need no token and hold none (${staticPage.status})`);
  const badHost = await raw(served, port, { method: 'POST', path: '/ipc/get_version', headers: { Host: `attacker.example:${port}`, 'X-Vorpane-Token': token }, body: '{}' });
  check(badHost.status === 421, `a foreign Host is refused (${badHost.status})`);
  for (const other of [`localhost:${port}`, `127.0.0.1:${port}`]) {
    const refused = await raw(served, port, { method: 'POST', path: '/ipc/get_version', headers: { Host: other, 'X-Vorpane-Token': token }, body: '{}' });
    check(refused.status === 421, `${other} is refused as the Host (${refused.status})`);
  }
  const badOrigin = await raw(served, port, { method: 'POST', path: '/ipc/get_version', headers: { Host: host, Origin: 'http://attacker.example', 'X-Vorpane-Token': token }, body: '{}' });
  check(badOrigin.status === 403, `a foreign Origin is refused (${badOrigin.status})`);
  const big = await raw(served, port, { method: 'POST', path: '/ipc/get_version', headers: { Host: host, 'X-Vorpane-Token': token, 'Content-Length': String(64 * 1024 * 1024) } });
  check(big.status === 413, `an oversized body is refused (${big.status})`);

  browser = await launchBrowser({ width: 1280, height: 720 });
  const page = await browser.context.newPage();
  const violations = [];
  const errors = [];
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.exposeFunction('reportViolation', (v) => violations.push(v));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) =>
      window.reportViolation(`${e.violatedDirective} ${e.blockedURI}`)
    );
  });

  // Opened without the token, the page says how to open it.
  const bare = await browser.context.newPage();
  await bare.goto(`http://${host}/settings`);
  const notice = await bare.waitForSelector('[data-testid=token-needed]', { timeout: LOAD }).then((e) => e.textContent(), () => '');
  check(notice.includes('Open the address vorpane printed') && notice.includes('#token='), `a page opened without the token says how to open the printed address (${notice.replace(/\s+/g, ' ').trim()})`);
  await bare.close();

  const response = await page.goto(url);
  const csp = response?.headers()['content-security-policy'] ?? '';
  check(csp.includes("script-src 'self' 'sha256-"), 'the start page carries its policy with script hashes');
  await page.waitForSelector('[data-testid=app-version]', { timeout: LOAD });
  await page.waitForFunction(
    () => document.querySelector('[data-testid=app-version]')?.textContent === 'vorpane v1.0.10',
    null,
    { timeout: REACT }
  );
  check(true, 'the interface started and shows the version answered by the shell');
  check(new URL(page.url()).hash === '', `the address bar no longer shows the token (${page.url().replace(token, '<token>')})`);
  check(violations.length === 0, `no policy violation while loading (${violations.join('; ')})`);

  const version = await page.evaluate(() => window.__vorpaneInvoke('get_version'));
  console.log(`get_version answered: ${JSON.stringify(version)}`);
  check(typeof version === 'string' && /^\d+\.\d+\.\d+$/.test(version), 'get_version through the command client');
  // The home folder through the command client: the folder the shell was started with.
  const homeDir = await page.evaluate(() => window.__vorpaneInvoke('get_home_dir'));
  check(homeDir === home, `get_home_dir answers the shell's home folder (${JSON.stringify(homeDir)})`);
  const progress = await page.evaluate(() => window.__vorpaneInvoke('scan_progress'));
  check(JSON.stringify(progress) === '{"phase":0,"files_found":0,"done":0,"total":0,"bytes_done":0,"bytes_total":0,"stalled_ms":0,"current_path":null}', 'scan_progress answers the zero object');
  // Reveal on a machine with no desktop to show the folder on says so, and is no success.
  const revealed = await page.evaluate((h) => window.__vorpaneInvoke('plugin:opener|reveal_item_in_dir', { paths: [h] }).then(() => 'answered success', (e) => `rejected: ${e}`), home);
  check(revealed.startsWith('rejected: No file manager can show') && revealed.includes('no desktop'), `Reveal without a desktop says so (${revealed})`);
  const missing = await page.evaluate(() => window.__vorpaneInvoke('Get_version').catch((e) => `rejected: ${e}`));
  check(missing === 'rejected: Command Get_version not found', `unknown command refused (${missing})`);

  // An injected inline script does not run: only hashed scripts may. An inline script that may run
  // runs as it is inserted; one the policy refuses is reported as a violation instead.
  const injected = await page.evaluate(async (bound) => {
    const refused = new Promise((r) => {
      document.addEventListener('securitypolicyviolation', (e) => r(e.violatedDirective), { once: true });
      setTimeout(() => r('no violation reported'), bound);
    });
    const s = document.createElement('script');
    s.textContent = 'window.__injected = true;';
    document.body.appendChild(s);
    return { ran: window.__injected === true, refused: window.__injected === true ? null : await refused };
  }, REACT);
  check(!injected.ran && /^script-src/.test(injected.refused), `an injected inline script is blocked by the policy (${injected.refused})`);

  // Screenshots go beside the executable's build folder, for review.
  // The settings checks start the server again, on another port.
  url = await settingsChecks(page, url, check, shots, async () => {
    await stopServer(current.server);
    current = startServer(exe, dirs, noBus, null, serverArgs);
    return current.url;
  });
  // The frame, every route, the look, protected folders, updates and the Compare page.
  await shellChecks(browser.context, url, check, shots);

  // A deep link starts the interface too.
  await page.goto(new URL('/settings', url).toString());
  await page.waitForSelector('[data-testid=page-title]', { timeout: LOAD });
  const title = await page.textContent('[data-testid=page-title]');
  check(title === 'Settings', `a deep link is served the start page (${title})`);
  // A settings file that cannot be read, with no good record kept beside it: the page says what
  // is wrong and where, nothing is removed until the user decides, and the decision keeps the
  // damaged file aside under the name the page gives.
  const settingsPath = join(dirs.home, 'config', 'com.marrowind.vorpane', 'settings.json');
  rmSync(settingsPath + '.good', { force: true });
  writeFileSync(settingsPath, '{"protectedFolders":[');
  await page.goto(new URL('/settings', url).toString());
  const problem = await page
    .waitForSelector('[data-testid=settings-problem]', { timeout: LOAD })
    .then((e) => e.textContent(), () => '')
    .then((t) => t.replace(/\s+/g, ' '));
  check(
    problem.includes(settingsPath) && problem.includes('nothing is removed until you decide'),
    `the Settings page says the settings file cannot be read, and where (${problem.slice(0, 100)})`
  );
  const victim = join(dirs.home, 'victim.txt');
  writeFileSync(victim, 'kept');
  const refused = await page.evaluate(
    (p) => window.__vorpaneInvoke('delete_files', { paths: [p], useTrash: false }).then(() => 'deleted', (e) => String(e?.message ?? e)),
    victim
  );
  check(existsSync(victim) && refused.includes('Open Settings'), `a delete waits for the user's decision (${refused.slice(0, 80)})`);
  await page.getByRole('button', { name: 'Start from These Settings' }).click();
  const keptAs = await page
    .waitForSelector('[data-testid=settings-kept-as] code', { timeout: REACT })
    .then((e) => e.textContent(), () => '');
  check(
    keptAs !== '' && existsSync(keptAs) && readFileSync(keptAs, 'utf8') === '{"protectedFolders":[' && !(await page.isVisible('[data-testid=settings-problem]')),
    `the decision keeps the damaged file as ${keptAs} and the notice goes`
  );

  // Expected: the refused call's 400, the blocked injected script, and the router's "Not found"
  // for a page that is not part of the interface yet.
  const unexpected = errors.filter(
    (e) =>
      !e.includes('status of 400') &&
      !e.includes('Content Security Policy') &&
      !e.includes('Not found: /settings')
  );
  check(unexpected.length === 0, `no unexpected page errors (${unexpected.join('; ')})`);

  await otherPortChecks(browser.context, page, url, new URL(url).hash.slice('#token='.length));
} catch (e) {
  check(false, String(e?.stack ?? e));
} finally {
  await browser?.close();
  await stopServer(current.server).catch(() => {});
  rmSync(home, { recursive: true, force: true });
}
finish();
