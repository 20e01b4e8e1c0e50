// Whether the interface runs on Windows, which decides the path forms the user sees.

/** True when a user-agent text names Windows (in any case). */
export function userAgentIsWindows(userAgent: string): boolean {
  return /windows/i.test(userAgent);
}

/** Fixed at start from the web view's user agent; every path function defaults to it. */
export const onWindows: boolean =
  typeof navigator !== 'undefined' && userAgentIsWindows(navigator.userAgent ?? '');
