#!/usr/bin/env bash
# Start-up of the real executable: without any display and without --serve it fails with the
# "running the application failed" text and exit code 101; with --serve it logs (standard
# output and the rotating log file, UTC times) and prints the address to open.
set -uo pipefail
exe="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
passed=0
failed=0
check() {
  if [ "$1" = 0 ]; then echo "ok: $2"; passed=$((passed + 1)); else echo "FAILED: $2"; failed=$((failed + 1)); fi
}

out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" "$exe" 2>&1)
code=$?
[ "$code" = 101 ]; check $? "no display and no --serve ends with exit code 101 (got $code)"
[[ "$out" == *"running the application failed"* ]]; check $? "and says running the application failed"

env -u DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" "$exe" --serve >"$home/serve.out" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  grep -q 'token=' "$home/serve.out" && break
  sleep 0.1
done
grep -Eq '^http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{64}$' "$home/serve.out"
check $? "--serve prints the address with a 64-digit token"
log="$home/data/com.marrowind.vorpane/logs/vorpane.log"
grep -Eq '^\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z\]\[vorpane\]\[info\] serving on 127\.0\.0\.1:' "$log"
check $? "the log file holds the Info line with a UTC time"
grep -q '\[vorpane\]\[info\] serving' "$home/serve.out"; check $? "standard output holds it too"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
