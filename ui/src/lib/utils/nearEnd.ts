// A Svelte action for long lists shown a part at a time: `more` runs whenever the marked element
// (placed after the last shown row) comes within `margin` pixels of the visible area, and again
// after each run while it is still that near, so a short addition never leaves the list stuck.
// Without IntersectionObserver (jsdom), `more(true)` asks for the whole list at once. `afterPaint`
// puts off the part of a first frame that is out of sight until that frame is painted.
import { tick } from 'svelte';

export function nearEnd(node: Element, more: (all?: boolean) => void, margin = 1200) {
  if (typeof IntersectionObserver === 'undefined') {
    more(true);
    return {};
  }
  let run = more;
  const observer = new IntersectionObserver(
    (entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      run();
      // A fresh observation reports the element's position after the new rows are laid out.
      void tick().then(() => {
        observer.unobserve(node);
        observer.observe(node);
      });
    },
    { rootMargin: `${margin}px 0px` }
  );
  observer.observe(node);
  return {
    update(next: (all?: boolean) => void) {
      run = next;
    },
    destroy() {
      observer.disconnect();
    }
  };
}

/** Runs `fn` once the next frame is painted (a task after the next animation frame; without
 * animation frames, as soon as the current task is done). Answers a function that cancels it. */
export function afterPaint(fn: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  if (typeof requestAnimationFrame !== 'function') {
    timer = setTimeout(fn, 0);
    return () => clearTimeout(timer!);
  }
  const frame = requestAnimationFrame(() => (timer = setTimeout(fn, 0)));
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
  };
}
