import { afterEach, describe, expect, it, vi } from 'vitest';

// What another program could have written into the storage of the page's origin.
const planted = JSON.stringify({ minSize: 777, useTrash: false, protectedFolders: [] });

afterEach(() => {
  localStorage.clear();
  delete (globalThis as { webkit?: unknown }).webkit;
  vi.resetModules();
});

// The interface's one store as a page that starts now has it, with the application keeping no
// record yet; answers it and the keeper's record writes.
async function startedStore() {
  localStorage.setItem('vorpane-settings', planted);
  localStorage.setItem('vorpane-settings-unsent', '1');
  const { settingsStore } = await import('./settingsStore.svelte');
  const shownFirst = settingsStore.current;
  const set = vi.fn().mockResolvedValue(null);
  await settingsStore.attach({ get: async () => ({ stored: false, record: null }), set });
  await settingsStore.settled();
  return { shownFirst, settingsStore, set };
}

describe('the settings store at start', () => {
  it("takes nothing from the storage of a served page's origin", async () => {
    const { shownFirst, settingsStore, set } = await startedStore();
    expect(shownFirst.useTrash).toBe(true);
    expect(set).not.toHaveBeenCalled();
    expect(settingsStore.current.minSize).toBe(0);
  });

  it("carries the window's own storage over to the application", async () => {
    (globalThis as { webkit?: unknown }).webkit = { messageHandlers: { vorpane: { postMessage: vi.fn() } } };
    const { shownFirst, set } = await startedStore();
    expect(shownFirst.minSize).toBe(777);
    expect(set).toHaveBeenCalledOnce();
    expect(set.mock.calls[0][0].minSize).toBe(777);
  });
});
