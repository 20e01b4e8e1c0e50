// The keys of a list that is one tab stop (it keeps the focus and names its current row through
// `aria-activedescendant`): the arrows move the current row, Home and End go to the first and the
// last, Page Up and Page Down move by a page, and letters typed find the next name that starts
// with them (letters typed soon after one another make one name; the same letter again steps on).

/** Letters typed within this many milliseconds of each other make one name to find. */
export const FIND_PAUSE = 800;

/** Rows moved by Page Up and Page Down. */
const PAGE = 10;

export class ListKeys {
  #typed = '';
  #typedAt = 0;

  /**
   * The row `key` moves to from row `at` of a list of `names` (null when the key is not one of the
   * list's moves). `now` is the time of the key in milliseconds.
   */
  move(key: string, at: number, names: readonly string[], now: number): number | null {
    const last = names.length - 1;
    if (last < 0) return null;
    const steps: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, PageDown: PAGE, PageUp: -PAGE };
    if (key in steps) return Math.min(last, Math.max(0, at + steps[key]));
    if (key === 'Home') return 0;
    if (key === 'End') return last;
    if (key.length !== 1 || key === ' ') return null;
    const going = this.#typed !== '' && now - this.#typedAt < FIND_PAUSE;
    const again = !going || this.#typed === key.toLowerCase();
    this.#typed = going && this.#typed !== key.toLowerCase() ? this.#typed + key.toLowerCase() : key.toLowerCase();
    this.#typedAt = now;
    for (let i = 0; i < names.length; i++) {
      const k = (at + (again ? 1 : 0) + i) % names.length;
      if (names[k].toLowerCase().startsWith(this.#typed)) return k;
    }
    return at;
  }
}
