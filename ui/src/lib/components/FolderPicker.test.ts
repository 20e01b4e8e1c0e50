import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, mountForTest, settle } from './mountForTest';

const invoke = vi.fn();
let windowed = true;
vi.mock('../ipc', () => ({ invoke: (...a: unknown[]) => invoke(...a), inWindow: () => windowed }));
const { default: FolderPicker } = await import('./FolderPicker.svelte');
const { default: DialogHost } = await import('./DialogHost.svelte');

let host: HTMLElement;
afterEach(() => {
  cleanup();
  invoke.mockReset();
  windowed = true;
});

function render(props: Record<string, unknown>) {
  host = mountForTest(FolderPicker as never, props);
}

const button = (text: string) =>
  [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;

// Mounting and the chooser's answer run on timers; a loaded machine needs more than 5 s.
describe('FolderPicker', { timeout: 30000 }, () => {
  it('asks for folders when there are none', async () => {
    const onchange = vi.fn();
    invoke.mockResolvedValue(null);
    render({ folders: [], onchange });
    expect(host.querySelector('[role=group]')!.getAttribute('aria-label')).toBe('Folders');
    expect(host.textContent).toContain('Add one or more folders to scan.');
    button('Select Folders…').click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('plugin:dialog|open', {
      options: { directory: true, multiple: true, title: 'Select Folders' }
    });
    expect(onchange).not.toHaveBeenCalled();
  });

  it('appends chosen folders once each and removes one by its button', async () => {
    const onchange = vi.fn();
    invoke.mockResolvedValue(['/b', 'relative', '/a', '/c']);
    render({ folders: ['/a', '/b'], onchange });
    button('Add Folder…').click();
    await settle();
    expect(onchange).toHaveBeenLastCalledWith(['/a', '/b', '/c']);
    (host.querySelector('[aria-label="Remove /a"]') as HTMLButtonElement).click();
    expect(onchange).toHaveBeenLastCalledWith(['/b']);
  });

  it('single mode replaces the folder', async () => {
    const onchange = vi.fn();
    invoke.mockResolvedValue('/new');
    render({ folders: ['/old'], onchange, multiple: false, label: 'Select Folder' });
    expect(host.querySelector('[role=group]')!.getAttribute('aria-label')).toBe('Folder');
    button('Change Folder…').click();
    await settle();
    expect(invoke.mock.calls[0][1].options).toEqual({ directory: true, multiple: false, title: 'Select Folder' });
    expect(onchange).toHaveBeenLastCalledWith(['/new']);
  });

  it('opens the page\'s own chooser in a browser, where no system chooser can be shown', async () => {
    windowed = false;
    mountForTest(DialogHost as never, {});
    const onchange = vi.fn();
    const listings: Record<string, unknown> = {
      '/h': { path: '/h', error: null, entries: [
        { name: 'photos', path: '/h/photos', is_dir: true },
        { name: 'notes.txt', path: '/h/notes.txt', is_dir: false },
        { name: 'music', path: '/h/music', is_dir: true }
      ] },
      '/h/music': { path: '/h/music', error: null, entries: [{ name: 'live', path: '/h/music/live', is_dir: true }] },
      '/srv': { path: '/srv', error: null, entries: [] }
    };
    invoke.mockImplementation(async (cmd: string, args: { path?: string }) => {
      if (cmd === 'plugin:dialog|open') throw 'the page must not ask for the system chooser';
      if (cmd === 'get_home_dir') return '/h';
      if (cmd === 'list_directory') return listings[args.path!] ?? { path: args.path, entries: [], error: 'not found' };
      return null;
    });
    render({ folders: ['/a'], onchange });
    button('Add Folder…').focus();
    button('Add Folder…').click();
    for (let i = 0; i < 4; i++) await settle();
    flushSync();
    // It opens at the last folder: that one cannot be listed, and says so.
    expect(invoke.mock.calls.map((c) => c[0])).not.toContain('plugin:dialog|open');
    const dialog = () => document.querySelector('[data-testid=page-chooser]')!;
    expect(dialog().textContent).toContain('/a cannot be opened: not found');
    const field = dialog().querySelector('input[aria-label="Folder path"]') as HTMLInputElement;
    field.value = '/h';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    (dialog().querySelector('form') as HTMLFormElement).requestSubmit();
    for (let i = 0; i < 3; i++) await settle();
    flushSync();
    const names = () => [...dialog().querySelectorAll('[role=option]')].map((o) => o.textContent!.trim());
    expect(names()).toEqual(['music', 'photos']);
    (dialog().querySelector('[data-path="/h/photos"]') as HTMLElement).click();
    // The list's keys act on its current row (the one clicked): Up goes to "music", Enter opens it.
    const list = dialog().querySelector('[role=listbox]') as HTMLElement;
    list.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true }));
    flushSync();
    list.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    for (let i = 0; i < 3; i++) await settle();
    flushSync();
    expect(names()).toEqual(['live']);
    (dialog().querySelector('[data-path="/h/music/live"]') as HTMLElement).click();
    flushSync();
    ([...dialog().querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Choose') as HTMLButtonElement).click();
    await settle();
    flushSync();
    expect(onchange).toHaveBeenLastCalledWith(['/a', '/h/photos', '/h/music/live']);
    expect(document.querySelector('[data-testid=page-chooser]')).toBeNull();
    // The focus is back on the button that opened it.
    expect(document.activeElement?.textContent?.trim()).toBe('Add Folder…');
  });

  it('shows why the chooser did not open', async () => {
    invoke.mockRejectedValue('plugin:dialog|open not allowed by the permissions of this window');
    render({ folders: [], onchange: vi.fn(), multiple: false });
    expect(host.textContent).toContain('No folder selected.');
    button('Select Folders…').click();
    await settle();
    flushSync();
    expect(host.querySelector('[role=alert]')!.textContent).toContain('not allowed by the permissions');
  });
});
