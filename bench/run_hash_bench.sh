#!/usr/bin/env bash
# Hashing benchmark: one core of BLAKE3 and SHA-256 against `b3sum --num-threads 1` and
# `openssl speed sha256` in the same run, and the large-file piece path on one pair of 4 GiB
# files at 1, 2 and 8 threads. Prints GB/s (best of the runs) and the ratios.
#   bench/run_hash_bench.sh [DATA_DIR]   (needs about 9 GiB free; files are kept for reruns)
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:-${TMPDIR:-/tmp}/vorpane-hash-bench}
bin=build/release/bin/hash_bench
[ -x "$bin" ] || bash bench/setup.sh
mkdir -p "$data"
one="$data/one-1g"
pair_a="$data/pair-4g-a"
pair_b="$data/pair-4g-b"
gib=$((1 << 30))
[ "$(stat -c %s "$one" 2>/dev/null || echo 0)" = "$gib" ] || "$bin" make "$one" "$gib" 1
for f in "$pair_a" "$pair_b"; do
  [ "$(stat -c %s "$f" 2>/dev/null || echo 0)" = "$((4 * gib))" ] || "$bin" make "$f" "$((4 * gib))" 2
done
cat "$one" "$pair_a" "$pair_b" >/dev/null  # into the page cache: this measures hashing, not disks

# Same digests first.
[ "$("$bin" file "$one")" = "$(b3sum --no-names "$one")" ] || { echo "BLAKE3 differs"; exit 1; }
[ "$("$bin" file "$one" sha256)" = "$(sha256sum "$one" | cut -d' ' -f1)" ] || { echo "SHA-256 differs"; exit 1; }
[ "$("$bin" pieces "$pair_a" "$pair_b" 8)" = "$(b3sum --no-names "$pair_a")" ] || { echo "pieces differ"; exit 1; }

out=$(mktemp -d)
# b3sum maps the file by default; --no-mmap reads it in 64 KiB pieces, as the engine does.
hyperfine -N --warmup 1 --runs 10 --export-json "$out/file.json" \
  "b3sum --num-threads 1 $one" "b3sum --num-threads 1 --no-mmap $one" \
  "$bin file $one" "$bin file $one sha256" >/dev/null
hyperfine -N --warmup 1 --runs 3 --export-json "$out/pieces.json" \
  "$bin pieces $pair_a $pair_b 1" "$bin pieces $pair_a $pair_b 2" \
  "$bin pieces $pair_a $pair_b 8" >/dev/null
openssl speed -seconds 3 -bytes 65536 -evp sha256 2>/dev/null | tail -1 >"$out/openssl.txt"
"$bin" memory 1024 >"$out/memory.txt"

python3 - "$out" "$gib" <<'PY'
import json, sys
out, gib = sys.argv[1], int(sys.argv[2])
f = json.load(open(f"{out}/file.json"))["results"]
p = json.load(open(f"{out}/pieces.json"))["results"]
best = lambda r: min(r["times"])
b3sum, b3sum_read, ours_b3, ours_sha = (gib / best(r) / 1e9 for r in f)
ossl = float(open(f"{out}/openssl.txt").read().split()[-1].rstrip("k")) * 1000 / 1e9
mem = dict(l.split()[:2] for l in open(f"{out}/memory.txt") if "gbps" in l)
pair = 8 * gib
t1, t2, t8 = (best(r) for r in p)
print(f"BLAKE3 one core, 1 GiB file:  vorpane {ours_b3:.2f} GB/s   b3sum --num-threads 1 {b3sum:.2f} GB/s   ratio {ours_b3 / b3sum:.3f}")
print(f"                              b3sum --num-threads 1 --no-mmap {b3sum_read:.2f} GB/s   ratio {ours_b3 / b3sum_read:.3f}")
print(f"BLAKE3 one core, in memory:   vorpane {float(mem['blake3_memory_gbps']):.2f} GB/s")
print(f"SHA-256 one core, 1 GiB file: vorpane {ours_sha:.2f} GB/s   openssl speed sha256 {ossl:.2f} GB/s   ratio {ours_sha / ossl:.3f}")
print(f"SHA-256 one core, in memory:  vorpane {float(mem['sha256_memory_gbps']):.2f} GB/s   ratio {float(mem['sha256_memory_gbps']) / ossl:.3f}")
print(f"Pieces, pair of 4 GiB files:  1 thread {pair / t1 / 1e9:.2f} GB/s   2 threads {pair / t2 / 1e9:.2f} GB/s   8 threads {pair / t8 / 1e9:.2f} GB/s")
print(f"Pieces scaling: 2/1 {t1 / t2:.2f}x   8/1 {t1 / t8:.2f}x")
PY
rm -rf "$out"
