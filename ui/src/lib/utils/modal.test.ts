import { afterEach, describe, expect, it } from 'vitest';
import { holdModal, isTopModal } from './modal';

// A page: the header, the page area with a dialog inside it, the toasts and a second dialog at
// the end of the page (a question asked over the first).
function page(): void {
  document.body.innerHTML = `
    <header id="header"><button>Open menu</button></header>
    <main id="main"><p id="text">Text</p><div id="host"><div id="first" role="dialog"><button>Close</button></div></div></main>
    <div id="toasts" data-outside-modals></div>
    <div id="second" role="dialog"><button>Cancel</button></div>`;
}
const inert = () => [...document.querySelectorAll('[inert]')].map((e) => e.id).sort();
const byId = (id: string) => document.getElementById(id) as HTMLElement;

afterEach(() => {
  document.body.innerHTML = '';
});

describe('a modal makes the page behind it inert', () => {
  it('everything but the top modal and what holds it; the toasts still speak; each close gives back what the one below had', () => {
    page();
    const releaseFirst = holdModal(byId('first'));
    expect(inert()).toEqual(['header', 'second', 'text']);
    expect(isTopModal(byId('first'))).toBe(true);
    const releaseSecond = holdModal(byId('second'));
    expect(inert()).toEqual(['header', 'main']);
    expect(isTopModal(byId('first'))).toBe(false);
    releaseSecond();
    expect(inert()).toEqual(['header', 'second', 'text']);
    releaseFirst();
    expect(inert()).toEqual([]);
  });

  it('an element inert of its own stays inert', () => {
    page();
    byId('text').setAttribute('inert', '');
    holdModal(byId('first'))();
    expect(inert()).toEqual(['text']);
  });
});
