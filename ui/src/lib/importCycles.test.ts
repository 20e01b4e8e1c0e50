// No module of the interface reaches itself through its imports, type-only imports included: a
// loop makes the order modules start in depend on which one a page happens to load first, and
// ties modules together that should each be readable alone. Types that several modules share
// live in type modules that import nothing back (client/types.ts, each feature's types.ts).
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const SOURCE_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..');

/** The module names a source text imports or re-exports from, comments left out. */
function importedNames(text: string): string[] {
  const code = text
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .split('\n')
    .filter((line) => !line.trimStart().startsWith('//'))
    .join('\n');
  const names: string[] = [];
  const forms = [
    /\b(?:import|export)\s+(?:type\s+)?[^'"`;]*?\bfrom\s*['"]([^'"]+)['"]/g,
    /\bimport\s*['"]([^'"]+)['"]/g,
    /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g
  ];
  for (const form of forms) for (const m of code.matchAll(form)) names.push(m[1]);
  return names;
}

/** The file a module name stands for among `files` ("$lib/..." or relative), or null. */
function resolveName(from: string, name: string, files: ReadonlySet<string>): string | null {
  let base: string;
  if (name.startsWith('$lib/')) base = join('lib', name.slice('$lib/'.length));
  else if (name.startsWith('.')) base = join(dirname(from), name);
  else return null;
  for (const candidate of [base, `${base}.ts`, `${base}.svelte`, `${base}.svelte.ts`, join(base, 'index.ts')]) {
    if (files.has(candidate)) return candidate;
  }
  return null;
}

/** Every loop of imports among `sources` (file name to text), each as its files in order. */
function importLoops(sources: ReadonlyMap<string, string>): string[][] {
  const files = new Set(sources.keys());
  const edges = new Map<string, string[]>();
  for (const [file, text] of sources) {
    const targets = importedNames(text).map((n) => resolveName(file, n, files));
    edges.set(file, targets.filter((t): t is string => t !== null));
  }
  // Strongly connected parts (Tarjan); a part of two or more files, or a file that imports
  // itself, is a loop.
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const loops: string[][] = [];
  let next = 0;
  const visit = (file: string): void => {
    index.set(file, next);
    low.set(file, next);
    next++;
    stack.push(file);
    onStack.add(file);
    for (const target of edges.get(file) ?? []) {
      if (!index.has(target)) {
        visit(target);
        low.set(file, Math.min(low.get(file)!, low.get(target)!));
      } else if (onStack.has(target)) {
        low.set(file, Math.min(low.get(file)!, index.get(target)!));
      }
    }
    if (low.get(file) !== index.get(file)) return;
    const part: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      part.push(member);
    } while (member !== file);
    if (part.length > 1 || edges.get(file)!.includes(file)) loops.push(part.sort());
  };
  for (const file of [...files].sort()) if (!index.has(file)) visit(file);
  return loops;
}

function sourceTree(root: string): Map<string, string> {
  const sources = new Map<string, string>();
  const walk = (dir: string): void => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(ts|svelte)$/.test(entry.name)) sources.set(relative(root, path), readFileSync(path, 'utf8'));
    }
  };
  walk(root);
  return sources;
}

describe('import loops', () => {
  it.each([
    [
      'a loop through a type-only import',
      { 'lib/a.ts': "import type { B } from './b';", 'lib/b.ts': "import { a } from '$lib/a';" },
      [['lib/a.ts', 'lib/b.ts']]
    ],
    [
      'a loop through a component and a re-export',
      {
        'lib/m.svelte.ts': "export { x } from './c.svelte';",
        'lib/c.svelte': "<script lang=\"ts\">\n  import { m } from './m.svelte';\n</script>"
      },
      [['lib/c.svelte', 'lib/m.svelte.ts']]
    ],
    ['a module that imports itself', { 'lib/s.ts': "const t = await import('./s');" }, [['lib/s.ts']]],
    [
      'imports named only in comments, and packages',
      {
        'lib/a.ts': "// import { b } from './b';\n/* import { b } from './b'; */\nimport { x } from 'svelte';",
        'lib/b.ts': "import { a } from './a';"
      },
      []
    ]
  ])('finds %s', (_, files, loops) => {
    expect(importLoops(new Map(Object.entries(files)))).toEqual(loops);
  });

  it('has none in the interface', () => {
    const sources = sourceTree(SOURCE_ROOT);
    expect(sources.has(join('lib', 'client', 'commandApi.ts'))).toBe(true);
    expect(importLoops(sources)).toEqual([]);
  });
});
