// The result's figures as they stand after removals. The scan's overview counts what the scan
// found; once something was removed the page asks the views again, which leave the removed
// paths out, and shows their counts in place of the scan's.
import { getGroups, getIdenticalSets, getOverlaps } from '../client/commandApi';
import type { Overview, ViewFilters } from './types';

const NO_FILTERS: ViewFilters = { text: '', min_bytes: 0, under: null, name: null, ext: null };
// Rows per request while the groups are summed.
const PAGE = 2000;

/** What the overview's counts are now; `keep` is the keep rules the files view sends. */
export async function liveFigures(overview: Overview, keep: unknown): Promise<Partial<Overview>> {
  const filters = { ...NO_FILTERS };
  const sets = overview.has_directories ? getIdenticalSets({ offset: 0, limit: 1, filters }) : null;
  const overlaps = overview.has_directories ? getOverlaps({ offset: 0, limit: 1, filters }) : null;
  // Should the groups fail first, these two are still heard (their failure is the groups').
  void sets?.catch(() => {});
  void overlaps?.catch(() => {});
  const live: Partial<Overview> = { duplicate_groups: 0, duplicate_files: 0, space_savings: 0, deletable_savings: 0 };
  for (let offset = 0; ; offset += PAGE) {
    const page = await getGroups({ offset, limit: PAGE, sort: 'savings', filters, keep });
    live.duplicate_groups = page.total;
    for (const row of page.rows) {
      // The extra copies: every copy but the one a group keeps.
      live.duplicate_files! += Math.max(0, (row.count ?? row.files.length) - 1);
      live.space_savings! += row.savings;
      live.deletable_savings! += row.deletable ?? row.savings;
    }
    if (page.rows.length < PAGE || offset + PAGE >= page.total) break;
  }
  const [s, o] = await Promise.all([sets, overlaps]);
  if (s) live.identical_sets = s.total;
  if (o) live.overlaps = o.total;
  return live;
}
