import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, mountForTest, settle } from '../components/mountForTest';

const invoke = vi.fn();
let windowed = true;
vi.mock('../ipc', () => ({ invoke: (...a: unknown[]) => invoke(...a), inWindow: () => windowed }));
const dialogs = await import('./dialogs.svelte');
const { default: DialogHost } = await import('../components/DialogHost.svelte');

afterEach(() => {
  cleanup();
  invoke.mockReset();
  windowed = true;
  dialogs.pageDialogs.queue = [];
  document.body.replaceChildren();
});

async function settled() {
  for (let i = 0; i < 4; i++) await settle();
  flushSync();
}

const buttonIn = (root: Element, text: string) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;

describe('in the window: the system dialogs', () => {
  it('the chooser is asked with a copy of the options, its answer normalised', async () => {
    invoke.mockResolvedValue(['/a', 'rel', '/b']);
    const options = { directory: true, multiple: true, title: 'Pick', start: '/x' };
    await expect(dialogs.choosePaths(options)).resolves.toEqual(['/a', '/b']);
    expect(invoke).toHaveBeenCalledWith('plugin:dialog|open', { options: { directory: true, multiple: true, title: 'Pick' } });
    invoke.mockResolvedValue(null);
    await expect(dialogs.choosePaths(options)).resolves.toEqual([]);
  });

  // Each row: labels given, buttons sent, the answer that means yes.
  it.each([
    [{}, 'OkCancel', 'Ok'],
    [{ okLabel: 'Delete' }, { OkCancelCustom: ['Delete', 'Cancel'] }, 'Delete'],
    [{ cancelLabel: 'Keep' }, { OkCancelCustom: ['Ok', 'Keep'] }, 'Ok'],
    [{ okLabel: 'Move', cancelLabel: 'Stop' }, { OkCancelCustom: ['Move', 'Stop'] }, 'Move']
  ])('a confirmation with labels %j', async (labels, buttons, yes) => {
    invoke.mockResolvedValue(yes);
    await expect(dialogs.confirm('Sure?', { title: 'T', kind: 'warning', ...labels })).resolves.toBe(true);
    expect(invoke).toHaveBeenCalledWith('plugin:dialog|message', { message: 'Sure?', title: 'T', kind: 'warning', buttons });
    invoke.mockResolvedValue('Cancel');
    await expect(dialogs.confirm('Sure?', { title: 'T', ...labels })).resolves.toBe(false);
  });

  it('a refused message box rejects with its text', async () => {
    invoke.mockRejectedValue('plugin:dialog|message not allowed');
    await expect(dialogs.confirm('Sure?', { title: 'T' })).rejects.toBe('plugin:dialog|message not allowed');
  });
});

describe('in a browser: the page\'s own dialogs', () => {
  function opener() {
    const b = document.createElement('button');
    b.textContent = 'Move to Trash';
    document.body.append(b);
    b.focus();
    return b;
  }

  it('a confirmation: the same texts and buttons, the focus on Cancel, Escape cancels, focus back', async () => {
    windowed = false;
    mountForTest(DialogHost as never, {});
    const from = opener();
    for (const [act, expected] of [
      ['Escape', false],
      ['Cancel', false],
      ['Ok', true]
    ] as const) {
      const answer = dialogs.confirm('Move 2 items to the Trash?', { title: 'Move to Trash', kind: 'warning' });
      await settled();
      const box = document.querySelector('[role=alertdialog]')!;
      expect(box.textContent).toContain('Move to Trash');
      expect(box.textContent).toContain('Move 2 items to the Trash?');
      expect([...box.querySelectorAll('button')].map((b) => b.getAttribute('aria-label') ?? b.textContent?.trim())).toEqual(['Close', 'Cancel', 'Ok']);
      expect(document.activeElement?.textContent?.trim()).toBe('Cancel');
      if (act === 'Escape') window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      else buttonIn(box, act).click();
      await expect(answer).resolves.toBe(expected);
      await settled();
      expect(document.querySelector('[role=alertdialog]')).toBeNull();
      expect(document.activeElement).toBe(from);
    }
    expect(invoke).not.toHaveBeenCalledWith('plugin:dialog|message', expect.anything());
  });

  it('a file chooser: files of several folders, folders opened but never chosen', async () => {
    windowed = false;
    const listings: Record<string, unknown> = {
      '/h': { path: '/h', error: null, entries: [
        { name: 'b.txt', path: '/h/b.txt', is_dir: false },
        { name: 'sub', path: '/h/sub', is_dir: true },
        { name: 'a.txt', path: '/h/a.txt', is_dir: false }
      ] },
      '/h/sub': { path: '/h/sub', error: null, entries: [{ name: 'c.log', path: '/h/sub/c.log', is_dir: false }] }
    };
    invoke.mockImplementation(async (cmd: string, args: { path?: string }) => {
      if (cmd === 'get_home_dir') return '/h';
      if (cmd === 'list_directory') return listings[args.path!];
      throw `unexpected ${cmd}`;
    });
    mountForTest(DialogHost as never, {});
    const answer = dialogs.choosePaths({ directory: false, multiple: true, title: 'Select Files to Never Scan' });
    await settled();
    const box = document.querySelector('[data-testid=page-chooser]')!;
    const names = () => [...box.querySelectorAll('[role=option]')].map((o) => o.textContent!.trim());
    expect(box.textContent).toContain('Select Files to Never Scan');
    expect(names()).toEqual(['sub/', 'a.txt', 'b.txt']);
    expect(buttonIn(box, 'Choose').disabled).toBe(true);
    (box.querySelector('[data-path="/h/sub"]') as HTMLElement).click();
    (box.querySelector('[data-path="/h/a.txt"]') as HTMLElement).click();
    flushSync();
    expect(box.querySelector('[data-path="/h/sub"]')!.getAttribute('aria-selected')).toBe('false');
    // The list's keys act on its current row: the one clicked last, then the first (Home).
    const list = box.querySelector('[role=listbox]') as HTMLElement;
    const key = (k: string) => list.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
    key('Home');
    flushSync();
    key('Enter');
    await settled();
    expect(names()).toEqual(['c.log']);
    key(' ');
    flushSync();
    expect(box.querySelector('[data-testid=page-chooser-chosen]')!.textContent).toBe('Chosen: /h/a.txt, /h/sub/c.log');
    buttonIn(box, 'Choose').click();
    await expect(answer).resolves.toEqual(['/h/a.txt', '/h/sub/c.log']);
  });

  it('a chooser closed with Escape answers nothing; two questions are asked one after the other', async () => {
    windowed = false;
    invoke.mockImplementation(async (cmd: string, args: { path?: string }) =>
      cmd === 'list_directory' ? { path: args.path, error: null, entries: [] } : '/h'
    );
    mountForTest(DialogHost as never, {});
    const first = dialogs.choosePaths({ directory: true, multiple: false, title: 'First', start: '/srv' });
    const second = dialogs.confirm('Sure?', { title: 'Second' });
    await settled();
    expect(document.querySelectorAll('[aria-modal=true]')).toHaveLength(1);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await expect(first).resolves.toEqual([]);
    await settled();
    expect(document.querySelector('[role=alertdialog]')!.textContent).toContain('Sure?');
    buttonIn(document.querySelector('[role=alertdialog]')!, 'Ok').click();
    await expect(second).resolves.toBe(true);
  });

  it.each([
    ['the asynchronous clipboard', { writeText: async () => {} }, true, null, 0],
    ['the text-area copy where the clipboard refuses', { writeText: async () => { throw new Error('Write permission denied.'); } }, true, null, 1],
    ['the text-area copy where there is no clipboard', undefined, true, null, 1],
    ['a refusal said in words', undefined, false, 'The browser refused the clipboard (the browser offers no clipboard)', 1]
  ])('a copy through %s', async (_, clipboard, execAnswer, failure, areaCopies) => {
    Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
    const copied: string[] = [];
    Object.assign(document, {
      execCommand: (name: string) => {
        copied.push(`${name}:${document.querySelector('textarea')?.value}`);
        return execAnswer;
      }
    });
    const done = dialogs.copyText('line 1\nline 2\n');
    if (failure) await expect(done).rejects.toBe(failure);
    else await expect(done).resolves.toBeUndefined();
    expect(copied).toEqual(Array(areaCopies).fill('copy:line 1\nline 2\n'));
    expect(document.querySelector('textarea')).toBeNull();
    Reflect.deleteProperty(navigator, 'clipboard');
  });
});
