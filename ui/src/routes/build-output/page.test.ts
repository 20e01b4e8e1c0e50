import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { button, click, shell, text } from '$lib/testing/scriptedShell';

// The page in jsdom against a scripted shell.
vi.mock('$lib/ipc', () => import('$lib/testing/scriptedShell'));

const { default: Page } = await import('./+page.svelte');
const { cleanup, mountForTest } = await import('$lib/components/mountForTest');
const { settingsStore } = await import('$lib/settings/settingsStore.svelte');
const { handlers } = shell;

afterEach(cleanup);

const dir = (path: string, project: string | null, bytes: number, eligible = true, duplicate_set: number | null = null) => ({
  path,
  kind: 'node_modules',
  bytes,
  project,
  duplicate_set,
  trash: { eligible, refusal: eligible ? null : 'changed 5 minutes ago (see newest_change)', newest_change: 1_000_000 - 90 }
});

const report = {
  generated_at: 1_000_000,
  older_than_s: 7200,
  roots: [
    { path: '/h/work', given: '/h/work', error: null },
    { path: '/h/gone', given: '/h/gone', error: 'No such file or directory' }
  ],
  git: { available: true },
  build_dirs: [
    dir('/h/work/app/node_modules', '/h/work/app', 4096, true, 0),
    dir('/h/clone/node_modules', '/h/clone', 4096, true, 0),
    dir('/h/clone/dist', '/h/clone', 1024, false)
  ],
  projects: [
    { path: '/h/work/app', git: { is_main_checkout: true }, verdict: 'main_has_everything', reasons: [] },
    { path: '/h/clone', git: { is_main_checkout: false }, verdict: 'has_unique_work', reasons: ['1 commit not pushed'] }
  ],
  duplicate_sets: [{ paths: ['/h/work/app/node_modules', '/h/clone/node_modules'], copies: 2 }]
};

beforeEach(() => {
  shell.reset({
    get_home_dir: () => '/h',
    clean_progress: () => ({ phase: 0, files_found: 0 }),
    clean_scan: () => report
  });
  settingsStore.set('buildOutputFolders', ['/h/work']);
});

describe('the Build Output page', { timeout: 30000 }, () => {
  it('shows the report by project, selects by its rules and moves what the engine accepts', async () => {
    const host = mountForTest(Page as never, {});
    await click(button(host, 'Find Build Output'));
    expect(text(host.querySelector('[data-testid="clean-summary"]'))).toContain(
      '3 build folders · 9.00 KB on disk · 2 can go to the Trash (8.00 KB)'
    );
    expect(text(host.querySelector('[data-testid="clean-summary"]'))).toContain('In ~/work, ~/gone. Folders unchanged for 2 hours can go.');
    expect(text(host.querySelector('[data-testid="clean-summary"]'))).toContain('Could not look in ~/gone: No such file or directory');
    const groups = [...host.querySelectorAll('[data-testid="build-group"]')];
    expect(groups.map((g) => text(g.querySelector('[data-testid="verdict"]')))).toEqual(['Has work of its own', 'Main checkout']);
    expect(groups[0].querySelector('[data-testid="verdict"]')?.getAttribute('title')).toBe('1 commit not pushed');
    expect(text(groups[0])).toContain('Stays: changed 5 minutes ago');
    expect(text(groups[0])).not.toContain('newest_change');
    expect(text(groups[0])).toContain('changed 1 minute ago');
    expect(text(groups[0])).toContain('2 of 2 identical');
    expect((host.querySelector('input[aria-label="Select /h/clone/dist"]') as HTMLInputElement).disabled).toBe(true);

    // Main checkouts kept: only the clone's copy.
    await click(button(host, 'Select All That Can Go'));
    expect(text(host.querySelector('[data-testid="move-bar"]'))).toContain('1 selected · 4.00 KB');
    expect((host.querySelector('input[aria-label="Select /h/clone/node_modules"]') as HTMLInputElement).checked).toBe(true);

    handlers.set('clean_trash', (a) => {
      expect(a).toEqual({ paths: ['/h/clone/node_modules'] });
      return { moved: [], skipped: [{ path: '/h/clone/node_modules', reason: 'is open in another program' }], bytes_moved: 0 };
    });
    await click(button(host, 'Move to Trash…'));
    const dialog = host.ownerDocument.querySelector('[data-testid="move-dialog"]');
    expect(text(dialog)).toContain('Move 1 build folder (4.00 KB) to the Trash?');
    await click(button(host, 'Move to Trash'));
    expect(text(host.querySelector('[data-testid="not-moved"]'))).toBe('~/clone/node_modules: is open in another program');
    expect(host.querySelectorAll('[data-testid="build-dir"]')).toHaveLength(3);

    // The box off: everything eligible goes, and the groups empty out.
    (host.querySelector('input[type="checkbox"]:not([aria-label^="Select"])') as HTMLInputElement).click();
    await click(button(host, 'Select All That Can Go'));
    handlers.set('clean_trash', (a) => ({
      moved: (a!.paths as string[]).map((path) => ({ path })),
      skipped: [],
      bytes_moved: 8192
    }));
    await click(button(host, 'Move to Trash…'));
    await click(button(host, 'Move to Trash'));
    expect(host.ownerDocument.querySelector('[data-testid="move-dialog"]')).toBeNull();
    expect([...host.querySelectorAll('[data-testid="build-dir"]')].map((r) => r.getAttribute('data-path'))).toEqual(['/h/clone/dist']);
    expect(text(host.querySelector('[data-testid="move-bar"]'))).toContain('0 selected');
    expect(button(host, 'Move to Trash…').disabled).toBe(true);
  });

  it('says when no build folder is found', async () => {
    handlers.set('clean_scan', () => ({ ...report, build_dirs: [], projects: [], duplicate_sets: [] }));
    const host = mountForTest(Page as never, {});
    await click(button(host, 'Find Build Output'));
    expect(text(host.querySelector('[data-testid="clean-empty"]'))).toBe('No build folders found.');
    expect(button(host, 'Select Extra Copies').disabled).toBe(true);
  });
});
