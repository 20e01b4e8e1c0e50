import { createHmac } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

type Ipc = typeof import('./ipc');
// A fresh command client for each test, as a page that has just loaded has: what one test proved
// is not proved for the next.
let ipc: Ipc;
let addressHoldsToken: Ipc['addressHoldsToken'];
let adoptAddressToken: Ipc['adoptAddressToken'];
let invoke: Ipc['invoke'];
let needsToken: Ipc['needsToken'];
let onTokenRefused: Ipc['onTokenRefused'];
let readEventStream: Ipc['readEventStream'];
beforeEach(async () => {
  // The event stream of a client opens again a second after it ends: held, so that no client of
  // an earlier test reaches this test's stand-in.
  vi.useFakeTimers({ toFake: ['setTimeout'] });
  vi.resetModules();
  ipc = await import('./ipc');
  ({ addressHoldsToken, adoptAddressToken, invoke, needsToken, onTokenRefused, readEventStream } = ipc);
});

const TOKEN = '0123456789abcdef'.repeat(4);

type Answer = (url: string, init?: RequestInit) => Response | Promise<Response>;

// The proof a server holding `key` gives for a challenge.
const proofUnder = (key: string, challenge: string) => createHmac('sha256', key).update(challenge).digest('hex');

// A stand-in for the served transport, in place of fetch: it answers the proof as a server
// holding `key` does (`proof` in its place answers as another server may), holds the event stream
// open until `endStream()` (with `streamToo`, `answer` answers it), and answers everything else
// with `answer`. `sent()` lists the requests other than proofs and the stream: what reached the
// server.
function transport(key: string, answer: Answer, { proof, streamToo = false }: { proof?: (challenge: string) => Response | Promise<Response>; streamToo?: boolean } = {}) {
  const streams: ReadableStreamDefaultController<Uint8Array>[] = [];
  const fetchMock = vi.fn(async (url: string, init?: RequestInit) => {
    const challenge = /^\/proof\?challenge=([0-9a-f]{64})$/.exec(url)?.[1];
    if (url.startsWith('/proof')) {
      if (challenge === undefined) return new Response('no challenge', { status: 400 });
      return proof ? proof(challenge) : new Response(proofUnder(key, challenge));
    }
    if (url === '/events' && !streamToo) return new Response(new ReadableStream<Uint8Array>({ start: (c) => void streams.push(c) }));
    return answer(url, init);
  });
  vi.stubGlobal('fetch', fetchMock);
  return {
    fetchMock,
    sent: () => fetchMock.mock.calls.filter(([url]) => !url.startsWith('/proof') && url !== '/events'),
    proofs: () => fetchMock.mock.calls.filter(([url]) => url.startsWith('/proof')),
    endStream: () => {
      for (const c of streams.splice(0)) c.close();
    }
  };
}

afterEach(() => {
  vi.useRealTimers();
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
    const server = transport(TOKEN, () => new Response('{"phase":0}', { status: 200 }));
    await expect(invoke('scan_progress', { a: 1 })).resolves.toEqual({ phase: 0 });
    const [[url, init]] = server.sent();
    expect(url).toBe('/ipc/scan_progress');
    expect(init?.body).toBe('{"a":1}');
    expect((init?.headers as Record<string, string>)['X-Vorpane-Token']).toBe(TOKEN);
    expect(init?.credentials).toBe('omit');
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
    let status = 403;
    const server = transport(TOKEN, () => new Response(status === 403 ? 'needs the token' : '1', { status }), { streamToo: true });
    await expect(invoke('x')).rejects.toBe('needs the token');
    expect((server.sent()[0][1]?.headers as Record<string, string>)['X-Vorpane-Token']).toBe(TOKEN);
    expect(localStorage.getItem('vorpane-serve-token')).toBe(stored);
    expect(adoptAddressToken()).toBe(true);
    status = 200;
    await invoke('x');
    expect(localStorage.getItem('vorpane-serve-token')).toBe(TOKEN);
  });

  it('takes no token from a fragment set after the page loaded', async () => {
    const stored = 'f'.repeat(64);
    localStorage.setItem('vorpane-serve-token', stored);
    adoptAddressToken(); // the page loads at "/"
    location.hash = `#token=${TOKEN}`;
    window.dispatchEvent(new HashChangeEvent('hashchange'));
    const server = transport(stored, () => new Response('1', { status: 200 }));
    await invoke('x');
    expect((server.sent()[0][1]?.headers as Record<string, string>)['X-Vorpane-Token']).toBe(stored);
    expect(localStorage.getItem('vorpane-serve-token')).toBe(stored);
  });

  it('tells the page when the transport refuses its token', async () => {
    localStorage.setItem('vorpane-serve-token', TOKEN);
    adoptAddressToken();
    const refused = vi.fn();
    const stop = onTokenRefused(refused);
    transport(TOKEN, () => new Response('needs the token', { status: 403 }));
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
    localStorage.setItem('vorpane-serve-token', TOKEN);
    transport(TOKEN, () => new Response('Command x not found', { status: 400 }));
    await expect(invoke('x')).rejects.toBe('Command x not found');
  });

  it('rejects with a plain text when the transport cannot reach the shell', async () => {
    localStorage.setItem('vorpane-serve-token', TOKEN);
    transport(TOKEN, () => Promise.reject(new TypeError('Failed to fetch')));
    await expect(invoke('x')).rejects.toBe('vorpane could not be reached: Failed to fetch');
  });
});

describe('the proof of the server at the address', () => {
  const protectedRecord = { record: { protectedFolders: ['/home/owner/Keep'] } };
  const openedWithToken = () => {
    history.replaceState(null, '', `/#token=${TOKEN}`);
    adoptAddressToken();
  };

  // What a program that binds the address once the run ended may answer: none of it proves.
  it.each<[string, (challenge: string) => Response | Promise<Response>]>([
    ['a hash under another key', (c) => new Response(proofUnder('e'.repeat(64), c))],
    ['the challenge itself', (c) => new Response(c)],
    ["the run's own answer to another challenge", () => new Response(proofUnder(TOKEN, 'a'.repeat(64)))],
    ['a refusal', () => new Response('no', { status: 404 })],
    ['nothing (connection refused)', () => Promise.reject(new TypeError('Failed to fetch'))]
  ])('sends neither a command nor the token to a server that answers with %s', async (_name, proof) => {
    openedWithToken();
    const told: boolean[] = [];
    ipc.onServerProof((running) => told.push(running));
    const server = transport(TOKEN, () => new Response('{}'), { proof });
    await expect(invoke('settings_set', protectedRecord)).rejects.toBe(ipc.NOT_RUNNING_TEXT);
    await expect(invoke('get_version')).rejects.toBe(ipc.NOT_RUNNING_TEXT);
    expect(server.sent()).toEqual([]);
    // Each attempt sent a challenge of its own, and never the token.
    const challenges = server.proofs().map(([url, init]) => {
      expect(JSON.stringify(init)).not.toContain(TOKEN);
      return url;
    });
    expect(challenges).toHaveLength(2);
    expect(new Set(challenges).size).toBe(2);
    expect(told).toEqual([false, false]);
    expect(ipc.serverProven()).toBe(false);
  });

  it.each([
    ['the same token (an update handed over)', TOKEN, true],
    ['another token', 'e'.repeat(64), false]
  ])('once the event stream breaks off, trusts a server holding %s only after it proves it', async (_name, key, trusted) => {
    openedWithToken();
    const told: boolean[] = [];
    ipc.onServerProof((running) => told.push(running));
    const first = transport(TOKEN, () => new Response('1'));
    await expect(invoke('get_version')).resolves.toBe(1);
    await vi.waitFor(() => expect(first.fetchMock.mock.calls.some(([url]) => url === '/events')).toBe(true));
    // The run ends: its stream ends, and whatever holds the address now answers.
    const second = transport(key, () => new Response('2'));
    first.endStream();
    await vi.waitFor(() => expect(ipc.serverProven()).toBe(false));
    const answer = await invoke('settings_set', protectedRecord).then(
      (v) => v,
      (e: unknown) => `rejected: ${String(e)}`
    );
    expect(second.proofs()).toHaveLength(1);
    if (trusted) {
      expect(answer).toBe(2);
      expect(second.sent().map(([url]) => url)).toEqual(['/ipc/settings_set']);
      expect(told).toEqual([true, true]);
    } else {
      expect(answer).toBe(`rejected: ${ipc.NOT_RUNNING_TEXT}`);
      expect(second.sent()).toEqual([]);
      expect(told).toEqual([true, false]);
    }
  });
});
