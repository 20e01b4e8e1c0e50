#!/usr/bin/env bash
# Fails when a source includes a file of its own floor or a higher one in another folder. Each
# folder below is a floor: a file may include the files of its own folder and of the folders on
# lower floors, never a folder on its own floor or above.
#
# The engine (includes written from engine/; its public header, engine/include, is outside):
#   0 platform    the system layer (files, threads, clocks, volumes, processes), its error codes
#                 and the path rules as text
#   1 base        json, utf8, base64, sha256, wyhash, errors, messages, the home folder, civil
#                 dates, report text helpers, whole-file replacement
#   2 core        the walk, hashing, the duplicate pipeline, the results store, the disk-space scan
#                 and store, and the runs that save them
#   3 protection  protected locations, the removal path rule, the removal log, build-output rules
#   4 session     the open results and their record readers, the disk-space index
#   5 results     the duplicate views and reports
#   5 space       the disk-space queries, report, history and suggestions
#   6 removal     moving duplicates, folders and disk-space items to the Trash
#   7 clean       the build-output cleaner
# The application (includes written from src/, and from the repository for updater/ and app/):
#   1 src/util    the JSON type and its limits, the record reader, logging, UTF-8
#   2 src/lib     the command table and the plugin interface, states, runtime, bridge
#   3-7 updater   by stage: configuration and the readers, the signed statement and state files,
#                 the release check and download, the install, the plugin and its commands
#   8 commands    the shell's commands;  8 platform  the platform adapters and the window
#   9 app         main and the composition of the application (the only folder that includes both
#                 the updater and the platform)
# A file takes the floor of the folder that holds it; a file that none holds is refused, so a new
# folder is given its floor here.
#
# The application reaches the engine only through its operating-system layer, its base and its
# public header: any of its folders may include engine/platform and engine/base, written from the
# repository ("engine/platform/child_process.h"), and the public header ("vorpane/engine.h", from
# engine/include); any other engine folder is refused. Every quoted include of the application
# must name a file of the repository (or a header the build makes from a template "<name>.in"
# beside the including file): third-party and system headers are written with <>. In the engine,
# a quoted include that names none of its files (the public header) is passed over.
set -euo pipefail
cd "$(dirname "$0")/.."

floors='
0 engine/platform
1 engine/base
2 engine/core
3 engine/protection
4 engine/session
5 engine/results
5 engine/space
6 engine/removal
7 engine/clean
1 src/util
2 src/lib
3 updater/config
4 updater/statement
5 updater/release
6 updater/install
7 updater/plugin
8 src/commands
8 src/platform
9 app
'

declare -A floor_of_folder
folders=()
while read -r floor folder; do
  floor_of_folder[$folder]=$floor
  folders+=("$folder")
done < <(grep . <<<"$floors")

# Sets folder to the listed folder that holds the file at $1 ("" when none).
folder_of() {
  folder=""
  local f
  for f in "${folders[@]}"; do
    if [[ $1 == "$f"/* ]]; then
      folder=$f
      return
    fi
  done
}

# The folders an include is written from, by the tree of the including file.
roots_of() {
  case $1 in
    engine/*) roots=(engine) ;;
    src/*) roots=(src . engine/include) ;;
    *) roots=(. src engine/include) ;;
  esac
}

# The engine folders the application may include.
app_may_include() {
  case $1 in
    engine/platform/* | engine/base/* | engine/include/*) return 0 ;;
  esac
  return 1
}

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  'engine/*.h' 'engine/*.cc' 'src/*.h' 'src/*.cc' 'updater/*.h' 'updater/*.cc' 'app/*.h' \
  'app/*.cc' ':!engine/include/*' 2>/dev/null ||
  find engine src updater app \( -name '*.h' -o -name '*.cc' \) ! -path 'engine/include/*')
status=0
for file in "${files[@]}"; do
  folder_of "$file"
  if [ -z "$folder" ]; then
    echo "$file has no floor: give its folder one in scripts/check_floors.sh" >&2
    status=1
  fi
done
while IFS=: read -r file included; do
  folder_of "$file"
  from=$folder
  [ -z "$from" ] && continue  # refused above
  roots_of "$file"
  target=""
  for root in "${roots[@]}"; do
    if [ -f "$root/$included" ]; then
      target=${root#.}/$included
      target=${target#/}
      break
    fi
  done
  if [ -z "$target" ]; then
    [[ $file == engine/* ]] && continue
    [ -f "$(dirname "$file")/$included.in" ] && continue  # made by the build from the template
    echo "$file includes \"$included\", which names no file of the repository: write an engine" \
      "header from the repository (\"engine/base/...\"), a third-party or system header with <>" >&2
    status=1
    continue
  fi
  if [[ $file != engine/* && $target == engine/* ]]; then
    if ! app_may_include "$target"; then
      echo "$file includes $target: the application may include from the engine only" \
        "engine/platform, engine/base and the public header" >&2
      status=1
    fi
    continue
  fi
  folder_of "$target"
  to=$folder
  if [ -z "$to" ]; then
    echo "$file includes $target, which has no floor" >&2
    status=1
  elif [ "$to" != "$from" ] && [ "${floor_of_folder[$to]}" -ge "${floor_of_folder[$from]}" ]; then
    echo "$file ($from, floor ${floor_of_folder[$from]}) includes $target" \
      "($to, floor ${floor_of_folder[$to]}): not a lower floor" >&2
    status=1
  fi
done < <(grep -H '^#include "' "${files[@]}" | sed 's/:#include "\([^"]*\)".*/:\1/')

if [ "$status" -eq 0 ]; then echo "floors: every include points down or within its folder"; fi
exit "$status"
