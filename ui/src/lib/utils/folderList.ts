/** The old folders followed by the new ones, each path once (its first place kept). */
export function appendUnique(old: readonly string[], added: readonly string[]): string[] {
  return [...new Set([...old, ...added])];
}
