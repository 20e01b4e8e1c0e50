#!/usr/bin/env bash
# Walk speed side by side: the engine's walker at 1, 2 and 8 threads, fd (all files, no ignore
# rules, files only) and GNU find, on one warm tree of 1,000,000 files, in one hyperfine run.
# "find, stat per file" does the per-file stat the walker must do for sizes, times and
# identities (fd and plain find go by the listing's entry types alone).
# Usage: bench/walk.sh [TREE_DIR]   (the tree is generated once and kept for later runs)
set -euo pipefail
cd "$(dirname "$0")/.."
bash bench/setup.sh >/dev/null

tree=${1:-${TMPDIR:-/tmp}/vorpane-walk-bench}
bin=build/release/bin/walk_bench
if [ ! -d "$tree" ]; then "$bin" make "$tree" 1000000; fi

# Warm the caches, and show the walker's own figures (files per second, memory per file).
find "$tree" -type f >/dev/null
for t in 1 2 8; do "$bin" walk "$tree" "$t"; done

hyperfine --warmup 1 --runs 8 -N \
  -n "vorpane 1 thread" "$bin walk $tree 1" \
  -n "vorpane 2 threads" "$bin walk $tree 2" \
  -n "vorpane 8 threads" "$bin walk $tree 8" \
  -n "fd -u -t f (8 threads)" "fdfind -u -t f -j 8 . $tree" \
  -n "GNU find" "find $tree -type f" \
  -n "GNU find, stat per file" "find $tree -type f -printf '%s %i %T@\\n'" \
  --export-markdown "${BENCH_MARKDOWN:-/dev/null}" --output=null
