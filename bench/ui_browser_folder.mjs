// What the Browser page's benchmarks share: the folder of many entries they open, and the
// in-page script (bench/ui_browser_probe.js) filled in for it.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

/** `entries` empty files (a few hundred folders among them, listed first) in `home`/big. */
export function bigFolder(home, entries) {
  const big = join(home, 'big');
  mkdirSync(big);
  for (let i = 0; i < entries; i++) {
    const name = `file-${String(i).padStart(6, '0')}.dat`;
    if (i % 200 === 0) mkdirSync(join(big, `folder-${String(i).padStart(6, '0')}`));
    else writeFileSync(join(big, name), '');
  }
  return big;
}

/** The in-page script for the folder `big`, opening it `rounds` times. */
export function probeFor(big, rounds) {
  return readFileSync(new URL('./ui_browser_probe.js', import.meta.url), 'utf8')
    .replace('const BIG = BIG_FOLDER;', `const BIG = ${JSON.stringify(big)};`)
    .replace('const rounds = ROUNDS;', `const rounds = ${rounds};`);
}

/** Runs the in-page script `body` in the real window (`helper`, ui_browser_window) under Xvfb,
 * with the private home `dirs`; answers what the script returned. */
export function inWindow(helper, body, dirs, shot) {
  const script = join(dirs.home, 'probe.js');
  writeFileSync(script, body);
  const out = execFileSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1400x900x24', 'env', 'WEBKIT_DISABLE_COMPOSITING_MODE=1', 'WEBKIT_DISABLE_DMABUF_RENDERER=1', helper, script, shot],
    { env: { ...process.env, HOME: dirs.home, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache }, maxBuffer: 64 << 20, timeout: 600000 }
  ).toString();
  const line = out.split('\n').find((l) => l.startsWith('RESULT '));
  if (!line) throw new Error('the window gave no result:\n' + out);
  return JSON.parse(line.slice(7));
}
