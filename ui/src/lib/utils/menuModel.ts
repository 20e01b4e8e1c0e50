// The keyboard model of a menu button, kept apart from the component so it can be checked as data.

export interface MenuItemState {
  disabled?: boolean;
}

/** One entry of a menu button. */
export interface MenuItem extends MenuItemState {
  label: string;
  onselect: () => void;
}

/** What a key does: focus an item (by index), or close the menu (returning focus or not). */
export type MenuMove =
  | { kind: 'focus'; index: number }
  | { kind: 'close'; returnFocus: boolean }
  | { kind: 'none' };

/** The first enabled item, or -1 when every item is disabled. */
export function firstEnabled(items: readonly MenuItemState[]): number {
  return items.findIndex((item) => !item.disabled);
}

/** The next enabled item after `from` in direction `step` (+1 or -1), wrapping at both ends. */
export function nextEnabled(items: readonly MenuItemState[], from: number, step: 1 | -1): number {
  const n = items.length;
  if (n === 0) return -1;
  // From no item, Down starts at the first and Up at the last.
  let i = from < 0 || from >= n ? (step === 1 ? -1 : n) : from;
  for (let tried = 0; tried < n; tried++) {
    i = (i + step + n) % n;
    if (!items[i].disabled) return i;
  }
  return -1;
}

/** The move for a key pressed while the menu is open and item `focused` (or -1) has focus. */
export function menuKey(key: string, items: readonly MenuItemState[], focused: number): MenuMove {
  switch (key) {
    case 'Escape':
      return { kind: 'close', returnFocus: true };
    case 'Tab':
      return { kind: 'close', returnFocus: false };
    case 'ArrowDown':
    case 'ArrowUp': {
      const index = nextEnabled(items, focused, key === 'ArrowDown' ? 1 : -1);
      return index < 0 ? { kind: 'none' } : { kind: 'focus', index };
    }
    default:
      return { kind: 'none' };
  }
}
