// Mounts a component into a fresh element of the test document; `cleanup` removes it again.
import { flushSync, mount, unmount, type Component } from 'svelte';

let mounted: { component: ReturnType<typeof mount>; host: HTMLElement }[] = [];

export function mountForTest(component: Component<never>, props: Record<string, unknown>): HTMLElement {
  const host = document.createElement('div');
  document.body.append(host);
  mounted.push({ component: mount(component, { target: host, props: props as never }), host });
  flushSync();
  return host;
}

export function cleanup(): void {
  for (const { component, host } of mounted) {
    unmount(component);
    host.remove();
  }
  mounted = [];
}

/** Lets pending promises and effects (focus after render, chooser answers) run. */
export const settle = () => new Promise((r) => setTimeout(r, 0));
