// Labels of the location tree and the breadcrumb of a location filter.
import { homeRelativePath } from '../utils/pathUtils';

/**
 * Below a parent: the part after it. At the top level: the part after the first key's parent
 * folder when every key lies in it, else the home-relative path of each key.
 */
export function treeLabels(
  keys: readonly string[],
  parent: string | null,
  home: string | null,
  windows?: boolean
): string[] {
  if (parent !== null) {
    const prefix = parent.endsWith('/') ? parent : parent + '/';
    return keys.map((k) => (k.startsWith(prefix) ? k.slice(prefix.length) : homeRelativePath(k, home, windows)));
  }
  if (keys.length === 0) return [];
  const cut = keys[0].lastIndexOf('/');
  const folder = cut >= 0 ? keys[0].slice(0, cut) : '';
  const prefix = folder + '/';
  if (cut >= 0 && keys.every((k) => k.startsWith(prefix) && k.length > prefix.length)) {
    return keys.map((k) => k.slice(prefix.length));
  }
  return keys.map((k) => homeRelativePath(k, home, windows));
}

export interface Crumb {
  label: string;
  path: string;
}

/** One crumb per part of `under`, each with the path up to and including that part. */
export function breadcrumb(under: string): Crumb[] {
  const crumbs: Crumb[] = [];
  let end = 0;
  while (end < under.length) {
    const next = under.indexOf('/', end + 1);
    const stop = next < 0 ? under.length : next;
    const part = under.slice(under[end] === '/' ? end + 1 : end, stop);
    if (part !== '') crumbs.push({ label: part, path: under.slice(0, stop) });
    end = stop;
  }
  return crumbs;
}
