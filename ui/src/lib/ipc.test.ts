import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke } from './ipc';

afterEach(() => {
  vi.unstubAllGlobals();
  delete (globalThis as { webkit?: unknown }).webkit;
});

describe('invoke', () => {
  it('uses the window bridge when the shell provides one', async () => {
    const postMessage = vi.fn().mockResolvedValue('"0.1.0"');
    (globalThis as { webkit?: unknown }).webkit = { messageHandlers: { vorpane: { postMessage } } };
    await expect(invoke('get_version')).resolves.toBe('0.1.0');
    expect(postMessage).toHaveBeenCalledWith({ cmd: 'get_version', args: '{}' });
  });

  it('rejects with the shell text over the bridge', async () => {
    const postMessage = vi.fn().mockRejectedValue(new Error('Command nope not found'));
    (globalThis as { webkit?: unknown }).webkit = { messageHandlers: { vorpane: { postMessage } } };
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('posts to the serve transport otherwise', async () => {
    const fetchMock = vi.fn().mockResolvedValue(new Response('{"phase":0}', { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    await expect(invoke('scan_progress', { a: 1 })).resolves.toEqual({ phase: 0 });
    expect(fetchMock.mock.calls[0][0]).toBe('/ipc/scan_progress');
    expect(fetchMock.mock.calls[0][1].body).toBe('{"a":1}');
  });

  it('rejects with the error text of a failed HTTP call', async () => {
    vi.stubGlobal('fetch', vi.fn().mockResolvedValue(new Response('Command x not found', { status: 400 })));
    await expect(invoke('x')).rejects.toBe('Command x not found');
  });

  it('rejects with a plain text when the transport cannot reach the shell', async () => {
    vi.stubGlobal('fetch', vi.fn().mockRejectedValue(new TypeError('Failed to fetch')));
    await expect(invoke('x')).rejects.toBe('vorpane could not be reached: Failed to fetch');
  });
});
