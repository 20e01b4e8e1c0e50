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

// The window looks the benchmarks can run the page in (`--look NAME`): the settings each one
// stores before the page opens. "glass" is the default look, "nolens" the same without the lens
// (the ambient backdrop stays), "solid" neither lens nor backdrop.
const LOOKS = { glass: {}, nolens: { glassLens: false }, solid: { windowStyle: 'solid' } };

/** The look asked for on the command line, or "glass". */
export function lookOption(argv) {
  const i = argv.indexOf('--look');
  const name = i > 0 ? argv[i + 1] : 'glass';
  if (!(name in LOOKS)) throw new Error(`--look takes one of ${Object.keys(LOOKS).join(', ')}`);
  return name;
}

/** A script that stores the settings of `look` for the page's next load. */
export function lookSetup(look) {
  return `localStorage.setItem('vorpane-settings', ${JSON.stringify(JSON.stringify(LOOKS[look]))});`;
}

/** Runs the in-page script `body` in the real window (`helper`, ui_browser_window) under Xvfb,
 * with the private home `dirs` and the settings of `look`; answers what the script returned. */
export function inWindow(helper, body, dirs, shot, look = 'glass') {
  const script = join(dirs.home, 'probe.js');
  writeFileSync(script, body);
  const setup = join(dirs.home, 'setup.js');
  writeFileSync(setup, lookSetup(look));
  const out = execFileSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1400x900x24', 'env', 'WEBKIT_DISABLE_COMPOSITING_MODE=1', 'WEBKIT_DISABLE_DMABUF_RENDERER=1', helper, script, shot, setup],
    { env: { ...process.env, HOME: dirs.home, XDG_DATA_HOME: dirs.data, XDG_CACHE_HOME: dirs.cache }, maxBuffer: 64 << 20, timeout: 600000 }
  ).toString();
  const line = out.split('\n').find((l) => l.startsWith('RESULT '));
  if (!line) throw new Error('the window gave no result:\n' + out);
  return JSON.parse(line.slice(7));
}
