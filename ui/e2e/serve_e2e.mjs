// End-to-end test: `vorpane --serve` driven in Debian's Chromium through playwright-core.
// The page must load under its content security policy, call get_version through the same
// command client the pages use and show the shell's answers; requests without the token, with a
// foreign Host or a foreign Origin must be refused. It runs vorpane-e2e, whose update server is
// an address on this machine where nothing listens: its update checks really fail.
//
// Usage: node e2e/serve_e2e.mjs <path to the vorpane-e2e executable>
import { generateKeyPairSync, randomBytes } from 'node:crypto';
import { rmSync } from 'node:fs';
import { request } from 'node:http';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { launchBrowser, privateHome, put, scriptArgs, startServer, stopServer, tally } from './harness.mjs';
import { settingsChecks } from './settings_checks.mjs';
import { shellChecks } from './shell_checks.mjs';

const { exe, shots } = scriptArgs('e2e/serve_e2e.mjs');
const { check, finish } = tally();

function raw(port, { method = 'GET', path = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const sized = body === undefined ? headers : { 'Content-Length': String(Buffer.byteLength(body)), ...headers };
    const req = request({ host: '127.0.0.1', port, method, path, headers: sized }, (res) => {
      let text = '';
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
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
const serverArgs = ['--updater-config', testConfig];
let current = startServer(exe, dirs, {}, null, serverArgs);
let browser;
try {
  let url = await current.url;
  const port = Number(new URL(url).port);
  const token = new URL(url).searchParams.get('token');

  // Refusals, straight over HTTP.
  const noToken = await raw(port, { method: 'POST', path: '/ipc/get_version', headers: { Host: `127.0.0.1:${port}` }, body: '{}' });
  check(noToken.status === 403, `a command without the token is refused (${noToken.status})`);
  const noTokenPage = await raw(port, { path: '/', headers: { Host: `127.0.0.1:${port}` } });
  check(noTokenPage.status === 403, `the page without the token is refused (${noTokenPage.status})`);
  const wrongToken = await raw(port, { path: '/?token=' + '0'.repeat(64), headers: { Host: `127.0.0.1:${port}` } });
  check(wrongToken.status === 403, `a wrong token is refused (${wrongToken.status})`);
  const badHost = await raw(port, { method: 'POST', path: '/ipc/get_version', headers: { Host: `attacker.example:${port}`, 'X-Vorpane-Token': token }, body: '{}' });
  check(badHost.status === 421, `a foreign Host is refused (${badHost.status})`);
  const badOrigin = await raw(port, { method: 'POST', path: '/ipc/get_version', headers: { Host: `127.0.0.1:${port}`, Origin: 'http://attacker.example', 'X-Vorpane-Token': token }, body: '{}' });
  check(badOrigin.status === 403, `a foreign Origin is refused (${badOrigin.status})`);
  const big = await raw(port, { method: 'POST', path: '/ipc/get_version', headers: { Host: `127.0.0.1:${port}`, 'X-Vorpane-Token': token, 'Content-Length': String(64 * 1024 * 1024) } });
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

  const response = await page.goto(url);
  const csp = response?.headers()['content-security-policy'] ?? '';
  check(csp.includes("script-src 'self' 'sha256-"), 'the start page carries its policy with script hashes');
  await page.waitForSelector('[data-testid=app-version]', { timeout: 20000 });
  await page.waitForFunction(
    () => document.querySelector('[data-testid=app-version]')?.textContent === 'vorpane v1.0.10',
    null,
    { timeout: 20000 }
  );
  check(true, 'the interface started and shows the version answered by the shell');
  check(violations.length === 0, `no policy violation while loading (${violations.join('; ')})`);

  const version = await page.evaluate(() => window.__vorpaneInvoke('get_version'));
  console.log(`get_version answered: ${JSON.stringify(version)}`);
  check(typeof version === 'string' && /^\d+\.\d+\.\d+$/.test(version), 'get_version through the command client');
  // The home folder through the command client: the folder the shell was started with.
  const homeDir = await page.evaluate(() => window.__vorpaneInvoke('get_home_dir'));
  check(homeDir === home, `get_home_dir answers the shell's home folder (${JSON.stringify(homeDir)})`);
  const progress = await page.evaluate(() => window.__vorpaneInvoke('scan_progress'));
  check(JSON.stringify(progress) === '{"phase":0,"files_found":0,"done":0,"total":0,"bytes_done":0,"bytes_total":0,"stalled_ms":0,"current_path":null}', 'scan_progress answers the zero object');
  const missing = await page.evaluate(() => window.__vorpaneInvoke('Get_version').catch((e) => `rejected: ${e}`));
  check(missing === 'rejected: Command Get_version not found', `unknown command refused (${missing})`);

  // An injected inline script does not run: only hashed scripts may.
  const ran = await page.evaluate(async () => {
    const s = document.createElement('script');
    s.textContent = 'window.__injected = true;';
    document.body.appendChild(s);
    await new Promise((r) => setTimeout(r, 100));
    return window.__injected === true;
  });
  check(!ran, 'an injected inline script is blocked by the policy');

  // Screenshots go beside the executable's build folder, for review.
  // The settings checks start the server again, on another port.
  url = await settingsChecks(page, url, check, shots, async () => {
    await stopServer(current.server);
    current = startServer(exe, dirs, {}, null, serverArgs);
    return current.url;
  });
  // The frame, every route, the look, protected folders, updates and the Compare page.
  await shellChecks(browser.context, url, check, shots);

  // A deep link starts the interface too.
  await page.goto(new URL('/settings', url).toString());
  await page.waitForSelector('[data-testid=page-title]', { timeout: 20000 });
  const title = await page.textContent('[data-testid=page-title]');
  check(title === 'Settings', `a deep link is served the start page (${title})`);
  // Expected: the refused call's 400, the blocked injected script, and the router's "Not found"
  // for a page that is not part of the interface yet.
  const unexpected = errors.filter(
    (e) =>
      !e.includes('status of 400') &&
      !e.includes('Content Security Policy') &&
      !e.includes('Not found: /settings')
  );
  check(unexpected.length === 0, `no unexpected page errors (${unexpected.join('; ')})`);
} catch (e) {
  check(false, String(e?.stack ?? e));
} finally {
  await browser?.close();
  await stopServer(current.server).catch(() => {});
  rmSync(home, { recursive: true, force: true });
}
finish();
