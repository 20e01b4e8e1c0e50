// How a row of the Browser page looks: the icon of an entry and its short modified date.
import type { IconName } from '../design/icons';
import type { BrowserEntry } from './pane';

const BY_EXTENSION: Record<string, IconName> = {};
for (const [icon, extensions] of [
  ['image', 'jpg jpeg png gif webp svg'],
  ['film', 'mp4 mov avi mkv webm'],
  ['music', 'mp3 wav flac aac ogg'],
  ['book', 'pdf'],
  ['archive', 'zip tar gz rar 7z']
] as const) {
  for (const ext of extensions.split(' ')) BY_EXTENSION[ext] = icon;
}

/** A folder (open when expanded), a link, else by the name's extension, case aside. */
export function entryIcon(entry: BrowserEntry, expanded: boolean): IconName {
  if (entry.is_dir) return expanded ? 'folder-open' : 'folder';
  if (entry.is_symlink) return 'link';
  const dot = entry.name.lastIndexOf('.');
  return (dot >= 0 && BY_EXTENSION[entry.name.slice(dot + 1).toLowerCase()]) || 'file';
}

let dayFormat: Intl.DateTimeFormat | null = null;

/** The locale's short date (short month, day, two-digit year); empty when the time is unknown. */
export function shortDate(seconds: number | null): string {
  if (!seconds) return '';
  dayFormat ??= new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', year: '2-digit' });
  return dayFormat.format(new Date(seconds * 1000));
}

/** What a screen reader says of a row: what the row shows, in its order (the name, the copies'
 * badge, the size, the date), so a user who speaks what they see ("click a.txt") reaches it, then
 * what only its look tells (a folder, open, how many copies). */
export function rowLabel(entry: BrowserEntry, open: boolean, copies: number, size: string, date: string): string {
  const dup = copies > 1;
  const shown = [entry.name, dup ? `${copies}×` : '', entry.is_dir ? '' : size, date];
  const told = [entry.is_dir ? (open ? 'folder, expanded' : 'folder') : '', dup ? `${copies} copies` : ''];
  return [...shown, ...told].filter(Boolean).join(', ');
}
