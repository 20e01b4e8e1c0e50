import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { button, shell, stubResizeObserver, text } from '$lib/testing/scriptedShell';

// The page in jsdom against a scripted shell.
vi.mock('$lib/ipc', () => import('$lib/testing/scriptedShell'));
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
stubResizeObserver();

const { default: Page } = await import('./+page.svelte');
const { cleanup, mountForTest, settle } = await import('$lib/components/mountForTest');
const { goto } = await import('$app/navigation');
const { handlers } = shell;

afterEach(cleanup);

const idle = { phase: 0, files_found: 0 };

beforeEach(() => {
  shell.reset({
    get_home_dir: () => '/h',
    scan_progress: () => idle,
    space_scan_progress: () => idle,
    restore_last_scan: () => ({
      generated_at: 1_700_000_000_000,
      roots: ['/h/photos', '/h/my backup'],
      duplicate_groups: 4,
      duplicate_files: 9,
      files_scanned: 120,
      bytes_scanned: 2048,
      deletable_savings: 1024,
      has_directories: true,
      identical_sets: 2,
      deletable_reclaimable: 512
    }),
    removed_status: () => ({ count: 1 }),
    restore_last_space_scan: () => ({
      generated_at: 1_700_000_000_000,
      roots: ['/h'],
      bytes: 4096,
      files: 3,
      volume: { mount: '/', total: 100, free: 400 },
      removed_count: 0,
      removed_bytes: 0
    }),
    space_suggest: () => ({ kinds: [{ key: 'caches', count: 2, bytes: 2048 }, { key: 'build_output', count: 0, bytes: 0 }] }),
    space_history: () => ({
      mount: '/',
      entries: [
        { used: 100, generated_at: 1_700_000_000_000 },
        { used: 200, generated_at: 1_700_000_100_000 }
      ],
      growth: [{ path: '/h/videos', delta: 1024 }],
      previous: null
    })
  });
});

async function open() {
  const host = mountForTest(Page as never, {});
  expect(text(host)).toContain('Opening saved scans…');
  for (let i = 0; i < 5; i++) await settle();
  return host;
}

describe('the Results page', { timeout: 30000 }, () => {
  it('shows both saved scans, the suggestions and the history', async () => {
    const host = await open();
    const dup = text(host.querySelector('[data-testid="duplicates-card"]'));
    expect(dup).toContain('9 duplicate files among 120 scanned (2.00 KB) in ~/photos, ~/my backup.');
    expect(dup).toContain('2 sets of identical folders, 512 B reclaimable as whole folders.');
    expect(dup).toContain('1 file deleted since the scan. The figures above are from the scan.');
    const space = text(host.querySelector('[data-testid="space-card"]'));
    expect(space).toContain('4.00 KB in 3 files under ~, on /.');
    expect(space).toContain('2.00 KB can usually be removed:');
    expect(host.querySelectorAll('[data-testid="results-suggestions"] .kind')).toHaveLength(1);
    const history = text(host.querySelector('[data-testid="results-history"]'));
    expect(history).toContain('Largest growth since the previous scan:');
    expect(history).toContain('~/videos +1.00 KB');
    button(host, 'Scan These Folders Again').click();
    expect(goto).toHaveBeenCalledWith('/duplicates?path=%2Fh%2Fphotos&path=%2Fh%2Fmy%20backup');
  });

  it('shows what is left after removals, and says so when nothing is', async () => {
    const rows = [{ count: 3, files: [], savings: 100, deletable: 80 }];
    handlers.set('get_groups', () => ({ total: rows.length, rows }));
    handlers.set('get_identical_sets', () => ({ total: 0, rows: [] }));
    handlers.set('get_overlaps', () => ({ total: 0, rows: [] }));
    let dup = text((await open()).querySelector('[data-testid="duplicates-card"]'));
    expect(dup).toContain('2 duplicate files among 120 scanned');
    expect(dup).toContain('1 file deleted since the scan. The figures above are what is left.');
    cleanup();
    rows.length = 0;
    handlers.set('removed_status', () => ({ count: 9 }));
    dup = text((await open()).querySelector('[data-testid="duplicates-card"]'));
    expect(dup).toContain('All 9 duplicates were removed since the scan.');
    expect(dup).not.toContain('No duplicate scan yet.');
  });

  it('shows a running scan instead of restoring, and empty states when the calls fail', async () => {
    handlers.set('scan_progress', () => ({ phase: 0, files_found: 5 }));
    handlers.delete('restore_last_space_scan');
    const host = await open();
    expect(text(host.querySelector('[data-testid="duplicates-card"]'))).toContain('A duplicate scan is running.');
    expect(text(host.querySelector('[data-testid="space-card"]'))).toContain('No disk-space scan yet.');
    expect(host.querySelector('[data-testid="results-history"]')).toBeNull();
  });
});
