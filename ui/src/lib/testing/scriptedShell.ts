// The shell as a page reaches it in unit tests: each command answers from a script (a value, a
// promise, or a thrown text for a failure), a command without an answer fails, and every call is
// recorded. A test file routes the command client here with
//   vi.mock('$lib/ipc', () => import('$lib/testing/scriptedShell'));
// scripts the answers through `shell`, and builds its page with the toasts, settings and DOM
// helpers below. Nothing here may import the command client itself.
import { flushSync } from 'svelte';
import { vi } from 'vitest';
import { settle } from '../components/mountForTest';
import { SettingsStore } from '../settings/settingsStore.svelte';

export type Handler = (args: Record<string, unknown> | undefined) => unknown;

const handlers = new Map<string, Handler>();
const calls: [string, Record<string, unknown> | undefined][] = [];

/** The command client's one entry, answered from the script. */
export async function invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
  calls.push([command, args]);
  const h = handlers.get(command);
  if (!h) throw `no answer for ${command}`;
  return h(args);
}

/** Whether the page runs in the window (the system's dialogs) or in a browser (the page's own);
 * `shell.window` sets it, and `reset` puts the window back. */
export function inWindow(): boolean {
  return shell.window;
}

export const shell = {
  /** True: the page runs in the application's window; false: in a browser. */
  window: true,
  /** The answer of each command; set, replace or delete one at any time. */
  handlers,
  /** Every call so far: the command and its arguments. */
  calls,
  /** Forgets every answer and call, then answers as `script` says. */
  reset(script: Record<string, Handler> = {}): void {
    handlers.clear();
    calls.length = 0;
    shell.window = true;
    for (const [command, h] of Object.entries(script)) handlers.set(command, h);
  },
  /** The arguments of each call of `command`, in order. */
  sent(command: string): (Record<string, unknown> | undefined)[] {
    return calls.filter(([c]) => c === command).map(([, a]) => a);
  }
};

/** Toast functions that only record. */
export function toastSpies() {
  return { info: vi.fn(), success: vi.fn(), warning: vi.fn(), error: vi.fn() };
}

/** A settings store over an in-memory storage; `storage` holds what it wrote. */
export function memorySettings() {
  const storage = new Map<string, string>();
  const settings = new SettingsStore({ getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v) });
  return { settings, storage };
}

// ---------------------------------------------------------------------------------------------
// A mounted page in jsdom.

/** The element's text with its white space folded. */
export const text = (el: Element | null | undefined) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? '';

/** The button of the document whose text is `label`. */
export const button = (host: HTMLElement, label: string) =>
  [...host.ownerDocument.querySelectorAll('button')].find((b) => text(b) === label) as HTMLButtonElement;

/** Clicks, then lets the answers it asked for and the effects they start run. */
export async function click(el: HTMLElement): Promise<void> {
  el.click();
  await settle();
  flushSync();
}

/** Charts follow their size, and jsdom has no layout: an observer that never reports. */
export function stubResizeObserver(): void {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}
