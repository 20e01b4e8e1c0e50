// The Build Output page's rules over a build-output report, apart from the components that show
// them: which folders can go, the two selection buttons, the groups by project, the verdict
// badges, and the texts of ages, refusals and identical copies.

export interface BuildDirTrash {
  eligible: boolean;
  refusal: string | null;
  /** Seconds since the epoch of the folder's newest change, or null when not known. */
  newest_change: number | null;
}

export interface BuildDir {
  path: string;
  kind: string;
  bytes: number;
  project: string | null;
  duplicate_set: number | null;
  trash: BuildDirTrash;
}

export interface CleanProject {
  path: string;
  git: { is_main_checkout: boolean } | null;
  verdict: string;
  reasons: string[];
}

export interface DuplicateSet {
  paths: string[];
  copies: number;
}

export interface CleanReport {
  /** Seconds since the epoch. */
  generated_at: number;
  older_than_s: number;
  roots: { path: string; given: string; error: string | null }[];
  git: { available: boolean };
  build_dirs: BuildDir[];
  projects: CleanProject[];
  duplicate_sets: DuplicateSet[];
}

export interface CleanTrashAnswer {
  moved: { path: string; bytes?: number }[];
  skipped: { path: string; reason: string }[];
  bytes_moved: number;
  /** A limit of the in-use check the user should know of (processes it could not examine). */
  note?: string | null;
}

export const AGE_CHOICES: readonly { label: string; seconds: number }[] = [
  { label: '1 hour', seconds: 3600 },
  { label: '1 day', seconds: 86400 },
  { label: '3 days', seconds: 259200 },
  { label: '1 week', seconds: 604800 },
  { label: '30 days', seconds: 2592000 }
];

const PHASES: Record<number, [word: string, meter: number]> = {
  0: ['Starting…', 0.04],
  1: ['Finding build folders', 0.3],
  2: ['Comparing build folders', 0.45],
  3: ['Comparing build folders', 0.55],
  4: ['Comparing build folders', 0.7],
  5: ['Comparing build folders', 0.85],
  7: ['Done', 1]
};

/** The words, the meter's value and the meter's value text for a phase of a look. */
export function lookPhase(phase: number | null | undefined): { word: string; meter: number; valueText: string } {
  const known = PHASES[phase ?? 0];
  return known
    ? { word: known[0], meter: known[1], valueText: known[0] }
    : { word: 'Working…', meter: 0.1, valueText: 'Working' };
}

/** The report's age as a choice's label, else in whole hours. */
export function ageLabel(olderThanS: number): string {
  const choice = AGE_CHOICES.find((c) => c.seconds === olderThanS);
  return choice ? choice.label : `${Math.round(olderThanS / 3600)} hours`;
}

const UNITS: readonly [name: string, seconds: number][] = [
  ['year', 31536000],
  ['month', 2592000],
  ['week', 604800],
  ['day', 86400],
  ['hour', 3600],
  ['minute', 60]
];

/** "changed 2 days ago" for a newest change at `newestChange` seen at `now` (both in seconds). */
export function ageText(newestChange: number | null | undefined, now: number): string {
  if (newestChange === null || newestChange === undefined) return '';
  const n = Math.max(0, now - newestChange);
  for (const [unit, seconds] of UNITS) {
    const k = Math.floor(n / seconds);
    if (k >= 1) return `changed ${k} ${unit}${k === 1 ? '' : 's'} ago`;
  }
  return 'changed just now';
}

/** A reason as the page shows it: without the pointer to the report's field. */
export function refusalText(text: string): string {
  return text.replaceAll(' (see newest_change)', '');
}

/** "2 of 3 identical" for a folder in a set of identical copies, else null. */
export function duplicateTag(dir: Pick<BuildDir, 'path' | 'duplicate_set'>, sets: readonly DuplicateSet[]): string | null {
  if (dir.duplicate_set === null || dir.duplicate_set === undefined) return null;
  const set = sets[dir.duplicate_set];
  const i = set ? set.paths.indexOf(dir.path) : -1;
  return i < 0 ? null : `${i + 1} of ${set.copies} identical`;
}

export interface VerdictBadge {
  text: string;
  warning: boolean;
  tooltip: string | null;
}

/** The badge of a project's group; none without a project or without git. */
export function verdictBadge(project: CleanProject | null, gitAvailable: boolean): VerdictBadge | null {
  if (!project || !gitAvailable) return null;
  if (project.git?.is_main_checkout) return { text: 'Main checkout', warning: false, tooltip: null };
  if (project.verdict === 'main_has_everything')
    return {
      text: 'Main checkout has this work',
      warning: false,
      tooltip: project.reasons.length > 0 ? project.reasons.map(refusalText).join('\n') : null
    };
  if (project.verdict === 'has_unique_work')
    return { text: 'Has work of its own', warning: true, tooltip: project.reasons.map(refusalText).join('\n') };
  return { text: 'Not checked', warning: false, tooltip: null };
}

/** The report's projects by path, looked up once per report. */
export function projectIndex(report: Pick<CleanReport, 'projects'>): Map<string, CleanProject> {
  return new Map(report.projects.map((p) => [p.path, p]));
}

const isMain = (dir: BuildDir, projects: Map<string, CleanProject>) =>
  dir.project !== null && projects.get(dir.project)?.git?.is_main_checkout === true;

/** Whether the folder can go: eligible, not moved, and not in a main checkout while those are kept. */
export function canGo(
  dir: BuildDir,
  moved: ReadonlySet<string>,
  keepMain: boolean,
  projects: Map<string, CleanProject>
): boolean {
  return dir.trash.eligible && !moved.has(dir.path) && !(keepMain && isMain(dir, projects));
}

/** "Select All That Can Go". */
export function selectAllThatCanGo(
  report: CleanReport,
  moved: ReadonlySet<string>,
  keepMain: boolean,
  projects = projectIndex(report)
): Set<string> {
  return new Set(report.build_dirs.filter((d) => canGo(d, moved, keepMain, projects)).map((d) => d.path));
}

/**
 * "Select Extra Copies": of each set of identical folders, one copy stays (the first in a main
 * checkout, else the first) and every other copy that can go is selected.
 */
export function selectExtraCopies(
  report: CleanReport,
  moved: ReadonlySet<string>,
  keepMain: boolean,
  projects = projectIndex(report)
): Set<string> {
  const dirs = new Map(report.build_dirs.map((d) => [d.path, d]));
  const chosen = new Set<string>();
  for (const set of report.duplicate_sets) {
    const copies = set.paths.filter((p) => !moved.has(p)).flatMap((p) => dirs.get(p) ?? []);
    if (copies.length < 2) continue;
    const kept = copies.find((d) => isMain(d, projects)) ?? copies[0];
    for (const d of copies) if (d !== kept && canGo(d, moved, keepMain, projects)) chosen.add(d.path);
  }
  return chosen;
}

export interface BuildGroup {
  /** The project's path, or null for the folders of no project. */
  path: string | null;
  project: CleanProject | null;
  dirs: BuildDir[];
  bytes: number;
  /** How many of `dirs` are eligible, and their size. */
  eligible: number;
  eligibleBytes: number;
}

/** The folders not moved, by project: largest first, the folders of no project last. One pass
 * over the report, which also counts each group's eligible folders for the summary. */
export function groupByProject(
  report: CleanReport,
  moved: ReadonlySet<string>,
  projects = projectIndex(report)
): BuildGroup[] {
  const groups = new Map<string | null, BuildGroup>();
  const anyMoved = moved.size > 0;
  let g: BuildGroup | undefined;
  for (const dir of report.build_dirs) {
    if (anyMoved && moved.has(dir.path)) continue;
    // A project's folders mostly come one after another: the last group is tried first.
    if (g === undefined || g.path !== dir.project) g = groups.get(dir.project);
    if (!g) {
      const project = dir.project === null ? null : (projects.get(dir.project) ?? null);
      g = { path: dir.project, project, dirs: [], bytes: 0, eligible: 0, eligibleBytes: 0 };
      groups.set(dir.project, g);
    }
    const bytes = Number(dir.bytes) || 0;
    g.dirs.push(dir);
    g.bytes += bytes;
    if (dir.trash.eligible) {
      g.eligible++;
      g.eligibleBytes += bytes;
    }
  }
  const loose = groups.get(null);
  groups.delete(null);
  const ordered = [...groups.values()].sort((a, b) => b.bytes - a.bytes || a.path!.localeCompare(b.path!));
  return loose ? [...ordered, loose] : ordered;
}

/** The summary's figures: the folders not moved and, of those, the eligible ones (summed from the
 * groups' own counts, not folder by folder). */
export function reportTotals(groups: readonly BuildGroup[]) {
  let count = 0;
  let bytes = 0;
  let eligible = 0;
  let eligibleBytes = 0;
  for (const g of groups) {
    count += g.dirs.length;
    bytes += g.bytes;
    eligible += g.eligible;
    eligibleBytes += g.eligibleBytes;
  }
  return { count, bytes, eligible, eligibleBytes };
}

/** A project's box: all its eligible folders selected, or all of them unselected when they were. */
export function toggleGroup(group: BuildGroup, selection: ReadonlySet<string>): Set<string> {
  const eligible = group.dirs.filter((d) => d.trash.eligible).map((d) => d.path);
  const next = new Set(selection);
  if (eligible.length > 0 && eligible.every((p) => next.has(p))) for (const p of eligible) next.delete(p);
  else for (const p of eligible) next.add(p);
  return next;
}

/** Whether a project's box shows checked: it has eligible folders and all are selected. */
export function groupChecked(group: BuildGroup, selection: ReadonlySet<string>): boolean {
  let any = false;
  for (const d of group.dirs) {
    if (!d.trash.eligible) continue;
    if (!selection.has(d.path)) return false;
    any = true;
  }
  return any;
}
