#!/usr/bin/env bash
# Removal requests that name a folder by "<folder>/." against the real `vorpane --serve`, with a
# private home and the real Trash under it: after "Photos/Important" is made a protected
# location, neither moving "Photos/." to the Trash nor deleting it permanently (with an identical
# keeper) may touch Photos; both answer the refusal and count nothing removed.
set -uo pipefail
exe="$1"
source "$(dirname "$0")/script_harness.sh"
home=$work

for side in Photos Copy; do
  mkdir -p "$home/$side/Important"
  printf 'keep me' >"$home/$side/Important/keep.txt"
  printf 'holiday' >"$home/$side/b.txt"
done

serve_in_home "$home" "$exe"; check $? "--serve prints its address"

out=$(call start_scan "{\"options\":{\"paths\":[\"$home/Photos\",\"$home/Copy\"],\"min_size\":0,\"max_size\":0,\"include_hidden\":true,\"threads\":2,\"analyze_dirs\":true}}")
[[ "$out" == *'"completed"'* ]]; check $? "the scan completes ($out)"
out=$(call set_protected_locations "{\"paths\":[\"$home/Photos/Important\"]}")
[ "${out##*$'\n'}" = 200 ]; check $? "Photos/Important becomes a protected location ($out)"

refusal='path has an empty, \".\" or \"..\" component'
out=$(call trash_folders "{\"items\":[{\"path\":\"$home/Photos/.\",\"keepers\":[],\"bytes\":14}]}")
[[ "$out" == *"\"deleted\":0,"* && "$out" == *"\"failed_count\":1,"* && "$out" == *"$refusal"* ]]
check $? "trash_folders of Photos/. is refused and counts nothing ($out)"
out=$(call delete_folders_permanently "{\"items\":[{\"path\":\"$home/Photos/.\",\"keepers\":[\"$home/Copy\"],\"bytes\":14}]}")
[[ "$out" == *"\"deleted\":0,"* && "$out" == *"\"failed_count\":1,"* && "$out" == *"$refusal"* ]]
check $? "delete_folders_permanently of Photos/. is refused and counts nothing ($out)"
out=$(call trash_folders "{\"items\":[{\"path\":\"$home/Photos\",\"keepers\":[],\"bytes\":14}]}")
[[ "$out" == *"\"deleted\":0,"* && "$out" == *"is, or holds, a protected location"* ]]
check $? "trash_folders of Photos itself is refused as protected ($out)"

[ "$(cat "$home/Photos/Important/keep.txt" 2>/dev/null)" = 'keep me' ]
check $? "the protected file is untouched"
[ "$(cat "$home/Photos/b.txt" 2>/dev/null)" = 'holiday' ]; check $? "the rest of Photos is untouched"
[ -z "$(ls -A "$home/data/Trash/files" 2>/dev/null)" ]; check $? "nothing went to the Trash"

summary
