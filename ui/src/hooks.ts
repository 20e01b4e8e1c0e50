// The router's rewrites. The window opens the start page by its file name, "/index.html", which
// is the Home page and not a page of its own.
import type { Reroute } from '@sveltejs/kit';

export const reroute: Reroute = ({ url }) => (url.pathname === '/index.html' ? '/' : undefined);
