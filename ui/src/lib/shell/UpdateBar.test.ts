import { afterEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { cleanup, mountForTest, settle } from '../components/mountForTest';
import { createUpdaterStore, type UpdaterClient, type UpdateProgress } from '../stores/updaterStore.svelte';
import UpdateBar from './UpdateBar.svelte';

// The bar driven through a fake of the two update commands and synthetic progress events.
function fake(version: string | null) {
  let progress: ((p: UpdateProgress) => void) | null = null;
  let fail: (e: string) => void = () => {};
  const client: UpdaterClient = {
    check: async () => (version === null ? null : { version, notes: '<b>bold</b>' }),
    install: () => new Promise((_, reject) => (fail = reject)),
    onProgress: async (handler) => ((progress = handler), async () => {})
  };
  return { store: createUpdaterStore(client), emit: (p: UpdateProgress) => progress?.(p), fail: (e: string) => fail(e) };
}

const text = (host: HTMLElement) => host.querySelector('[data-testid=update-bar]')?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const button = (host: HTMLElement, name: string) =>
  [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === name)!;

describe('UpdateBar', () => {
  afterEach(cleanup);

  it('shows nothing until an update is found, nothing when there is none', async () => {
    const f = fake(null);
    const host = mountForTest(UpdateBar as never, { store: f.store });
    expect(text(host)).toBeNull();
    await f.store.check();
    flushSync();
    expect(text(host)).toBeNull();
  });

  it('offers the update, installs with progress, and shows a failure until dismissed', async () => {
    const f = fake('1.2.0');
    const host = mountForTest(UpdateBar as never, { store: f.store });
    await f.store.check(true);
    flushSync();
    expect(text(host)).toBe("vorpane 1.2.0 is available. What's New Install and Restart Later");
    expect(host.querySelector('a')?.getAttribute('href')).toBe('/settings#updates');
    expect(host.querySelector('[data-testid=update-bar]')?.getAttribute('role')).toBe('status');

    button(host, 'Install and Restart').click();
    await settle();
    flushSync();
    expect(text(host)).toBe('Installing vorpane 1.2.0…');
    f.emit({ downloaded: 417, total: 1000 });
    flushSync();
    expect(text(host)).toBe('Installing vorpane 1.2.0… 42%');

    f.fail('the download was cut off');
    await settle();
    flushSync();
    expect(text(host)).toBe('Could not install the update: the download was cut off Check Again Dismiss');
    button(host, 'Dismiss').click();
    flushSync();
    expect(text(host)).toBeNull();
  });

  it('hides on "Later"', async () => {
    const f = fake('1.2.0');
    const host = mountForTest(UpdateBar as never, { store: f.store });
    await f.store.check();
    flushSync();
    button(host, 'Later').click();
    flushSync();
    expect(text(host)).toBeNull();
  });

  it('says why whenever it offers no install, and asks again at each check', async () => {
    let answers = [
      { checks: true, installs: false, reason: 'vorpane runs as a background job of its terminal.' },
      { checks: true, installs: true, reason: null },
      { checks: true, installs: false, reason: null }
    ];
    const client: UpdaterClient = {
      check: async () => ({ version: '1.2.0', notes: '' }),
      install: () => new Promise(() => {}),
      availability: async () => answers.shift()!,
      onProgress: async () => async () => {}
    };
    const store = createUpdaterStore(client);
    const host = mountForTest(UpdateBar as never, { store });
    await store.check(true);
    flushSync();
    expect(text(host)).toBe("vorpane 1.2.0 is available. What's New Later vorpane runs as a background job of its terminal.");
    await store.check(true);
    flushSync();
    expect(text(host)).toBe("vorpane 1.2.0 is available. What's New Install and Restart Later");
    await store.check(true);
    flushSync();
    expect(text(host)).toBe("vorpane 1.2.0 is available. What's New Later vorpane cannot install updates here.");
    answers = [];
  });
});
