// Sizes, counts, plurals, dates and short labels for lists of paths.
import { shownText } from './exactPath';
import { onWindows } from './platform';
import { homeRelativePath, lastPart, parentPath, pathBelow } from './pathUtils';

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'] as const;

/**
 * "1.50 KB": two decimals above bytes, in units of 1024. A negative size (a change that freed
 * space) keeps its sign; sizes of 1024 PB and more stay in PB; anything that is not a finite
 * number shows as "0 B".
 */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes === 0) return '0 B';
  const sign = bytes < 0 ? '-' : '';
  const n = Math.abs(bytes);
  const k = Math.min(UNITS.length - 1, Math.max(0, Math.floor(Math.log(n) / Math.log(1024))));
  const value = n / 1024 ** k;
  return `${sign}${value.toFixed(k === 0 ? 0 : 2)} ${UNITS[k]}`;
}

// The locale's formatters, made once: `toLocaleString` with no formatter of its own builds one
// on every call, which a list of a hundred rows pays hundreds of times per page.
let countFormat: Intl.NumberFormat | null = null;
let dateTimeFormat: Intl.DateTimeFormat | null = null;
let dayFormat: Intl.DateTimeFormat | null = null;

/** The number with the user's locale grouping. */
export function formatCount(n: number): string {
  countFormat ??= new Intl.NumberFormat();
  return countFormat.format(n);
}

/** "1 copy", "0 files". */
export function plural(count: number, word: string, pluralWord: string = word + 's'): string {
  return `${formatCount(count)} ${count === 1 ? word : pluralWord}`;
}

/** The locale's date and time: numeric year, short month, day, two-digit hour and minute. */
export function formatDateTime(value: Date | number): string {
  dateTimeFormat ??= new Intl.DateTimeFormat(undefined, {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit'
  });
  const date = new Date(value);
  // An invalid date reads "Invalid Date", as toLocaleString gives it.
  return Number.isNaN(date.getTime()) ? String(date) : dateTimeFormat.format(date);
}

/** The locale's date; empty for an invalid date and for the epoch (an unknown time). */
export function formatDay(value: Date | number): string {
  const date = new Date(value);
  const ms = date.getTime();
  if (Number.isNaN(ms) || ms === 0) return '';
  dayFormat ??= new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
  return dayFormat.format(date);
}

/** The last part of the path as the user sees it (see exactPath.ts); the whole path when that
 * part is empty (a root, or a path that ends in "/"). "/" is the only separator, as for
 * `parentDir`: the two always split a path at the same place. */
export function baseName(path: string): string {
  return shownText(path.endsWith('/') ? path : lastPart(path) || path);
}

/** The folder holding `path` (see `parentPath`); "/" when there is none. One argument only, so
 * that it can be passed to `map`. */
export function parentDir(path: string): string {
  return parentPath(path) ?? '/';
}

/** The longest folder that holds every path (empty when they share none). */
export function commonParent(paths: readonly string[], windows = onWindows): string {
  if (paths.length === 0) return '';
  let candidate = parentPath(paths[0], windows) ?? '/';
  for (const path of paths.slice(1)) {
    while (candidate !== '' && path !== candidate && pathBelow(path, candidate) === null) {
      candidate = parentPath(candidate, windows) ?? '';
    }
  }
  return candidate;
}

/** The path below `base` (without the "/" after it), or the path unchanged. */
export function relativeUnder(path: string, base: string | null | undefined): string {
  return pathBelow(path, base) ?? path;
}

/** The home-relative display form of a folder, ending in the display separator. */
export function folderLabel(
  path: string,
  home: string | null | undefined,
  windows = onWindows
): string {
  const label = homeRelativePath(path, home, windows);
  const sep = windows ? '\\' : '/';
  return label.endsWith(sep) ? label : label + sep;
}

/**
 * One short label per path that tells it apart from the others: the parts below `base` (or the
 * home-relative form), cut after the first part no other path shares at that depth; longer
 * labels keep the first part, "/…/" and the telling part, and "/…" marks parts left out after it.
 */
export function shortLabels(
  paths: readonly string[],
  base: string | null | undefined,
  home: string | null | undefined,
  windows = onWindows
): string[] {
  const split = paths.map((path) => {
    let rel: string;
    const below = pathBelow(path, base);
    if (below !== null) rel = below;
    else if (base && path === base) rel = '';
    else rel = homeRelativePath(path, home, windows);
    return rel.split('/').filter((part) => part !== '');
  });
  const sameStart = (a: string[], b: string[], n: number) => {
    if (a.length < n || b.length < n) return false;
    for (let j = 0; j < n; j++) if (a[j] !== b[j]) return false;
    return true;
  };
  return split.map((parts, index) => {
    if (parts.length === 0) return '(this folder)';
    let i = parts.length - 1;
    for (let k = 0; k < parts.length; k++) {
      const shared = split.some((other, o) => o !== index && sameStart(parts, other, k + 1));
      if (!shared) {
        i = k;
        break;
      }
    }
    let label =
      i <= 1 ? parts.slice(0, i + 1).join('/') : `${parts[0]}/…/${parts[i]}`;
    if (i < parts.length - 1) label += '/…';
    return label;
  });
}
