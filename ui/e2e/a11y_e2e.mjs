// End-to-end accessibility audit against `vorpane --serve` in Debian's Chromium: axe-core's WCAG
// 2.0/2.1 A and AA rules and its best practices run over every page and state a user meets (Home,
// the menu drawer, Duplicates with results in both views and a group open, the delete review,
// Compare, Disk Space's map and lists, Build Output and its dialog, the folder chooser, the
// Browser with both panes, a toast, Settings), once in each window style the Settings page offers,
// chosen on that page as a user chooses it; a critical or serious finding fails. Then each page at
// 320 CSS px wide (also a 1280 px window at 400%): the page never scrolls sideways as a whole, and
// no name, figure or button is squeezed to nothing (a table may scroll inside its own frame).
// axe-core's script is evaluated in the page (its policy allows no inline script tag); no request
// of the page is touched.
//
// Usage: node e2e/a11y_e2e.mjs <path to the vorpane executable>
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { REACT, SCAN, answerChooser, bytes, e2eSession, privateHome, put, scriptArgs, still, tally } from './harness.mjs';

const { exe, shots } = scriptArgs('e2e/a11y_e2e.mjs');
const { check, finish } = tally();
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const dirs = privateHome('vorpane-a11y-');
const { home } = dirs;
const KiB = 1024;
// Two copies of a file and two identical folders (both result views), a tree for the disk map,
// a project with build output (the server's clock runs two days ahead under faketime, file times
// left real, so its folder is old enough to go), and a folder for the Browser.
const dup = join(home, 'dup');
put(join(dup, 'a', 'x.bin'), bytes(1, 20 * KiB));
put(join(dup, 'b', 'x.bin'), bytes(1, 20 * KiB));
for (const f of ['c', 'd']) {
  put(join(dup, f, 'p.bin'), bytes(2, 12 * KiB));
  put(join(dup, f, 'q.bin'), bytes(3, 14 * KiB));
}
const tree = join(home, 'tree');
for (let i = 0; i < 12; i++) put(join(tree, 'music', `track${String(i).padStart(2, '0')}.mp3`), bytes(10 + i, (8 + i) * KiB));
put(join(tree, 'pictures', 'big.jpg'), bytes(40, 300 * KiB));
put(join(tree, 'video', 'clip.mp4'), bytes(42, 200 * KiB));
// What the Suggestions list: an unfinished download and a project's dependencies.
put(join(tree, 'downloads', 'movie.mkv.part'), bytes(43, 60 * KiB));
put(join(tree, 'code', 'package.json'), '{"name":"code"}\n');
put(join(tree, 'code', 'node_modules', 'left-pad', 'index.js'), bytes(44, 30 * KiB));
const work = join(home, 'work');
const project = join(work, 'app');
put(join(project, 'package.json'), '{"name":"app"}\n');
put(join(project, 'node_modules', 'left-pad', 'index.js'), bytes(5, 9000));
const docs = join(home, 'docs');
put(join(docs, 'a.txt'), 'alpha\n');
put(join(docs, 'notes.md'), 'notes\n');
put(join(docs, 'a-file-with-a-rather-long-name-for-a-narrow-window.txt'), 'long\n');
put(join(docs, 'sub', 'inner.txt'), 'inner\n');

const STYLES = ['Solid', 'Translucent', 'Glass'];
const RULES = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];

const env = { NO_FAKE_STAT: '1', FAKETIME_DONT_FAKE_MONOTONIC: '1' };
const launcher = { command: 'faketime', args: ['-m', '-f', '+2d'] };
await e2eSession({ exe, dirs, shots, name: 'a11y', check, finish, env, launcher }, async (page, s) => {
  const { at, errors } = s;
  const enc = encodeURIComponent;
  const click = (role, name, scope = page) => scope.getByRole(role, { name, exact: typeof name === 'string' }).first().click();
  const open = async (path, ready) => {
    await page.goto(at(path));
    await page.waitForSelector(ready, { timeout: SCAN });
  };

  // axe over the page as it is now: its critical and serious findings, each with its nodes.
  const audit = async (label) => {
    await still(page);
    if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
    const found = await page.evaluate(async (tags) => {
      const r = await window.axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
      return r.violations
        .filter((v) => v.impact === 'critical' || v.impact === 'serious')
        .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ') + (n.failureSummary ? ` [${n.failureSummary.replace(/\s+/g, ' ').slice(0, 140)}]` : '')).join(' | ')}${v.nodes.length > 3 ? ` and ${v.nodes.length - 3} more` : ''}`);
    }, RULES);
    check(found.length === 0, `${label}: no critical or serious finding${found.length ? ` (${found.join('; ')})` : ''}`);
  };

  const wide = () => page.viewportSize().width > 640;
  // The folder picker's button: "Select Folders to …" while it lists none, else "Add Folder…".
  const addFolder = () => page.locator('.folder-picker').getByRole('button', { name: /^(Select Folders to Scan…|Add Folder…)$/ }).click();
  // Where the focus is after a scan or a page change: on something drawn, with a size.
  const seen = async (label) => {
    const box = await page
      .waitForFunction(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        const r = el.getBoundingClientRect();
        const clip = getComputedStyle(el).clipPath;
        return r.width > 20 && r.height > 8 && (clip === 'none' || clip === '') ? `${el.tagName.toLowerCase()} "${el.textContent.trim().slice(0, 30)}" ${Math.round(r.width)}x${Math.round(r.height)}` : null;
      }, null, { timeout: REACT })
      .then((h) => h.jsonValue(), () => null);
    check(box !== null, `${label}: the focus is on something the user can see (${box ?? 'nothing seen'})`);
  };

  // The states, in the order a user meets them; each audits what it shows. `narrow` marks the
  // states that are also laid out at 320 px.
  const states = [
    { name: 'Home', go: () => open('/', 'h1'), narrow: true },
    {
      name: 'the menu drawer', go: async () => {
        await click('button', 'Open menu');
        await page.getByRole('button', { name: 'Close menu' }).waitFor({ timeout: REACT });
      },
      after: () => page.keyboard.press('Escape')
    },
    {
      name: 'Settings', go: () => open('/settings', 'h1:text-is("Settings")'), narrow: true,
      // Each radio group is one Tab stop, at its chosen radio.
      also: async () => {
        const stops = await page.$$eval('[role=radiogroup]', (groups) =>
          groups.map((g) => {
            const tabbable = [...g.querySelectorAll('[role=radio]')].filter((r) => r.tabIndex >= 0);
            return `${g.getAttribute('aria-label')}: ${tabbable.length === 1 && tabbable[0].getAttribute('aria-checked') === 'true' ? 'one' : tabbable.length}`;
          })
        );
        check(stops.length >= 3 && stops.every((x) => x.endsWith(': one')), `Settings: each radio group is one Tab stop, at its chosen radio (${stops.join('; ')})`);
        const accent = page.getByRole('radiogroup', { name: 'Accent' });
        const before = await accent.locator('[aria-checked=true]').textContent();
        await accent.locator('[tabindex="0"]').focus();
        await page.keyboard.press('ArrowRight');
        const after = await page.evaluate(() => document.activeElement?.getAttribute('aria-checked') === 'true' && document.activeElement.textContent.trim());
        check(after && after !== before.trim(), `Settings: an arrow moves the choice and the focus (${before.trim()} → ${after})`);
        await page.keyboard.press('ArrowLeft');
      }
    },
    {
      name: 'Duplicates, the folders view', go: async () => {
        await open(`/duplicates?path=${enc(dup)}`, '.folder-picker li');
        await page.getByLabel('Find duplicate folders').check();
        await click('button', 'Scan for Duplicates');
        await page.waitForSelector('[data-testid=folders-view]', { timeout: SCAN });
        if (wide()) await seen('Duplicates, after the scan');
        await page.getByLabel('Smallest folder').selectOption({ label: 'Any size' });
        await page.locator('[data-testid=set-list] li button').first().click();
        await page.waitForSelector('[data-testid=set-detail]', { timeout: REACT });
      },
      narrow: true
    },
    {
      name: 'Duplicates, the files view with a group open', go: async () => {
        await click('tab', /^Files/);
        await page.waitForSelector('[data-testid=group-list]', { timeout: REACT });
        await page.locator('[data-testid=group-list] button').first().click();
      },
      narrow: true
    },
    {
      name: 'the delete review', go: async () => {
        await click('button', 'Select All Duplicates');
        await click('button', 'Review and Delete…');
        await page.waitForSelector('[data-testid=review-dialog]', { timeout: REACT });
      },
      after: () => page.keyboard.press('Escape'),
      narrow: true
    },
    { name: 'Compare', go: () => open(`/compare?a=${enc(join(dup, 'a'))}&b=${enc(join(dup, 'c'))}`, '#compare-results-heading'), narrow: true },
    {
      name: 'the folder chooser', go: async () => {
        await open('/space', 'h1');
        await addFolder();
        await page.locator('[data-testid=page-chooser] [role=option]').first().waitFor({ timeout: REACT });
      },
      after: async () => {
        await page.keyboard.press('Escape');
        if ((await page.locator(`.folder-picker li span[title="${tree}"]`).count()) === 0) {
          await addFolder();
          await answerChooser(page, tree);
        }
      },
      narrow: true
    },
    {
      name: 'Disk Space, the bubble map', go: async () => {
        await click('button', 'Scan Folders');
        await page.waitForSelector('[data-testid=disk-map]', { timeout: SCAN });
      },
      narrow: true
    },
    {
      name: 'Disk Space, the treemap', go: async () => {
        await click('button', 'Treemap');
      }
    },
    { name: 'Disk Space, Suggestions', go: () => click('tab', /^Suggestions/), narrow: true },
    { name: 'Disk Space, Breakdown', go: () => click('tab', /^Breakdown/), narrow: true },
    { name: 'Disk Space, History', go: () => click('tab', /^History/) },
    {
      name: 'Build Output', go: async () => {
        await open('/build-output', 'h1');
        if ((await page.locator('.folder-picker li').count()) === 0) {
          await click('button', 'Select Folders to Look In…');
          await answerChooser(page, work);
        }
        await click('button', 'Find Build Output');
        await page.waitForSelector('[data-testid=build-dir]', { timeout: SCAN });
      },
      narrow: true
    },
    {
      name: 'Build Output, the move dialog', go: async () => {
        await page.locator('[data-testid=build-dir] input[type=checkbox]').first().check();
        await click('button', 'Move to Trash…');
        await page.waitForSelector('[data-testid=move-dialog]', { timeout: REACT });
      },
      after: () => page.keyboard.press('Escape'),
      narrow: true
    },
    {
      name: 'the Browser with both panes', go: async () => {
        if (wide()) {
          await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Browser' }).click();
          await seen('the Browser, after the move to it');
        }
        await open(`/browser?path=${enc(docs)}`, `[data-testid=left-pane] [data-path="${join(docs, 'a.txt')}"]`);
        await page.locator('[data-testid=right-pane] [role=option]').first().waitFor({ timeout: REACT });
        await page.click(`[data-testid=left-pane] [data-path="${join(docs, 'a.txt')}"]`);
      },
      narrow: true
    },
    {
      name: 'a toast', go: async () => {
        await page.keyboard.press('F5');
        await page.waitForSelector('[data-testid=toast]', { timeout: REACT });
      }
    }
  ];

  // Each window style, chosen on the Settings page, then every state in it.
  for (const style of STYLES) {
    await open('/settings', 'h1:text-is("Settings")');
    await page.getByRole('radiogroup', { name: 'Window style' }).getByRole('radio', { name: style }).click();
    await page.waitForFunction((v) => document.documentElement.dataset.window === v.toLowerCase(), style, { timeout: REACT });
    for (const st of states) {
      try {
        await st.go();
        if (style === STYLES[0]) await st.also?.();
        await audit(`${style}, ${st.name}`);
        await st.after?.();
      } catch (e) {
        check(false, `${style}, ${st.name}: ${e?.message ?? e}`);
        await page.screenshot({ path: join(shots, `a11y-failure-${style}.png`) }).catch(() => {});
      }
    }
  }

  // Reflow: 320 CSS px wide, as a 1280x1024 window at 400%.
  const reflowFaults = () =>
    page.evaluate(() => {
      const faults = [];
      const root = document.scrollingElement;
      if (root.scrollWidth > root.clientWidth) faults.push(`the page is ${root.scrollWidth} px wide`);
      const hidden = (el) => el.closest('.sr-only, [hidden], [inert], [aria-hidden=true]') || !el.checkVisibility({ visibilityProperty: true, opacityProperty: true });
      const label = (el) => (el.getAttribute('aria-label') || el.textContent || '').replace(/\s+/g, ' ').trim().slice(0, 40);
      // Controls, headings and the leaves that hold text: none squeezed to nothing (a digit or a
      // "/" is 7 px wide).
      const named = [...document.querySelectorAll('button, a[href], h1, h2, h3, [role=option], [role=tab], th, td, label, span, p, div')].filter((el) => {
        if (hidden(el)) return false;
        if (el.matches('span, p, div, td, th')) return [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
        return true;
      });
      for (const el of named) {
        const box = el.getBoundingClientRect();
        if (box.width < 4 || box.height < 4) faults.push(`"${label(el)}" (${el.tagName.toLowerCase()}) is ${Math.round(box.width)}x${Math.round(box.height)} px`);
      }
      return [...new Set(faults)];
    });
  await page.setViewportSize({ width: 320, height: 256 });
  for (const st of states) {
    try {
      await st.go();
      if (st.narrow) {
        await still(page);
        const faults = await reflowFaults();
        check(faults.length === 0, `at 320 px, ${st.name}: nothing scrolls sideways or is squeezed to nothing (${faults.slice(0, 5).join('; ')})`);
        await page.screenshot({ path: join(shots, `a11y-320-${st.name.replace(/\W+/g, '-')}.png`), fullPage: true });
      }
      await st.after?.();
    } catch (e) {
      check(false, `at 320 px, ${st.name}: ${e?.message ?? e}`);
      await page.screenshot({ path: join(shots, 'a11y-failure-320.png') }).catch(() => {});
    }
  }
  check(errors.length === 0, `no page errors (${errors.join('; ')})`);
});
