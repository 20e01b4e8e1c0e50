// The result's figures as they stand after removals. The scan's overview counts what the scan
// found; once something was removed the page asks the views again, which leave the removed
// paths out, and shows their counts in place of the scan's.
import { bulkPlan, getGroups, getIdenticalSets, getOverlaps } from '../client/commandApi';
import type { BulkPlan } from './review';
import type { Overview, ViewFilters } from './types';

const NO_FILTERS: ViewFilters = { text: '', min_bytes: 0, under: null, name: null, ext: null };

interface Total {
  total: number;
}

/** What the overview's counts are now; `keep` is the keep rules the files view sends. */
export async function liveFigures(overview: Overview, keep: unknown): Promise<Partial<Overview>> {
  const filters = { ...NO_FILTERS };
  const groups = getGroups<Total>({ offset: 0, limit: 1, sort: 'savings', filters, keep });
  const plan = bulkPlan<BulkPlan>({ filters, excluded: [], keep, limit: 1 });
  const sets = overview.has_directories ? getIdenticalSets<Total>({ offset: 0, limit: 1, filters }) : null;
  const overlaps = overview.has_directories ? getOverlaps<Total>({ limit: 1, filters }) : null;
  const [g, p, s, o] = await Promise.all([groups, plan, sets, overlaps]);
  const live: Partial<Overview> = {
    duplicate_groups: g.total,
    // The views give no count of every copy left; the figure is not shown rather than stale.
    duplicate_files: undefined,
    deletable_savings: p.bytes
  };
  if (s) live.identical_sets = s.total;
  if (o) live.overlaps = o.total;
  return live;
}
