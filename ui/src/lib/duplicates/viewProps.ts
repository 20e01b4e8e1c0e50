// What the results page hands to each findings view (files, folders) and to the bar above it.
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

/** A findings view: the bar's props, the results' version (bumped by each removal) and the removal callback. */
export interface FindingsViewProps extends FindingsBarProps {
  version: number;
  /** Called after a removal that removed something, with its `needs_rescan` flag and whether
   * it deleted for good (else it moved to the Trash). */
  onremoved: (needsRescan: boolean, permanent: boolean) => void | Promise<void>;
}
