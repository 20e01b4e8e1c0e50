// The Results page's state: what it reads of the saved scans when it opens. It only reads, never
// restores a saved scan while a scan of that kind runs, and takes every failed call for an absent
// answer.
import {
  removedStatus,
  restoreLastScan,
  restoreLastSpaceScan,
  scanProgress,
  spaceHistory,
  spaceScanProgress,
  spaceSuggest
} from '../client/commandApi';
import { getHomeDir } from '../client/fileApi';
import { keepSpec } from '../duplicates/keep';
import { liveFigures } from '../duplicates/liveFigures';
import type { Overview, RemovedStatus } from '../duplicates/types';
import { settingsStore } from '../settings/settingsStore.svelte';
import { spaceTray, type SpaceTray } from '../space/tray.svelte';
import type { HistoryAnswer, SpaceOverview, SuggestionKind } from '../space/types';
import { scanRunning } from './summary';

/** The answer, or null when the call failed. */
const orNull = <T>(ask: () => Promise<T>): Promise<T | null> => ask().then(
  (answer) => answer ?? null,
  () => null
);

export class ResultsPage {
  home = $state<string | null>(null);
  loading = $state(true);
  duplicates = $state.raw<Overview | null>(null);
  removed = $state.raw<RemovedStatus | null>(null);
  /** The duplicate groups the scan found, before any removal. */
  scannedGroups = $state(0);
  /** The duplicates' figures are what is left after removals (else the scan's). */
  figuresLeft = $state(false);
  duplicateScanRunning = $state(false);
  space = $state.raw<SpaceOverview | null>(null);
  suggestions = $state.raw<{ kinds: SuggestionKind[] } | null>(null);
  history = $state.raw<HistoryAnswer | null>(null);
  spaceScanRunning = $state(false);

  readonly tray: SpaceTray;

  constructor(tray: SpaceTray = spaceTray) {
    this.tray = tray;
  }

  async open(): Promise<void> {
    this.home = await orNull(getHomeDir);
    const [dupProgress, spaceProgress] = await Promise.all([orNull(scanProgress), orNull(spaceScanProgress)]);
    this.duplicateScanRunning = scanRunning(dupProgress);
    this.spaceScanRunning = scanRunning(spaceProgress);
    await Promise.all([this.#openDuplicates(), this.#openSpace()]);
    this.loading = false;
  }

  async #openDuplicates(): Promise<void> {
    if (this.duplicateScanRunning) return;
    const overview = await orNull(() => restoreLastScan());
    if (!overview) return;
    this.removed = await orNull(() => removedStatus());
    this.scannedGroups = Number(overview.duplicate_groups) || 0;
    // After removals the figures are what is left, as the Duplicates page counts it.
    const live = (this.removed?.count ?? 0) > 0
      ? await orNull(() => liveFigures(overview, keepSpec(settingsStore.current)))
      : null;
    this.figuresLeft = live !== null;
    this.duplicates = live ? { ...overview, ...live } : overview;
  }

  async #openSpace(): Promise<void> {
    if (this.spaceScanRunning) return;
    const overview = await orNull(() => restoreLastSpaceScan());
    if (!overview) return;
    this.space = overview;
    this.tray.attach(String(overview.generated_at));
    const [suggestions, history] = await Promise.all([
      orNull(() => spaceSuggest({ limit: 1 })),
      orNull(() => spaceHistory())
    ]);
    this.suggestions = suggestions;
    this.history = history;
  }
}
