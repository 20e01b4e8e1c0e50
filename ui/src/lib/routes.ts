// The interface's pages: path, title (status bar, the header on narrow windows and the window's
// title) and the drawer's description. Titles are looked up with trailing slashes removed; an unknown path is
// "Home".
export interface RouteInfo {
  path: string;
  title: string;
  description: string | null;
}

export const ROUTES: readonly RouteInfo[] = [
  { path: '/', title: 'Home', description: null },
  { path: '/browser', title: 'Browser', description: 'Two-pane file manager' },
  { path: '/duplicates', title: 'Duplicates', description: 'Duplicate files and folders' },
  { path: '/compare', title: 'Compare', description: 'Differences between two folders' },
  { path: '/space', title: 'Disk Space', description: 'Disk usage by folder' },
  { path: '/build-output', title: 'Build Output', description: 'Build folders that can be made again' },
  { path: '/results', title: 'Results', description: 'Scan results' },
  { path: '/settings', title: 'Settings', description: 'Scan options and appearance' }
];

/** The header's links, in order: Home is the logo, Settings is in the drawer. */
export const NAV_ROUTES: readonly RouteInfo[] = ROUTES.filter(
  (r) => r.path !== '/' && r.path !== '/settings'
);

export function titleFor(path: string): string {
  const trimmed = path.replace(/\/+$/, '') || '/';
  return ROUTES.find((r) => r.path === trimmed)?.title ?? 'Home';
}

/** The window's title on a page: the page and the application ("Duplicates — vorpane"); the
 * home page is the application itself. */
export function documentTitle(path: string): string {
  const title = titleFor(path);
  return title === 'Home' ? 'vorpane' : `${title} — vorpane`;
}
