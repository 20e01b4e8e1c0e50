import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// The build folder: the CMake build passes its own so presets do not share one.
const out = process.env.VORPANE_UI_OUT ?? 'build';

/** The interface is a single-page application compiled into the executable: no page is
 * rendered ahead of time; every path falls back to index.html and the client router. */
export default {
  preprocess: vitePreprocess(),
  // A compiler warning in the interface's own files (an accessibility rule, a value read once
  // where the page expects it to follow its state) stops the build and the unit tests: the code
  // is fixed, the warning is never hidden.
  onwarn(warning, warn) {
    warn(warning);
    if (!warning.filename?.includes('node_modules')) {
      throw new Error(`${warning.filename}:${warning.start?.line}: ${warning.message} (${warning.code})`);
    }
  },
  kit: {
    adapter: adapter({ pages: out, assets: out, fallback: 'index.html', strict: true }),
    output: { bundleStrategy: 'split' }
  }
};
