// What every modal of the page (the dialogs and the menu drawer) does with the keyboard: while it
// is open the page behind it is inert (no key, click or screen reader reaches it; the toasts,
// marked `data-outside-modals`, still speak and can be dismissed), Tab and
// Shift+Tab go round its own controls, and the modal opened last is the one that holds.
import { tabStops } from './focusKeeper';

// The open modals, the top one last.
const stack: HTMLElement[] = [];
// The elements made inert for the top modal, to be set free again.
let madeInert: Element[] = [];

/** Makes inert everything of the page but the top modal and the elements that hold it. */
function applyInert(): void {
  for (const el of madeInert) el.removeAttribute('inert');
  madeInert = [];
  const top = stack.at(-1);
  if (!top) return;
  for (let el: Element = top; el.parentElement && el !== document.body; el = el.parentElement) {
    for (const sibling of el.parentElement.children) {
      if (sibling === el || sibling.hasAttribute('inert') || sibling.hasAttribute('data-outside-modals') || sibling.tagName === 'SCRIPT' || sibling.tagName === 'STYLE') continue;
      sibling.setAttribute('inert', '');
      madeInert.push(sibling);
    }
  }
}

/** The page behind `panel` is inert until the returned function is called. */
export function holdModal(panel: HTMLElement): () => void {
  stack.push(panel);
  applyInert();
  return () => {
    const at = stack.indexOf(panel);
    if (at >= 0) stack.splice(at, 1);
    applyInert();
  };
}

/** Whether `panel` is the modal on top (the one that answers keys). */
export const isTopModal = (panel: HTMLElement | null): boolean => panel !== null && stack.at(-1) === panel;

/**
 * Keeps Tab inside `panel`: from its last stop Tab goes to its first, from its first (or from the
 * panel itself) Shift+Tab goes to its last. True when it moved the focus.
 */
export function trapTab(e: KeyboardEvent, panel: HTMLElement): boolean {
  if (e.key !== 'Tab') return false;
  const stops = tabStops(panel);
  const at = stops.indexOf(document.activeElement as HTMLElement);
  const wrap = e.shiftKey ? (at <= 0 ? stops.at(-1) : null) : at === stops.length - 1 || at < 0 ? stops[0] : null;
  if (!wrap) return false;
  e.preventDefault();
  wrap.focus();
  return true;
}
