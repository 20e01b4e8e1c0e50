// End-to-end checks of the Settings page against the real shell: the credential names it
// answers, a change written through to the record the application keeps and shown after a reload
// and after `vorpane --serve` starts again on another origin, nothing of the page's origin storage
// taken as a setting, the
// never-scan list refusing a second equal entry, and a screenshot of the page for review.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { LOAD, REACT, openApp } from './harness.mjs';

// Calls a command through the page's own client, once the page has it.
async function invokeOnPage(page, name, args) {
  await page.waitForFunction(() => typeof window.__vorpaneInvoke === 'function', null, { timeout: LOAD });
  return page.evaluate(([n, a]) => window.__vorpaneInvoke(n, a), [name, args]);
}

// The application's record as settings_get answers it.
export const storedSettings = (page) => invokeOnPage(page, 'settings_get');

// Replaces the application's record (based on the one stored now) and reloads the page, which
// then uses it.
export async function putSettings(page, record) {
  const { revision } = await storedSettings(page);
  await invokeOnPage(page, 'settings_set', { record, base: revision });
  await page.reload();
}

// Waits until the application's record satisfies `want` (a change is sent as it is made) and
// answers it.
export async function recordWhere(page, want, timeout = REACT) {
  const end = Date.now() + timeout;
  for (;;) {
    const { record } = await storedSettings(page);
    if (record && want(record)) return record;
    if (Date.now() > end) return record;
    await page.waitForTimeout(100);
  }
}

// `restart()` starts `vorpane --serve` again (on another port) and answers its address. Answers
// the address in use at the end.
export async function settingsChecks(page, url, check, screenshotDir, restart) {
  const at = (path) => new URL(path, url).toString();
  await page.goto(at('/settings'));
  await page.waitForSelector('h1:text-is("Settings")', { timeout: LOAD });
  const first = await storedSettings(page);
  check(first.stored === false && first.record === null && first.problem === null, 'opening the Settings page writes nothing');

  // The served page takes nothing from its origin's storage, even while the application keeps no
  // record: what another program left in the browser never becomes a setting.
  await page.evaluate(() => {
    localStorage.setItem('vorpane-settings', JSON.stringify({ minSize: 4096, useTrash: false, futureKey: 'planted' }));
    localStorage.setItem('vorpane-settings-unsent', '1');
  });
  await page.reload();
  await page.waitForSelector('h1:text-is("Settings")');
  check(await page.getByLabel('Move to Trash by default').isChecked(), 'the served page shows no setting of its origin\'s storage');
  const untouched = await storedSettings(page);
  check(
    untouched.stored === false && untouched.record === null && untouched.problem === null,
    `and hands none of it to the application (${JSON.stringify(untouched)})`
  );

  await page.waitForSelector('[data-testid=credential-names]', { timeout: REACT });
  const names = await page.textContent('[data-testid=credential-names]');
  check(names.includes(', '), `the credential names come from credential_excludes (${names.slice(0, 60)}…)`);

  // A change is written at once, with unknown keys kept, and holds after a reload.
  await putSettings(page, { futureKey: 'kept', settingsVersion: 1, analyzeDirs: true });
  await page.waitForSelector('h1:text-is("Settings")');
  const analyze = page.getByLabel('Find duplicate folders');
  check(!(await analyze.isChecked()), 'a record from before version 2 loads with folder analysis off');
  await page.getByRole('radio', { name: 'Translucent' }).click();
  await page.getByLabel('Move to Trash by default').uncheck();
  const stored = await recordWhere(page, (r) => r.windowStyle === 'translucent' && r.useTrash === false);
  check(
    stored?.windowStyle === 'translucent' && stored?.useTrash === false && stored?.futureKey === 'kept' && stored?.settingsVersion === 2,
    `changes are written through with unknown keys kept (${JSON.stringify(stored).slice(0, 120)})`
  );
  const shownAgain = async () =>
    (await page.getByRole('radio', { name: 'Translucent' }).getAttribute('aria-checked')) === 'true' &&
    !(await page.getByLabel('Move to Trash by default').isChecked());
  await page.reload();
  await page.waitForSelector('h1:text-is("Settings")');
  check(await shownAgain(), 'the changed settings are shown after a reload');

  // `vorpane --serve` started again listens on another port: another origin, whose own storage
  // holds nothing. The settings are the application's, so they are still there.
  const before = new URL(url).origin;
  await page.goto('about:blank');
  url = await restart();
  await openApp(page, url);
  await page.goto(at('/settings'));
  await page.waitForSelector('h1:text-is("Settings")', { timeout: LOAD });
  check(new URL(url).origin !== before, `the server started again on another origin (${new URL(url).origin}, was ${before})`);
  check(await shownAgain(), 'the changed settings are shown after the server started again');
  check(await page.isVisible('text=Glass opacity'), 'the translucent style shows its sliders');

  // The never-scan names.
  const nameField = page.getByLabel('Name to never scan');
  await nameField.fill('a/b');
  check(
    (await page.getByRole('button', { name: 'Add Name' }).isDisabled()) &&
      (await page.isVisible('text=A name cannot contain "/"')),
    'a name with "/" is refused before it is added'
  );
  // The info toast goes after five seconds, which a busy machine can spend on the steps between:
  // it is waited for from before the clicks.
  const toldListed = page
    .locator('[data-testid=toast]', { hasText: 'Taxes is already in the list.' })
    .waitFor({ timeout: REACT })
    .then(() => true, () => false);
  for (let i = 0; i < 2; i++) {
    await nameField.fill(' Taxes ');
    await page.getByRole('button', { name: 'Add Name' }).click();
  }
  const rules = await page.$$eval('[data-testid=never-scan-list] li', (items) => items.length);
  check(rules === 1, `the same name is listed once (${rules})`);
  check(await toldListed, 'the second one says it is already listed, as an info toast');

  // Glass over the desktop: the shell answers what it can tell of the desktop's blur; served
  // to a browser there is no window on a desktop, and the row says so. The lens line shows
  // exactly when the lens is unavailable.
  await page.getByRole('radio', { name: 'Glass', exact: true }).click();
  await page.getByRole('radio', { name: 'Desktop when blurred' }).click();
  await page.waitForFunction(
    () => !document.querySelector('[data-testid=desktop-blur]')?.textContent?.includes('Checking'),
    null,
    { timeout: REACT }
  );
  const blurRow = (await page.textContent('[data-testid=desktop-blur]')).replace(/\s+/g, ' ').trim();
  check(
    blurRow ===
      "Desktop blur: Off. vorpane has no window on a desktop here, so nothing lies behind it to blur. Glass is drawn over vorpane's own backdrop.",
    `the desktop blur row gives the shell's answer (${blurRow})`
  );
  // With WebGL 2 the lens runs, its image shows, and no line shows; without it the line says so.
  const lensShown = await page
    .waitForFunction(() => document.documentElement.dataset.lens === 'on', null, { timeout: LOAD })
    .then(() => true, () => false);
  check(lensShown && !(await page.isVisible('[data-testid=lens-unavailable]')), 'with WebGL 2 the lens draws and no line is about it');
  const plain = await page.context().newPage();
  await plain.addInitScript(() => {
    const getContext = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = function (kind, options) {
      return kind === 'webgl2' ? null : getContext.call(this, kind, options);
    };
  });
  await plain.goto(at('/settings'));
  await plain.waitForSelector('h1:text-is("Settings")');
  const said = await plain
    .waitForSelector('text=WebGL 2 is not available, so panels use a plain blur.', { timeout: REACT })
    .then(() => true, () => false);
  check(said, 'without WebGL 2 the Settings page says panels use a plain blur');
  await plain.close();

  mkdirSync(screenshotDir, { recursive: true });
  await page.setViewportSize({ width: 1100, height: 1800 });
  await page.screenshot({ path: join(screenshotDir, 'settings.png'), fullPage: true });
  await putSettings(page, {});
  return url;
}
