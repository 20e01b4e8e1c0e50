// End-to-end checks of the interface's frame and the Compare page against the real shell:
// every route with its title, the drawer, the look on the root element following the settings
// and the system's wishes (kept after a reload), the protected folders pushed at start and on
// every change and read back through protected_locations, the update checks at launch and from
// Settings (the shell's answer scripted), the frame meter, and comparisons
// of identical and differing fixture folders. Screenshots of each page go to `screenshotDir`.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { LOAD, REACT, answered, sees, still } from './harness.mjs';
import { putSettings, recordWhere } from './settings_checks.mjs';

const ROUTES = [
  ['/', 'Home'],
  ['/browser', 'Browser'],
  ['/duplicates', 'Duplicates'],
  ['/compare', 'Compare'],
  ['/space', 'Disk Space'],
  ['/build-output', 'Build Output'],
  ['/results', 'Results'],
  ['/settings', 'Settings']
];

// Two trees with the same contents, and one that differs from them in every way it can.
function makeFixtures() {
  const root = mkdtempSync(join(tmpdir(), 'vorpane-shell-e2e-'));
  const tree = (name, files) => {
    const dir = join(root, name);
    for (const [rel, text] of Object.entries(files)) {
      const file = join(dir, rel);
      mkdirSync(join(file, '..'), { recursive: true });
      writeFileSync(file, text);
    }
    return dir;
  };
  const same = { 'a.txt': 'alpha\n', 'sub/b.txt': 'beta\n', 'sub/deep/c.bin': 'x'.repeat(5000) };
  return {
    root,
    left: tree('left', same),
    right: tree('right', same),
    other: tree('other', { 'a.txt': 'ALPHA\n', 'sub/b.txt': 'beta\n', 'only-here.txt': 'new\n' })
  };
}

const text = (page, selector) => page.textContent(selector).then((t) => (t ?? '').replace(/\s+/g, ' ').trim());
const rootState = (page) =>
  page.evaluate(() => {
    const r = document.documentElement;
    return {
      window: r.dataset.window,
      backdrop: r.dataset.glassBackdrop,
      bg: r.dataset.bg,
      accent: r.dataset.accent,
      surface: r.style.getPropertyValue('--glass-surface'),
      pageAlpha: r.style.getPropertyValue('--glass-page'),
      blur: r.style.getPropertyValue('--glass-blur')
    };
  });

export async function shellChecks(browser, url, check, screenshotDir) {
  mkdirSync(screenshotDir, { recursive: true });
  const fx = makeFixtures();
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  const commands = [];
  page.on('request', (r) => {
    const m = new URL(r.url()).pathname.match(/^\/ipc\/(.+)$/);
    if (m) commands.push({ name: decodeURIComponent(m[1]), body: r.postData() });
  });
  const sent = (name) => commands.filter((c) => c.name === name);
  const at = (path) => new URL(path, url).toString();
  const shot = (name) => page.screenshot({ path: join(screenshotDir, `${name}.png`), fullPage: true });
  const invoke = (name, args) => page.evaluate(([n, a]) => window.__vorpaneInvoke(n, a), [name, args]);
  // The shell has taken the protected folders `paths` from the page (pushed at start and on every
  // change).
  const pushed = (paths) => answered(page, 'set_protected_locations', LOAD, (args) => JSON.stringify(args?.paths) === JSON.stringify(paths));
  // The solid style unless a check asks for another: the glass lens is slow to draw without a GPU.
  // The interface has started again once it has pushed its protected folders.
  const reset = async (record) => {
    const started = pushed(record.protectedFolders ?? []);
    await putSettings(page, { windowStyle: 'solid', ...record });
    await page.waitForSelector('[data-testid=page-title]', { timeout: LOAD });
    await started;
  };

  try {
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.goto(at('/'));
    await reset({ checkUpdatesAtLaunch: false });

    // Every route: the status bar's title (the header's on a page that takes the whole height and
    // so has no status bar), the header's active link, a screenshot.
    for (const [path, title] of ROUTES) {
      await page.goto(at(path));
      await page.waitForFunction(
        (t) => (document.querySelector('[data-testid=page-title]') ?? document.querySelector('[data-testid=header-title]'))?.textContent === t,
        title,
        { timeout: LOAD }
      );
      const current = await page.$$eval('header a[aria-current=page]', (as) => as.map((a) => a.textContent.trim()));
      const linked = !['/', '/settings'].includes(path);
      check(
        JSON.stringify(current) === JSON.stringify(linked ? [title] : []),
        `${path}: title "${title}", header marks ${JSON.stringify(current)}`
      );
      await still(page);
      await shot(`page-${title.toLowerCase().replace(/ /g, '-')}`);
    }
    await page.goto(at('/space/'));
    await page.waitForSelector('[data-testid=page-title]');
    check((await text(page, '[data-testid=page-title]')) === 'Disk Space', 'a trailing slash keeps the title');

    // The home page's cards lead to their pages.
    await page.goto(at('/'));
    await page.getByRole('main').getByRole('link', { name: 'Compare', exact: true }).click();
    await page.waitForURL(/\/compare$/);
    check(true, 'a home card opens its page');

    // The header on a narrow window shows the title instead of the links.
    await page.setViewportSize({ width: 700, height: 700 });
    check(
      (await page.isVisible('[data-testid=header-title]')) && !(await page.isVisible('header nav')),
      'a narrow header shows the page title in place of the links'
    );
    await shot('narrow-compare');
    await page.setViewportSize({ width: 1280, height: 860 });

    // The drawer: eight pages, navigation closes it, Escape and the backdrop close it.
    await page.getByRole('button', { name: 'Open menu' }).click();
    const drawer = page.getByRole('dialog', { name: 'Menu' });
    await drawer.waitFor();
    const entries = await drawer.locator('li').count();
    check(entries === 8, `the drawer lists every page (${entries})`);
    await still(page);
    await shot('drawer');
    await drawer.getByRole('link', { name: /^Settings/ }).click();
    await page.waitForURL(/\/settings$/);
    await drawer.waitFor({ state: 'detached' });
    check(true, 'choosing a drawer entry navigates and closes the drawer');
    await page.getByRole('button', { name: 'Open menu' }).click();
    await drawer.waitFor();
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'detached' });
    check(true, 'Escape closes the drawer');

    // The look follows the settings and is kept after a reload.
    await reset({ checkUpdatesAtLaunch: false, background: 'ocean', accent: 'rose', windowStyle: 'translucent', glassOpacity: 70, glassBlur: 12, skipCredentials: false });
    const look = await rootState(page);
    check(
      look.window === 'translucent' && look.bg === 'ocean' && look.accent === 'rose' && look.surface === '70%' && look.pageAlpha === '57%' && look.blur === '12px',
      `the root element follows the stored settings (${JSON.stringify(look)})`
    );
    check((await text(page, '[data-testid=credentials]')) === 'Credentials scanned', 'the status bar shows the credential setting');
    await page.goto(at('/settings'));
    await page.getByRole('radio', { name: 'Black', exact: true }).click();
    await page.getByRole('radio', { name: 'Glass', exact: true }).click();
    let after = await rootState(page);
    check(after.bg === 'black' && after.window === 'glass' && after.backdrop === 'ambient', `a change on the Settings page applies at once (${JSON.stringify(after)})`);
    await recordWhere(page, (r) => r.background === 'black' && r.windowStyle === 'glass');
    await page.reload();
    await page.waitForSelector('[data-testid=page-title]');
    after = await rootState(page);
    check(after.bg === 'black' && after.accent === 'rose' && after.window === 'glass', `the change is kept after a reload (${JSON.stringify(after)})`);
    // The glass lens shows its image (the screenshot is for review: taken all the same if not).
    await page.waitForFunction(() => document.documentElement.dataset.lens === 'on', null, { timeout: LOAD }).catch(() => {});
    await still(page);
    await shot('settings-glass');
    const windowIs = (w) =>
      page.waitForFunction((v) => document.documentElement.dataset.window === v, w, { timeout: REACT }).then(() => true, () => false);
    // The ambient backdrop is a canvas behind the page while the glass style shows it.
    const painted = () => page.evaluate(() => document.querySelector('canvas[data-ambient]') !== null);
    check(await painted(), 'the glass style paints the ambient backdrop');
    await page.emulateMedia({ contrast: 'more' });
    check(await windowIs('solid'), 'more contrast makes the window solid');
    await page.emulateMedia({ contrast: 'no-preference' });
    check(await windowIs('glass'), 'and the setting returns with the system');
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-transparency', value: 'reduce' }] });
    check((await windowIs('solid')) && !(await painted()), 'reduced transparency makes the window solid and draws no backdrop');
    await cdp.send('Emulation.setEmulatedMedia', {
      features: [{ name: 'prefers-reduced-transparency', value: 'no-preference' }]
    });
    check(await windowIs('glass'), 'and glass returns when the system allows it');
    await cdp.detach();

    // Protected folders: results must be open for protected_locations to answer.
    const scan = await invoke('start_scan', { options: { paths: [fx.root], min_size: 0, max_size: 1e12, include_hidden: true, threads: 0 } });
    check(scan?.status === 'completed', `a scan of the fixtures opens results (${JSON.stringify(scan)?.slice(0, 80)})`);
    await invoke('set_protected_locations', { paths: [fx.other] });
    await reset({ checkUpdatesAtLaunch: false });
    let user = (await invoke('protected_locations'))?.user;
    check(Array.isArray(user) && user.length === 0, `an empty list is pushed at start (${JSON.stringify(user)})`);
    check((await text(page, '[data-testid=protected-count]')) === '0 protected folders', 'the status bar counts 0 folders in the plural');
    await reset({ checkUpdatesAtLaunch: false, protectedFolders: [fx.left, fx.right] });
    await page.waitForFunction(() => document.querySelector('[data-testid=protected-count]')?.textContent === '2 protected folders');
    user = (await invoke('protected_locations'))?.user;
    check(JSON.stringify(user) === JSON.stringify([fx.left, fx.right]), `the stored list is pushed at start (${JSON.stringify(user)})`);
    let push = pushed([fx.left, fx.right]);
    await page.goto(at('/settings'));
    await page.waitForSelector('h1:text-is("Settings")');
    await push;
    const pushes = sent('set_protected_locations').length;
    push = pushed([fx.right]);
    await page.getByRole('button', { name: `Stop protecting ${fx.left}` }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid=protected-count]')?.textContent === '1 protected folder');
    await push;
    user = (await invoke('protected_locations'))?.user;
    check(JSON.stringify(user) === JSON.stringify([fx.right]), `a change is pushed at once (${JSON.stringify(user)})`);
    push = pushed([]);
    await page.getByRole('button', { name: `Stop protecting ${fx.right}` }).click();
    await push;
    user = (await invoke('protected_locations'))?.user;
    check(Array.isArray(user) && user.length === 0, `removing the last folder sends an empty list (${JSON.stringify(user)})`);
    check(sent('set_protected_locations').length === pushes + 2, 'one push per change, none for other settings');

    // Updates: the server's update endpoint is a loopback address where nothing listens, so every
    // check really fails (the whole flow against a release server, and a build that checks for
    // none, are update_e2e.mjs). The launch check asks once, four seconds after the page loads,
    // and keeps a failure quiet; "Check Now" asks again and shows it.
    await page.goto(at('/'));
    const checks = sent('update_check').length;
    const launchCheck = answered(page, 'update_check', LOAD);
    await reset({});
    await launchCheck;
    // The page has dealt with the failure once Settings (opened from the menu, the page's state
    // kept) no longer says "Checking…": a failure shown would be in the bar and the state by then.
    await page.getByRole('button', { name: 'Open menu' }).click();
    await page.locator('nav[aria-label="All pages"] a[href="/settings"]').click();
    const quiet = await page
      .waitForFunction(() => document.querySelector('[data-testid=update-state]')?.textContent.trim() === '', null, { timeout: REACT })
      .then(() => true, () => false);
    check(quiet && sent('update_check').length === checks + 1 && !(await page.isVisible('[data-testid=update-bar]')), 'one update check at launch, whose failure shows nothing');
    await reset({ checkUpdatesAtLaunch: false });
    await page.goto(at('/settings'));
    await page.waitForSelector('h1:text-is("Settings")');
    const checkNow = page.getByRole('button', { name: 'Check Now' });
    check(await checkNow.isEnabled(), '"Check Now" is enabled');
    await checkNow.click();
    await page.waitForSelector('[data-testid=update-state] >> text=Could not check for updates', { timeout: REACT });
    const failedCheck = await text(page, '[data-testid=update-state]');
    check(
      failedCheck.startsWith('Could not check for updates: error sending request for url (https://127.0.0.1:') && /Could not connect|Couldn't connect|refused/i.test(failedCheck),
      `"Check Now" asks again and shows the failure (${failedCheck})`
    );
    check(sent('update_check').length === checks + 2 && sent('update_install').length === 0, 'one command per check, and nothing installed');

    // The frame meter: nothing on a page with nothing to scroll, figures on one that scrolls.
    await reset({ checkUpdatesAtLaunch: false });
    // The meter starts its run in the key's own handler: once a listener of the test's own, added
    // after the page's, has the key, a run would have begun. A run begun there would also keep
    // the one below from starting, whose figures then count more than 0 px.
    await page.evaluate(() => {
      window.__meterKey = new Promise((r) => addEventListener('keydown', (e) => e.code === 'KeyF' && r()));
    });
    await page.keyboard.press('Control+Alt+Shift+KeyF');
    await page.evaluate(() => window.__meterKey);
    check(!(await page.isVisible('[data-testid=frame-meter]')), 'the frame meter does nothing with nothing to scroll');
    await page.setViewportSize({ width: 900, height: 420 });
    await page.keyboard.press('Control+Alt+Shift+KeyF');
    await page.waitForSelector('[data-testid=frame-meter]', { timeout: REACT });
    const meter = await text(page, '[data-testid=frame-meter]');
    check(/^solid ?\d+ frames over [1-9]\d* px · \d+ fps ?avg [\d.]+ ms · p95 [\d.]+ ms · max [\d.]+ ms ?\d+ frames over 1\.5× the median$/.test(meter), `the frame meter reports its run (${meter})`);
    await page.keyboard.press('Escape');
    check(!(await page.isVisible('[data-testid=frame-meter]')), 'Escape hides the frame meter');
    await page.setViewportSize({ width: 1280, height: 860 });

    // Compare: a deep link with only one folder waits for the other.
    const compares = () => sent('compare_folders').length;
    await page.goto(at(`/compare?a=${encodeURIComponent(fx.left)}`));
    await page.waitForSelector('text=Select Folder B');
    check(compares() === 0 && (await page.getByRole('button', { name: 'Compare Folders' }).isDisabled()), 'one folder in the link shows the pickers without comparing');
    await shot('compare-idle');

    // Identical folders through the deep link. A toast goes after five seconds, which a busy
    // machine can spend on the checks before it: each is waited for from before its page opens.
    const toldIdentical = sees(page, 'The folders are identical.', LOAD);
    await page.goto(at(`/compare?a=${encodeURIComponent(fx.left)}&b=${encodeURIComponent(fx.right)}`));
    await page.waitForSelector('[data-testid=verdict]', { timeout: LOAD });
    let verdict = await text(page, '[data-testid=verdict]');
    check(verdict.includes('Every regular file matches.'), `identical folders give the identical verdict (${verdict})`);
    check((await page.getByRole('img', { name: 'Verdict: Identical' }).count()) + (await page.locator('[aria-label="Verdict: Identical"]').count()) > 0, 'the readout says Identical');
    let counts = await page.$$eval('[data-testid=count]', (els) => els.map((e) => e.textContent));
    check(JSON.stringify(counts) === '["3","0","0","0"]', `the counts of identical folders (${counts})`);
    check(await toldIdentical, 'the success toast');
    await shot('compare-identical');

    // Differing folders: counts, toggles and lists, the folder card.
    const toldDiffer = sees(page, 'The folders differ.', LOAD);
    await page.goto(at(`/compare?a=${encodeURIComponent(fx.left)}&b=${encodeURIComponent(fx.other)}`));
    await page.waitForFunction(() => document.querySelector('[data-testid=verdict]')?.textContent.includes('Some files'), null, { timeout: LOAD });
    counts = await page.$$eval('[data-testid=count]', (els) => els.map((e) => e.textContent));
    check(JSON.stringify(counts) === '["1","1","1","1"]', `the counts of differing folders (${counts})`);
    check(await toldDiffer, 'the info toast');
    const meterText = await page.getByRole('meter', { name: 'Only in A share' }).getAttribute('aria-valuetext');
    check(meterText === '1 of 4', `the share meters (${meterText})`);
    check((await page.locator('[data-testid=path-list]').count()) === 0, 'no list until a count is pressed');
    for (const name of [/^Only in A/, /^Only in B/, /^Modified/]) await page.getByRole('button', { name }).click();
    const listed = await page.$$eval('[data-testid=path-list]', (ls) => ls.map((l) => l.textContent.replace(/\s+/g, ' ').trim()));
    check(listed.length === 3 && listed[0].includes('deep') && listed[1].includes('only-here.txt') && listed[2].includes('a.txt'), `each pressed count lists its paths (${JSON.stringify(listed)})`);
    check((await page.getByRole('button', { name: /^Only in A/ }).getAttribute('aria-pressed')) === 'true', 'a pressed count says so');
    check((await text(page, 'main')).includes(fx.other), 'the folders are named under the result');
    await shot('compare-differs');

    // The result stays when the user leaves and comes back, without a new comparison.
    const before = compares();
    await page.getByRole('link', { name: 'vorpane home' }).click();
    await page.waitForSelector('text=Find duplicate files, analyse disk usage and compare folders.');
    await page.getByRole('navigation', { name: 'Pages' }).getByRole('link', { name: 'Compare' }).click();
    await page.waitForSelector('[data-testid=verdict]');
    check(compares() === before, 'returning to Compare shows the result without comparing again');

    // An engine failure is shown as it is; Start Over returns to the pickers.
    await page.goto(at(`/compare?a=${encodeURIComponent(join(fx.root, 'missing'))}&b=${encodeURIComponent(fx.left)}`));
    await page.waitForSelector('[data-testid=compare-error], [data-testid=verdict]', { timeout: LOAD });
    const failure = (await page.$('[data-testid=compare-error]')) ? await text(page, '[data-testid=compare-error]') : '(compared)';
    console.log(`a missing folder: ${failure}`);
    await shot('compare-missing');
    await page.getByRole('button', { name: 'Start Over' }).click();
    check(await page.isVisible('text=Select Folder A'), 'Start Over returns to the pickers');

    // Toasts go at once with their Dismiss button.
    const toastsBefore = await page.locator('[data-testid=toast]').count();
    if (toastsBefore > 0) {
      await page.locator('[data-testid=toast] button[aria-label=Dismiss]').first().click();
      check((await page.locator('[data-testid=toast]').count()) === toastsBefore - 1, 'Dismiss removes a toast at once');
    }

    const unexpected = errors.filter(
      (e) => !e.includes('status of 400') && !/Not found: \//.test(e) && !e.includes('Could not read the desktop blur')
    );
    check(unexpected.length === 0, `no unexpected page errors (${unexpected.join('; ')})`);
  } finally {
    await putSettings(page, {}).catch(() => {});
    await page.close();
    rmSync(fx.root, { recursive: true, force: true });
  }
}
