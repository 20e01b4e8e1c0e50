#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (address and undefined-behaviour checks on) and
# runs each for a bounded time: `bash scripts/fuzz.sh [SECONDS]` (default 30). Fails on any crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
out=build/fuzz
mkdir -p "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Iengine -Iengine/include \
  fuzz/store_validate_fuzz.cc engine/core/store_format.cc engine/core/errors.cc \
  -o "$out/store_validate_fuzz"
# Seed with a real, valid results file so the fuzzer starts past the magic.
if [ -x build/dev/bin/vorpane-engine ]; then
  seed=$(mktemp -d)
  head -c 3000 /dev/urandom > "$seed/a"
  cp "$seed/a" "$seed/b"
  build/dev/bin/vorpane-engine save --out "$out/corpus/seed.vps" "$seed" >/dev/null
  build/dev/bin/vorpane-engine save --space --out "$out/corpus/space.vps" "$seed" >/dev/null
  rm -rf "$seed"
fi
"$out/store_validate_fuzz" -max_total_time="$seconds" -print_final_stats=0 "$out/corpus" \
  2>&1 | tail -n 3
echo "fuzz: store_validate_fuzz ran ${seconds}s without a crash"
