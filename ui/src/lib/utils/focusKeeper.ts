// Where the keyboard focus goes when what has it goes away. A control that is removed (a folder
// chip, a row that moved, a button replaced by another) or disabled leaves the focus on the page's
// body, where no key reaches anything and a screen reader says nothing: the focus goes instead to
// its nearest neighbour in the tab order, within the part of the page that still holds it. Every
// dialog hands the focus back the same way (see ModalFrame), and one watcher (`keepFocus`, set up
// by the frame of every page) does it for everything else.

/** An element that can take the focus: a control, or an item of a drawing. */
export type Focusable = HTMLElement | SVGElement;

/** What the Tab key stops at (before the checks that need the layout). */
const TABBABLE =
  'a[href], button, input:not([type=hidden]), select, textarea, summary, [tabindex]:not([tabindex="-1"]), [contenteditable=""], [contenteditable=true]';

/** How many neighbours on each side a place remembers. */
const NEIGHBOURS = 4;

/** Whether `el` is drawn (where the engine can tell: a page without layout draws everything). */
const drawn = (el: Element): boolean => el.checkVisibility?.({ visibilityProperty: true }) ?? true;

/** Whether `el` can take the focus now: in the page, enabled, drawn and not inert (unless
 * `evenInert`: a part of the page made inert by a modal takes the focus again once it closes). */
export function canTakeFocus(el: Element | null | undefined, evenInert = false): el is Focusable {
  if (!el || !el.isConnected || !(el instanceof HTMLElement || el instanceof SVGElement)) return false;
  if ((el as HTMLButtonElement).disabled === true) return false;
  if (el.closest(evenInert ? '[hidden], [aria-hidden=true]' : '[inert], [hidden], [aria-hidden=true]')) return false;
  return drawn(el);
}

// A place's neighbours are measured even behind an open modal: the focus goes back to them when
// it closes.
const isTabbable = (el: Element) => el.matches(TABBABLE) && canTakeFocus(el, true);

/** The tab stops of `root` in document order. */
export function tabStops(root: ParentNode = document): Focusable[] {
  return Array.from(root.querySelectorAll<Focusable>(TABBABLE)).filter((el) => canTakeFocus(el));
}

/** Up to `n` tab stops after (or before) `from` in document order, nearest first. The controls
 * of a modal are no neighbours of an element of the page: the modal goes before the focus can
 * come back to the page. */
function near(from: Element, forward: boolean, n: number): Focusable[] {
  const inPage = from.closest('[aria-modal=true]') === null;
  const accept = (el: Element) => isTabbable(el) && !(inPage && el.closest('[aria-modal=true]'));
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT, {
    acceptNode: (node) => (accept(node as Element) ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP)
  });
  walker.currentNode = from;
  const found: Focusable[] = [];
  while (found.length < n) {
    const next = forward ? walker.nextNode() : walker.previousNode();
    if (!next) break;
    // Forward from a control, its own descendants (none for a button) come first; they are its parts.
    if (!from.contains(next)) found.push(next as Focusable);
  }
  return found;
}

/** The page's own heading, or its main area: where the focus goes when nothing near is left. */
function pageFallback(): Focusable | null {
  const heading = document.querySelector<Focusable>('main h1');
  if (heading && drawn(heading)) {
    if (!heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1');
    return heading;
  }
  return document.getElementById('main-content');
}

/**
 * A place of the focus remembered while its element can still be measured: the element, its
 * neighbours in the tab order on each side and the elements that hold it. `restore` focuses the
 * element when it can still take the focus; else, from the innermost holder still shown outward,
 * the nearest neighbour that can and sits in that holder (the next one first: it moved up into
 * the place), or that holder's first tab stop, or the holder itself when it is a dialog; else the
 * page's heading (a whole part of the page went: the page starts again from its top), else any
 * neighbour. It never leaves the focus on the body while the page has a place for it.
 */
export class FocusPlace {
  readonly element: Focusable;
  readonly #neighbours: Focusable[];
  readonly #holders: Element[];

  constructor(element: Focusable) {
    this.element = element;
    const after = near(element, true, NEIGHBOURS);
    const before = near(element, false, NEIGHBOURS);
    this.#neighbours = [];
    for (let i = 0; i < NEIGHBOURS; i++) {
      if (after[i]) this.#neighbours.push(after[i]);
      if (before[i]) this.#neighbours.push(before[i]);
    }
    this.#holders = [];
    // Up through a shadow root to its host: a drawing's item is held by the drawing's well.
    const up = (el: Element): Element | null => el.parentElement ?? (el.parentNode instanceof ShadowRoot ? el.parentNode.host : null);
    for (let p = up(element); p && p !== document.body; p = up(p)) this.#holders.push(p);
  }

  /** Where the focus would go now (see the class), or null when not even the page has a place. */
  target(): Focusable | null {
    if (canTakeFocus(this.element)) return this.element;
    for (const holder of this.#holders) {
      if (!holder.isConnected || !drawn(holder)) continue;
      const inside = this.#neighbours.find((n) => holder.contains(n) && canTakeFocus(n));
      if (inside) return inside;
      const first = tabStops(holder)[0];
      if (first) return first;
      // A dialog whose controls all went keeps the focus on itself: it never goes behind it.
      if (holder.matches('[role=dialog], [role=alertdialog]') && holder.hasAttribute('tabindex') && canTakeFocus(holder)) return holder;
    }
    return pageFallback() ?? this.#neighbours.find((n) => canTakeFocus(n)) ?? null;
  }

  /** Focuses the place (see the class); false when there was nowhere to go. */
  restore(): boolean {
    const to = this.target();
    to?.focus();
    return to !== null && document.activeElement === to;
  }
}

/** The element that has the focus, looked for inside the shadow roots on the way (a map item). */
export function deepActive(): Focusable | null {
  let el: Element | null = document.activeElement;
  while (el?.shadowRoot?.activeElement) el = el.shadowRoot.activeElement;
  return el instanceof HTMLElement || el instanceof SVGElement ? el : null;
}

/** Whether the focus is nowhere a key reaches: on the body, or on nothing. */
export const focusLost = (): boolean => !document.activeElement || document.activeElement === document.body;

// The place of the element that had the focus last, measured when it arrived (see keepFocus).
let last: FocusPlace | null = null;

/**
 * Where the focus was last, measured when it arrived there: a dialog whose opener went in the
 * same change that opened it (a bar that hides itself under its dialog) gives the focus back there.
 */
export const lastFocusPlace = (): FocusPlace | null => last;

/**
 * Watches the page from now on: whenever the element that has the focus is removed, hidden or
 * disabled, the focus goes to that element's nearest neighbour (see FocusPlace), never left on the
 * body. A control that was only disabled (it started work) gets the focus back when it is enabled
 * again, as long as the focus is still where it was handed. A click on the page's background,
 * which also leaves the focus on the body, is left alone. Returns the function that stops
 * watching.
 */
export function keepFocus(): () => void {
  let place: FocusPlace | null = null;
  last = null;
  // The control that handed the focus on while it was disabled, and where it went.
  let lent: { from: Focusable; to: Focusable } | null = null;
  // The place is measured when the focus arrives, while the element and its neighbours are there.
  const onfocusin = (e: FocusEvent) => {
    const el = document.activeElement;
    if (el instanceof HTMLElement && el !== document.body && e.target !== null) last = place = new FocusPlace(el);
    if (lent && el !== lent.to) lent = null;
  };
  const check = () => {
    if (lent && canTakeFocus(lent.from) && document.activeElement === lent.to) {
      const back = lent.from;
      lent = null;
      back.focus();
      return;
    }
    // The browser may keep the focus on a control that was just disabled until its next layout;
    // the hand-over happens at once all the same.
    if (!place || canTakeFocus(place.element)) return;
    if (!focusLost() && document.activeElement !== place.element) return;
    const lost = place;
    place = null;
    const wasDisabled = lost.element.isConnected && (lost.element as HTMLButtonElement).disabled === true;
    if (lost.restore() && wasDisabled) lent = { from: lost.element, to: document.activeElement as Focusable };
  };
  const observer = new MutationObserver(check);
  // A focus the browser drops later (a control hidden by a style) is caught once it has gone.
  const onfocusout = (e: FocusEvent) => {
    if (e.relatedTarget === null) setTimeout(() => focusLost() && check(), 0);
  };
  document.addEventListener('focusin', onfocusin);
  document.addEventListener('focusout', onfocusout);
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled', 'hidden', 'inert'] });
  return () => {
    document.removeEventListener('focusin', onfocusin);
    document.removeEventListener('focusout', onfocusout);
    observer.disconnect();
  };
}

/**
 * After a move to another page, once it is drawn: its heading takes the focus, unless the page
 * has put the focus inside itself already.
 */
export async function focusPageHeading(area: HTMLElement | null): Promise<void> {
  await new Promise((r) => setTimeout(r, 0));
  if (!area || area.contains(document.activeElement)) return;
  (pageFallback() ?? area).focus();
}

/** A Svelte attachment: the element takes the focus when it is drawn (a result's "Done", say). */
export function takeFocus(el: HTMLElement): void {
  queueMicrotask(() => {
    if (el.isConnected) el.focus();
  });
}

/**
 * A Svelte attachment for the control that stops long work (a scan's "Stop"): it takes the focus
 * when it is drawn if the control that started the work had it (a neighbour in the same row, gone
 * or disabled now) or the focus is nowhere, so the keys reach the work's own control at once.
 */
export function takeFocusFromStarter(el: HTMLElement): void {
  const active = deepActive();
  const row = el.parentElement;
  if (focusLost() || !canTakeFocus(active) || (row !== null && active !== null && row.contains(active))) el.focus();
}
