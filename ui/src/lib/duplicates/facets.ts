// Merging the facet answers of several kinds into one list.
import type { Facet, FacetAnswer } from './types';

export interface MergedFacets {
  facets: Facet[];
  total: number;
}

/**
 * Counts and bytes added by key, largest bytes first, equal bytes by key in locale order. The
 * total is the largest of the merged count and each answer's own total. `leaveOut` keys (an
 * answer's `base`, the parent of a tree level) are dropped when `dropBase` is set.
 */
export function mergeFacets(
  answers: readonly FacetAnswer[],
  options: { dropBase?: boolean; parent?: string | null } = {}
): MergedFacets {
  const byKey = new Map<string, Facet>();
  for (const answer of answers) {
    for (const f of answer.facets) {
      if (options.dropBase && (f.key === answer.base || (options.parent != null && f.key === options.parent))) continue;
      const have = byKey.get(f.key);
      if (have) {
        have.count += f.count;
        have.bytes += f.bytes;
      } else {
        byKey.set(f.key, { key: f.key, count: f.count, bytes: f.bytes });
      }
    }
  }
  const facets = [...byKey.values()].sort((x, y) => y.bytes - x.bytes || x.key.localeCompare(y.key));
  const total = Math.max(facets.length, ...answers.map((a) => a.total));
  return { facets, total };
}

/** Bar width of an entry, in percent of the largest. */
export function facetBar(bytes: number, largest: number): number {
  return largest > 0 ? Math.max(2, (bytes / largest) * 100) : 2;
}

export function extLabel(key: string): string {
  return key === '' ? '(no extension)' : key;
}

/** "The 100 largest of 250 are shown. …" when the total exceeds what is shown; else null. */
export function facetCapNote(shown: number, total: number): string | null {
  return total > shown
    ? `The ${shown} largest of ${total} are shown. Filter the list to see others.`
    : null;
}
