// The command client: the page's one way to reach the shell.
//
// Inside the application window the web view's script message handler carries each call and
// its reply; opened from `vorpane --serve` in a browser, calls go to POST /ipc/<command> on the
// page's own origin and events arrive as Server-Sent Events. A failed call rejects with the
// shell's error text, unchanged, which pages show as it is; a transport that cannot reach the
// shell at all rejects with its own text, so every rejection is a plain string.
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

async function invokeHttp(command: string, args: Record<string, unknown>): Promise<unknown> {
  let text: string;
  let response: Response;
  try {
    // The token travels in the cookie the start page set.
    response = await fetch(`/ipc/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'same-origin',
      body: JSON.stringify(args)
    });
    text = await response.text();
  } catch (e) {
    throw `vorpane could not be reached: ${failureText(e)}`;
  }
  if (!response.ok) throw text;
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
let eventSource: EventSource | null = null;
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

// In a browser, events come from the transport's event stream.
function stream(event: string): void {
  if (bridge() !== null || streamed.has(event)) return;
  eventSource ??= new EventSource('/events', { withCredentials: true });
  eventSource.addEventListener(event, (e) => deliver(event, JSON.parse((e as MessageEvent).data)));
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
