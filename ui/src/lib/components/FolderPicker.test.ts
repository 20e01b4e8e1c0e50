import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, mountForTest, settle } from './mountForTest';

const invoke = vi.fn();
vi.mock('../ipc', () => ({ invoke: (...a: unknown[]) => invoke(...a) }));
const { default: FolderPicker } = await import('./FolderPicker.svelte');

let host: HTMLElement;
afterEach(() => {
  cleanup();
  invoke.mockReset();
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
