// End-to-end test: `vorpane --serve` driven in Debian's Chromium through playwright-core.
// The page must load under its content security policy, call get_version through the same
// command client the pages use and show the shell's answers; requests without the token, with a
// foreign Host or a foreign Origin must be refused.
//
// Usage: node e2e/serve_e2e.mjs <path to the vorpane executable>
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { chromium } from 'playwright-core';
import { settingsChecks } from './settings_checks.mjs';
import { shellChecks } from './shell_checks.mjs';

const exe = process.argv[2];
if (!exe) {
  console.error('usage: node e2e/serve_e2e.mjs <vorpane executable>');
  process.exit(2);
}

let passed = 0;
let failed = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok' : 'FAILED'}: ${what}`);
  if (ok) passed++;
  else failed++;
}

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

const home = mkdtempSync(join(tmpdir(), 'vorpane-e2e-'));
const server = spawn(exe, ['--serve'], {
  env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), DISPLAY: '' },
  stdio: ['ignore', 'pipe', 'inherit']
});
let browser;
try {
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('no address printed: ' + out)), 20000);
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}/);
      if (m) {
        clearTimeout(timer);
        resolve(m[0]);
      }
    });
    server.on('exit', (code) => reject(new Error(`vorpane --serve ended with ${code}: ${out}`)));
  });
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

  const userData = mkdtempSync(join(tmpdir(), 'vorpane-chromium-'));
  browser = await chromium.launchPersistentContext(userData, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'
    ]
  });
  const page = await browser.newPage();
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
  await settingsChecks(page, url, check, join(dirname(exe), '..', 'screenshots'));
  // The frame, every route, the look, protected folders, updates and the Compare page.
  await shellChecks(browser, url, check, join(dirname(exe), '..', 'screenshots'));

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
  rmSync(userData, { recursive: true, force: true });
} catch (e) {
  check(false, String(e?.stack ?? e));
} finally {
  await browser?.close();
  server.kill('SIGTERM');
  rmSync(home, { recursive: true, force: true });
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
