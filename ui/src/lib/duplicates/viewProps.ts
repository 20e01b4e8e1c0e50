// What the results page hands to each findings view (files, folders) and to the bar above it.
import type { FindingsSource } from './findingsView.svelte';
import type { ResultView } from './options';
import type { Overview, RemovedStatus } from './types';

/** The open results and the page's actions, as the results bar shows them. */
export interface FindingsBarProps {
  overview: Overview;
  home: string | null;
  restored: boolean;
  removed: RemovedStatus | null;
  view: ResultView;
  onview: (view: ResultView) => void;
  onrescan: () => void;
  onnew: () => void;
}

/** The Duplicates page as a findings view sees it (`DuplicatesPage` is one): what its model
 * reads, and what the results bar shows and calls. */
export interface FindingsPage extends FindingsSource {
  readonly restored: boolean;
  readonly removed: RemovedStatus | null;
  view: ResultView;
  runScan(): void | Promise<void>;
  newScan(): void;
}

/** The results bar's props for `overview` on `page`. */
export function findingsBar(page: FindingsPage, overview: Overview): FindingsBarProps {
  return {
    overview,
    home: page.home,
    restored: page.restored,
    removed: page.removed,
    view: page.view,
    onview: (view) => (page.view = view),
    onrescan: () => void page.runScan(),
    onnew: () => page.newScan()
  };
}
