import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vite';

export default defineConfig(({ mode }) => ({
  plugins: [tailwindcss(), sveltekit()],
  server: { port: 1420, strictPort: true },
  // Unit tests mount components in jsdom: resolve Svelte's browser build, not its server one.
  resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
  test: {
    // jsdom for the tests that mount components or read the document; a test file that needs
    // neither says `@vitest-environment node` and starts without building a document.
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    // Each file in a worker thread of its own rather than a process: the same isolation, at less
    // cost a file.
    pool: 'threads',
    // The test command runs these beside the end-to-end tests, on machines with as few as two
    // processors: a test's time there says nothing about the code, so only a hung test fails on
    // time.
    testTimeout: 60_000,
    hookTimeout: 60_000
  }
}));
