// Waiting in unit tests. The test command runs them beside the end-to-end tests on as few as two
// loaded processors, where an answer's promise callbacks and the effects they start can take
// seconds: a wait's bound only ends a hung test, it never decides one.
import { vi } from 'vitest';

/** Retries `check` until it passes: vi.waitFor with the bound of a hung test. With fake timers,
 * each try moves the test's clock on by vi.waitFor's interval. */
export const eventually = <T>(check: () => T | Promise<T>) => vi.waitFor(check, { timeout: 30_000 });
