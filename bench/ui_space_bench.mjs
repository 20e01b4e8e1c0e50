// The disk usage map's layouts in Chromium, side by side with d3-hierarchy on the same input.
//
// The input is the largest view the Disk Space page asks for: a folder grouped by folder with
// depth 3, 150 items at the top and 12 below each folder (about 2,000 circles or cells), each
// list with a "more" item. Four timings per round, the median and the slowest of all rounds
// shown:
//   - nested bubbles (ui/src/lib/space/layout.ts) against d3's pack() of the same tree, whose
//     siblings are placed by the same front-chain method (packSiblings);
//   - nested treemap against d3's treemap() with the squarified tiling and the same insets.
// Goal: each layout within 1.5 times d3's and under 16 ms. That hovering never lays the map out
// again is counted by the map's component test (ui/src/routes/space/DiskMap.svelte.test.ts).
//
// Usage: node bench/ui_space_bench.mjs [--rounds N] [--seed S]
import { createRequire } from 'node:module';
import { launchBrowser } from '../ui/e2e/harness.mjs';

const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 && process.argv[i + 1] ? process.argv[i + 1] : fallback;
};
const rounds = Math.max(5, Number(option('--rounds', '40')));
const seed = Number(option('--seed', '1'));

// The layouts and d3-hierarchy, bundled for the page by the interface's esbuild.
const requireUi = createRequire(new URL('../ui/package.json', import.meta.url));
const { buildSync } = requireUi('esbuild');
const uiDir = new URL('../ui/', import.meta.url).pathname;
const bundle = buildSync({
  stdin: {
    contents: `export * as ours from './src/lib/space/layout.ts'; export * as d3 from 'd3-hierarchy';`,
    resolveDir: uiDir,
    loader: 'ts'
  },
  bundle: true,
  format: 'iife',
  globalName: 'bench',
  write: false,
  minify: true
}).outputFiles[0].text;

function page() {
  /* global bench */
  const { ours, d3 } = bench;
  return (rounds, seed) => {
    let s = seed >>> 0;
    const rnd = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
    let count = 0;
    // A view as the page builds it: items with weights, children and a "more" item per list.
    const list = (depth, n) => {
      const items = [];
      for (let i = 0; i < n; i++) {
        count++;
        const weight = Math.floor(rnd() ** 3 * 1e10) + 4096;
        if (depth < 3 && rnd() < [0.4, 0.12, 0.05][depth]) {
          const children = list(depth + 1, 12);
          items.push({ weight: children.reduce((t, c) => t + c.weight, 0) * 1.1, children });
        } else items.push({ weight });
      }
      count++;
      items.push({ weight: Math.floor(rnd() * 1e9) + 1 });
      return items;
    };
    const top = list(0, 150);
    const root = { weight: 0, children: top };
    const h = () => d3.hierarchy(root, (d) => d.children).sum((d) => (d.children ? 0 : d.weight));

    const time = (f) => {
      const t0 = performance.now();
      f();
      return performance.now() - t0;
    };
    const runs = { bubbles: [], d3Pack: [], treemap: [], d3Treemap: [] };
    let drawn = { bubbles: 0, treemap: 0 };
    for (let r = 0; r < rounds; r++) {
      runs.bubbles.push(time(() => (drawn.bubbles = ours.nestedBubbles(top).length)));
      runs.d3Pack.push(time(() => d3.pack().size([760, 520]).padding(2).radius((d) => Math.sqrt(d.value))(h())));
      runs.treemap.push(time(() => (drawn.treemap = ours.nestedTreemap(top).length)));
      runs.d3Treemap.push(
        time(() =>
          d3.treemap().tile(d3.treemapSquarify.ratio(1)).size([760, 520]).paddingTop(16).paddingRight(2).paddingBottom(2).paddingLeft(2)(
            h().sort((a, b) => b.value - a.value)
          )
        )
      );
    }
    return { count, drawn, runs };
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(2)} ms`;

const browser = await launchBrowser({ width: 1000, height: 700 });
const tab = browser.context.pages()[0] ?? (await browser.context.newPage());
try {
  await tab.setContent('<!doctype html><title>layouts</title>');
  await tab.addScriptTag({ content: bundle });
  // A first run warms the compiler; its figures are dropped.
  await tab.evaluate(`(${page.toString()})()(5, ${seed})`);
  const { count, drawn, runs } = await tab.evaluate(`(${page.toString()})()(${rounds}, ${seed})`);
  console.log(`input: ${count} items (depth 3, 150 at the top, 12 below each opened folder); drawn: ${drawn.bubbles} circles, ${drawn.treemap} cells`);
  let ok = true;
  for (const [ourName, theirName] of [
    ['bubbles', 'd3Pack'],
    ['treemap', 'd3Treemap']
  ]) {
    const a = median(runs[ourName]);
    const b = median(runs[theirName]);
    const within = a <= 1.5 * b && a < 16;
    ok &&= within;
    console.log(
      `${ourName.padEnd(8)} median ${ms(a)} (slowest ${ms(Math.max(...runs[ourName]))}), d3 ${ms(b)} (slowest ${ms(Math.max(...runs[theirName]))}): ` +
        `${(a / b).toFixed(2)}× d3 ${within ? 'within' : 'OUTSIDE'} the goal (1.5× d3 and 16 ms)`
    );
  }
  process.exitCode = ok ? 0 : 1;
} finally {
  await browser.close();
}
