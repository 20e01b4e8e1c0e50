#!/usr/bin/env bash
# Checks that every C++ source of every build the README names compiles on its own, as the `dev`
# and `release` builds compile it, and not only beside others in a batch (a unity build), where a
# file can lean on a name or an include that an earlier file of its batch brought in.
#
# Usage: bash scripts/check_units.sh [BUILD...]
# The given build folders (default: those of the test command, build/run, build/asan and
# build/tsan) already compile some sources one by one (their compile_commands.json lists them by
# name; a batch is listed as its unity_*.cxx): those are proved. Every other source is compiled
# here on its own with Clang's syntax check, with the flags of its target in a configuration that
# holds every target (the application, the tools, every test and the benchmarks: build/units,
# configured only, never built). Fails naming each file that does not compile on its own.
set -euo pipefail
cd "$(dirname "$0")/.."

builds=("$@")
if ((${#builds[@]} == 0)); then builds=(build/run build/asan build/tsan); fi

# Every target of every preset, each source on its own, no precompiled header (which would give a
# file what it does not include itself). Configuring writes the commands; nothing is built.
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
for (const f of done) for (const e of read(f)) if (!/unity_\d+_cxx\.cxx$/.test(e.file)) alone.add(e.file);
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
const seen = new Set();
for (const e of read(all)) {
  if (!/\.(cc|cpp)$/.test(e.file) || alone.has(e.file) || seen.has(e.file)) continue;
  if (e.file.includes('/generated/')) continue;  // written by the build itself
  seen.add(e.file);
  const args = e.arguments ?? split(e.command);
  const out = args.indexOf('-o');
  if (out >= 0) args.splice(out, 2);
  console.log(JSON.stringify({ dir: e.directory, file: e.file, args: [...args, '-fsyntax-only'] }));
}
EOF

total=$(wc -l <"$list")
echo "units: $total sources not compiled on their own by ${builds[*]}; checking each alone"
failed=build/units/failed
rm -rf "$failed"
mkdir -p "$failed"
# Each line: compile it; on failure keep the compiler's words under the file's name.
node -e '
  const { spawn } = require("child_process");
  const fs = require("fs");
  const lines = fs.readFileSync(process.argv[1], "utf8").split("\n").filter(Boolean).map(JSON.parse);
  const jobs = Number(process.argv[3]);
  let next = 0, running = 0;
  const start = () => {
    while (running < jobs && next < lines.length) {
      const { dir, file, args } = lines[next++];
      running++;
      const child = spawn(args[0], args.slice(1), { cwd: dir });
      let err = "";
      child.stderr.on("data", (d) => (err += d));
      child.on("close", (code) => {
        running--;
        if (code !== 0) fs.writeFileSync(`${process.argv[2]}/${file.replaceAll("/", "_")}.log`, `${file}\n${err}`);
        start();
      });
    }
  };
  start();
' "$list" "$failed" "$(nproc)"

shopt -s nullglob
logs=("$failed"/*.log)
if ((${#logs[@]})); then
  for log in "${logs[@]}"; do
    echo "units: does not compile on its own: $(head -n 1 "$log")" >&2
    tail -n +2 "$log" | head -n 30 >&2
  done
  echo "units: ${#logs[@]} of $total sources compile only beside others in a batch" >&2
  exit 1
fi
echo "units: each of the $total sources compiles on its own"
