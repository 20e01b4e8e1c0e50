import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vite';

// The unit-test files that run in worker threads of their own (see `projects` below).
const ownThreads = ['src/lib/ipc.test.ts', 'src/lib/settings/settingsStore.test.ts'];

export default defineConfig(({ mode }) => ({
  plugins: [tailwindcss(), sveltekit()],
  server: { port: 1420, strictPort: true },
  // Unit tests mount components in jsdom: resolve Svelte's browser build, not its server one.
  resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
  test: {
    // jsdom for the tests that mount components or read the document; a test file that needs
    // neither says `@vitest-environment node` and starts without building a document.
    environment: 'jsdom',
    // Each file in a VM context of its own, in a worker thread that is kept for the next file:
    // the same isolation of modules, at a fraction of the cost a file of a new worker and document.
    // A VM context holds only the document's globals, and a second load of Svelte's runtime in the
    // same context stops on its own rune guards; the files that need Node's streams and marks or
    // load Svelte again run in worker threads of their own.
    projects: [
      { extends: true, test: { name: 'vm', pool: 'vmThreads', include: ['src/**/*.test.ts'], exclude: ownThreads } },
      { extends: true, test: { name: 'threads', pool: 'threads', include: ownThreads } }
    ],
    // The test command runs these beside the end-to-end tests, on machines with as few as two
    // processors: a test's time there says nothing about the code, so only a hung test fails on
    // time.
    testTimeout: 60_000,
    hookTimeout: 60_000
  }
}));
