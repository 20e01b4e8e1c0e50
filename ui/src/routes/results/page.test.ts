import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The page in jsdom against a scripted shell.
type Handler = () => unknown;
const handlers = new Map<string, Handler>();
vi.mock('$lib/ipc', () => ({
  invoke: async (command: string) => {
    const h = handlers.get(command);
    if (!h) throw `no answer for ${command}`;
    return h();
  }
}));
// The history chart follows its size; jsdom has no layout.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

const { default: Page } = await import('./+page.svelte');
const { cleanup, mountForTest, settle } = await import('$lib/components/mountForTest');
const { goto } = await import('$app/navigation');

afterEach(cleanup);

const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
const idle = { phase: 0, files_found: 0 };

beforeEach(() => {
  handlers.clear();
  handlers.set('get_home_dir', () => '/h');
  handlers.set('scan_progress', () => idle);
  handlers.set('space_scan_progress', () => idle);
  handlers.set('restore_last_scan', () => ({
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
  }));
  handlers.set('removed_status', () => ({ count: 1 }));
  handlers.set('restore_last_space_scan', () => ({
    generated_at: 1_700_000_000_000,
    roots: ['/h'],
    bytes: 4096,
    files: 3,
    volume: { mount: '/', total: 100, free: 400 },
    removed_count: 0,
    removed_bytes: 0
  }));
  handlers.set('space_suggest', () => ({ kinds: [{ key: 'caches', count: 2, bytes: 2048 }, { key: 'build_output', count: 0, bytes: 0 }] }));
  handlers.set('space_history', () => ({
    mount: '/',
    entries: [
      { used: 100, generated_at: 1_700_000_000_000 },
      { used: 200, generated_at: 1_700_000_100_000 }
    ],
    growth: [{ path: '/h/videos', delta: 1024 }],
    previous: null
  }));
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
    const again = [...host.querySelectorAll('button')].find((b) => text(b) === 'Scan These Folders Again')!;
    again.click();
    expect(goto).toHaveBeenCalledWith('/duplicates?path=%2Fh%2Fphotos&path=%2Fh%2Fmy%20backup');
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
