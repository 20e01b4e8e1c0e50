#!/usr/bin/env bash
# Runs the tests of a CMake preset that carry the given labels, each GoogleTest executable as a few
# processes (shards), not one process per test as ctest does: under the sanitizers, starting a test
# executable costs most of a second, which over several hundred tests was most of the stage's time.
# An executable gets a shard per 40 of its tests, the executables with the most tests start first,
# and one process more than there are processors runs at once: several tests wait on a server's
# time limits, and the processors work on the other shards meanwhile.
# The tests that are not GoogleTest's run through ctest as before. Fails when a shard or a test
# fails (the shard's output is shown), or when the shards ran fewer tests than ctest lists.
# Usage: bash scripts/run_gtests.sh PRESET LABEL_REGEX
set -euo pipefail
cd "$(dirname "$0")/.."
preset=$1
labels=$2
jobs=$(nproc)
logs=build/$preset/Testing/shards
rm -rf "$logs"
mkdir -p "$logs"

# "gtest <executable> <working folder>" once per executable, "count <n>" for its tests, and
# "other <name>" for every other test, from ctest's own listing.
listing=$(ctest --preset "$preset" -N -L "$labels" --show-only=json-v1 | node -e '
  const tests = JSON.parse(require("fs").readFileSync(0, "utf8")).tests;
  const executables = new Map();
  let count = 0;
  for (const t of tests) {
    const command = t.command ?? [];
    const dir = (t.properties ?? []).find((p) => p.name === "WORKING_DIRECTORY")?.value ?? ".";
    if (command.some((a) => a.startsWith("--gtest_filter="))) {
      const e = executables.get(command[0]) ?? { dir, tests: 0 };
      e.tests++;
      executables.set(command[0], e);
      count++;
    } else console.log(`other ${t.name}`);
  }
  const byTests = [...executables].sort((a, b) => b[1].tests - a[1].tests);
  for (const [exe, e] of byTests) console.log(`gtest ${exe} ${e.dir} ${Math.ceil(e.tests / 40)}`);
  console.log(`count ${count}`);')

others=()
shards=()
expected=0
while read -r kind a b c; do
  case $kind in
    gtest) for ((i = 0; i < c; i++)); do shards+=("$a $b $i $c"); done ;;
    other) others+=("$a") ;;
    count) expected=$a ;;
  esac
done <<<"$listing"

# One shard: its output goes to a log; the log's name says the executable and the shard.
run_shard() {
  local exe=$1 dir=$2 index=$3 total=$4 log
  log=$logs/$(basename "$exe").$index.log
  if (cd "$dir" && GTEST_TOTAL_SHARDS=$total GTEST_SHARD_INDEX=$index \
    timeout 1500 "$exe" --gtest_also_run_disabled_tests --gtest_color=no) >"$log" 2>&1; then
    echo "passed $(basename "$exe") shard $index of $total"
  else
    echo "FAILED $(basename "$exe") shard $index of $total (exit $?)"
  fi
}
export -f run_shard
export logs
status=0
printf '%s\n' "${shards[@]}" | xargs -P "$((jobs + 1))" -L 1 bash -c 'run_shard "$0" "$1" "$2" "$3"' >"$logs/summary"
if grep -q '^FAILED' "$logs/summary"; then
  status=1
  while read -r _ exe _ index _ total _; do
    echo "---- $exe, shard $index of $total: the end of its output ($logs/$exe.$index.log)"
    grep -E '^\[  FAILED  \]' "$logs/$exe.$index.log" || true
    tail -n 120 "$logs/$exe.$index.log"
  done < <(grep '^FAILED' "$logs/summary")
fi
ran=$(cat "$logs"/*.log | sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' |
  awk '{n += $1} END {print n + 0}')
echo "GoogleTest: $ran tests in $(grep -c . "$logs/summary") shards, $(grep -c '^FAILED' "$logs/summary" || true) shards failed"
if ((status == 0 && ran < expected)); then
  echo "the shards ran $ran tests where ctest lists $expected" >&2
  status=1
fi

if ((${#others[@]})); then
  names=$(printf '%s|' "${others[@]}")
  ctest --preset "$preset" -L "$labels" -R "^(${names%|})\$" -j "$jobs" || status=1
fi
exit $status
