// A Svelte action for long lists shown a part at a time: `more` runs whenever the marked element
// (placed after the last shown row) comes within `margin` pixels of the visible area, and again
// after each run while it is still that near, so a short addition never leaves the list stuck.
// Without IntersectionObserver (jsdom), `more(true)` asks for the whole list at once. `afterPaint`
// and `whenPainted` put off the part of a first frame that can wait until that frame is painted.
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

/** Without animation frames (jsdom), runs `fn` as soon as the current task is done and answers
 * its cancel; with them, answers null. */
function withoutFrames(fn: () => void): (() => void) | null {
  if (typeof requestAnimationFrame === 'function') return null;
  const timer = setTimeout(fn, 0);
  return () => clearTimeout(timer);
}

/** Runs `fn` once the next frame is painted: in the animation frame after it, so what `fn`
 * changes is drawn in that frame and the tasks queued while the first frame was drawn run before
 * it (without animation frames, as soon as the current task is done). Answers a function that
 * cancels it. */
export function afterPaint(fn: () => void): () => void {
  const cancel = withoutFrames(fn);
  if (cancel) return cancel;
  let frame = requestAnimationFrame(() => (frame = requestAnimationFrame(fn)));
  return () => cancelAnimationFrame(frame);
}

/** Runs `fn` in a task right after the next frame is painted, rather than in the frame after it:
 * what it changes is drawn in the following frame, and the wait for that frame does not pass idle
 * (without animation frames, as soon as the current task is done). Answers a function that
 * cancels it. */
export function whenPainted(fn: () => void): () => void {
  const cancel = withoutFrames(fn);
  if (cancel) return cancel;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => (timer = setTimeout(fn, 0)));
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
