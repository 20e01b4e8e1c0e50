// The duplicate report of `scan_duplicates` as the pages read it: each group's files oldest
// first, with their modification times beside them.

/** One file of a report group: a bare path, or a path with its ISO 8601 modification time. */
type FileEntry = string | { path: string; mtime?: string | null };

/** Milliseconds of an ISO 8601 time; a missing, empty or unparseable time counts as 0. */
function entryTime(entry: FileEntry): number {
  if (typeof entry === 'string' || !entry.mtime) return 0;
  const ms = Date.parse(entry.mtime);
  return Number.isNaN(ms) ? 0 : ms;
}

function rebuildGroup(group: unknown): unknown {
  if (group === null || typeof group !== 'object' || !Array.isArray((group as { files?: unknown }).files)) {
    return group;
  }
  const entries = ((group as { files: FileEntry[] }).files)
    .filter((e) => typeof e === 'string' || (e !== null && typeof e === 'object' && typeof e.path === 'string'))
    .map((e) => ({ path: typeof e === 'string' ? e : e.path, time: entryTime(e) }));
  entries.sort((a, b) => a.time - b.time || a.path.localeCompare(b.path));
  return { ...group, files: entries.map((e) => e.path), mtimes: entries.map((e) => e.time) };
}

/**
 * A successful answer with a report gets every group rebuilt: `files` = the paths sorted by
 * time, oldest first, equal times by path in the locale's order; `mtimes` = their times.
 * Every other field is kept; any other answer is returned unchanged.
 */
export function sortScanReport<T>(answer: T): T {
  const a = answer as { success?: unknown; data?: { groups?: unknown } | null };
  if (a === null || typeof a !== 'object' || a.success !== true) return answer;
  if (!a.data || typeof a.data !== 'object' || !Array.isArray(a.data.groups)) return answer;
  return { ...a, data: { ...a.data, groups: a.data.groups.map(rebuildGroup) } } as T;
}
