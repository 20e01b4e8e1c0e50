// The facet panel's state and what it asks the shell: the name and type lists of the findings
// (one `get_facets` per kind, merged, an answer older than the newest request dropped), and the
// location tree, opened level by level, its levels cached by parent. Both load for the filters
// and the version text of the view's list as it last answered (see `Listed`), so a new page never
// waits for them. Each component keeps its model while it is shown and reads its props through
// the getter it gives the model.
import { untrack } from 'svelte';
import { getFacets } from '../client/commandApi';
import { facetCapNote, mergeFacets } from './facets';
import { treeLabels } from './tree';
import type { Facet, ViewFilters } from './types';

/** What the panel is shown for. */
export interface FacetInputs {
  kinds: string[];
  filters: ViewFilters;
  versionText: string;
  /** Whether the view has a Type tab. */
  types: boolean;
}

export type FacetTab = 'location' | 'name' | 'type';

/** Rows a facet list holds, per kind. */
const FACET_LIMIT = 100;

export class FacetPanelModel {
  tab = $state<FacetTab>('location');
  facets = $state<Facet[]>([]);
  total = $state(0);
  loading = $state(false);
  #request = 0;
  readonly #inputs: () => FacetInputs;

  readonly tabs = $derived<{ id: FacetTab; label: string }[]>([
    { id: 'location', label: 'Location' },
    { id: 'name', label: 'Name' },
    ...(this.#in().types ? [{ id: 'type' as FacetTab, label: 'Type' }] : [])
  ]);
  readonly largest = $derived(this.facets.reduce((m, f) => Math.max(m, f.bytes), 0));
  /** The filter an entry sets. */
  readonly field = $derived<'ext' | 'name'>(this.tab === 'type' ? 'ext' : 'name');
  /** The entry whose filter is set, if any. */
  readonly active = $derived(this.tab === 'type' ? this.#in().filters.ext : this.#in().filters.name);
  readonly note = $derived(facetCapNote(this.facets.length, this.total));

  constructor(inputs: () => FacetInputs) {
    this.#inputs = inputs;
  }

  #in(): FacetInputs {
    return this.#inputs();
  }

  /** Loads the list of the tab shown whenever the tab, the filters or the version text change;
   * returns `stop`. */
  start(): () => void {
    return $effect.root(() => {
      const key = $derived(JSON.stringify({ tab: this.tab, filters: this.#in().filters, versionText: this.#in().versionText }));
      $effect(() => {
        const { tab: t, filters: f } = JSON.parse(key) as { tab: FacetTab; filters: ViewFilters };
        if (t === 'location') return;
        void this.#load(t, f, ++this.#request);
      });
    });
  }

  showTab(tab: FacetTab): void {
    this.tab = tab;
  }

  async #load(by: 'name' | 'type', f: ViewFilters, id: number): Promise<void> {
    this.loading = true;
    try {
      const answers = await Promise.all(this.#in().kinds.map((kind) => getFacets({ kind, by, filters: f, limit: FACET_LIMIT })));
      if (id !== this.#request) return;
      const merged = mergeFacets(answers);
      this.facets = merged.facets;
      this.total = merged.total;
    } catch {
      if (id !== this.#request) return;
      this.facets = [];
      this.total = 0;
    } finally {
      if (id === this.#request) this.loading = false;
    }
  }
}

/** What the location tree is shown for. */
export interface TreeInputs {
  kinds: string[];
  filters: ViewFilters;
  versionText: string;
  home: string | null;
}

/** A loaded level of the tree: its folders and their labels. */
export interface Level {
  facets: Facet[];
  labels: string[];
}

const TOP = '\u0000top';

export class LocationTreeModel {
  levels = $state<Record<string, Level | 'loading'>>({});
  expanded = $state<Set<string>>(new Set());
  #generation = 0;
  readonly #inputs: () => TreeInputs;

  constructor(inputs: () => TreeInputs) {
    this.#inputs = inputs;
  }

  /** The level under `parent` (null: the top), or 'loading', or undefined when not asked. */
  level(parent: string | null): Level | 'loading' | undefined {
    return this.levels[parent ?? TOP];
  }

  /** A change of the filters or the version text empties the cache and loads the top level and
   * every open folder again; returns `stop`. */
  start(): () => void {
    return $effect.root(() => {
      // The tree's own filters: the view's, without its location. They are those of the list's
      // last answer, so typing in the path filter has already paused.
      const treeKey = $derived.by(() => {
        const i = this.#inputs();
        return JSON.stringify({ ...i.filters, under: null, v: i.versionText, k: i.kinds, h: i.home });
      });
      $effect(() => {
        const key = treeKey;
        untrack(() => {
          const base = { ...JSON.parse(key), under: null } as ViewFilters & { v?: string; k?: string[]; h?: string | null };
          delete base.v;
          delete base.k;
          delete base.h;
          const gen = ++this.#generation;
          this.levels = {};
          void this.#loadLevel(null, gen, base);
          for (const open of this.expanded) void this.#loadLevel(open, gen, base);
        });
      });
    });
  }

  async #loadLevel(parent: string | null, gen: number, base: ViewFilters): Promise<void> {
    const key = parent ?? TOP;
    const { kinds, home } = untrack(() => this.#inputs());
    this.levels[key] = 'loading';
    let level: Level;
    try {
      const answers = await Promise.all(
        kinds.map((kind) => getFacets({ kind, by: 'location', filters: { ...base, under: parent }, limit: FACET_LIMIT }))
      );
      const merged = mergeFacets(answers, { dropBase: true, parent });
      const keys = merged.facets.map((f) => f.key);
      level = { facets: merged.facets, labels: treeLabels(keys, parent, home) };
    } catch {
      level = { facets: [], labels: [] };
    }
    if (gen === this.#generation) this.levels[key] = level;
  }

  /** Opens or closes the folder `key`, loading its level when it is not cached. */
  toggle(key: string): void {
    const next = new Set(this.expanded);
    if (next.has(key)) next.delete(key);
    else {
      next.add(key);
      if (!this.levels[key]) {
        const base = { ...this.#inputs().filters, under: null };
        void this.#loadLevel(key, this.#generation, base);
      }
    }
    this.expanded = next;
  }
}
