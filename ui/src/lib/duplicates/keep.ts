// The keep rules the result views send with their queries, built from the settings.
// Copies picked by hand (`pins`) and folders whose copies are only deleted are added by the
// keep-rules card; without it they stay empty.
import type { Settings } from '../settings/settingsRecord';

export interface KeepPin {
  hash: string;
  path: string;
}

export interface KeepSpec {
  prefer_under: string[];
  avoid_under: string[];
  fallback: string;
  by_type: Settings['keepByType'];
  pins: KeepPin[];
  delete_only_under: string[];
}

export function keepSpec(s: Settings, pins: KeepPin[] = [], deleteOnlyUnder: string[] = []): KeepSpec {
  return {
    prefer_under: [...s.keepPrefer],
    avoid_under: [...(s.keepAvoid ?? [])],
    fallback: s.keepFallback,
    by_type: s.keepByType,
    pins,
    delete_only_under: deleteOnlyUnder
  };
}

/** The keep rules of the folder view's report: no pins, no delete-only folders. */
export function reportKeep(spec: KeepSpec): KeepSpec {
  return { ...spec, pins: [], delete_only_under: [] };
}
