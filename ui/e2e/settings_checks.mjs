// End-to-end checks of the Settings page against the real shell: the credential names it
// answers, a change written through to local storage and kept after a reload, the never-scan
// list refusing a second equal entry, and a screenshot of the page for review.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { LOAD, REACT } from './harness.mjs';

export async function settingsChecks(page, url, check, screenshotDir) {
  const at = (path) => new URL(path, url).toString();
  await page.goto(at('/settings'));
  await page.evaluate(() => localStorage.removeItem('vorpane-settings'));
  await page.reload();
  await page.waitForSelector('h1:text-is("Settings")', { timeout: LOAD });
  check(
    (await page.evaluate(() => localStorage.getItem('vorpane-settings'))) === null,
    'opening the Settings page writes nothing'
  );

  await page.waitForSelector('[data-testid=credential-names]', { timeout: REACT });
  const names = await page.textContent('[data-testid=credential-names]');
  check(names.includes(', '), `the credential names come from credential_excludes (${names.slice(0, 60)}…)`);

  // A change is written at once, with unknown keys kept, and holds after a reload.
  await page.evaluate(() =>
    localStorage.setItem('vorpane-settings', JSON.stringify({ futureKey: 'kept', settingsVersion: 1, analyzeDirs: true }))
  );
  await page.reload();
  await page.waitForSelector('h1:text-is("Settings")');
  const analyze = page.getByLabel('Find duplicate folders');
  check(!(await analyze.isChecked()), 'a record from before version 2 loads with folder analysis off');
  await page.getByRole('radio', { name: 'Translucent' }).click();
  await page.getByLabel('Move to Trash by default').uncheck();
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('vorpane-settings')));
  check(
    stored.windowStyle === 'translucent' && stored.useTrash === false && stored.futureKey === 'kept' && stored.settingsVersion === 2,
    `changes are written through with unknown keys kept (${JSON.stringify(stored).slice(0, 120)})`
  );
  await page.reload();
  await page.waitForSelector('h1:text-is("Settings")');
  check(
    (await page.getByRole('radio', { name: 'Translucent' }).getAttribute('aria-checked')) === 'true' &&
      !(await page.getByLabel('Move to Trash by default').isChecked()),
    'the changed settings are shown after a reload'
  );
  check(await page.isVisible('text=Glass opacity'), 'the translucent style shows its sliders');

  // The never-scan names.
  const nameField = page.getByLabel('Name to never scan');
  await nameField.fill('a/b');
  check(
    (await page.getByRole('button', { name: 'Add Name' }).isDisabled()) &&
      (await page.isVisible('text=A name cannot contain "/"')),
    'a name with "/" is refused before it is added'
  );
  for (let i = 0; i < 2; i++) {
    await nameField.fill(' Taxes ');
    await page.getByRole('button', { name: 'Add Name' }).click();
  }
  const rules = await page.$$eval('[data-testid=never-scan-list] li', (items) => items.length);
  check(rules === 1, `the same name is listed once (${rules})`);
  check(
    await page.locator('[data-testid=toast]', { hasText: 'Taxes is already in the list.' }).isVisible(),
    'the second one says it is already listed, as an info toast'
  );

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
  await page.evaluate(() => localStorage.removeItem('vorpane-settings'));
}
