// End-to-end test of the Build Output page: `vorpane --serve` with the real engine,
// git and Trash on a workspace made with the real git, driven in Debian's Chromium. The server's
// wall clock runs a day ahead (faketime, with file times left real), so the folders made now are
// old enough for the page's shortest age. A main checkout under ~/work, a clone with a commit of
// its own and a clean clone each hold a node_modules; the page finds them with their verdicts,
// follows a look that is stopped, selects by its rules, and moves them to the Trash, listing under
// "Not Moved" a folder whose manifest went after the look and one that a process holds open.
// Its folders and age are kept when the interface starts again. Screenshots go to
// <build>/screenshots.
//
// Usage: node e2e/build_output_e2e.mjs <path to the vorpane executable>
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { LOAD, SCAN, answerChooser, bytes, e2eSession, privateHome, put, scriptArgs, sees, tally } from './harness.mjs';

const { exe, shots } = scriptArgs('e2e/build_output_e2e.mjs');
const { check, finish } = tally();

const dirs = privateHome('vorpane-build-output-');
const { home, data } = dirs;
const git = (cwd, ...args) =>
  execFileSync('git', ['-c', 'user.name=Test', '-c', 'user.email=test@example.com', '-c', 'init.defaultBranch=main', ...args], {
    cwd,
    env: { ...process.env, HOME: home },
    stdio: 'pipe'
  });

// The main checkout, then two clones of it.
const main = join(home, 'work', 'app');
put(join(main, 'package.json'), '{"name":"app"}\n');
put(join(main, '.gitignore'), 'node_modules\n');
git(home, 'init', '-q', main);
git(main, 'add', '.');
git(main, 'commit', '-q', '-m', 'first');
const clones = join(home, 'clones');
const ahead = join(clones, 'ahead');
const plain = join(clones, 'plain');
const manifestGone = join(clones, 'gone');
const held = join(clones, 'held');
for (const c of [ahead, plain, manifestGone, held]) git(home, 'clone', '-q', main, c);
put(join(ahead, 'notes.txt'), 'mine\n');
git(ahead, 'add', '.');
git(ahead, 'commit', '-q', '-m', 'work of its own');
// The same node_modules in the main checkout and two clones; a Rust target and another
// node_modules of their own.
for (const p of [main, ahead, plain]) put(join(p, 'node_modules', 'left-pad', 'index.js'), bytes(1, 20000));
put(join(manifestGone, 'Cargo.toml'), '[package]\nname = "gone"\n');
put(join(manifestGone, 'target', 'debug', 'gone'), bytes(2, 5000));
put(join(held, 'node_modules', 'b', 'index.js'), bytes(3, 7000));

// git that waits while the flag file is there, so a look is held at its first git call until
// it is stopped.
const holdFlag = join(home, 'hold-git');
const bin = join(home, 'bin');
const realGit = execFileSync('sh', ['-c', 'command -v git']).toString().trim();
put(join(bin, 'git'), `#!/bin/sh\nwhile [ -e '${holdFlag}' ]; do sleep 0.05; done\nexec '${realGit}' "$@"\n`);
chmodSync(join(bin, 'git'), 0o755);

const trashFiles = join(data, 'Trash', 'files');
const inTrash = () => (existsSync(trashFiles) ? readdirSync(trashFiles) : []);

let holder;
await e2eSession(
  {
    exe,
    dirs,
    shots,
    name: 'build-output',
    check,
    finish,
    env: { PATH: `${bin}:${process.env.PATH}`, NO_FAKE_STAT: '1', FAKETIME_DONT_FAKE_MONOTONIC: '1' },
    launcher: { command: 'faketime', args: ['-m', '-f', '+1d'] }
  },
  async (page, s) => {
    try {
      await body(page, s);
    } finally {
      holder?.kill();
    }
  }
);

async function body(page, s) {
    const { at } = s;
    const shot = (name) => page.screenshot({ path: join(shots, `build-output-${name}.png`), fullPage: true });
    const toast = (text) => sees(page, text);
    const summary = () => page.textContent('[data-testid=clean-summary]');
    const rowBox = (path) => page.locator(`input[aria-label="Select ${path}"]`);

    await page.goto(at('/build-output'));
    check(await page.getByRole('button', { name: 'Find Build Output' }).isDisabled(), 'without folders the look cannot start');
    await page.getByRole('button', { name: 'Select Folders to Look In…' }).click();
    await answerChooser(page, [join(home, 'work'), clones]);
    await page.waitForSelector(`text="${clones}"`);
    await page.selectOption('select', '3600');

    // A look held at its first git call, then stopped.
    writeFileSync(holdFlag, '');
    await page.getByRole('button', { name: 'Find Build Output' }).click();
    const working = await page.waitForSelector('[data-testid=clean-progress]', { timeout: LOAD }).then(() => true, () => false);
    check(working, 'the look shows its progress');
    const meter = await page.getAttribute('[data-testid=clean-progress] [role=progressbar]', 'aria-label').catch(() => null);
    check(meter === 'Scan progress', `the progress meter is named (${meter})`);
    const phaseShown = await page
      .waitForSelector('[data-testid=clean-progress] >> text=/^(Finding|Comparing) build folders$/', { timeout: SCAN })
      .then(() => true, () => false);
    check(phaseShown, 'the progress names the phase of the held look');
    await shot('looking');
    await page.getByRole('button', { name: 'Stop' }).click();
    check(await toast('Scan cancelled.'), 'Stop ends the look with "Scan cancelled."');
    check(await page.getByRole('button', { name: 'Find Build Output' }).isEnabled(), 'after the stop a new look can start');
    rmSync(holdFlag);

    await page.getByRole('button', { name: 'Find Build Output' }).click();
    await page.waitForSelector('[data-testid=clean-summary]', { timeout: SCAN });
    const text = await summary();
    check(text.startsWith('5 build folders') && text.includes('5 can go to the Trash'), `the summary counts the workspace (${text.slice(0, 80)})`);
    check(text.includes('In ~/work, ~/clones. Folders unchanged for 1 hour can go.'), 'the summary names the folders and the age');
    const verdict = (project) =>
      page.textContent(`[data-testid=build-group][data-project="${project}"] [data-testid=verdict]`).catch(() => '');
    check((await verdict(main)) === 'Main checkout', 'the main checkout under ~/work is marked');
    check((await verdict(ahead)) === 'Has work of its own', `the clone with a commit of its own is marked (${await verdict(ahead)})`);
    const reasons = await page.getAttribute(`[data-testid=build-group][data-project="${ahead}"] [data-testid=verdict]`, 'title');
    check(/commit/.test(reasons ?? ''), `its reasons name the commit (${reasons})`);
    check((await verdict(plain)) === 'Main checkout has this work', 'the clean clone is marked');
    check(await sees(page, '1 of 3 identical'), 'identical node_modules are tagged');
    check(await sees(page, 'changed 1 day ago'), 'ages are read on the server clock');
    await shot('report');

    // Selection rules.
    await page.getByRole('button', { name: 'Select All That Can Go' }).click();
    check(!(await rowBox(join(main, 'node_modules')).isChecked()), 'main checkouts are kept by "Select All That Can Go"');
    check(await rowBox(join(ahead, 'node_modules')).isChecked(), 'other folders are selected');
    await page.getByRole('checkbox', { name: 'Keep main checkouts' }).uncheck();
    await page.getByRole('button', { name: 'Select All That Can Go' }).click();
    check(await rowBox(join(main, 'node_modules')).isChecked(), 'with the box off the main checkout is selected too');
    await page.getByRole('checkbox', { name: 'Keep main checkouts' }).check();
    await page.getByRole('button', { name: 'Select Extra Copies' }).click();
    check(
      !(await rowBox(join(main, 'node_modules')).isChecked()) &&
        (await rowBox(join(ahead, 'node_modules')).isChecked()) &&
        (await rowBox(join(plain, 'node_modules')).isChecked()) &&
        !(await rowBox(join(held, 'node_modules')).isChecked()),
      '"Select Extra Copies" keeps the main checkout\'s copy and selects the others'
    );

    // The move: a manifest removed after the look, a folder held open by a process.
    await page.getByRole('button', { name: 'Select All That Can Go' }).click();
    rmSync(join(manifestGone, 'Cargo.toml'));
    holder = spawn('sleep', ['600'], { cwd: join(held, 'node_modules', 'b'), stdio: 'ignore' });
    await page.getByRole('button', { name: 'Move to Trash…' }).click();
    const title = await page.textContent('[data-testid=move-dialog] h2');
    check(/^Move 4 build folders \(.+\) to the Trash\?$/.test(title), `the dialog asks (${title})`);
    await shot('confirm');
    await page.locator('[data-testid=move-dialog]').getByRole('button', { name: 'Move to Trash' }).click();
    check(await toast('Moved 2 build folders to the Trash, freeing'), 'the success toast counts the moved folders');
    const notMoved = await page.$$eval('[data-testid=not-moved] p', (rows) => rows.map((r) => r.textContent.trim()));
    const reasonOf = (path) => notMoved.find((r) => r.startsWith(path + ': '))?.slice(path.length + 2) ?? '';
    check(
      notMoved.length === 2 && reasonOf('~/clones/gone/target') !== '' && reasonOf('~/clones/held/node_modules') !== '',
      `"Not Moved" lists both with reasons (${notMoved.join(' | ')})`
    );
    check(!existsSync(join(ahead, 'node_modules')) && !existsSync(join(plain, 'node_modules')), 'the moved folders left their projects');
    check(inTrash().length === 2, `they are in the private Trash (${inTrash().join(', ')})`);
    check(existsSync(join(main, 'node_modules')) && existsSync(join(held, 'node_modules')), 'the others stay');
    check((await page.locator('[data-testid=build-dir]').count()) === 3, 'moved folders leave their groups');
    await shot('moved');
    holder.kill();
    holder = null;

    // Folders and age when the interface starts again (a reload: in --serve a new server is a new
    // origin with a local storage of its own).
    await page.reload();
    await page.goto(at('/build-output'));
    await page.waitForSelector(`text="${clones}"`);
    const kept = await page.$$eval('.folder-picker li span', (e) => e.map((x) => x.textContent));
    check(
      JSON.stringify(kept) === JSON.stringify([join(home, 'work'), clones]) && (await page.inputValue('select')) === '3600',
      `the folders and the age choice are kept (${kept})`
    );
}
