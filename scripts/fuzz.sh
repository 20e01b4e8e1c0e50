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
# The disk-space queries run over whole sessions, so that target takes the whole engine (its
# source list read from engine/CMakeLists.txt) and the portable BLAKE3 code.
blake3=$(ls -d /usr/share/cargo/registry/blake3-*/c | sort -V | tail -n 1)
mapfile -t engine_sources < <(sed -n '/^set(VORPANE_ENGINE_SOURCES/,/^)/{s/^  \(.*\.cc\)$/engine\/\1/p}' \
  engine/CMakeLists.txt)
mkdir -p "$out/space_corpus"
clang -O1 -g -fsanitize=address,undefined -DBLAKE3_NO_SSE2 -DBLAKE3_NO_SSE41 -DBLAKE3_NO_AVX2 \
  -DBLAKE3_NO_AVX512 -c "$blake3/blake3.c" -o "$out/blake3.o"
clang -O1 -g -fsanitize=address,undefined -DBLAKE3_NO_SSE2 -DBLAKE3_NO_SSE41 -DBLAKE3_NO_AVX2 \
  -DBLAKE3_NO_AVX512 -c "$blake3/blake3_dispatch.c" -o "$out/blake3_dispatch.o"
clang -O1 -g -fsanitize=address,undefined -c "$blake3/blake3_portable.c" \
  -o "$out/blake3_portable.o"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Iengine -Iengine/include -I"$blake3" \
  fuzz/space_query_fuzz.cc "${engine_sources[@]}" \
  "$out/blake3.o" "$out/blake3_dispatch.o" "$out/blake3_portable.o" -lcrypto -lpthread \
  -o "$out/space_query_fuzz"
# Seed with a real, valid results file so the fuzzer starts past the magic.
if [ -x build/dev/bin/vorpane-engine ]; then
  seed=$(mktemp -d)
  head -c 3000 /dev/urandom > "$seed/a"
  cp "$seed/a" "$seed/b"
  build/dev/bin/vorpane-engine save --out "$out/corpus/seed.vps" "$seed" >/dev/null
  build/dev/bin/vorpane-engine save --space --out "$out/corpus/space.vps" "$seed" >/dev/null
  mkdir -p "$seed/sub/deeper"
  head -c 500 /dev/urandom > "$seed/sub/c.txt"
  head -c 70 /dev/urandom > "$seed/sub/deeper/d.mp3"
  build/dev/bin/vorpane-engine save --space --out "$out/space_corpus/space.vps" "$seed" >/dev/null
  rm -rf "$seed"
fi
"$out/store_validate_fuzz" -max_total_time="$seconds" -print_final_stats=0 "$out/corpus" \
  2>&1 | tail -n 3
echo "fuzz: store_validate_fuzz ran ${seconds}s without a crash"
"$out/space_query_fuzz" -max_total_time="$seconds" -print_final_stats=0 "$out/space_corpus" \
  2>&1 | tail -n 3
echo "fuzz: space_query_fuzz ran ${seconds}s without a crash"
