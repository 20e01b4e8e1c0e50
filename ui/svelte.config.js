import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// The build folder: the CMake build passes its own so presets do not share one.
const out = process.env.VORPANE_UI_OUT ?? 'build';

/** The interface is a single-page application compiled into the executable: no page is
 * rendered ahead of time; every path falls back to index.html and the client router. */
export default {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: out, assets: out, fallback: 'index.html', strict: true }),
    output: { bundleStrategy: 'split' }
  }
};
