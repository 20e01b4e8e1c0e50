// The command client: the page's one way to reach the shell.
//
// Inside the application window the web view's script message handler carries each call and
// its reply; opened from `vorpane --serve` in a browser, calls go to POST /ipc/<command> on the
// page's own origin and events arrive as Server-Sent Events read through fetch. There every
// request carries the run's token in its X-Vorpane-Token header, and nowhere else: the printed
// address holds it in its fragment (which the browser never sends), the page takes it from there
// once, as it loads, and keeps it in its origin's storage once vorpane has accepted it; it sends
// no cookie, so neither another port of this host nor a cookie it sets can take the token or
// stand in for it. The origin (a loopback address and port drawn for the run) is the run's own:
// nothing stored there before the run can be there. Once that run ends, though, any program may
// bind the address: so the page trusts the server there only once it has proved that it holds
// the token, without the token being sent. The page sends a fresh random challenge and checks
// the answer, HMAC-SHA-256 of the challenge under the token, with Web Crypto; it does so on
// connecting and again whenever the event stream (the page's live link to the run) breaks off,
// and until the answer checks out it sends no command, loads no code (see onServerProof) and
// says that vorpane is not running at this address. A failed call rejects
// with the shell's error text, unchanged, which pages show as it is; a transport that cannot
// reach the shell at all rejects with its own text, so every rejection is a plain string.
import { useExactForms } from './utils/exactPath';

type Listener = (payload: unknown) => void;

interface ReplyHandler {
  postMessage(message: unknown): Promise<unknown>;
}

function bridge(): ReplyHandler | null {
  const w = globalThis as unknown as {
    webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
  };
  return w.webkit?.messageHandlers?.vorpane ?? null;
}

/** Whether the page runs in the application's window (the web view bridge is there), where the
 * shell shows the system's dialogs; false in a browser served by `vorpane --serve`. */
export function inWindow(): boolean {
  return bridge() !== null;
}

function failureText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// User timing marks "<command> received" (the answer's text in the page) and "<command> parsed"
// (its value made): what a large answer costs to arrive and to parse, apart from what the page
// does with it afterwards (the page benchmarks observe them). Observers get the entries; the
// timeline does not keep them.
function mark(name: string): void {
  performance.mark(name);
  performance.clearMarks(name);
}

function parsed(command: string, text: string): unknown {
  mark(`${command} received`);
  // A path whose name is not valid UTF-8 is kept in its exact form, the one that names it again.
  const value: unknown = useExactForms(JSON.parse(text), text);
  mark(`${command} parsed`);
  return value;
}

const TOKEN_KEY = 'vorpane-serve-token';
const TOKEN_IN_ADDRESS = /^#token=([0-9a-f]{64})$/;

// The token of the address this page was loaded with, and whether vorpane has accepted it (it is
// then kept in the origin's storage).
let addressToken: string | null = null;
let addressTokenKept = false;

function storedToken(): string | null {
  try {
    return localStorage.getItem(TOKEN_KEY);
  } catch {
    return null;
  }
}

/** Whether the address's fragment holds a token (`#token=…`): the frame removes it from the
 * address once the router has started, so that neither the history nor a copied address
 * shows it. */
export function addressHoldsToken(): boolean {
  return typeof location !== 'undefined' && TOKEN_IN_ADDRESS.test(location.hash);
}

/** Takes the token of the address's fragment as the one the page sends, in place of a stored
 * one; it replaces the stored one once vorpane has accepted it. Called once, as the page loads:
 * a fragment set later, by a navigation within the page (which any page that can navigate this
 * one may start), is never taken. Answers whether the address held one. */
export function adoptAddressToken(): boolean {
  addressToken = null;
  addressTokenKept = false;
  if (typeof location === 'undefined') return false;
  const found = TOKEN_IN_ADDRESS.exec(location.hash);
  if (!found) return false;
  addressToken = found[1];
  return true;
}

function currentToken(): string | null {
  return addressToken ?? storedToken();
}

// vorpane answered a request that carried `token`: the address's token is kept from now on.
function tokenAccepted(token: string | null): void {
  if (token === null || token !== addressToken || addressTokenKept) return;
  try {
    localStorage.setItem(TOKEN_KEY, token);
    addressTokenKept = true;
  } catch {
    // Storage refused (a private window with storage off): nothing lasts past this page.
  }
}

const tokenRefusedListeners = new Set<() => void>();
let tokenRefused = false;

/** Whether the page, served by `vorpane --serve`, lacks the run's token: opened without it, or
 * its token refused (that run ended). */
export function needsToken(): boolean {
  return bridge() === null && (tokenRefused || currentToken() === null);
}

/** Calls `listener` when the transport refuses the page's token; the answer unsubscribes. */
export function onTokenRefused(listener: () => void): () => void {
  tokenRefusedListeners.add(listener);
  return () => tokenRefusedListeners.delete(listener);
}

function refusedToken(): void {
  tokenRefused = true;
  for (const listener of tokenRefusedListeners) listener();
}

function tokenHeaders(token: string | null): Record<string, string> {
  return token === null ? {} : { 'X-Vorpane-Token': token };
}

/** What a command answers while the server at the page's address has not proved that it holds
 * the token. */
export const NOT_RUNNING_TEXT = 'vorpane is not running at this address';

const textBytes = (text: string): Uint8Array<ArrayBuffer> => new TextEncoder().encode(text);

function hexOf(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Whether the server answers a fresh challenge with its keyed hash under `token`.
async function proves(token: string): Promise<boolean> {
  const challenge = hexOf(crypto.getRandomValues(new Uint8Array(32)));
  const key = await crypto.subtle.importKey('raw', textBytes(token), { name: 'HMAC', hash: 'SHA-256' }, false, ['verify']);
  const response = await fetch(`/proof?challenge=${challenge}`, { credentials: 'omit', cache: 'no-store' });
  const answer = response.ok ? (await response.text()).trim() : '';
  if (!/^[0-9a-f]{64}$/.test(answer)) return false;
  const mac = new Uint8Array((answer.match(/../g) ?? []).map((h) => parseInt(h, 16)));
  return crypto.subtle.verify('HMAC', key, mac, textBytes(challenge));
}

// The server at this address proved that it holds the token, and the page's link to it has not
// broken since; `proving` is the proof under way.
let proven = false;
let proving: Promise<boolean> | null = null;
const proofListeners = new Set<(running: boolean) => void>();

/** Whether the server at the page's address has proved that it holds the token (always true in
 * the application's window, where there is no server to doubt). */
export function serverProven(): boolean {
  return bridge() !== null || proven;
}

/** Calls `listener` with true each time the server proves that it holds the token, and with false
 * each time a proof fails (vorpane is not running at this address); the answer unsubscribes. The
 * page loads its other pages' code the first time it is called with true, and none before. */
export function onServerProof(listener: (running: boolean) => void): () => void {
  proofListeners.add(listener);
  return () => proofListeners.delete(listener);
}

/** Proves the server at the page's address, or answers the proof that holds; false when it does
 * not hold the token (or nothing answers there). A failed proof is asked again on the next call. */
export function proveServer(): Promise<boolean> {
  if (bridge() !== null || proven) return Promise.resolve(true);
  proving ??= proveOnce().finally(() => (proving = null));
  return proving;
}

async function proveOnce(): Promise<boolean> {
  const token = currentToken();
  let ok = false;
  try {
    ok = token !== null && (await proves(token));
  } catch {
    ok = false;
  }
  proven = ok;
  if (ok && !streaming) {
    // The event stream is the page's live link: its end makes the server prove itself again.
    streaming = true;
    void readEvents();
  }
  for (const listener of proofListeners) listener(ok);
  return ok;
}

// The link to the proven server broke off: it proves itself again before anything else is sent.
function linkBroken(): void {
  proven = false;
}

async function invokeHttp(command: string, args: Record<string, unknown>): Promise<unknown> {
  let text: string;
  let response: Response;
  if (!(await proveServer())) throw NOT_RUNNING_TEXT;
  const token = currentToken();
  try {
    response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...tokenHeaders(token) },
      credentials: 'omit',
      body: JSON.stringify(args)
    });
    text = await response.text();
  } catch (e) {
    linkBroken();
    throw `vorpane could not be reached: ${failureText(e)}`;
  }
  // Only a token the transport does not know is refused with 403 on the page's own origin.
  if (response.status === 403) refusedToken();
  if (!response.ok) throw text;
  tokenAccepted(token);
  return parsed(command, text);
}

/** Calls a shell command (or a granted plugin command) and answers its JSON value. The client
 * (client/commandApi) declares what each command answers. */
export async function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const handler = bridge();
  if (handler === null) return invokeHttp(command, args);
  try {
    const answer = await handler.postMessage({ cmd: command, args: JSON.stringify(args) });
    return parsed(command, answer as string);
  } catch (e) {
    throw failureText(e);
  }
}

const listeners = new Map<string, Set<Listener>>();
let streaming = false;
const streamed = new Set<string>();

function deliver(event: string, payload: unknown): void {
  for (const listener of listeners.get(event) ?? []) listener(payload);
}

// The window's shell delivers events by calling this function with the event's name and payload.
const hooks = globalThis as unknown as {
  __vorpaneEvent: typeof deliver;
  __vorpaneInvoke: typeof invoke;
};
hooks.__vorpaneEvent = deliver;
// The command client, reachable from the developer console and the end-to-end tests.
hooks.__vorpaneInvoke = invoke;

// One message of the stream: its event name and data lines; comments and other fields aside.
function dispatchMessage(block: string): void {
  let event = 'message';
  const data: string[] = [];
  for (const line of block.split('\n')) {
    if (line.startsWith(':')) continue;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') event = value;
    else if (field === 'data') data.push(value);
  }
  if (data.length === 0 || !streamed.has(event)) return;
  deliver(event, JSON.parse(data.join('\n')));
}

/** Reads a Server-Sent Events body and hands each message on. */
export async function readEventStream(body: ReadableStream<Uint8Array>, onMessage: (block: string) => void): Promise<void> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffer = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    buffer += decoder.decode(value, { stream: true }).replace(/\r\n?/g, '\n');
    for (let end = buffer.indexOf('\n\n'); end >= 0; end = buffer.indexOf('\n\n')) {
      onMessage(buffer.slice(0, end));
      buffer = buffer.slice(end + 2);
    }
  }
}

// The event stream through fetch, which can carry the token's header (an EventSource cannot);
// like an EventSource it opens again a moment after it ends, as when vorpane restarts after an
// update, but only once the server at the address has proved itself again; it stops for good
// when the token is refused. It runs from the first proof on, whether or not a page listens:
// its end is how the page learns that the server it proved has gone.
async function readEvents(): Promise<void> {
  for (;;) {
    if (await proveServer()) {
      try {
        const token = currentToken();
        const response = await fetch('/events', { headers: tokenHeaders(token), credentials: 'omit', cache: 'no-store' });
        if (response.status === 403) {
          refusedToken();
          return;
        }
        if (response.ok) tokenAccepted(token);
        if (response.ok && response.body) await readEventStream(response.body, dispatchMessage);
      } catch {
        // The connection broke off: proved and opened again below.
      }
      linkBroken();
    }
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
}

// In a browser, events come from the transport's event stream, which the first proof opens.
function stream(event: string): void {
  if (bridge() !== null || streamed.has(event)) return;
  streamed.add(event);
}

/** Subscribes to a shell event; the answer ends the subscription. */
export async function listen(event: string, listener: Listener): Promise<() => Promise<void>> {
  const eventId = await invoke('plugin:event|listen', {
    event,
    target: { kind: 'Any' },
    handler: 0
  });
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(listener);
  stream(event);
  return async () => {
    set?.delete(listener);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

// Served in a browser: the token of the address this page was loaded with is taken in once, now.
if (typeof window !== 'undefined' && bridge() === null) adoptAddressToken();
