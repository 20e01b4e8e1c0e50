import { describe, expect, it } from 'vitest';
import {
  createUpdaterStore,
  shellUpdaterClient,
  updaterStore,
  viewOf,
  type UpdateInfo,
  type UpdateProgress,
  type UpdaterClient
} from './updaterStore.svelte';

// A fake of the shell's two update commands and the progress event.
function fakeClient() {
  const calls = { check: 0, install: 0, unlistened: 0 };
  let checkAnswer: () => Promise<UpdateInfo | null> = async () => null;
  let installAnswer: () => Promise<unknown> = () => new Promise(() => {});
  let progress: ((p: UpdateProgress) => void) | null = null;
  const client: UpdaterClient = {
    check: () => (calls.check++, checkAnswer()),
    install: () => (calls.install++, installAnswer()),
    onProgress: async (handler) => {
      progress = handler;
      return async () => {
        calls.unlistened++;
        progress = null;
      };
    }
  };
  return {
    client,
    calls,
    answers: (check: typeof checkAnswer) => (checkAnswer = check),
    installs: (install: typeof installAnswer) => (installAnswer = install),
    emit: (p: UpdateProgress) => progress?.(p)
  };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('update checks', () => {
  it('asks the shell, which answers both update commands', () => {
    expect([shellUpdaterClient.available, updaterStore.available]).toEqual([true, true]);
  });

  it.each([
    ['an update', async (): Promise<UpdateInfo | null> => ({ version: '1.1.0', notes: 'x' }), false, 'available', null, true],
    ['no update', async (): Promise<UpdateInfo | null> => null, false, 'latest', null, false],
    ['a failed visible check', async () => Promise.reject('offline'), false, 'failed', 'Could not check for updates: offline', false],
    ['a failed quiet check', async () => Promise.reject('offline'), true, 'idle', null, false]
  ] as const)('%s', async (_, answer, quiet, phase, error, banner) => {
    const fake = fakeClient();
    fake.answers(answer as () => Promise<UpdateInfo | null>);
    const store = createUpdaterStore(fake.client);
    await store.check(quiet);
    const v = store.view;
    expect([v.phase, v.error, v.banner, v.installFailed]).toEqual([phase, error, banner, false]);
    if (phase !== 'available') expect(v.info).toBeNull();
  });

  it('ignores a check while checking or installing', async () => {
    const fake = fakeClient();
    let release: (v: null) => void = () => {};
    fake.answers(() => new Promise((r) => (release = r)));
    const store = createUpdaterStore(fake.client);
    const first = store.check();
    await store.check();
    expect(fake.calls.check).toBe(1);
    release(null);
    await first;

    fake.answers(async () => ({ version: '2.0.0' }));
    await store.check();
    void store.install();
    await settle();
    expect(store.view.phase).toBe('installing');
    await store.check();
    expect(fake.calls.check).toBe(2);
  });

  it('keeps "Later" for the same version and shows a different one again', async () => {
    const fake = fakeClient();
    fake.answers(async () => ({ version: '1.1.0' }));
    const store = createUpdaterStore(fake.client);
    await store.check(true);
    store.dismiss();
    expect(store.view.banner).toBe(false);
    await store.check(true);
    expect(store.view.banner).toBe(false);
    fake.answers(async () => ({ version: '1.2.0' }));
    await store.check(true);
    expect(store.view.banner).toBe(true);
  });
});

describe("this build's updates", () => {
  it.each([
    ['checks and installs', { checks: true, installs: true }, 1, true],
    ['checks, built from source', { checks: true, installs: false }, 1, false],
    ['no endpoint built in', { checks: false, installs: false }, 0, false],
    ['an availability that fails', null, 1, true]
  ] as const)('%s', async (_, availability, checks, installs) => {
    const fake = fakeClient();
    fake.client.availability = () => (availability ? Promise.resolve(availability) : Promise.reject('gone'));
    fake.answers(async () => ({ version: '1.1.0' }));
    fake.installs(async () => null);
    const store = createUpdaterStore(fake.client);
    await store.check();
    expect(fake.calls.check).toBe(checks);
    await store.install();
    expect(fake.calls.install).toBe(installs ? 1 : 0);
    expect([store.view.checks, store.view.installs]).toEqual([
      availability?.checks ?? true,
      availability?.installs ?? true
    ]);
  });

  it("keeps the reason a machine does not install, only while it does not", async () => {
    for (const [installs, reason] of [
      [false, 'pkexec is not installed'],
      [true, 'stale']
    ] as const) {
      const fake = fakeClient();
      fake.client.availability = async () => ({ checks: true, installs, reason });
      const store = createUpdaterStore(fake.client);
      await store.check();
      expect(store.view.reason).toBe(installs ? null : reason);
    }
  });
});

describe('restarting after an install', () => {
  const lost = 'vorpane could not be reached: Failed to fetch';
  const installed = async (): Promise<unknown> => null;
  const lostOnTheWay = (): Promise<unknown> => Promise.reject(lost);
  it.each([
    ['installed, and vorpane comes back', installed, true, 'restarting', null],
    ['installed, and it does not come back', installed, false, 'failed',
      'vorpane 1.1.0 was installed, but it did not start again. Start vorpane again to use the new version.'],
    ['the shell lost on the way, and it comes back', lostOnTheWay, true, 'restarting', null],
    ['the shell lost on the way, for good', lostOnTheWay, false, 'failed', `Could not install the update: ${lost}`]
  ] as const)('%s', async (_, answer, back, phase, error) => {
    const fake = fakeClient();
    const waited: string[] = [];
    fake.client.awaitRestart = async (version) => (waited.push(version), back);
    fake.answers(async () => ({ version: '1.1.0' }));
    fake.installs(answer);
    const store = createUpdaterStore(fake.client);
    await store.check();
    await store.install();
    expect([store.view.phase, store.view.error]).toEqual([phase, error]);
    expect(waited).toEqual(['1.1.0']);
    // Nothing is checked while it restarts.
    await store.check();
    expect(fake.calls.check).toBe(back ? 1 : 2);
  });

  it('does not wait after a refusal', async () => {
    const fake = fakeClient();
    const waited: string[] = [];
    fake.client.awaitRestart = async (version) => (waited.push(version), true);
    fake.answers(async () => ({ version: '1.1.0' }));
    fake.installs(() => Promise.reject('the downloaded package was refused'));
    const store = createUpdaterStore(fake.client);
    await store.check();
    await store.install();
    expect([store.view.phase, waited]).toEqual(['failed', []]);
  });
});

describe('installing', () => {
  it('says where the permission is asked while the prompt is open', async () => {
    const fake = fakeClient();
    let prompt: ((text: string) => void) | null = null;
    fake.client.onPermission = async (handler) => ((prompt = handler), async () => void (prompt = null));
    fake.answers(async () => ({ version: '1.1.0' }));
    let fail: (e: string) => void = () => {};
    fake.installs(() => new Promise((_, reject) => (fail = reject)));
    const store = createUpdaterStore(fake.client);
    await store.check();
    const done = store.install();
    await settle();
    expect(store.view.prompt).toBeNull();
    prompt!('Waiting for the permission to install: enter your password in the terminal vorpane runs in (/dev/pts/4).');
    expect(store.view.prompt).toContain('/dev/pts/4');
    fail('the permission prompt was not answered within 5 minutes, so it was closed; nothing was installed');
    await done;
    expect([store.view.prompt, prompt, store.view.error]).toEqual([
      null,
      null,
      'Could not install the update: the permission prompt was not answered within 5 minutes, so it was closed; nothing was installed'
    ]);
  });

  it('says as it is that the update is installed when vorpane could not start again', async () => {
    const fake = fakeClient();
    const waited: string[] = [];
    fake.client.awaitRestart = async (version) => (waited.push(version), true);
    fake.answers(async () => ({ version: '1.1.0' }));
    const text =
      'vorpane 1.1.0 is installed, but vorpane could not start again: No such file or directory (os error 2). This vorpane goes on running; start vorpane again to use the new version.';
    fake.installs(() => Promise.reject(text));
    const store = createUpdaterStore(fake.client);
    await store.check();
    await store.install();
    expect([store.view.phase, store.view.error, store.view.installFailed, waited]).toEqual(['failed', text, true, []]);
  });

  it('does nothing unless an update is available', async () => {
    const fake = fakeClient();
    const store = createUpdaterStore(fake.client);
    await store.install();
    expect([fake.calls.install, store.view.phase]).toEqual([0, 'idle']);
  });

  it('follows the download and ends the subscription after a failure', async () => {
    const fake = fakeClient();
    fake.answers(async () => ({ version: '1.1.0' }));
    let fail: (e: string) => void = () => {};
    fake.installs(() => new Promise((_, reject) => (fail = reject)));
    const store = createUpdaterStore(fake.client);
    await store.check();
    store.dismiss();
    const done = store.install();
    await settle();
    expect([store.view.phase, store.view.fraction]).toEqual(['installing', null]);
    fake.emit({ downloaded: 420, total: 1000 });
    expect(store.view.fraction).toBeCloseTo(0.42);
    fake.emit({ downloaded: 5000, total: 1000 });
    expect(store.view.fraction).toBe(1);
    fail('signature mismatch');
    await done;
    const v = store.view;
    expect([v.phase, v.error, v.installError, v.dismissed, v.installFailed]).toEqual([
      'failed',
      'Could not install the update: signature mismatch',
      true,
      false,
      true
    ]);
    expect(fake.calls.unlistened).toBe(1);
    // "Check Again" clears the failure.
    await store.check();
    expect([store.view.phase, store.view.installFailed]).toEqual(['available', false]);
  });
});

describe('derived values', () => {
  const base = {
    phase: 'idle' as const,
    info: null,
    error: null,
    downloaded: 0,
    total: null,
    dismissed: false,
    installError: false,
    checks: true,
    installs: true,
    reason: null,
    prompt: null
  };
  it.each([
    [{ downloaded: 5, total: null }, null],
    [{ downloaded: 5, total: 0 }, null],
    [{ downloaded: 5, total: 10 }, 0.5],
    [{ downloaded: 50, total: 10 }, 1]
  ])('fraction of %o is %s', (p, fraction) => {
    expect(viewOf({ ...base, ...p }).fraction).toBe(fraction);
  });
  it('hides a failed check from the bar, shows a failed install until dismissed', () => {
    expect(viewOf({ ...base, phase: 'failed' }).installFailed).toBe(false);
    expect(viewOf({ ...base, phase: 'failed', installError: true }).installFailed).toBe(true);
    expect(viewOf({ ...base, phase: 'failed', installError: true, dismissed: true }).installFailed).toBe(false);
  });
});
