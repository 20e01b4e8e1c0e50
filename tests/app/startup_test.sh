#!/usr/bin/env bash
# Start-up of the real executable: --help and --version answer and an option it does not take is
# refused, with no display and with one that cannot be reached, before anything is opened or
# written; without any display and without --serve it fails with the "running the application
# failed" text and exit code 101; with --serve it logs (standard output and the rotating log
# file, UTC times) and prints the address to open.
set -uo pipefail
exe="$1"
source "$(dirname "$0")/script_harness.sh"
home=$work
version=$(sed -n 's/.*std::string version = "\([^"]*\)".*/\1/p' "$(dirname "$0")/../../src/lib/app_config.h")

# The arguments, the exit code, a pattern standard output must match and one standard error
# must match (a whole-text pattern; empty: nothing written).
cases=(
  "--help|0|Usage: vorpane \[--serve\]*--serve*--help*--version*|"
  "--version|0|vorpane $version|"
  "--serve --version|0|vorpane $version|"
  "--help --bogus|0|Usage: vorpane*|"
  "--bogus|2||vorpane: unknown option '--bogus'*Try 'vorpane --help'*"
  "--version --serve=1|0|vorpane $version|"
  "--serve=1 --version|2||vorpane: unknown option '--serve=1'*"
  "--display :0|2||vorpane: unknown option '--display'*"
  "some-folder|2||vorpane: unexpected argument 'some-folder'*"
)
for display in none unreachable; do
  if [ "$display" = none ]; then
    run_env=(env -u DISPLAY -u WAYLAND_DISPLAY)
  else
    run_env=(env DISPLAY=unreachable.invalid:37 WAYLAND_DISPLAY=no-such-wayland-socket)
  fi
  for row in "${cases[@]}"; do
    IFS='|' read -r args want_code want_out want_err <<<"$row"
    read -r -a argv <<<"$args"
    "${run_env[@]}" HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
      timeout 60 "$exe" "${argv[@]}" >"$home/out" 2>"$home/err"
    code=$?
    out=$(cat "$home/out")
    err=$(cat "$home/err")
    # shellcheck disable=SC2053 # the wanted texts are patterns
    [ "$code" = "$want_code" ] && [[ "$out" == $want_out ]] && [[ "$err" == $want_err ]]
    ok=$?
    out=${out//$'\n'/ } err=${err//$'\n'/ }
    check $ok "$display display: vorpane $args exits $want_code (got $code; out: ${out:0:60}; err: ${err:0:100})"
    rm -f "$home/out" "$home/err"
  done
done
leftovers=$(find "$home" -mindepth 1)
[ -z "$leftovers" ]; check $? "answering them wrote nothing in the home folder ($leftovers)"

out=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" "$exe" 2>&1)
code=$?
[ "$code" = 101 ]; check $? "no display and no --serve ends with exit code 101 (got $code)"
[[ "$out" == *"running the application failed"* ]]; check $? "and says running the application failed"

env -u DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" "$exe" --serve >"$home/serve.out" 2>&1 &
pid=$!
wait_for_address "$home/serve.out"
grep -Eq '^http://127\.[0-9]+\.[0-9]+\.[0-9]+:[0-9]+/#token=[0-9a-f]{64}$' "$home/serve.out"
check $? "--serve prints the address with a 64-digit token"
log="$home/data/com.marrowind.vorpane/logs/vorpane.log"
grep -Eq '^\[[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z\]\[vorpane\]\[info\] serving on 127\.[0-9]+\.[0-9]+\.[0-9]+:[0-9]+$' "$log"
check $? "the log file holds the Info line with a UTC time"
grep -q '\[vorpane\]\[info\] serving' "$home/serve.out"; check $? "standard output holds it too"
# A refused request that names the token, as a link from another site sends it: refused and
# logged, and no log line nor any other output line holds any 8 of its digits in a row.
url=$(grep -Eo '^http://127\.[0-9]+\.[0-9]+\.[0-9]+:[0-9]+/#token=[0-9a-f]{64}$' "$home/serve.out")
token=${url##*token=}
status=$(curl -s -o /dev/null -w '%{http_code}' -H 'Sec-Fetch-Site: cross-site' \
  "${url%%#*}?token=$token#token=$token")
[ "$status" = 403 ]; check $? "a request from another site that names the token is refused ($status)"
deadline=$((SECONDS + 60))
until grep -q 'serve: refused GET /' "$log" || [ "$SECONDS" -ge "$deadline" ]; do
  sleep 0.1
done
grep -q 'serve: refused GET / (403)' "$log"; check $? "and logged with its path alone"
leaked=0
for i in $(seq 0 56); do
  piece=${token:$i:8}
  if grep -qF "$piece" "$log" || grep -vFx "$url" "$home/serve.out" | grep -qF "$piece"; then
    leaked=1
  fi
done
[ "$leaked" = 0 ]; check $? "no log line holds any part of the token"
# A flood of refused requests writes a bounded number of lines: it cannot push the start-up lines
# out of the kept log files.
for i in $(seq 1 10); do
  curl -s -o /dev/null -H 'Sec-Fetch-Site: cross-site' $(for j in $(seq 1 30); do echo "${url%%#*}flood$i-$j"; done)
done
deadline=$((SECONDS + 60))
until grep -q 'serve: refused GET /flood' "$log" || [ "$SECONDS" -ge "$deadline" ]; do
  sleep 0.1
done
refused=$(grep -c 'serve: refused' "$log")
[ "$refused" -ge 2 ] && [ "$refused" -le 20 ]; check $? "300 refused requests write at most 20 lines ($refused)"
grep -q 'serving on' "$log"; check $? "and the start-up lines stay"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null

# Starts `vorpane --serve` in the background (pid in $pid) and waits for its address.
start_serve() {
  # Emptied first: the background job's own redirection may come after the first look.
  : >"$home/serve.out"
  env -u DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    "$exe" --serve >"$home/serve.out" 2>"$home/serve.err" &
  pid=$!
  wait_for_address "$home/serve.out"
  grep -q 'token=' "$home/serve.out"
}
stop_serve() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# A link to another file of the user's in the log file's place is never followed: that file keeps
# its bytes and mode, the link is set aside and a new log file is written. A temporary file that a
# killed save left in the scans folder is removed at start.
logs="$home/data/com.marrowind.vorpane/logs"
victim="$home/victim.txt"
echo "the user's own" >"$victim"
chmod 644 "$victim"
before=$(sha256sum <"$victim")
rm -f "$logs/vorpane.log"
ln -s "$victim" "$logs/vorpane.log"
scans="$home/cache/com.marrowind.vorpane/scans"
mkdir -p "$scans"
stale="$scans/last.vps.999999999.0123456789abcdef.partial"
echo "cut short" >"$stale"
start_serve; check $? "--serve starts with a link in the log file's place"
stop_serve
[ "$(sha256sum <"$victim")" = "$before" ] && [ "$(stat -c %a "$victim")" = 644 ]
check $? "the linked file keeps its bytes and mode"
[ -f "$logs/vorpane.log" ] && [ ! -L "$logs/vorpane.log" ] && grep -q 'serving on' "$logs/vorpane.log"
check $? "a new log file holds the lines"
aside=$(find "$logs" -maxdepth 1 -name 'vorpane.log.*.set-aside' -type l | wc -l)
[ "$aside" = 1 ]; check $? "the link is set aside ($aside)"
grep -q 'it was set aside as' "$home/serve.err"; check $? "standard error says so"
[ ! -e "$stale" ]; check $? "the leftover temporary file of a killed save is gone"

# A pipe in the log file's place does not stop the start.
rm -f "$logs/vorpane.log"
mkfifo "$logs/vorpane.log"
start_serve; check $? "--serve starts with a pipe in the log file's place"
stop_serve
[ -f "$logs/vorpane.log" ] && [ ! -p "$logs/vorpane.log" ]; check $? "and logs to a new file"
summary
