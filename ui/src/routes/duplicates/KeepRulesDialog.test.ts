import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, mountForTest, settle } from '$lib/components/mountForTest';

const invoke = vi.fn();
vi.mock('$lib/ipc', () => ({ invoke: (...a: unknown[]) => invoke(...a), inWindow: () => true }));
const { default: KeepRulesDialog } = await import('./KeepRulesDialog.svelte');
const { settingsStore } = await import('$lib/settings/settingsStore.svelte');

let host: HTMLElement;
const button = (name: string) =>
  [...host.querySelectorAll('button')].filter((b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === name);

beforeEach(() => settingsStore.reset());
afterEach(() => {
  cleanup();
  invoke.mockReset();
});

describe('KeepRulesDialog', { timeout: 30000 }, () => {
  it('adds, orders and removes preferred folders, saving each change at once', async () => {
    host = mountForTest(KeepRulesDialog as never, { home: '/home/ann', onclose: () => {} });
    invoke.mockResolvedValueOnce('/home/ann/A').mockResolvedValueOnce(['/srv/B']);
    button('Add Folder…')[0].click();
    await settle();
    button('Add Folder…')[0].click();
    await settle();
    flushSync();
    expect(invoke).toHaveBeenCalledWith('plugin:dialog|open', {
      options: { directory: true, multiple: false, title: 'Keep Copies in This Folder' }
    });
    expect(settingsStore.current.keepPrefer).toEqual(['/home/ann/A', '/srv/B']);
    expect(host.querySelector('[data-testid=keep-prefer]')!.textContent!.replace(/\s+/g, ' ')).toContain('1. ~/A 2. /srv/B');
    // Each control names the folder it acts on.
    expect(button('Move ~/A up')[0].disabled).toBe(true);
    button('Move /srv/B up')[0].click();
    flushSync();
    expect(settingsStore.current.keepPrefer).toEqual(['/srv/B', '/home/ann/A']);
    expect(host.querySelector('[data-testid=keep-rules-subtitle]')!.textContent).toBe('Keeping the copy in /srv/B, then ~/A; else the oldest copy.');
    button('Remove /srv/B from the folders to keep copies in')[0].click();
    flushSync();
    expect(settingsStore.current.keepPrefer).toEqual(['/home/ann/A']);
    button('Reset to Defaults')[0].click();
    flushSync();
    expect(settingsStore.current.keepAvoid).toEqual(['/home/ann/Downloads', '/home/ann/Desktop', '/tmp']);
  });

  it('a rule by type: the typed extension is normalised, a second rule replaces the first', async () => {
    host = mountForTest(KeepRulesDialog as never, { home: '/home/ann', onclose: () => {} });
    const field = host.querySelector('input[aria-label="File extension"]') as HTMLInputElement;
    const submit = button('Choose Folder…')[0];
    expect(submit.disabled).toBe(true);
    settingsStore.set('keepFallback', 'newest');
    for (const folder of ['/home/ann/P', '/home/ann/Q']) {
      field.value = 'JPG ';
      field.dispatchEvent(new Event('input'));
      flushSync();
      expect(submit.disabled).toBe(false);
      invoke.mockResolvedValueOnce(folder);
      submit.click();
      await settle();
      flushSync();
    }
    expect(invoke).toHaveBeenLastCalledWith('plugin:dialog|open', {
      options: { directory: true, multiple: false, title: 'Keep .jpg Files in This Folder' }
    });
    expect(settingsStore.current.keepByType).toEqual([{ ext: '.jpg', prefer_under: ['/home/ann/Q'], avoid_under: [], fallback: 'newest' }]);
    expect(field.value).toBe('');
    expect(host.querySelector('[data-testid=keep-by-type]')!.textContent!.replace(/\s+/g, ' ').trim()).toBe('.jpg keep in ~/Q');
  });
});
