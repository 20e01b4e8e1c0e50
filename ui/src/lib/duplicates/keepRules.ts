// The keep rules in words, and the small list edits of the "Keep Rules" dialog.
import type { KeepFallback, KeepTypeRule, Settings } from '../settings/settingsRecord';
import { homeRelativePath } from '../utils/pathUtils';

export const FALLBACK_CHOICES: { value: KeepFallback; label: string }[] = [
  { value: 'oldest', label: 'The oldest copy' },
  { value: 'newest', label: 'The newest copy' },
  { value: 'shortest_path', label: 'The copy with the shortest path' }
];

const FALLBACK_PHRASES: Record<KeepFallback, string> = {
  oldest: 'the oldest copy',
  newest: 'the newest copy',
  shortest_path: 'the copy with the shortest path'
};

/** The last part of a folder's home-relative form, split at either separator. */
export function folderName(path: string, home: string | null): string {
  const rel = homeRelativePath(path, home);
  const parts = rel.split(/[/\\]/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? rel;
}

type KeepSettings = Pick<Settings, 'keepPrefer' | 'keepAvoid' | 'keepFallback' | 'keepByType'>;

/** "the oldest copy outside Downloads, Desktop, tmp", and the like. */
export function keepSummary(s: KeepSettings, home: string | null): string {
  const parts: string[] = [];
  if (s.keepPrefer.length > 0) {
    parts.push('the copy in ' + s.keepPrefer.map((p) => homeRelativePath(p, home)).join(', then '));
  }
  const n = s.keepByType.length;
  if (n > 0) parts.push(`${n} ${n === 1 ? 'rule' : 'rules'} by type`);
  let fallback = (parts.length > 0 ? 'else ' : '') + (FALLBACK_PHRASES[s.keepFallback] ?? FALLBACK_PHRASES.oldest);
  const avoid = s.keepAvoid ?? [];
  if (avoid.length > 0) fallback += ' outside ' + avoid.map((p) => folderName(p, home)).join(', ');
  parts.push(fallback);
  return parts.join('; ');
}

/** A typed extension as rules hold it: trimmed, lower-case, with its leading "."; null for none. */
export function normaliseExtension(text: string): string | null {
  const t = text.trim().toLowerCase();
  if (t === '') return null;
  return t.startsWith('.') ? t : '.' + t;
}

/** The rules with the one for `ext` replaced by a rule keeping its copies in `folder`. */
export function withTypeRule(
  rules: readonly KeepTypeRule[],
  ext: string,
  folder: string,
  fallback: KeepFallback
): KeepTypeRule[] {
  return [
    ...rules.filter((r) => r.ext !== ext),
    { ext, prefer_under: [folder], avoid_under: [], fallback }
  ];
}

/** The list with entry `i` swapped with the one above it (unchanged for the first). */
export function movedUp<T>(list: readonly T[], i: number): T[] {
  const next = [...list];
  if (i <= 0 || i >= next.length) return next;
  [next[i - 1], next[i]] = [next[i], next[i - 1]];
  return next;
}
