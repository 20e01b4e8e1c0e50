#!/usr/bin/env bash
# Trashing and permanently removing 100,000 small files, and trashing 10,000 disk-space items: the
# engine's batch removal beside `gio trash` and `rm -rf` on the same kind of tree, in one run. The
# Trash is a temporary XDG_DATA_HOME on the same file system. Usage: bash bench/trash_vs_peers.sh [COUNT]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-100000}
work=$(mktemp -d /tmp/vorpane-trash-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
make_tree() {
  python3 - "$1" "$count" <<'PY'
import os, sys
base, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    d = f"{base}/d{i // 1000}"
    if i % 1000 == 0: os.makedirs(d, exist_ok=True)
    with open(f"{d}/f{i}", "w") as f: f.write("small")
PY
}
build/release/bin/trash_bench "$work/engine" "$count"
build/release/bin/space_trash_bench "$work/space"
# The same 8,000 top items of the disk-space tree (2,000 folders with a subfolder, 6,000 files).
python3 - "$work/gio-space" <<'PY'
import os, sys
base = sys.argv[1]
for i in range(2000):
    os.makedirs(f"{base}/d{i}/s")
    open(f"{base}/d{i}/s/f", "w").write("small")
for j in range(6000):
    os.makedirs(f"{base}/l{j // 1000}", exist_ok=True)
    open(f"{base}/l{j // 1000}/f{j}", "w").write("small")
PY
# The list is made before anything moves: finding while gio trashes would race with it.
{
  find "$work/gio-space" -mindepth 1 -maxdepth 1 -name 'd*' -print0
  find "$work/gio-space" -mindepth 2 -maxdepth 2 -path '*/l*/f*' -print0
} >"$work/gio-space.list"
start=$(date +%s.%N)
xargs -0 -n 200 gio trash <"$work/gio-space.list"
echo "gio trash, disk-space items: $(echo "$(date +%s.%N) - $start" | bc) s"
make_tree "$work/gio"
start=$(date +%s.%N)
find "$work/gio" -type f -print0 | xargs -0 -n 200 gio trash
echo "gio trash: $(echo "$(date +%s.%N) - $start" | bc) s"
make_tree "$work/rm"
start=$(date +%s.%N)
rm -rf "$work/rm"
echo "rm -rf: $(echo "$(date +%s.%N) - $start" | bc) s"
