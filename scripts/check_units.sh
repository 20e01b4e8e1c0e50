#!/usr/bin/env bash
# Checks that every C++ source of every build the README names compiles on its own, as the `dev`
# and `release` builds compile it, and not only beside others in a batch (a unity build), where a
# file can lean on a name or an include that an earlier file of its batch brought in.
#
# Usage: bash scripts/check_units.sh [BUILD...]
# The given build folders (default: those of the test command, build/run, build/asan and
# build/tsan) have compiled their sources already: their compile_commands.json lists each source
# compiled on its own by name (those are proved) and a batch as its unity_*.cxx. Every other
# source is compiled here on its own with Clang's syntax check (a third of the time GCC's takes;
# what one file leans on in a batch fails either compiler alike, and GCC compiles the application's
# and the tools' sources in build/run), with the flags of its target, in a configuration that holds
# every target (the application, the tools, every test and the benchmarks: build/units, configured
# only). Fails naming each file that does not compile.
set -euo pipefail
cd "$(dirname "$0")/.."

builds=("$@")
if ((${#builds[@]} == 0)); then builds=(build/run build/asan build/tsan); fi

# Every target of every preset, each source on its own, without a precompiled header (which would
# give a file what it does not include itself; building them costs more than it saves for the few
# sources checked here). Configuring writes the commands; nothing is built.
rm -rf build/units
cmake -S . -B build/units -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_UNITY_BUILD=OFF -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DVORPANE_WERROR=ON -DVORPANE_BUILD_TESTS=ON \
  -DVORPANE_BUILD_UNIT_TESTS=ON -DVORPANE_BUILD_BENCH=ON -DVORPANE_BUILD_APP=ON >/dev/null

commands=()
for b in "${builds[@]}"; do
  if [ ! -f "$b/compile_commands.json" ]; then
    echo "units: $b has no compile_commands.json (configure it with CMAKE_EXPORT_COMPILE_COMMANDS)" >&2
    exit 1
  fi
  commands+=("$b/compile_commands.json")
done

# One line per source still to check: its folder, then its compile command as a JSON array, with
# the output dropped and the syntax check asked for.
list=build/units/unchecked.jsonl
node - build/units/compile_commands.json "${commands[@]}" >"$list" <<'EOF'
const fs = require('fs');
const [all, ...done] = process.argv.slice(2);
const read = (f) => JSON.parse(fs.readFileSync(f, 'utf8'));
const alone = new Set();
// The words of a command as the shell reads them: quotes and backslashes taken away.
const split = (c) => {
  const words = [];
  let word = null;
  for (let i = 0; i < c.length; i++) {
    const ch = c[i];
    if (/\s/.test(ch)) {
      if (word !== null) words.push(word);
      word = null;
    } else if (ch === '\\') word = (word ?? '') + c[++i];
    else if (ch === "'") {
      const end = c.indexOf("'", i + 1);
      word = (word ?? '') + c.slice(i + 1, end);
      i = end;
    } else if (ch === '"') {
      word = word ?? '';
      for (i++; c[i] !== '"'; i++) word += c[i] === '\\' && '"\\$`'.includes(c[i + 1]) ? c[++i] : c[i];
    } else word = (word ?? '') + ch;
  }
  if (word !== null) words.push(word);
  return words;
};
for (const f of done) {
  for (const e of read(f)) if (!/unity_\d+_cxx\.cxx$/.test(e.file)) alone.add(e.file);
}
const seen = new Set();
const entries = read(all);
// The precompiled headers first (compiled, not checked), in a line of their own: each is built
// before any source is checked (none while they are turned off above). Debug information is left
// out: a syntax check writes none.
const words = (e) => (e.arguments ?? split(e.command)).filter((a, i) => (i > 0 || a !== 'ccache') && !/^-g\d?$/.test(a));
const headers = entries.filter((e) => /cmake_pch\.hxx\.cxx$/.test(e.file)).map((e) => ({ dir: e.directory, file: e.file, args: words(e) }));
console.log(JSON.stringify(headers));
for (const e of entries) {
  if (!/\.(cc|cpp)$/.test(e.file) || seen.has(e.file)) continue;
  if (alone.has(e.file)) continue;
  if (e.file.includes('/generated/')) continue;  // written by the build itself
  seen.add(e.file);
  const args = words(e);
  const out = args.indexOf('-o');
  if (out >= 0) args.splice(out, 2);
  console.log(JSON.stringify({ dir: e.directory, file: e.file, args: [...args, '-fsyntax-only'] }));
}
EOF

total=$(($(wc -l <"$list") - 1))
echo "units: $total sources not compiled on their own in ${builds[*]}; checking each alone"
failed=build/units/failed
rm -rf "$failed"
mkdir -p "$failed"
# The precompiled headers are built first, then every source is checked, as many at once as there
# are processors; a failure keeps the compiler's words under the file's name.
node -e '
  const { spawn } = require("child_process");
  const fs = require("fs");
  const [list, failed, jobs] = process.argv.slice(1);
  const [headers, ...sources] = fs.readFileSync(list, "utf8").split("\n").filter(Boolean).map(JSON.parse);
  const runAll = (items) => new Promise((done) => {
    let next = 0, running = 0;
    const start = () => {
      if (next === items.length && running === 0) return done();
      while (running < Number(jobs) && next < items.length) {
        const { dir, file, args } = items[next++];
        running++;
        const child = spawn(args[0], args.slice(1), { cwd: dir });
        let err = "";
        child.stderr.on("data", (d) => (err += d));
        child.on("close", (code) => {
          running--;
          if (code !== 0) fs.writeFileSync(`${failed}/${file.replaceAll("/", "_")}.log`, `${file}\n${err}`);
          start();
        });
      }
    };
    start();
  });
  runAll(headers).then(() => runAll(sources));
' "$list" "$failed" "$(nproc)"

shopt -s nullglob
logs=("$failed"/*.log)
if ((${#logs[@]})); then
  for log in "${logs[@]}"; do
    echo "units: does not compile on its own: $(head -n 1 "$log")" >&2
    tail -n +2 "$log" | head -n 30 >&2
  done
  echo "units: ${#logs[@]} of $total sources do not compile on their own" >&2
  exit 1
fi
echo "units: each of the $total sources compiles on its own"
