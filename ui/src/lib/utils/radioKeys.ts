// The keys of a radio group drawn as buttons (`role="radio"`, each with `data-value`): the group
// is one stop of the Tab key, at its chosen button, and the arrows (Home, End) move to the next
// choice, choose it and take the focus there, round from the last to the first.

/** The value whose button takes the Tab key's stop: the chosen one, else the first. */
export function radioStop<T extends string | number>(values: readonly T[], chosen: T | undefined): T | undefined {
  return chosen !== undefined && values.includes(chosen) ? chosen : values[0];
}

/** The value an arrow key moves to from `at` (an index of `values`), or undefined for another key. */
export function radioStep<T>(values: readonly T[], at: number, key: string): T | undefined {
  const n = values.length;
  const to: number | undefined = { ArrowRight: at + 1, ArrowDown: at + 1, ArrowLeft: at - 1, ArrowUp: at - 1, Home: 0, End: n - 1 }[key];
  return to === undefined || n === 0 ? undefined : values[(to + n) % n];
}

/** The group's keydown handler: chooses the value the key moves to and focuses its button. */
export function radioKeydown<T extends string | number>(e: KeyboardEvent, values: readonly T[], choose: (value: T) => void): void {
  const group = e.currentTarget as HTMLElement;
  const at = values.findIndex((v) => String(v) === (e.target as HTMLElement).dataset.value);
  if (at < 0) return;
  const next = radioStep(values, at, e.key);
  if (next === undefined) return;
  e.preventDefault();
  choose(next);
  group.querySelector<HTMLElement>(`[data-value="${CSS.escape(String(next))}"]`)?.focus();
}
