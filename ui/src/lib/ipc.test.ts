import { afterEach, describe, expect, it, vi } from 'vitest';
import { addressHoldsToken, adoptAddressToken, invoke, needsToken, onTokenRefused, readEventStream } from './ipc';

const TOKEN = '0123456789abcdef'.repeat(4);

afterEach(() => {
  vi.unstubAllGlobals();
  delete (globalThis as { webkit?: unknown }).webkit;
  localStorage.clear();
  history.replaceState(null, '', '/');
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

  it('posts to the serve transport otherwise, with the token in its header and no cookie', async () => {
    history.replaceState(null, '', `/space?path=%2Fx#token=${TOKEN}`);
    expect(needsToken()).toBe(true);
    expect(addressHoldsToken()).toBe(true);
    expect(adoptAddressToken()).toBe(true);
    expect(needsToken()).toBe(false);
    const fetchMock = vi.fn().mockResolvedValue(new Response('{"phase":0}', { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    await expect(invoke('scan_progress', { a: 1 })).resolves.toEqual({ phase: 0 });
    expect(fetchMock.mock.calls[0][0]).toBe('/ipc/scan_progress');
    expect(fetchMock.mock.calls[0][1].body).toBe('{"a":1}');
    expect(fetchMock.mock.calls[0][1].headers['X-Vorpane-Token']).toBe(TOKEN);
    expect(fetchMock.mock.calls[0][1].credentials).toBe('omit');
  });

  it('takes only a whole token from the fragment', () => {
    for (const hash of ['#token=abc', `#token=${TOKEN}&x=1`, '#main-content', `#TOKEN=${TOKEN}`]) {
      history.replaceState(null, '', `/${hash}`);
      expect(addressHoldsToken()).toBe(false);
      expect(adoptAddressToken()).toBe(false);
    }
    expect(needsToken()).toBe(true);
  });

  it("keeps the address's token in place of the stored one only once vorpane accepts it", async () => {
    const stored = 'f'.repeat(64);
    localStorage.setItem('vorpane-serve-token', stored);
    history.replaceState(null, '', `/#token=${TOKEN}`);
    expect(adoptAddressToken()).toBe(true);
    const fetchMock = vi.fn().mockResolvedValue(new Response('needs the token', { status: 403 }));
    vi.stubGlobal('fetch', fetchMock);
    await expect(invoke('x')).rejects.toBe('needs the token');
    expect(fetchMock.mock.calls[0][1].headers['X-Vorpane-Token']).toBe(TOKEN);
    expect(localStorage.getItem('vorpane-serve-token')).toBe(stored);
    expect(adoptAddressToken()).toBe(true);
    fetchMock.mockResolvedValue(new Response('1', { status: 200 }));
    await invoke('x');
    expect(localStorage.getItem('vorpane-serve-token')).toBe(TOKEN);
  });

  it('takes no token from a fragment set after the page loaded', async () => {
    const stored = 'f'.repeat(64);
    localStorage.setItem('vorpane-serve-token', stored);
    adoptAddressToken(); // the page loads at "/"
    location.hash = `#token=${TOKEN}`;
    window.dispatchEvent(new HashChangeEvent('hashchange'));
    const fetchMock = vi.fn().mockResolvedValue(new Response('1', { status: 200 }));
    vi.stubGlobal('fetch', fetchMock);
    await invoke('x');
    expect(fetchMock.mock.calls[0][1].headers['X-Vorpane-Token']).toBe(stored);
    expect(localStorage.getItem('vorpane-serve-token')).toBe(stored);
  });

  it('tells the page when the transport refuses its token', async () => {
    localStorage.setItem('vorpane-serve-token', TOKEN);
    adoptAddressToken();
    const refused = vi.fn();
    const stop = onTokenRefused(refused);
    vi.stubGlobal('fetch', vi.fn().mockResolvedValue(new Response('needs the token', { status: 403 })));
    await expect(invoke('x')).rejects.toBe('needs the token');
    stop();
    expect(refused).toHaveBeenCalledOnce();
    expect(needsToken()).toBe(true);
  });

  it('reads event messages split anywhere across chunks', async () => {
    const text = ': connected\n\nevent: a\ndata: {"n":1}\n\n: keep-alive\r\n\r\nevent: b\ndata: 2\n\n';
    const bytes = new TextEncoder().encode(text);
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (let i = 0; i < bytes.length; i += 7) controller.enqueue(bytes.slice(i, i + 7));
        controller.close();
      }
    });
    const got: string[] = [];
    await readEventStream(body, (block) => got.push(block));
    expect(got).toEqual([': connected', 'event: a\ndata: {"n":1}', ': keep-alive', 'event: b\ndata: 2']);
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
