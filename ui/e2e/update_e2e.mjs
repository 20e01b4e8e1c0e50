// End-to-end test of the update flow in Chromium: `vorpane-e2e --serve --updater-config FILE`
// against the loopback HTTPS test server, with the server's CA and the signing keys made at
// start, and a Debian package of the release built here with dpkg-deb. Run as the Debian
// package's program (packaging kind "deb"), with a package database of the test's own
// (DPKG_ADMINDIR) that holds vorpane 1.0.10: the update bar offers the Linux release, the
// Settings page shows its notes as text (markup stays text), and "Install and Restart" downloads
// and verifies the package with progress, then hands it to a stand-in pkexec first on PATH
// (named by VORPANE_PKEXEC; it records `apt-get install -y --no-remove <package>`). vorpane runs
// in the foreground of a pseudo-terminal of the test's own (pty_run.py) with no desktop: while
// pkexec asks, the bar says the password is asked in that terminal. When the stand-in answers that
// the permission prompt was closed, the page says so and nothing is left behind; when it installs
// the package but the new version cannot be started, or ends at once, the running one goes on
// serving and says so; when it "installs" the package (it writes the package's version into the
// database), vorpane starts again through a stand-in relaunch as the new version, on the same
// address with the same token, and the open page reconnects and shows that version; a permanent
// folder removal running then (held in its comparison by VORPANE_E2E_HOLD_REMOVAL) is stopped
// first, as on a signal: its folder is back whole and the log and the page say it stopped. The
// version started again keeps the terminal's foreground, so it installs the next update there too
// (1.0.10 to 1.2.0 to 1.3.0), each old process waiting for the one that replaced it. Without
// pkexec, without an authentication agent, as a background job of its terminal, and in a build
// from source, the bar offers no install and says why. A FILE that cannot be read stops the
// program with the reader's text. Screenshots of each state.
//
// Usage: node e2e/update_e2e.mjs <path to vorpane-e2e> <path to vorpane-test-server>
import { spawn, spawnSync } from 'node:child_process';
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { machine } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { LOAD, REACT, SCAN, answered as commandAnswered, bytes, dumpFailure, launchBrowser, openApp, privateHome, put, scriptArgs, startServer, stopServer, tally, until } from './harness.mjs';
import { putSettings } from './settings_checks.mjs';

const { exe, shots } = scriptArgs('e2e/update_e2e.mjs');
const testServer = process.argv[3];
if (!testServer) {
  console.error('usage: node e2e/update_e2e.mjs <vorpane-e2e> <vorpane-test-server>');
  process.exit(2);
}
const { check, finish } = tally();

const APP_ID = 'com.marrowind.vorpane';
const VERSION = '1.2.0';
const SEQUENCE = 7;
// The release the restarted version is offered in turn.
const NEXT = '1.3.0';
const PIECE = 64 * 1024;
const PLATFORM = `linux-${machine()}`;
const NOTES = 'Faster duplicate scans.\n<b>Bold</b> <img src=x onerror="document.title=\'pwned\'"> & <script>document.title=\'pwned\'</script>';

// An Ed25519 key pair: the raw public key and a signer.
function ed25519Key() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  return {
    raw: Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url'),
    sign: (message) => sign(null, message, privateKey)
  };
}

// A minisign key: its public-key file as the updater's `pubkey` holds it (one line of Base64),
// and prehashed signature files over installer bytes.
function minisignKey() {
  const key = ed25519Key();
  const id = randomBytes(8);
  const line = (...parts) => Buffer.concat(parts).toString('base64');
  return {
    configured: Buffer.from(`untrusted comment: minisign public key\n${line(Buffer.from('Ed'), id, key.raw)}\n`).toString('base64'),
    signatureFile(data, trusted) {
      const sig = key.sign(createHash('blake2b512').update(data).digest());
      const global = key.sign(Buffer.concat([sig, Buffer.from(trusted)]));
      return `untrusted comment: signature from the e2e key\n${line(Buffer.from('ED'), id, sig)}\ntrusted comment: ${trusted}\n${global.toString('base64')}\n`;
    }
  };
}

// Starts the test server on `root`; resolves its port once it listens. Closing its standard
// input stops it.
function startReleaseServer(root, caOut) {
  const child = spawn(testServer, ['--root', root, '--ca-out', caOut, '--pace', '250'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the test server printed no port: ' + out)), LOAD);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/port (\d+)/);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on('exit', (code) => reject(new Error(`the test server ended with ${code}: ${out}`)));
  });
  return { child, port };
}

const dirs = privateHome('vorpane-update-e2e-');
const work = join(dirs.home, 'work');
const root = join(work, 'www');
const caFile = join(work, 'ca.pem');
const runtimeDir = join(dirs.home, 'run');
put(join(root, '.keep'), '');
const release = startReleaseServer(root, caFile);
let app = null;
// Where the stand-in relaunch writes the process id of the vorpane it starts.
const relaunchPid = join(work, 'relaunch.pid');
const nextPid = join(work, 'next.pid');
let browser;
let page;
const errors = [];
try {
  const port = await release.port;
  const minisign = minisignKey();
  const statementKey = ed25519Key();

  // A release: a Debian package of about 8 pieces (a file that does not compress makes its
  // size), its signature, and a manifest with a signed statement at the path the endpoint's
  // placeholders give for a build of the version it replaces.
  const arch = spawnSync('/usr/bin/dpkg', ['--print-architecture'], { encoding: 'utf8' }).stdout.trim();
  const publish = (version, sequence, replaces) => {
    const packageRoot = join(work, `package-${version}`);
    put(join(packageRoot, 'usr', 'share', 'vorpane', 'filler'), bytes(49, 8 * PIECE - 2048));
    put(
      join(packageRoot, 'DEBIAN', 'control'),
      `Package: vorpane\nVersion: ${version}\nArchitecture: ${arch}\nMaintainer: e2e <e2e@e2e.invalid>\nDescription: the e2e release\n`
    );
    const built = join(work, `release-${version}.deb`);
    const build = spawnSync('/usr/bin/dpkg-deb', ['--root-owner-group', '-Znone', '--build', packageRoot, built], { encoding: 'utf8' });
    if (build.status !== 0) throw new Error(`dpkg-deb could not build the release: ${build.stderr}`);
    const installer = readFileSync(built);
    const packageName = `vorpane_${version}_${arch}.deb`;
    put(join(root, 'download', packageName), installer);
    const url = `https://127.0.0.1:${port}/download/${packageName}`;
    const signature = Buffer.from(minisign.signatureFile(installer, `file:${packageName}\tversion:${version}`)).toString('base64');
    // The canonical statement: no blanks, members in the order of their names.
    const statement = JSON.stringify({
      app: APP_ID,
      channel: 'stable',
      critical: false,
      expires: null,
      minimumVersion: null,
      platform: PLATFORM,
      rollout: null,
      sequence,
      signature,
      url,
      version
    });
    const manifest = JSON.stringify({
      version,
      notes: NOTES,
      pub_date: '2026-12-01T09:30:00Z',
      platforms: { [PLATFORM]: { url, signature } },
      mw: {
        channel: 'stable',
        sequence,
        critical: false,
        sig: { keyId: 'e2e-2026', ed25519: statementKey.sign(Buffer.from(statement)).toString('base64') }
      }
    });
    // The same manifest where the packaged build and the build from source ask for it.
    for (const kind of ['deb', 'unknown']) put(join(root, 'vorpane', `${PLATFORM}-${kind}`, replaces), manifest);
  };
  publish(VERSION, SEQUENCE, '1.0.10');
  publish(NEXT, SEQUENCE + 1, VERSION);

  // The updater's section as the compiled-in one is written, with this run's server and keys.
  const updater = {
    channel: 'stable',
    endpoints: [`https://127.0.0.1:${port}/vorpane/{{target}}-{{arch}}-{{bundle_type}}/{{current_version}}`],
    pubkey: minisign.configured,
    requireSidecar: true,
    trustList: { keys: [{ keyId: 'e2e-2026', publicKey: statementKey.raw.toString('base64') }], revoked: [] },
    windows: { installMode: 'passive' }
  };
  // A package database of the test's own, in which vorpane 1.0.10 is installed.
  const admin = join(work, 'dpkg');
  mkdirSync(join(admin, 'info'), { recursive: true });
  mkdirSync(join(admin, 'updates'), { recursive: true });
  const installed = (version) =>
    `Package: vorpane\nStatus: install ok installed\nVersion: ${version}\nArchitecture: all\nMaintainer: e2e <e2e@e2e.invalid>\nDescription: e2e\n`;
  put(join(admin, 'status'), installed('1.0.10'));
  // A stand-in pkexec first on PATH: it records its arguments and answers the code in its file:
  // 126, as pkexec does when the permission prompt is closed (once the test has seen the prompt
  // and writes its answer, or after a minute), or 0 after "installing" the package (its version
  // goes into the database). Nothing is installed on this machine.
  const standIn = join(work, 'bin');
  const pkexecArgs = join(work, 'pkexec-args.txt');
  const pkexecCode = join(work, 'pkexec-code.txt');
  const promptClosed = join(work, 'prompt-closed');
  put(pkexecCode, '126');
  put(
    join(standIn, 'pkexec'),
    `#!/bin/sh\nprintf '%s\\n' "$@" > '${pkexecArgs}'\ncode=$(cat '${pkexecCode}')\n` +
      `if [ "$code" = 126 ]; then i=0; while [ ! -f '${promptClosed}' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; fi\n` +
      `[ "$code" = 0 ] || exit $code\n` +
      `for last in "$@"; do :; done\nversion=$(/usr/bin/dpkg-deb -f "$last" Version)\n` +
      `printf 'Package: vorpane\\nStatus: install ok installed\\nVersion: %s\\nArchitecture: all\\nMaintainer: e2e <e2e@e2e.invalid>\\nDescription: e2e\\n' "$version" > '${join(admin, 'status')}'\n`
  );
  chmodSync(join(standIn, 'pkexec'), 0o755);
  // A stand-in relaunch: records its arguments and its process id, then starts vorpane-e2e as
  // the new version (or, while the file relaunch-exits is there, ends at once with 3, as a new
  // version that cannot serve). The new version's own relaunch starts the next one.
  const relaunchConfig = join(work, 'updater-new.json');
  const nextConfig = join(work, 'updater-next.json');
  const relaunchArgs = join(work, 'relaunch-args.txt');
  const relaunchExits = join(work, 'relaunch-exits');
  put(
    join(standIn, 'relaunch'),
    `#!/bin/sh\n[ -f '${relaunchExits}' ] && exit 3\necho $$ > '${relaunchPid}'\nprintf '%s\\n' "$@" > '${relaunchArgs}'\nexec '${exe}' --serve --updater-config '${relaunchConfig}'\n`
  );
  chmodSync(join(standIn, 'relaunch'), 0o755);
  put(join(standIn, 'relaunch-next'), `#!/bin/sh\necho $$ > '${nextPid}'\nexec '${exe}' --serve --updater-config '${nextConfig}'\n`);
  chmodSync(join(standIn, 'relaunch-next'), 0o755);
  const configFile = join(work, 'updater.json');
  // Whose password the prompt asks for is fixed here: the test's user may be root, who is asked
  // for none.
  const asks = { promptAsks: 'your password' };
  put(configFile, JSON.stringify({ updater, extraCaFile: caFile, packageKind: 'deb', relaunchProgram: join(standIn, 'relaunch'), ...asks }));
  put(relaunchConfig, JSON.stringify({ updater, extraCaFile: caFile, packageKind: 'deb', version: VERSION, relaunchProgram: join(standIn, 'relaunch-next'), ...asks }));
  put(nextConfig, JSON.stringify({ updater, extraCaFile: caFile, packageKind: 'deb', version: NEXT, ...asks }));
  const sourceConfigFile = join(work, 'updater-source.json');
  put(sourceConfigFile, JSON.stringify({ updater, extraCaFile: caFile }));
  // The loopback server never through a proxy.
  const env = {
    XDG_RUNTIME_DIR: runtimeDir,
    TMPDIR: join(dirs.home, 'tmp'),
    no_proxy: '127.0.0.1',
    NO_PROXY: '127.0.0.1',
    PATH: process.env.PATH,
    VORPANE_PKEXEC: join(standIn, 'pkexec'),
    DPKG_ADMINDIR: admin
  };
  // vorpane in the foreground, or as a background job, of a terminal of the test's own.
  const ptyRun = join(dirname(fileURLToPath(import.meta.url)), 'pty_run.py');
  const inTerminal = (mode) => ({ command: '/usr/bin/python3', args: [ptyRun, mode] });
  put(join(dirs.home, 'tmp', '.keep'), '');
  put(join(runtimeDir, '.keep'), '');

  // A FILE that cannot be read or used stops the program with the reader's text.
  const refusals = [
    ['not JSON', '{"updater": ', 'parse error'],
    ['a section the reader refuses', JSON.stringify({ updater: { endpoints: [] }, extraCaFile: caFile }), 'missing field `pubkey`'],
    ['no CA file named', JSON.stringify({ updater }), 'missing field `extraCaFile`'],
    ['a CA file without a certificate', JSON.stringify({ updater, extraCaFile: configFile }), 'holds no PEM certificate']
  ];
  for (const [name, content, text] of refusals) {
    const bad = join(work, 'bad.json');
    put(bad, content);
    const r = spawnSync(exe, ['--serve', '--updater-config', bad], {
      env: { ...process.env, HOME: dirs.home, XDG_CONFIG_HOME: join(dirs.home, 'config'), XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache, DISPLAY: '', ...env },
      encoding: 'utf8',
      timeout: LOAD
    });
    check(r.status === 101 && r.stderr.includes(text) && !r.stdout.includes('token='), `${name}: stops with "${text}" (${r.status}: ${r.stderr.trim()})`);
  }

  // Two copies of a folder; the first process holds a removal of the first at held.bin until it
  // stops its removals (see the restart below).
  const removal = join(work, 'removal');
  for (const side of ['A', 'B']) {
    put(join(removal, side, 'big', 'one.txt'), 'one');
    put(join(removal, side, 'big', 'sub', 'two.txt'), 'two two');
    put(join(removal, side, 'big', 'sub', 'held.bin'), 'x'.repeat(65536));
  }
  const heldMarker = join(work, 'held');
  const hold = { VORPANE_E2E_HOLD_REMOVAL: 'held.bin', VORPANE_E2E_HOLD_MARKER: heldMarker };
  app = startServer(exe, dirs, { ...env, ...hold }, inTerminal('foreground'), ['--updater-config', configFile]);
  const served = await app.url;
  browser = await launchBrowser({ width: 1280, height: 800 });
  page = await browser.context.newPage();
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  // The proofs the page asks of the server at its address (it trusts a server only after one).
  let proofsAsked = 0;
  page.on('requestfinished', (r) => {
    if (new URL(r.url()).pathname === '/proof') proofsAsked++;
  });
  // The page written for the user to open.
  const pageFile = fileURLToPath((await app.printed).match(/file:\/\/\S+\.html/)?.[0] ?? 'file:///missing');
  const shot = (name) => page.screenshot({ path: join(shots, `update-${name}.png`) });

  // The check at launch (on by default) offers the release in the update bar. The solid style:
  // the glass lens is slow to draw without a GPU.
  await openApp(page, served);
  await putSettings(page, { windowStyle: 'solid' });
  const bar = page.locator('[data-testid=update-bar]');
  await bar.waitFor({ timeout: LOAD });
  const offer = (await bar.textContent()).replace(/\s+/g, ' ').trim();
  check(offer === `vorpane ${VERSION} is available. What's New Install and Restart Later`, `the update bar offers the release (${offer})`);
  await shot('offered');

  // "What's New" leads to Settings, which shows the notes as text.
  await bar.getByRole('link', { name: "What's New" }).click();
  await page.waitForSelector('[data-testid=update-notes]', { timeout: REACT });
  const state = (await page.textContent('[data-testid=update-state]')).replace(/\s+/g, ' ').trim();
  check(state === `Version ${VERSION} is available.`, `the Updates card names the release (${state})`);
  const notes = await page.locator('[data-testid=update-notes]').evaluate((p) => ({
    text: p.textContent,
    elements: p.querySelectorAll('*').length,
    title: document.title
  }));
  check(notes.text === NOTES && notes.elements === 0 && notes.title !== 'pwned', `the notes show as text, markup included (${JSON.stringify(notes)})`);
  await page.locator('[data-testid=update-notes]').scrollIntoViewIfNeeded();
  await shot('notes');

  // "Install and Restart" shows the download's progress, then hands the package to apt-get
  // through pkexec, whose prompt the stand-in answers as closed.
  await bar.scrollIntoViewIfNeeded();
  await bar.getByRole('button', { name: 'Install and Restart' }).click();
  const progress = await page.waitForFunction(
    () => {
      const m = document.querySelector('[data-testid=update-bar]')?.textContent?.match(/Installing vorpane [\d.]+… (\d+)%/);
      return m && Number(m[1]) > 0 && Number(m[1]) < 100 ? m[0] : null;
    },
    null,
    { timeout: LOAD, polling: 50 }
  );
  const shown = await progress.jsonValue();
  check(true, `the update bar shows the download's progress (${shown})`);
  await shot('installing');
  // While pkexec asks, the bar says where, whose password, and for how long.
  const asking = await page.waitForFunction(
    () => {
      const text = document.querySelector('[data-testid=update-permission]')?.textContent?.trim() ?? '';
      return /^Waiting for the permission to install: enter your password in the terminal vorpane runs in \(\/dev\/pts\/\d+\)\. The prompt closes after 5 minutes\.$/.test(text)
        ? text
        : null;
    },
    null,
    { timeout: REACT }
  );
  check(true, `the update bar says where the permission prompt is (${await asking.jsonValue()})`);
  await shot('permission');
  put(promptClosed, '');
  const failure = "Could not install the update: the system's permission prompt was closed or refused, or the installer could not run.";
  await page.waitForFunction((text) => document.querySelector('[data-testid=update-bar]')?.textContent?.includes(text), failure, { timeout: LOAD });
  const failedBar = (await bar.textContent()).replace(/\s+/g, ' ').trim();
  check(failedBar === `${failure} Check Again Dismiss`, `the install ends in its failure (${failedBar})`);
  const failedCard = (await page.textContent('[data-testid=update-state]')).replace(/\s+/g, ' ').trim();
  check(failedCard === failure, `the Updates card shows the failure too (${failedCard})`);
  await shot('failed');

  // pkexec was asked to run apt-get on the verified package in the private installer folder.
  const installers = join(dirs.cache, 'mw-updater');
  const asked = existsSync(pkexecArgs) ? readFileSync(pkexecArgs, 'utf8').split('\n') : [];
  check(
    asked.length === 6 &&
      asked.slice(0, 4).join(' ') === '/usr/bin/apt-get install -y --no-remove' &&
      /^mw_update_com\.marrowind\.vorpane_[A-Za-z0-9]{6}\.deb$/.test(asked[4].slice(installers.length + 1)) &&
      asked[4].startsWith(installers + '/'),
    `pkexec is asked for apt-get install -y --no-remove <the package> (${asked.join(' ')})`
  );

  // The statement was accepted and recorded; the refused package is not kept.
  const sequences = join(dirs.data, APP_ID, 'mw-updater', 'sequences.json');
  const recorded = existsSync(sequences) ? readFileSync(sequences, 'utf8') : '(none)';
  check(recorded === `{\n  "${APP_ID}|stable": ${SEQUENCE}\n}`, `the accepted sequence is recorded (${recorded})`);
  const written = existsSync(installers) ? readdirSync(installers) : [];
  check(written.length === 0, `no installer file is left (${written.join(', ')})`);
  check(app.server.exitCode === null, 'vorpane-e2e is still running');

  // The stand-in installs the package, but the new version cannot be started (the relaunch is
  // not executable): this vorpane goes on serving the page, which says so.
  put(pkexecCode, '0');
  chmodSync(join(standIn, 'relaunch'), 0o644);
  await bar.getByRole('button', { name: 'Check Again' }).click();
  await bar.getByRole('button', { name: 'Install and Restart' }).click();
  const notRestarted = `vorpane ${VERSION} is installed, but vorpane could not start again: Permission denied (os error 13). This vorpane goes on running; start vorpane again to use the new version.`;
  await page.waitForFunction((text) => document.querySelector('[data-testid=update-bar]')?.textContent?.includes(text), notRestarted, { timeout: REACT });
  const stillServing = await page.evaluate(() => globalThis.__vorpaneInvoke('plugin:app|version'));
  check(app.server.exitCode === null && stillServing === '1.0.10', `the running vorpane goes on serving and says the update is installed (${stillServing})`);
  await shot('not-restarted');
  chmodSync(join(standIn, 'relaunch'), 0o755);

  // The new version starts but ends at once: this vorpane goes on serving, and says so.
  put(relaunchExits, '');
  await bar.getByRole('button', { name: 'Check Again' }).click();
  await bar.getByRole('button', { name: 'Install and Restart' }).click();
  const endedAtOnce = `vorpane ${VERSION} is installed, but vorpane could not start again: the new vorpane ended (exit code 3) before it served. This vorpane goes on running; start vorpane again to use the new version.`;
  await page.waitForFunction((text) => document.querySelector('[data-testid=update-bar]')?.textContent?.includes(text), endedAtOnce, { timeout: LOAD });
  const stillThere = await page.evaluate(() => globalThis.__vorpaneInvoke('plugin:app|version'));
  check(app.server.exitCode === null && stillThere === '1.0.10', `a new version that ends at once leaves this one serving (${stillThere})`);
  rmSync(relaunchExits);

  // "Check Again" offers the release again, and this time the stand-in installs it. vorpane
  // starts again as the new version through the stand-in relaunch, on the same address with the
  // same token, handed over privately: the open page reconnects and shows the new version.
  await bar.getByRole('button', { name: 'Check Again' }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid=update-bar]')?.textContent?.includes('Install and Restart'), null, {
    timeout: LOAD
  });
  const before = new URL(page.url());
  const errorsBefore = errors.length;
  const proofsBefore = proofsAsked;
  const replaced = new Promise((resolve) => (app.server.exitCode !== null ? resolve() : app.server.once('exit', resolve)));
  // A permanent removal of A/big is running, held in its comparison with B/big, when the restart
  // comes: the restart stops it as a signal does (it puts the folder back and answers) before it
  // waits for the commands still running. Were it waited for, the hold would keep it for two
  // minutes and it would then delete the folder.
  const scanned = await page.evaluate(
    (paths) => globalThis.__vorpaneInvoke('start_scan', { options: { paths, min_size: 0, max_size: 0, include_hidden: true, threads: 2, analyze_dirs: true } }),
    [join(removal, 'A'), join(removal, 'B')]
  );
  check(scanned?.status === 'completed', `a scan of the two copies completes (${JSON.stringify(scanned)?.slice(0, 80)})`);
  await page.evaluate(
    ([path, keeper]) => {
      globalThis.__vorpaneInvoke('delete_folders_permanently', { items: [{ path, keepers: [keeper], bytes: 65546 }] }).catch(() => {});
    },
    [join(removal, 'A', 'big'), join(removal, 'B', 'big')]
  );
  check(await until(() => existsSync(heldMarker), LOAD), 'the removal reaches the comparison of held.bin');
  const removalAnswered = commandAnswered(page, 'delete_folders_permanently', LOAD).then(
    (r) => r.response().then((a) => a.text()),
    (e) => `(no answer: ${e.message})`
  );
  await bar.getByRole('button', { name: 'Install and Restart' }).click();
  const removalAnswer = await removalAnswered;
  const stopped = removalAnswer.includes('"deleted":0,') && removalAnswer.includes('"cancelled":true');
  check(stopped, `the restart stops the held removal, nothing deleted, and the page is answered (${removalAnswer.slice(0, 160)})`);
  const sameFiles = (a, b) => spawnSync('diff', ['-r', a, b]).status === 0;
  check(sameFiles(join(removal, 'A', 'big'), join(removal, 'B', 'big')), 'its folder is back under its name with all its files');
  const aside = spawnSync('find', [removal, '-name', '.vorpane-*'], { encoding: 'utf8' }).stdout.trim();
  check(aside === '', `nothing is left under a set-aside name (${aside})`);
  const ended = readFileSync(join(dirs.data, APP_ID, 'logs', 'vorpane.log'), 'utf8')
    .split('\n')
    .filter((l) => l.includes('removal ended: '));
  check(
    ended.length === 1 && ended[0].includes('"deleted":0,') && ended[0].includes('"failed":[],') && ended[0].includes('"cancelled":true'),
    `the old process's log records the removal as stopped, nothing deleted (${ended.join(' | ')})`
  );
  if (!stopped) throw new Error('the restart did not stop the held removal');
  await page.waitForFunction((v) => document.querySelector('[data-testid=app-version]')?.textContent?.trim() === `vorpane v${v}`, VERSION, {
    timeout: SCAN
  });
  const newPid = existsSync(relaunchPid) ? Number(readFileSync(relaunchPid, 'utf8')) : 0;
  // The old process waits for the new one, in the same process group: the terminal's
  // foreground stays theirs.
  const groupOf = (pid) => Number(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /, '').split(' ')[2]);
  check(app.server.exitCode === null && newPid > 0, `the old process waits (${app.server.exitCode}) while the new one runs (${newPid})`);
  const after = new URL(page.url());
  check(after.origin === before.origin, `the page reconnects at its own address and shows version ${VERSION} (${before.origin}, ${after.origin})`);
  const asked2 = existsSync(relaunchArgs) ? readFileSync(relaunchArgs, 'utf8').trim().split('\n') : [];
  check(asked2.join(' ') === `--serve --updater-config ${configFile}`, `vorpane is started again with its own arguments (${asked2.join(' ')})`);
  const answered = await page.evaluate(() => globalThis.__vorpaneInvoke('plugin:app|version'));
  check(answered === VERSION, `the page's commands reach the new process (${answered})`);
  const notRunning = await page.locator('[data-testid=not-running]').count();
  check(proofsAsked > proofsBefore && notRunning === 0, `the new process, which holds the same token, passed the page's proof (${proofsAsked - proofsBefore} asked)`);
  check(existsSync(pageFile) && readFileSync(pageFile, 'utf8').includes(served.slice(-64)), `the page to open is still there, the new process's now (${pageFile})`);
  const token = served.match(/token=([0-9a-f]{64})/)[1];
  const cmdline = newPid > 0 ? readFileSync(`/proc/${newPid}/cmdline`, 'utf8') : '';
  const environ = newPid > 0 ? readFileSync(`/proc/${newPid}/environ`, 'utf8') : '';
  check(newPid > 0 && !cmdline.includes(token) && !environ.includes(token), 'the token is on neither its command line nor its environment');
  const statusAfter = readFileSync(join(admin, 'status'), 'utf8');
  check(statusAfter.includes(`Version: ${VERSION}`), 'the package database holds the new version');
  await shot('restarted');

  // The restarted version is offered the next release and installs it from the same terminal.
  await bar.waitFor({ timeout: LOAD });
  const nextOffer = (await bar.textContent()).replace(/\s+/g, ' ').trim();
  check(nextOffer === `vorpane ${NEXT} is available. What's New Install and Restart Later`, `the restarted version offers the next release (${nextOffer})`);
  await bar.getByRole('button', { name: 'Install and Restart' }).click();
  await page.waitForFunction((v) => document.querySelector('[data-testid=app-version]')?.textContent?.trim() === `vorpane v${v}`, NEXT, {
    timeout: SCAN
  });
  const thirdPid = existsSync(nextPid) ? Number(readFileSync(nextPid, 'utf8')) : 0;
  check(
    thirdPid > 0 && groupOf(thirdPid) === groupOf(newPid),
    `the third version runs in the process group of the ones it replaced (${thirdPid})`
  );
  check(readFileSync(join(admin, 'status'), 'utf8').includes(`Version: ${NEXT}`), 'the package database holds the next version');
  await shot('restarted-twice');
  // The old process's connections broke off while it handed over: the browser logs that.
  const broken = errors.splice(errorsBefore).filter((e) => !/Failed to load resource|net::ERR_|EventSource/.test(e));
  check(broken.length === 0, `no page errors while vorpane restarted (${broken.join('; ')})`);
  await page.goto('about:blank');
  // The last version's end ends the ones waiting for it, with its code.
  if (thirdPid > 0) process.kill(thirdPid, 'SIGTERM');
  await replaced;
  check(app.server.exitCode === 143, `the first process ends with the last one's end (${app.server.exitCode})`);
  check(!existsSync(pageFile), 'and the page to open is removed with the last one');
  rmSync(relaunchPid, { force: true });
  rmSync(nextPid, { force: true });
  put(join(admin, 'status'), installed('1.0.10'));
  // The runs below are offered 1.2.0 again: the next release's sequence is forgotten.
  rmSync(sequences, { force: true });

  // The Debian package's program on a machine without pkexec offers no install, and Settings
  // says why.
  const noPkexecText =
    'This machine cannot install updates: pkexec, which asks for the permission to install, is not installed. Install the pkexec package, then check for updates again.';
  app = startServer(exe, dirs, { ...env, VORPANE_PKEXEC: '' }, inTerminal('foreground'), ['--updater-config', configFile]);
  await openApp(page, await app.url);
  await bar.waitFor({ timeout: LOAD });
  const noPkexecOffer = (await bar.textContent()).replace(/\s+/g, ' ').trim();
  check(noPkexecOffer === `vorpane ${VERSION} is available. What's New Later ${noPkexecText}`, `without pkexec the bar offers no install, and says why (${noPkexecOffer})`);
  await bar.getByRole('link', { name: "What's New" }).click();
  await page.waitForSelector('[data-testid=update-how]', { timeout: REACT });
  const why = (await page.textContent('[data-testid=update-how]')).replace(/\s+/g, ' ').trim();
  check(why === noPkexecText, `Settings says why this machine installs no update (${why})`);
  await shot('no-pkexec');

  // Outside a desktop session and without a terminal, no authentication agent can ask: no
  // install is offered, and Settings says why.
  await page.goto('about:blank');
  await stopServer(app.server);
  const noAgentText =
    'This machine cannot install updates from here: no authentication agent can be reached to ask for the permission to install, as vorpane runs outside a desktop session and without a terminal. Start vorpane from your desktop or from a terminal.';
  app = startServer(exe, dirs, env, null, ['--updater-config', configFile]);
  await openApp(page, await app.url);
  await bar.waitFor({ timeout: REACT });
  const noAgentOffer = (await bar.textContent()).replace(/\s+/g, ' ').trim();
  check(noAgentOffer === `vorpane ${VERSION} is available. What's New Later ${noAgentText}`, `without an agent the bar offers no install, and says why (${noAgentOffer})`);
  await bar.getByRole('link', { name: "What's New" }).click();
  await page.waitForSelector('[data-testid=update-how]', { timeout: REACT });
  const noAgent = (await page.textContent('[data-testid=update-how]')).replace(/\s+/g, ' ').trim();
  check(noAgent === noAgentText, `Settings says no authentication agent can be reached (${noAgent})`);

  // A background job of its terminal cannot ask there: no install, and the bar says why.
  await page.goto('about:blank');
  await stopServer(app.server);
  app = startServer(exe, dirs, env, inTerminal('background'), ['--updater-config', configFile]);
  await openApp(page, await app.url);
  await bar.waitFor({ timeout: LOAD });
  const backgroundOffer = (await bar.textContent()).replace(/\s+/g, ' ').trim();
  check(
    /^vorpane 1\.2\.0 is available\. What's New Later This machine cannot install updates from here: vorpane runs as a background job of its terminal \(\/dev\/pts\/\d+\), which it cannot ask for the password in, and outside a desktop session\. Bring it to the foreground \(fg\), or start it in the foreground of a terminal or from your desktop, then check for updates again\.$/.test(
      backgroundOffer
    ),
    `as a background job the bar offers no install, and says why (${backgroundOffer})`
  );
  await shot('background-job');

  // A build from source offers no install: the bar names the release, Settings shows its notes
  // and says how such a build is updated. The page leaves the server first: a request it sends
  // to a stopped server would be an error of its own.
  await page.goto('about:blank');
  await stopServer(app.server);
  app = startServer(exe, dirs, env, null, ['--updater-config', sourceConfigFile]);
  await openApp(page, await app.url);
  await bar.waitFor({ timeout: LOAD });
  const sourceOffer = (await bar.textContent()).replace(/\s+/g, ' ').trim();
  check(
    sourceOffer === `vorpane ${VERSION} is available. What's New Later This build was made from source: it is updated by rebuilding it, or by installing the vorpane package.`,
    `a source build's bar offers no install, and says why (${sourceOffer})`
  );
  await bar.getByRole('link', { name: "What's New" }).click();
  await page.waitForSelector('[data-testid=update-how]', { timeout: REACT });
  const how = (await page.textContent('[data-testid=update-how]')).replace(/\s+/g, ' ').trim();
  check(
    how === 'This build was made from source: it is updated by rebuilding it, or by installing the vorpane package.',
    `Settings says how a source build is updated (${how})`
  );
  const buttons = await page.locator('#updates button').allTextContents();
  check(!buttons.some((b) => b.includes('Install')), `Settings offers no install (${buttons.join(', ')})`);
  await shot('source-build');

  // A build without an endpoint checks for nothing, and says so; it claims no keys.
  const noEndpointFile = join(work, 'updater-none.json');
  put(noEndpointFile, JSON.stringify({ updater: { ...updater, endpoints: [] }, extraCaFile: caFile }));
  await page.goto('about:blank');
  await stopServer(app.server);
  app = startServer(exe, dirs, env, null, ['--updater-config', noEndpointFile]);
  const at = await openApp(page, await app.url);
  await page.goto(at('/settings'));
  await page.waitForFunction(() => document.querySelector('[data-testid=update-state]')?.textContent?.includes('This build checks for no updates.'), null, { timeout: REACT });
  const card = (await page.textContent('#updates')).replace(/\s+/g, ' ');
  check(!card.includes('keys built into the app'), `Settings claims no built-in keys (${card.trim()})`);
  const checkNow = page.locator('#updates button', { hasText: 'Check Now' });
  check(await checkNow.isDisabled(), 'Check Now is disabled');
  await shot('no-endpoint');

  // A failed command's 400 is logged by the browser; nothing else may be.
  const unexpected = errors.filter((e) => !e.includes('status of 400'));
  check(unexpected.length === 0, `no page errors (${unexpected.join('; ')})`);
} catch (e) {
  check(false, String(e?.stack ?? e));
  await dumpFailure(page, shots, 'update', errors);
} finally {
  await browser?.close();
  if (app) await stopServer(app.server).catch(() => {});
  // The vorpane a failed run started again, if any.
  for (const file of [nextPid, relaunchPid]) {
    if (!existsSync(file)) continue;
    try {
      process.kill(Number(readFileSync(file, 'utf8')), 'SIGTERM');
    } catch {}
  }
  release.child.stdin.end();
  rmSync(dirs.home, { recursive: true, force: true });
}
finish();
