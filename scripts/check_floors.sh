#!/usr/bin/env bash
# Fails when an engine source includes a file of a higher floor. The engine is built in floors,
# each using only its own and the ones below it:
#   0 platform   the system layer (files, threads, clocks, volumes) and its error codes
#   1 base       json, utf8, base64, sha256, paths, errors, messages, whole-file replacement
#   2 scan       walker, hashing, the duplicate pipeline, the results store, the disk-space walk
#   3 protection protected locations, the removal path rule, the removal log, build-output rules
#   4 results    the open results and their views, the disk-space views
#   5 runs       what ties them together: run-and-save, one-shot runs, removals, clean-up checks
# A file takes the floor of the first pattern below that matches its path under engine/; a file
# that none matches is refused, so a new folder is given its floor here.
set -euo pipefail
cd "$(dirname "$0")/../engine"

floors='
0 platform/*
1 base/*
2 core/*
3 protection/*
4 session/*
5 results/*
5 space/*
6 removal/*
7 clean/*
'
names=(platform base core protection session views removal clean)

mapfile -t rules < <(grep . <<<"$floors")
declare -A floor_cache
# Sets floor to the floor of the file at $1 ("?" when none).
floor_of() {
  floor=${floor_cache[$1]:-}
  [ -n "$floor" ] && return
  floor="?"
  local rule
  for rule in "${rules[@]}"; do
    # shellcheck disable=SC2053  # the pattern is a glob on purpose
    if [[ $1 == ${rule#* } ]]; then
      floor=${rule%% *}
      break
    fi
  done
  floor_cache[$1]=$floor
}

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.h' '*.cc' \
  ':!include/*' 2>/dev/null || find . \( -name '*.h' -o -name '*.cc' \) ! -path './include/*' |
  sed 's|^\./||')
status=0
for file in "${files[@]}"; do
  floor_of "$file"
  if [ "$floor" = "?" ]; then
    echo "engine/$file has no floor: give its folder or the file one in scripts/check_floors.sh" >&2
    status=1
  fi
done
while IFS=: read -r file included; do
  [ -f "$included" ] || continue  # the public header, third-party and system headers
  floor_of "$file"
  from=$floor
  floor_of "$included"
  to=$floor
  [ "$from" = "?" ] && continue  # refused above
  if [ "$to" = "?" ]; then
    echo "engine/$file includes engine/$included, which has no floor" >&2
    status=1
  elif [ "$to" -gt "$from" ]; then
    echo "engine/$file (${names[$from]}) includes engine/$included (${names[$to]})," \
      "a higher floor" >&2
    status=1
  fi
done < <(grep -H '^#include "' "${files[@]}" | sed 's/:#include "\([^"]*\)".*/:\1/')

if [ "$status" -eq 0 ]; then echo "floors: every engine include points down or across"; fi
exit "$status"
