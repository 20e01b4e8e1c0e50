import { afterEach, describe, expect, it } from 'vitest';
import { FocusPlace, keepFocus, lastFocusPlace } from './focusKeeper';

// A page: its heading, a list of folder chips with their remove buttons, the button after the
// list, and a dialog box that takes the focus itself.
function page(): void {
  document.body.innerHTML = `
    <main id="main-content" tabindex="-1">
      <h1>Page</h1>
      <button id="before">Before</button>
      <ul id="chips">
        <li><button id="a">Remove a</button></li>
        <li><button id="b">Remove b</button></li>
        <li><button id="c">Remove c</button></li>
      </ul>
      <button id="add">Add Folder…</button>
      <div id="box" role="dialog" tabindex="-1"><button id="only">Only</button></div>
    </main>`;
}

const byId = (id: string) => document.getElementById(id) as HTMLElement;
const removeAll = (ids: string[]) => ids.forEach((id) => (byId(id).closest('li') ?? byId(id)).remove());

afterEach(() => {
  document.body.innerHTML = '';
});

describe('FocusPlace', () => {
  it.each([
    { case: 'the element is still there', focused: 'b', gone: [], lands: 'b' },
    { case: 'a removed chip: the next one', focused: 'a', gone: ['a'], lands: 'b' },
    { case: 'the last chip: the one before', focused: 'c', gone: ['c'], lands: 'b' },
    { case: 'a disabled button: the next one', focused: 'b', disable: 'b', gone: [], lands: 'c' },
    // Neighbours in the part of the page that still holds the place come first.
    { case: 'chips a and b gone: c, in the same list', focused: 'a', gone: ['a', 'b'], lands: 'c' },
    { case: 'every chip gone: the next control after them', focused: 'b', gone: ['a', 'b', 'c'], lands: 'add' },
    { case: "a dialog's last control gone: the dialog", focused: 'only', gone: ['only'], lands: 'box' },
    { case: 'the whole page part gone: its heading', focused: 'b', gone: ['before', 'a', 'b', 'c', 'add', 'box'], lands: 'h1' }
  ])('$case', ({ focused, gone, disable, lands }) => {
    page();
    const place = new FocusPlace(byId(focused));
    removeAll(gone);
    if (disable) (byId(disable) as HTMLButtonElement).disabled = true;
    expect(place.restore()).toBe(true);
    const active = document.activeElement as HTMLElement;
    expect(active.id || active.tagName.toLowerCase()).toBe(lands);
  });
});

describe('keepFocus', () => {
  it('hands the focus of a removed element to its neighbour, and leaves a blur alone', async () => {
    page();
    const stop = keepFocus();
    try {
      byId('b').focus();
      byId('b').closest('li')!.remove();
      await Promise.resolve();
      await new Promise((r) => setTimeout(r, 0));
      expect(document.activeElement?.id).toBe('c');
      // The user leaving the control (a click on the page's background) keeps the page as it is.
      byId('c').blur();
      byId('before').append(document.createTextNode(' '));
      await new Promise((r) => setTimeout(r, 0));
      expect(document.activeElement).toBe(document.body);
    } finally {
      stop();
    }
  });

  it('hands the focus of a control that disables itself to its neighbour at once, and back when it is enabled', async () => {
    page();
    const stop = keepFocus();
    const settle = async () => {
      await Promise.resolve();
      await new Promise((r) => setTimeout(r, 0));
    };
    try {
      const b = byId('b') as HTMLButtonElement;
      b.focus();
      // The browser may still report the disabled control as focused: the hand-over does not wait.
      b.disabled = true;
      await settle();
      expect(document.activeElement?.id).toBe('c');
      b.disabled = false;
      await settle();
      expect(document.activeElement?.id).toBe('b');
      // Once the user has moved on, the control's return takes nothing from them.
      b.disabled = true;
      await settle();
      byId('add').focus();
      b.disabled = false;
      await settle();
      expect(document.activeElement?.id).toBe('add');
    } finally {
      stop();
    }
  });

  it('remembers where the focus was when its control goes in the change that opens a modal', () => {
    page();
    const stop = keepFocus();
    try {
      byId('c').focus();
      // A bar that hides itself as its dialog opens: the dialog finds the focus on the body, and
      // the place measured when the focus arrived gives it back next to where it was.
      byId('c').closest('li')!.remove();
      byId('main-content').insertAdjacentHTML('beforeend', '<div id="modal" role="dialog" aria-modal="true"><button id="m1">One</button></div>');
      expect(document.activeElement).toBe(document.body);
      const place = lastFocusPlace();
      expect(place?.element.id).toBe('c');
      byId('m1').focus();
      byId('modal').remove();
      expect(place!.restore()).toBe(true);
      expect(document.activeElement?.id).toBe('b');
    } finally {
      stop();
    }
  });
});
