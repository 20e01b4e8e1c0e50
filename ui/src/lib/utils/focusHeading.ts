// After a scan the focus goes to the heading of what the scan brought, so a keyboard or screen
// reader user starts there; left alone it falls to the page's body when the control that had it
// goes away. The heading is found once the page has drawn it, and takes the focus without
// joining the tab order.
import { tick } from 'svelte';

export async function focusHeading(id: string): Promise<void> {
  await tick();
  await new Promise((r) => setTimeout(r, 0));
  const heading = document.getElementById(id);
  if (!heading) return;
  if (!heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1');
  heading.focus();
}
