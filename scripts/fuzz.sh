#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (address and undefined-behaviour checks on) and
# runs each for a bounded time: `bash scripts/fuzz.sh [SECONDS]` (default 30 per target). Fails on
# any crash. The code a target fuzzes is compiled here with the fuzzer's coverage; what else it
# calls comes from the AddressSanitizer build's engine library (the `asan` preset, built here when
# missing).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
out=build/fuzz
mkdir -p "$out/corpus" "$out/query_corpus"
# Line tables only (-g1): what the crash reports' stack traces need.
flags=(-std=c++20 -O1 -g1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -Iengine -Iengine/include)
# The shell's text helpers upper-case through GLib.
read -ra glib_cflags <<<"$(pkg-config --cflags glib-2.0)"
read -ra glib_libs <<<"$(pkg-config --libs glib-2.0)"
blake3=$(ls -d /usr/share/cargo/registry/blake3-*/c | sort -V | tail -n 1)
includes=(-I. -Isrc "${glib_cflags[@]}" -I"$blake3")
jobs=$(nproc)
running=0
compile() { # compile OBJECT SOURCE: in the background, at most $jobs at once
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  clang++ "${flags[@]}" "${includes[@]}" "$2" -c -o "$1" &
  running=$((running + 1))
}
# target_sources TARGET HARNESS SOURCE...: the target's own harness, then the code it fuzzes
declare -A harness
declare -A fuzzed
fuzzed_order=()
target_sources() {
  local target=$1 source
  harness[$target]=$2
  shift 2
  for source in "$@"; do
    if [ -z "${fuzzed[$source]:-}" ]; then
      fuzzed[$source]=1
      fuzzed_order+=("$source")
    fi
  done
}
target_sources store_validate_fuzz fuzz/store_validate_fuzz.cc \
  engine/core/store_format.cc engine/base/errors.cc
target_sources query_readers_fuzz fuzz/query_readers_fuzz.cc \
  engine/session/query_records.cc engine/base/json.cc engine/base/errors.cc engine/base/utf8.cc \
  engine/base/message.cc engine/base/record_reader.cc engine/base/request_records.cc
# The disk-space queries run over whole sessions, so that target takes the whole engine. What
# it fuzzes is compiled here, with the fuzzer's coverage: the readers (base), the results file
# and its sessions (results, session, the store's checks) and the disk-space queries (space).
# The rest (the scans, the removals, the platform layer, BLAKE3) comes from the AddressSanitizer
# build's library.
mapfile -t fuzzed_engine < <(sed -n '/^set(VORPANE_ENGINE_SOURCES/,/^)/{s/^  \(.*\.cc\)$/engine\/\1/p}' \
  engine/CMakeLists.txt | grep -E '^engine/(base|results|session|space)/|^engine/core/store_format\.cc$')
engine_library=build/asan/lib/libvorpane_engine.a
if [ ! -f build/asan/CMakeCache.txt ]; then cmake --preset asan >/dev/null; fi
cmake --build --preset asan --target vorpane_engine >/dev/null
mkdir -p "$out/space_corpus"
target_sources space_query_fuzz fuzz/space_query_fuzz.cc "${fuzzed_engine[@]}"
# The one reader of the request records, in the page's forms and in the C entries'; the first
# byte of an input picks the record.
mkdir -p "$out/record_corpus"
target_sources request_records_fuzz fuzz/request_records_fuzz.cc "${fuzzed_engine[@]}"
# The updater's readers of minisign keys and signatures and of release manifests ("mw" included).
mkdir -p "$out/manifest_corpus"
target_sources manifest_fuzz fuzz/manifest_fuzz.cc \
  updater/release/manifest.cc updater/statement/statement.cc updater/config/url.cc \
  updater/config/semver.cc updater/config/rfc3339.cc updater/config/base64.cc \
  updater/config/errors.cc updater/release/signature.cc src/util/record_reader.cc \
  src/util/json.cc src/util/utf8.cc engine/base/json.cc engine/base/utf8.cc engine/base/errors.cc \
  engine/base/civil_time.cc
# The minisign reader alone: a public-key file, a signature file and the content, split at NULs.
mkdir -p "$out/minisign_corpus"
target_sources minisign_fuzz fuzz/minisign_fuzz.cc \
  updater/release/signature.cc updater/config/base64.cc updater/config/semver.cc \
  updater/config/errors.cc src/util/json.cc src/util/utf8.cc engine/base/json.cc \
  engine/base/utf8.cc engine/base/errors.cc
# The fuzzed code is compiled in the batches the unity builds compile it in, as the TSan build's
# batch files list them (configured here when missing): what the files of a batch may hold side
# by side is proved there, and a batch parses its shared headers once. A source no batch holds is
# compiled on its own. The objects go into one archive, from which each target takes what it uses.
if [ ! -f build/tsan/CMakeCache.txt ]; then cmake --preset tsan >/dev/null; fi
declare -A batch_of place_of
for unity in build/tsan/{engine,src,updater}/CMakeFiles/*.dir/Unity/unity_*_cxx.cxx; do
  key=$(basename "$(dirname "$(dirname "$unity")")" .dir)_$(basename "$unity" .cxx)
  place=0
  while read -r line; do
    source=${line#\#include \"$PWD/}
    source=${source%\"}
    batch_of[$source]=$key
    place_of[$source]=$place
    place=$((place + 1))
  done < <(grep '^#include "' "$unity")
done
rm -rf "$out/obj"
mkdir -p "$out/obj/batch"
# The fuzzed sources of each batch, in the batch's own order (which file sees which one's names).
declare -A batch_lines
objects=()
for source in "${fuzzed_order[@]}"; do
  key=${batch_of[$source]:-}
  if [ -z "$key" ]; then
    objects+=("$out/obj/${source//\//_}.o")
    compile "${objects[-1]}" "$source"
  else
    batch_lines[$key]+="${place_of[$source]} #include \"$PWD/$source\""$'\n'
  fi
done
for key in "${!batch_lines[@]}"; do
  printf '%s' "${batch_lines[$key]}" | sort -n | cut -d' ' -f2- >"$out/obj/batch/$key.cc"
  objects+=("$out/obj/$key.o")
  compile "${objects[-1]}" "$out/obj/batch/$key.cc"
done
for target in "${!harness[@]}"; do compile "$out/obj/$target.o" "${harness[$target]}"; done
while ((running > 0)); do
  wait -n
  running=$((running - 1))
done
ar rcs "$out/obj/fuzzed.a" "${objects[@]}"
link() { # link TARGET LIBRARIES...
  local target=$1
  shift
  clang++ "${flags[@]}" -fuse-ld=lld "$out/obj/$target.o" -Wl,--start-group "$out/obj/fuzzed.a" \
    "$engine_library" -Wl,--end-group "$@" -lcrypto -lpthread -o "$out/$target"
}
link store_validate_fuzz
link query_readers_fuzz
link space_query_fuzz
link request_records_fuzz
link manifest_fuzz "${glib_libs[@]}" -lsodium
link minisign_fuzz "${glib_libs[@]}" -lsodium
printf '%s' '{"version":"v1.2.3-rc.1+7","notes":"n","pub_date":"2026-03-01T12:00:00Z","platforms":{"windows-x86_64":{"url":"https://a.example.com/x","signature":"s","storeUrl":null}},"mw":{"channel":"stable","sequence":5,"expires":"2026-04-01T00:00:00+02:00","rollout":{"percent":50,"startedAt":null},"minimumVersion":"v1.0.0","critical":false,"sig":{"keyId":"k1","ed25519":"AAAA"}}}' \
  > "$out/manifest_corpus/table"
printf '%s' '{"name":"2.0.0","url":"https://DL.example.com/a/../b","signature":"s","store_url":"https://s/","mw":["beta",1,null,[7,"t"],null,true,["k","AA=="]]}' \
  > "$out/manifest_corpus/flat"
{
  printf 'untrusted comment: minisign public key\n%s\n\0' \
    "$(printf 'Ed\001\002\003\004\005\006\007\010%032d' 0 | base64 -w0)"
  printf 'untrusted comment: signature\n%s\ntrusted comment: timestamp:1700000000\tversion:1.4.0\n%s\n\0' \
    "$(printf 'ED\001\002\003\004\005\006\007\010%064d' 0 | base64 -w0)" \
    "$(printf '%064d' 0 | base64 -w0)"
  printf 'MZ installer'
} >"$out/minisign_corpus/seed"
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
# Seed the query readers with the shapes the page sends.
printf '%s' '{"sort":"reclaim","limit":50,"offset":0,"filters":{"text":"a\u00e9\"","min_bytes":"12","redundant_only":false,"under":null,"name":null,"ext":null}}' \
  > "$out/query_corpus/page"
printf '%s' '{"prefer_under":["/a"],"avoid_under":[],"fallback":"oldest","by_type":[],"pins":[],"delete_only_under":[]}' \
  > "$out/query_corpus/keep"
printf '%s' '["/r","/s\ud83d\ude00"]' > "$out/query_corpus/roots"
# One seed per record, its first byte the record's number (tests/shell/request_records.h).
record_seeds=(
  '{"offset":0,"limit":50,"sort":"savings","filters":{"text":"a","min_bytes":12,"under":null},"bulk":null,"keep":{"prefer_under":["/a"],"avoid_under":[],"fallback":"newest","by_type":[{"ext":".jpg","fallback":"oldest"}],"pins":[{"hash":"ab","path":"/p"}],"delete_only_under":[]}}'
  '{"offset":0,"limit":50,"sort":"reclaim","filters":{"redundant_only":true}}'
  '{"kind":"groups","by":"location","limit":10,"filters":{"ext":".png"}}'
  '{"filters":{"text":"x"},"excluded":["/a"],"keep":{},"under":null,"limit":20}'
  '{"text":"a","min_bytes":1024,"redundant_only":false,"under":"/","name":null,"ext":null}'
  '{"groups":{"sort":"count","limit":5,"files":2},"sets":{"dirs":3},"overlaps":{"only":1},"units":"binary","utc_offset":-3600}'
  '{"filters":{"min_bytes":5},"excluded":["/x"],"keep":{"fallback":"shortest_path"}}'
  '[{"path":"/a","keepers":["/b"],"bytes":10}]'
  '{"node":7,"path":null,"by":"type","limit":150,"per_group":40,"depth":2,"nested_limit":16,"offset":0,"group":"media"}'
  '{"node":null,"path":"/a","kind":"files","type":"code","limit":100}'
  '{"node":3,"limit":50,"stale_days":365,"stale_min_bytes":104857600,"now":1700000000}'
  '{"node":null,"reason":"denied","limit":100,"offset":0}'
  '{"node":7,"path":"/a","type":"code","contents":50,"folders":50,"files":100,"units":"binary","utc_offset":"-3600","volume_name":null}'
  '[{"kind":"dir","id":1},{"kind":"file","id":2}]'
)
for i in "${!record_seeds[@]}"; do
  { printf "\\$(printf '%03o' "$i")"; printf '%s' "${record_seeds[$i]}"; } >"$out/record_corpus/seed$i"
done
# The targets run side by side, as many at once as there are processors; a crash shows the end of
# its target's log and fails the script.
for target in store_validate_fuzz:corpus query_readers_fuzz:query_corpus space_query_fuzz:space_corpus \
  request_records_fuzz:record_corpus manifest_fuzz:manifest_corpus \
  minisign_fuzz:minisign_corpus; do
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
  name=${target%%:*}
  (
    log="$out/$name.log"
    if ! "$out/$name" -max_total_time="$seconds" -print_final_stats=0 "$out/${target##*:}" \
      >"$log" 2>&1; then
      tail -n 60 "$log"
      echo "fuzz: $name crashed" >&2
      exit 1
    fi
    tail -n 3 "$log"
    echo "fuzz: $name ran ${seconds}s without a crash"
  ) &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n
  running=$((running - 1))
done
