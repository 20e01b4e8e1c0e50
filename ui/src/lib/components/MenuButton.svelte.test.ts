import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import MenuButton from './MenuButton.svelte';
import { cleanup, mountForTest, settle } from './mountForTest';

let host: HTMLElement;
afterEach(cleanup);

function render(props: Record<string, unknown>) {
  host = mountForTest(MenuButton as never, props);
  return host.querySelector('button[aria-haspopup=menu]') as HTMLButtonElement;
}

function key(k: string) {
  document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
}

// Mounting and focus run on timers; a loaded machine needs more than the default 5 s.
describe('MenuButton', { timeout: 30000 }, () => {
  it('opens on the first enabled item, moves, closes and runs the chosen action', async () => {
    const chosen = vi.fn();
    const trigger = render({
      label: 'Export',
      items: [
        { label: 'Off', onselect: () => {}, disabled: true },
        { label: 'JSON', onselect: () => chosen('json') },
        { label: 'CSV', onselect: () => chosen('csv') }
      ]
    });
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
    trigger.click();
    flushSync();
    await settle();
    expect(trigger.getAttribute('aria-expanded')).toBe('true');
    expect(host.querySelector('[role=menu]')!.getAttribute('aria-label')).toBe('Export');
    expect(document.activeElement?.textContent?.trim()).toBe('JSON');
    key('ArrowDown');
    await settle();
    expect(document.activeElement?.textContent?.trim()).toBe('CSV');
    key('ArrowDown');
    await settle();
    expect(document.activeElement?.textContent?.trim()).toBe('JSON');
    key('ArrowUp');
    await settle();
    expect(document.activeElement?.textContent?.trim()).toBe('CSV');
    key('Escape');
    flushSync();
    expect(host.querySelector('[role=menu]')).toBeNull();
    expect(document.activeElement).toBe(trigger);

    trigger.click();
    flushSync();
    await settle();
    (document.activeElement as HTMLButtonElement).click();
    flushSync();
    expect(chosen).toHaveBeenCalledWith('json');
    expect(host.querySelector('[role=menu]')).toBeNull();
    expect(document.activeElement).toBe(trigger);
  });

  it('closes on a click outside', async () => {
    const trigger = render({ label: 'More', items: [{ label: 'A', onselect: () => {} }] });
    trigger.click();
    flushSync();
    document.body.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    flushSync();
    expect(trigger.getAttribute('aria-expanded')).toBe('false');
  });

  it('closes when it becomes disabled', async () => {
    const props = $state({ label: 'More', disabled: false, items: [{ label: 'A', onselect: () => {} }] });
    const trigger = render(props);
    trigger.click();
    flushSync();
    expect(host.querySelector('[role=menu]')).not.toBeNull();
    props.disabled = true;
    flushSync();
    expect(host.querySelector('[role=menu]')).toBeNull();
    expect(trigger.getAttribute('aria-disabled')).toBe('true');
    // It keeps the focus it has, and a press while it is unavailable opens nothing.
    trigger.focus();
    trigger.click();
    flushSync();
    expect(document.activeElement).toBe(trigger);
    expect(host.querySelector('[role=menu]')).toBeNull();
  });
});
