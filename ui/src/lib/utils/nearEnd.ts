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

/** Runs `fn` once the next frame is painted: in the animation frame after it, so what `fn`
 * changes is drawn in that frame and the tasks queued while the first frame was drawn run before
 * it (without animation frames, as soon as the current task is done). Answers a function that
 * cancels it. */
export function afterPaint(fn: () => void): () => void {
  if (typeof requestAnimationFrame !== 'function') {
    const timer = setTimeout(fn, 0);
    return () => clearTimeout(timer);
  }
  let frame = requestAnimationFrame(() => (frame = requestAnimationFrame(fn)));
  return () => cancelAnimationFrame(frame);
}
