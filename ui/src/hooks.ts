// The router's rewrites. The window opens the start page by its file name, "/index.html", and the
// page that `vorpane --serve` writes sends the browser to "/open" (the one address a page of
// another site may open): both are the Home page, not pages of their own.
import type { Reroute } from '@sveltejs/kit';

const ENTRY_PATHS: readonly string[] = ['/index.html', '/open'];

export const reroute: Reroute = ({ url }) => (ENTRY_PATHS.includes(url.pathname) ? '/' : undefined);
