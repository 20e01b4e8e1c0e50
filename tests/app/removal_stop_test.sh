#!/usr/bin/env bash
# SIGTERM and SIGINT sent to `vorpane-e2e --serve` while a permanent folder removal compares the
# folder with its keeper (held there by VORPANE_E2E_HOLD_REMOVAL until the process stops its
# removals, so the signal lands at a known point): the process ends by that signal, the folder is
# back under its own name with all its files, nothing is left under a set-aside name, and the log
# records the removal's answer as stopped before anything of the folder was deleted.
set -uo pipefail
exe="$1"
source "$(dirname "$0")/script_harness.sh"

for sig in TERM INT; do
  home="$work/$sig"
  for side in A B; do
    mkdir -p "$home/$side/big/sub"
    printf 'one' >"$home/$side/big/one.txt"
    printf 'two two' >"$home/$side/big/sub/two.txt"
    head -c 65536 /dev/zero | tr '\0' 'x' >"$home/$side/big/sub/held.bin"
  done

  serve_in_home "$home" "$exe" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state" \
    VORPANE_E2E_HOLD_REMOVAL=held.bin VORPANE_E2E_HOLD_MARKER="$home/held"
  check $? "$sig: --serve prints its address"

  out=$(call start_scan "{\"options\":{\"paths\":[\"$home/A\",\"$home/B\"],\"min_size\":0,\"max_size\":0,\"include_hidden\":true,\"threads\":2,\"analyze_dirs\":true}}")
  [[ "$out" == *'"completed"'* ]]; check $? "$sig: the scan completes ($out)"

  # The removal's answer never comes: the process ends first.
  call delete_folders_permanently "{\"items\":[{\"path\":\"$home/A/big\",\"keepers\":[\"$home/B/big\"],\"bytes\":65546}]}" \
    >"$home/removal.out" 2>&1 &
  caller=$!
  deadline=$((SECONDS + 60))
  until [ -e "$home/held" ] || [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
  done
  [ -e "$home/held" ]; check $? "$sig: the removal reaches the comparison of held.bin"

  kill -"$sig" "$pid"
  deadline=$((SECONDS + 60))
  while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    check 1 "$sig: the process ends within a minute"
    kill -KILL "$pid"
  fi
  wait "$pid"
  rc=$?
  pid=
  wait "$caller" 2>/dev/null
  [ "$rc" = $((128 + $(kill -l "$sig"))) ]; check $? "$sig: the process ends by SIG$sig (status $rc)"

  diff -r "$home/A/big" "$home/B/big" >/dev/null; check $? "$sig: A/big is back under its name with all its files"
  [ -z "$(find "$home/A" -name '.vorpane-*')" ]; check $? "$sig: nothing is left under a set-aside name"
  log="$home/data/com.marrowind.vorpane/logs/vorpane.log"
  line=$(grep 'removal ended: ' "$log")
  # Stopped in the comparison, before anything of the folder was removed: no failure to tell.
  [[ "$line" == *'"deleted":0,'* && "$line" == *'"failed":[],'* && "$line" == *'"cancelled":true'* ]]
  check $? "$sig: the log records the removal's answer as stopped, nothing deleted ($line)"
  grep -q "ending on signal $(kill -l "$sig")" "$log"; check $? "$sig: the log says the process ends on the signal"
done

summary
