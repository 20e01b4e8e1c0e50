import { beforeEach, describe, expect, it, vi } from 'vitest';
import { memorySettings, shell, toastSpies } from '../testing/scriptedShell';

vi.mock('../ipc', () => import('../testing/scriptedShell'));

const { SettingsPage } = await import('./settingsPage.svelte');

const { handlers } = shell;

function page(choose: () => Promise<string[]>) {
  const { settings } = memorySettings();
  const toasts = toastSpies();
  return { p: new SettingsPage({ settings, toasts, choose }), settings, toasts };
}

beforeEach(() => shell.reset());

describe('the Settings page', () => {
  it('shows what the shell says, and "not available" where it cannot say', async () => {
    handlers.set('credential_excludes', () => ['.ssh', '.gnupg']);
    handlers.set('desktop_blur_status', () => Promise.reject('no compositor'));
    handlers.set('protected_locations', () => ({ system: ['/usr'], home: [], stores: ['.git'], packages: [] }));
    const { p } = page(async () => []);
    await p.open();
    await p.readLocations();
    expect([p.credentials, p.blur, p.blurUnavailable]).toEqual([['.ssh', '.gnupg'], null, true]);
    expect(p.locations?.system).toEqual(['/usr']);
  });

  it.each([
    ['a name', 'cache', true, false],
    ['a path', 'a/b', false, true],
    ['blanks', '   ', false, false]
  ])('takes %s as a name to never scan: usable %s', (_, typed, usable, slash) => {
    const { p } = page(async () => []);
    p.nameToAdd = typed;
    expect([p.nameUsable, p.nameHasSlash]).toEqual([usable, slash]);
  });

  it('adds a name once, and says when it is there already', () => {
    const { p, settings, toasts } = page(async () => []);
    for (const typed of [' cache ', 'cache']) {
      p.nameToAdd = typed;
      p.submitName();
    }
    expect(settings.current.neverScan.filter((e) => e.kind === 'name' && e.value === 'cache')).toHaveLength(1);
    expect(toasts.info).toHaveBeenCalledWith('cache is already in the list.');
    expect(p.nameToAdd).toBe('');
  });

  it('adds the chosen folders, and says so when the chooser cannot open', async () => {
    let answer: () => Promise<string[]> = async () => ['/srv/keep'];
    const { p, settings } = page(() => answer());
    await p.addProtected();
    expect(settings.current.protectedFolders).toContain('/srv/keep');
    answer = () => Promise.reject('no dialog service');
    await p.addNeverScanPaths('folder');
    expect(p.notice).toEqual({ kind: 'error', text: 'Could not open the chooser: no dialog service' });
  });
});
