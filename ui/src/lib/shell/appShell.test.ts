import { beforeEach, describe, expect, it, vi } from 'vitest';
import { eventually } from '$lib/testing/eventually';
import { shell } from '../testing/scriptedShell';

vi.mock('../ipc', () => import('../testing/scriptedShell'));

const { AppShell } = await import('./appShell.svelte');
const { DesktopBlurStore } = await import('../stores/desktopBlur.svelte');
const { defaultSettings } = await import('../settings/settingsRecord');
const { toastStore } = await import('../stores/toastStore.svelte');

const { handlers, sent } = shell;

function app() {
  const blur = new DesktopBlurStore();
  const log = { warn: vi.fn(), error: vi.fn() };
  const check = vi.fn(async () => {});
  const a = new AppShell({ settings: () => ({ ...defaultSettings(), glassBackdrop: 'auto' }), blur, log, checkForUpdate: check });
  return { a, blur, log, check };
}

beforeEach(() => {
  shell.reset();
  toastStore.clear();
});

describe('the frame', () => {
  it('reads the desktop blur at start and draws glass over it; a failed read keeps the own backdrop', async () => {
    handlers.set('desktop_blur_status', () => ({ active: true, detail: 'The desktop blurs windows behind.' }));
    handlers.set('watch_desktop_blur', () => null);
    const { a, blur, log } = app();
    const stop = a.followDesktopBlur();
    await eventually(() => expect(sent('watch_desktop_blur')).toHaveLength(1));
    expect(blur.desktop).toEqual({ active: true, detail: 'The desktop blurs windows behind.' });
    stop();

    const failing = app();
    handlers.set('desktop_blur_status', () => Promise.reject('no compositor'));
    await failing.a.readDesktopBlur();
    expect(failing.blur.desktop).toBeNull();
    expect(failing.log.warn).toHaveBeenCalledWith('Could not read the desktop blur status: no compositor');
    expect(log.error).not.toHaveBeenCalled();
  });

  it('sends the protected folders, an empty list too, and logs a refusal', async () => {
    handlers.set('set_protected_locations', (args) => {
      if ((args!.paths as string[]).includes('/bad')) throw 'not a folder';
      return null;
    });
    const { a, log } = app();
    await a.sendProtectedFolders([]);
    await a.sendProtectedFolders(['/bad']);
    expect(sent('set_protected_locations')).toEqual([{ paths: [] }, { paths: ['/bad'] }]);
    expect(log.error).toHaveBeenCalledWith('Could not apply protected folders: not a folder');
  });

  it('says where each item lies that could not go back under its name, and which record could not be read, until dismissed', async () => {
    handlers.set('set_aside_left', () => ({
      left: [
        { path: '/d/a/report.pdf', aside: '/d/a/.vorpane-aside-a3a120fabc0b4603', why: 'taken' },
        { path: '/media/usb/b', aside: '/media/usb/.vorpane-aside-0123456789abcdef', why: 'away' }
      ],
      unreadable: ['/data/set-aside/x.journal']
    }));
    const { a, log } = app();
    await a.tellSetAsideLeft();
    expect(toastStore.list.map((t) => [t.type, t.message])).toEqual([
      [
        'error',
        '/d/a/report.pdf could not be put back after a removal that did not finish, because its name is taken: it is whole, at /d/a/.vorpane-aside-a3a120fabc0b4603.'
      ],
      [
        'error',
        '/media/usb/b could not be put back after a removal that did not finish, because its volume is away: it is whole, at /media/usb/.vorpane-aside-0123456789abcdef, and goes back under its name once the volume is there again.'
      ],
      [
        'error',
        'A record of items set aside by a removal that did not finish could not be read: /data/set-aside/x.journal. It is left as it is, and what it names stays set aside.'
      ]
    ]);
    handlers.set('set_aside_left', () => Promise.reject('no shell'));
    await a.tellSetAsideLeft();
    expect(log.warn).toHaveBeenCalledWith('Could not read the items left set aside: no shell');
  });

  it('checks for an update quietly after the delay, unless cancelled first', () => {
    vi.useFakeTimers();
    try {
      const { a, check } = app();
      a.scheduleLaunchCheck(4000)();
      const cancelLater = a.scheduleLaunchCheck(4000);
      vi.advanceTimersByTime(3999);
      expect(check).not.toHaveBeenCalled();
      vi.advanceTimersByTime(1);
      expect(check.mock.calls).toEqual([[true]]);
      cancelLater();
    } finally {
      vi.useRealTimers();
    }
  });
});
