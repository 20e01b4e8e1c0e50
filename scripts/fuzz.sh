#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (address and undefined-behaviour checks on) and
# runs each for a bounded time: `bash scripts/fuzz.sh [SECONDS]` (default 30 per target). Fails on
# any crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
out=build/fuzz
mkdir -p "$out/corpus" "$out/query_corpus"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -Iengine -Iengine/include)
clang++ "${flags[@]}" \
  fuzz/store_validate_fuzz.cc engine/core/store_format.cc engine/core/errors.cc \
  -o "$out/store_validate_fuzz"
clang++ "${flags[@]}" \
  fuzz/query_readers_fuzz.cc engine/results/query_records.cc engine/core/json.cc \
  engine/core/errors.cc engine/core/utf8.cc engine/core/message.cc \
  -o "$out/query_readers_fuzz"
# Seed with a real, valid results file so the fuzzer starts past the magic.
if [ -x build/dev/bin/vorpane-engine ]; then
  seed=$(mktemp -d)
  head -c 3000 /dev/urandom > "$seed/a"
  cp "$seed/a" "$seed/b"
  build/dev/bin/vorpane-engine save --out "$out/corpus/seed.vps" "$seed" >/dev/null
  build/dev/bin/vorpane-engine save --space --out "$out/corpus/space.vps" "$seed" >/dev/null
  rm -rf "$seed"
fi
# Seed the query readers with the shapes the page sends.
printf '%s' '{"sort":"reclaim","limit":50,"offset":0,"filters":{"text":"a\u00e9\"","min_bytes":"12","redundant_only":false,"under":null,"name":null,"ext":null}}' \
  > "$out/query_corpus/page"
printf '%s' '{"prefer_under":["/a"],"avoid_under":[],"fallback":"oldest","by_type":[],"pins":[],"delete_only_under":[]}' \
  > "$out/query_corpus/keep"
printf '%s' '["/r","/s\ud83d\ude00"]' > "$out/query_corpus/roots"
for target in store_validate_fuzz:corpus query_readers_fuzz:query_corpus; do
  name=${target%%:*}
  "$out/$name" -max_total_time="$seconds" -print_final_stats=0 "$out/${target##*:}" \
    2>&1 | tail -n 3
  echo "fuzz: $name ran ${seconds}s without a crash"
done
