// The two path forms of the interface.
//
// Backend form: "/" as separator, an upper-case drive letter on Windows ("C:/Users/ann"), a
// network share as "//server/share/...". Every command takes it and every answer carries it.
// Display form: the backend form with "\" as separator on Windows, unchanged elsewhere.
//
// Every function takes the platform flag as its optional last argument.
import { shownText } from './exactPath';
import { onWindows } from './platform';

const DRIVE_ROOT = /^[A-Za-z]:\//;

/** A path in backend form: on Windows "\" becomes "/" and a lower-case drive letter is raised. */
export function normalizePath(path: string, windows = onWindows): string {
  if (!windows) return path;
  const slashed = path.replace(/\\/g, '/');
  return /^[a-z]:/.test(slashed) ? slashed[0].toUpperCase() + slashed.slice(1) : slashed;
}

/** Chooser answers in backend form; relative paths (no root) are dropped. */
export function normalizePaths(
  paths: string | readonly string[] | null | undefined,
  windows = onWindows
): string[] {
  if (paths === null || paths === undefined || paths === '') return [];
  const list = typeof paths === 'string' ? [paths] : paths;
  return list
    .map((p) => normalizePath(p, windows))
    .filter((p) => rootLength(p, windows) > 0);
}

/** The form the user sees (a path in exact form shown as its text, see exactPath.ts). */
export function displayPath(path: string, windows = onWindows): string {
  const text = shownText(path);
  return windows ? text.replace(/\//g, '\\') : text;
}

/**
 * Length of the path's root: "C:/" is 3; "//server/share/" ends after the "/" that follows the
 * share (a share or server without a following "/" is a root as a whole); "/" is 1; 0 for a
 * relative path. Drive and share forms count only on Windows.
 */
export function rootLength(path: string, windows = onWindows): number {
  if (windows) {
    if (DRIVE_ROOT.test(path)) return 3;
    if (path.startsWith('//')) {
      const afterServer = path.indexOf('/', 2);
      if (afterServer < 0) return path.length;
      const afterShare = path.indexOf('/', afterServer + 1);
      return afterShare < 0 ? path.length : afterShare + 1;
    }
  }
  return path.startsWith('/') ? 1 : 0;
}

export function isRootPath(path: string, windows = onWindows): boolean {
  const root = rootLength(path, windows);
  return root > 0 && root === path.length;
}

/** True only when `child` lies strictly below `parent`; a path is not inside itself. */
export function isInsidePath(child: string, parent: string, windows = onWindows): boolean {
  let prefix = isRootPath(parent, windows) ? parent : parent.replace(/\/+$/, '') + '/';
  // A share root written without its closing "/" ("//nas/share") must not take in "//nas/shared".
  if (!prefix.endsWith('/')) prefix += '/';
  if (child.length <= prefix.length) return false;
  return windows
    ? child.toLowerCase().startsWith(prefix.toLowerCase())
    : child.startsWith(prefix);
}

/**
 * The folder holding `path`, never shorter than its root: "/x/y" and "/x/y/" are both held by
 * "/x", "/x" by "/", "C:/a" by "C:/". Null for a root (with or without trailing "/") and for a
 * bare name. This is the interface's one rule for the folder above a path.
 */
export function parentPath(path: string, windows = onWindows): string | null {
  const root = rootLength(path, windows);
  let end = path.length;
  while (end > root && path[end - 1] === '/') end--;
  if (end <= root) return null;
  const cut = path.lastIndexOf('/', end - 1);
  if (cut < 0) return null;
  return cut < root ? path.slice(0, root) : path.slice(0, cut);
}

/** The last part of `path` as the path holds it (no display form); "" for a root. */
export function lastPart(path: string, windows = onWindows): string {
  const root = rootLength(path, windows);
  let end = path.length;
  while (end > root && path[end - 1] === '/') end--;
  return path.slice(Math.max(root, path.lastIndexOf('/', end - 1) + 1), end);
}

/**
 * The part of `path` below `folder`, without the "/" between them (exact text, case kept); null
 * when the path does not lie below the folder, when it is the folder, or when the folder is empty
 * or "/" (a path below the root is shown whole).
 */
export function pathBelow(path: string, folder: string | null | undefined): string | null {
  if (!folder || folder === '/' || !path.startsWith(folder + '/')) return null;
  return path.slice(folder.length + 1);
}

/** `name` inside `folder`: one "/" between them, whatever "/" the folder ends in. */
export function joinPath(folder: string, name: string): string {
  return `${folder.replace(/\/+$/, '')}/${name}`;
}

/** The root of `path`, then each folder down to the path itself, with the part that ends it. */
export function pathSteps(path: string, windows = onWindows): { part: string; path: string }[] {
  const root = rootLength(path, windows);
  const steps = root > 0 ? [{ part: path.slice(0, root), path: path.slice(0, root) }] : [];
  let at = root;
  while (at < path.length) {
    const next = path.indexOf('/', at);
    const end = next < 0 ? path.length : next;
    if (end > at) steps.push({ part: path.slice(at, end), path: path.slice(0, end) });
    at = end + 1;
  }
  return steps;
}

/** "~" for the home folder, "~" and the rest below it, else the display form. */
export function homeRelativePath(
  path: string,
  home: string | null | undefined,
  windows = onWindows
): string {
  if (home) {
    const base = home.replace(/\/+$/, '');
    const a = windows ? path.toLowerCase() : path;
    const b = windows ? base.toLowerCase() : base;
    if (a === b) return '~';
    if (a.startsWith(b) && path[base.length] === '/') {
      return '~' + displayPath(path.slice(base.length), windows);
    }
  }
  return displayPath(path, windows);
}

/** How a control names the file or folder it acts on: "report.pdf in ~/Documents". */
export function itemInFolder(path: string, home: string | null | undefined, windows = onWindows): string {
  const parent = parentPath(path, windows);
  const name = lastPart(path, windows);
  return parent === null ? displayPath(path, windows) : `${name} in ${homeRelativePath(parent, home, windows)}`;
}
