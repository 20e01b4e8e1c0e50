import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, mountForTest } from '$lib/components/mountForTest';
import ReviewDialog from './ReviewDialog.svelte';
import RemovalProgress from './RemovalProgress.svelte';

afterEach(cleanup);

const base = {
  noun: 'file',
  count: 3,
  bytes: 3072,
  loading: false,
  locations: [
    { key: '/home/ann/Photos', count: 1, bytes: 1024 },
    { key: '/home/ann/Photos/old', count: 2, bytes: 2048 }
  ],
  base: '/home/ann/Photos',
  moreLocations: 1,
  notes: [{ text: 'Careful.', tone: 'warning' }],
  trashCheck: 'to the trash',
  permanentCheck: 'for good',
  home: '/home/ann',
  startPermanent: false
};

function text(host: HTMLElement, id: string) {
  return host.querySelector(`[data-testid=${id}]`)?.textContent?.replace(/\s+/g, ' ').trim();
}

describe('ReviewDialog', { timeout: 30000 }, () => {
  it('switches between the Trash and a permanent delete and hands the choice back', () => {
    const onconfirm = vi.fn();
    const onprotect = vi.fn();
    const host = mountForTest(ReviewDialog as never, { ...base, onconfirm, oncancel: () => {}, onprotect });
    const dialog = host.querySelector('[role=dialog]')!;
    expect(dialog.querySelector('h2')!.textContent).toBe('Move 3 files to the Trash');
    expect(text(host, 'review-line')).toBe('3.00 KB. One copy of each file is kept.');
    expect(text(host, 'review-locations')).toContain('LOCATIONS · IN ~/PHOTOS');
    expect(text(host, 'review-locations')).toContain('(this folder)');
    expect(text(host, 'review-locations')).toContain('1 more location is not listed.');
    expect(text(host, 'review-check')).toBe('to the trash');
    const confirm = host.querySelector('[data-testid=review-confirm]') as HTMLButtonElement;
    expect(confirm.className).toContain('btn-primary');
    (host.querySelector('input[type=checkbox]') as HTMLInputElement).click();
    flushSync();
    expect(dialog.querySelector('h2')!.textContent).toBe('Delete 3 files permanently');
    expect(text(host, 'review-check')).toBe('for good');
    expect(confirm.textContent).toBe('Delete 3 Permanently');
    expect(confirm.className).toContain('btn-danger');
    confirm.click();
    expect(onconfirm).toHaveBeenCalledWith(true);
    const protect = [...host.querySelectorAll('button')].filter((b) => b.textContent?.trim() === 'Protect');
    expect(protect).toHaveLength(2);
    protect[1].click();
    expect(onprotect).toHaveBeenCalledWith('/home/ann/Photos/old');
  });

  it('loading hides the locations and disables the confirm; Escape, the cross, Back and the backdrop cancel', () => {
    const oncancel = vi.fn();
    const host = mountForTest(ReviewDialog as never, { ...base, loading: true, startPermanent: true, onconfirm: () => {}, oncancel });
    expect(text(host, 'review-line')).toBe('Counting what would be deleted…');
    expect(host.querySelector('[data-testid=review-locations]')).toBeNull();
    expect((host.querySelector('[data-testid=review-confirm]') as HTMLButtonElement).disabled).toBe(true);
    expect((host.querySelector('input[type=checkbox]') as HTMLInputElement).checked).toBe(true);
    expect([...host.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'Protect')).toBe(false);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    (host.querySelector('button[aria-label=Close]') as HTMLButtonElement).click();
    [...host.querySelectorAll('button')].find((b) => b.textContent === 'Back')!.click();
    (host.querySelector('[role=presentation]') as HTMLElement).click();
    (host.querySelector('[role=dialog]') as HTMLElement).click();
    expect(oncancel).toHaveBeenCalledTimes(4);
  });
});

describe('RemovalProgress', { timeout: 30000 }, () => {
  it('shows the count and fills the bar; Stop calls back', () => {
    const onstop = vi.fn();
    const host = mountForTest(RemovalProgress as never, { label: 'Deleting…', done: 3, total: 12, onstop });
    expect(text(host, 'removal-progress')).toContain('Deleting… 3 of 12');
    const bar = host.querySelector('[role=progressbar]')!;
    expect(bar.getAttribute('aria-valuenow')).toBe('25');
    // The bar's name stays while its value moves; no live status repeats the counts or "Stop".
    expect([bar.getAttribute('aria-label'), bar.getAttribute('aria-valuetext')]).toEqual(['Deleting…', '3 of 12']);
    expect(host.querySelector('[role=status], [aria-live]')).toBeNull();
    expect(host.querySelector('button')!.getAttribute('aria-label')).toBe('Stop deleting');
    host.querySelector('button')!.click();
    expect(onstop).toHaveBeenCalled();
  });
});
