// End-to-end test of the window as a user meets it, against `vorpane --serve` and the real
// engine in Debian's Chromium: the start page opens on Home; a scan of folders that cannot be
// read says which and why in the page; the result views lay out without overlap or cut text at
// 800x600, 1000x700 and 1400x900; after removals the counts are the ones left, and a removal that
// removed nothing is not told as a success. Screenshots go to <build>/screenshots.
//
// Usage: node e2e/window_e2e.mjs <path to the vorpane executable>
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { LOAD, REACT, SCAN, bytes, e2eSession, frames, privateHome, put, scriptArgs, sees, still, tally } from './harness.mjs';

const { exe, shots } = scriptArgs('e2e/window_e2e.mjs');
const { check, finish } = tally();

const dirs = privateHome('vorpane-window-');
const { home } = dirs;
const tree = join(home, 'tree');
const missing = join(home, 'no-such-folder');
const KiB = 1024;
// Groups with long names (they must end in an ellipsis, not spill), and two identical folders.
const long = 'quarterly-report-with-a-name-far-too-long-for-any-column-2026-final-final.pdf';
const files = {
  [long]: { content: bytes(1, 300 * KiB), folders: ['a', 'b', 'c'] },
  'photo.jpg': { content: bytes(2, 120 * KiB), folders: ['a', 'b'] },
  'notes.txt': { content: bytes(3, 12 * KiB), folders: ['a', 'c'] }
};
for (const [name, g] of Object.entries(files)) for (const f of g.folders) put(join(tree, f, name), g.content);
const docs = { 'plan.txt': bytes(10, 40 * KiB), 'list/items.txt': bytes(11, 30 * KiB) };
for (const folder of ['docs', 'docs-old']) {
  for (const [rel, content] of Object.entries(docs)) put(join(tree, folder, rel), content);
}

const SIZES = [
  [800, 600],
  [1000, 700],
  [1400, 900]
];

// What is wrong with the layout of the view `scope`: panels that overlap, header cells that
// overlap or spill, a name column with no room, row text outside its cell (text that does not
// fit must end in an ellipsis inside the cell), and a page wider than the window.
function layoutFaults(page, scope) {
  return page.evaluate((scope) => {
    const faults = [];
    const view = document.querySelector(scope);
    if (!view) return [`${scope} is not shown`];
    const box = (e) => e.getBoundingClientRect();
    const overlap = (a, b) => a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1;
    const label = (e) => (e.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 30) || e.tagName;
    const shown = (e) => box(e).width > 0 && box(e).height > 0 && getComputedStyle(e).visibility !== 'hidden';
    const panels = [...view.children].filter(shown);
    for (let i = 0; i < panels.length; i++) {
      for (let j = i + 1; j < panels.length; j++) {
        if (overlap(box(panels[i]), box(panels[j]))) faults.push(`panels ${i} and ${j} overlap`);
      }
    }
    for (const head of view.querySelectorAll('.row.head')) {
      if (!shown(head)) continue;
      const cells = [...head.children].filter(shown);
      for (let i = 0; i < cells.length; i++) {
        for (let j = i + 1; j < cells.length; j++) {
          if (overlap(box(cells[i]), box(cells[j]))) faults.push(`header cells "${label(cells[i])}" and "${label(cells[j])}" overlap`);
        }
        const c = cells[i];
        if (c.scrollWidth > c.clientWidth + 1 && getComputedStyle(c).textOverflow !== 'ellipsis') {
          faults.push(`header cell "${label(c)}" spills`);
        }
      }
      if (cells[1] && box(cells[1]).width < 80) faults.push(`the name column is ${Math.round(box(cells[1]).width)} px wide`);
    }
    for (const row of [...view.querySelectorAll('.row.item')].filter(shown).slice(0, 20)) {
      for (const cell of row.children) {
        const c = box(cell);
        for (const part of [cell, ...cell.querySelectorAll('*')]) {
          if (!shown(part)) continue;
          const p = box(part);
          if (p.right > c.right + 1 || p.left < c.left - 1) faults.push(`"${label(part)}" (${part.className}) sticks out of its cell by ${Math.round(Math.max(p.right - c.right, c.left - p.left))} px`);
          if (part.scrollWidth > part.clientWidth + 1 && part.children.length === 0) {
            const style = getComputedStyle(part);
            if (style.overflowX === 'visible' || style.textOverflow !== 'ellipsis') faults.push(`"${label(part)}" is cut without an ellipsis`);
            else if (!part.closest('[title]')) faults.push(`"${label(part)}" is cut with no tooltip`);
          }
        }
      }
    }
    const bar = document.querySelector('[data-testid=results-bar]');
    if (bar) {
      for (const part of bar.querySelectorAll('button, select, input')) {
        if (shown(part) && (box(part).right > box(bar).right + 1 || box(part).left < box(bar).left - 1)) faults.push(`"${label(part)}" sticks out of the results bar`);
      }
    }
    if (document.documentElement.scrollWidth > window.innerWidth + 1) faults.push(`the page is ${document.documentElement.scrollWidth} px wide`);
    return [...new Set(faults)];
  }, scope);
}

// The layout's faults once the page has taken the new size: what the size sets off (observers of
// an element's size, transitions) has run its course; faults that last until `timeout` are kept.
async function settledFaults(page, scope, width, height, timeout = REACT) {
  await page.waitForFunction(([w, h]) => innerWidth === w && innerHeight === h, [width, height], { timeout });
  await still(page, timeout);
  const end = Date.now() + timeout;
  let faults = await layoutFaults(page, scope);
  while (faults.length > 0 && Date.now() < end) {
    await frames(page);
    faults = await layoutFaults(page, scope);
  }
  return faults;
}

async function atEverySize(page, scope, name) {
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    const faults = await settledFaults(page, scope, width, height);
    check(faults.length === 0, `${name} at ${width}x${height} lays out cleanly (${faults.slice(0, 4).join('; ')})`);
    await page.screenshot({ path: join(shots, `window-${name}-${width}x${height}.png`) });
  }
  await page.setViewportSize({ width: 1400, height: 900 });
}

await e2eSession({ exe, dirs, shots, name: 'window', check, finish }, async (page, s) => {
  const { at, errors } = s;
  // Starts the scan once the deep-linked folders are listed.
  const scan = async () => {
    await page.waitForSelector('[role=group][aria-label=Folders] li', { timeout: LOAD });
    await page.getByRole('button', { name: 'Scan for Duplicates' }).click({ timeout: LOAD });
  };
  const reclaim = () => page.getAttribute('[data-testid=files-view] aside [role=img]', 'aria-label');
  const readout = () => page.textContent('[data-testid=files-view] aside').then((t) => t.replace(/\s+/g, ' '));

  // The start page by its file name is Home, as the window opens it.
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.goto(at('/index.html'));
  await page.waitForSelector('[data-testid=page-title]');
  const home_ = await page.evaluate(() => ({
    heading: document.querySelector('h1')?.getAttribute('aria-label') ?? document.querySelector('h1')?.textContent,
    error: document.querySelector('[data-testid=error-page]')?.textContent ?? null,
    title: document.querySelector('[data-testid=page-title]')?.textContent
  }));
  check(home_.error === null && home_.heading === 'vorpane' && home_.title === 'Home', `/index.html shows the Home page (${JSON.stringify(home_)})`);
  check(await page.isVisible('text=Find duplicate files, analyse disk usage and compare folders.'), 'the Home page says what vorpane does');
  await page.screenshot({ path: join(shots, 'window-home-1000x700.png') });

  // A scan of a folder that does not exist is an error that names it, not an empty result.
  await page.goto(at(`/duplicates?path=${encodeURIComponent(missing)}`));
  await scan();
  await page.waitForSelector('[role=alert]', { timeout: SCAN });
  const refused = (await page.textContent('[role=alert]')).trim();
  check(refused === `Nothing was scanned: ${missing} does not exist.`, `a scan of a missing folder says so in the page (${refused})`);
  check(!(await page.isVisible('text=No Duplicates Found')), 'it is not shown as a result without duplicates');
  await page.screenshot({ path: join(shots, 'window-scan-refused.png') });

  // One folder missing among others: the result lists it with why, above the findings.
  await page.goto(at(`/duplicates?path=${encodeURIComponent(tree)}&path=${encodeURIComponent(missing)}`));
  await scan();
  await page.waitForSelector('[data-testid=files-view] [data-testid=group-list] li >> nth=2', { timeout: SCAN });
  const skipped = (await page.textContent('[data-testid=skipped-roots]')).replace(/\s+/g, ' ').trim();
  check(skipped === `One selected folder was not scanned: ${missing} does not exist.`, `the result names the folder that was not scanned (${skipped})`);
  await page.screenshot({ path: join(shots, 'window-scan-partial.png') });

  // The files view at every size.
  await page.getByRole('button', { name: 'New Scan' }).click();
  await page.goto(at(`/duplicates?path=${encodeURIComponent(tree)}`));
  await scan();
  await page.waitForSelector('[data-testid=files-view] [data-testid=group-list] li >> nth=2', { timeout: SCAN });
  await atEverySize(page, '[data-testid=files-view]', 'files');
  const before = await readout();
  const reclaimBefore = await reclaim();
  check(before.includes('5 groups · 6 copies'), `the files view counts the groups (${before.slice(0, 90)})`);

  // Removing a group's copies: the counts become the ones left and the group leaves the list.
  await page.click('[data-testid=group-list] li:has-text("notes.txt") >> input[type=checkbox]');
  await page.getByRole('button', { name: 'Review and Delete…' }).click();
  await page.waitForSelector('[data-testid=review-dialog] [data-testid=review-confirm]:not([disabled])', { timeout: REACT });
  await page.getByRole('button', { name: 'Move 1 to Trash' }).click();
  check(await sees(page, 'Moved 1 file to the Trash', SCAN), 'the removal reports the file moved');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=group-list] li').length === 4, null, { timeout: REACT }).catch(() => {});
  const after = await readout();
  check(after.includes('4 groups · 5 copies'), `after the removal the view counts the groups left (${after.slice(0, 90)})`);
  check(!after.includes('kept by protected locations'), 'nothing is said to be kept by protected locations');
  const reclaimAfter = await reclaim();
  check(reclaimAfter === 'Reclaim: 790.00 KB' && reclaimBefore === 'Reclaim: 802.00 KB', `the reclaim figure loses the 12 KB freed (${reclaimBefore} -> ${reclaimAfter})`);

  // A removal whose copy went away before it ran removes nothing: a warning, never a success.
  await page.click('[data-testid=group-list] li:has-text("photo.jpg") >> input[type=checkbox]');
  rmSync(join(tree, 'b', 'photo.jpg'));
  await page.getByRole('button', { name: 'Review and Delete…' }).click();
  await page.waitForSelector('[data-testid=review-dialog] [data-testid=review-confirm]:not([disabled])', { timeout: REACT });
  await page.getByRole('button', { name: 'Move 1 to Trash' }).click();
  await page.waitForSelector('[data-testid=toast]:has-text("Moved 0 files")', { timeout: SCAN });
  const kind = await page.getAttribute('[data-testid=toast]:has-text("Moved 0 files")', 'class');
  check(!kind.includes('toast-success') && kind.includes('toast-warning'), `a removal of nothing is a warning (${kind.match(/toast-\w+/g)})`);
  await page.screenshot({ path: join(shots, 'window-removed-nothing.png') });

  // The folders view at every size, then a folder removal updates the tab's count.
  await page.getByRole('button', { name: 'New Scan' }).click();
  await page.goto(at(`/duplicates?path=${encodeURIComponent(tree)}`));
  await page.getByLabel('Find duplicate folders').check();
  await scan();
  await page.waitForSelector('[data-testid=folders-view]', { timeout: SCAN });
  await page.getByLabel('Smallest folder').selectOption({ label: 'Any size' });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid=set-list] li').length > 0, null, { timeout: REACT });
  await atEverySize(page, '[data-testid=folders-view]', 'folders');
  const tab = () => page.textContent('[role=tab]:has-text("Folders")').then((t) => t.replace(/\s+/g, ' ').trim());
  const tabBefore = await tab();
  await page.click('[data-testid=set-list] li:has-text("docs") >> button');
  await page.getByLabel(`Delete ${join(tree, 'docs-old')}`, { exact: true }).check();
  await page.getByRole('button', { name: 'Review and Delete…' }).click();
  await page.getByRole('button', { name: /Move 1 to Trash/ }).click();
  check(await sees(page, 'Moved 1 folder to the Trash', SCAN), 'the folder removal reports the folder moved');
  await page.waitForFunction((t) => {
    const now = [...document.querySelectorAll('[role=tab]')].find((e) => e.textContent.includes('Folders'));
    return now && now.textContent.replace(/\s+/g, ' ').trim() !== t;
  }, tabBefore, { timeout: REACT }).catch(() => {});
  const tabAfter = await tab();
  check(tabAfter !== tabBefore, `the Folders tab counts what is left (${tabBefore} -> ${tabAfter})`);

  // Settings and Home have no sideways scroll at any size.
  for (const path of ['/', '/settings']) {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.goto(at(path));
      await page.waitForSelector('[data-testid=page-title]');
      const wide = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      check(wide <= 1, `${path} fits ${width}x${height} (${wide} px over)`);
      if (path === '/settings') await page.screenshot({ path: join(shots, `window-settings-${width}x${height}.png`) });
    }
  }

  const pageErrors = errors.filter((e) => !e.includes('status of 4'));
  check(pageErrors.length === 0, `no page errors (${pageErrors.join('; ')})`);
});
