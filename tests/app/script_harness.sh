# Sourced by the application's shell tests: a private temporary folder ($work, removed at exit
# with the server started into $pid, if any), `check STATUS TEXT` to count results,
# `wait_for_address FILE` to wait for the address `vorpane --serve` prints, `serve_in_home` and
# `call` to start the server with a private home and send it commands, and `summary` to end.
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
passed=0
failed=0
check() {
  if [ "$1" = 0 ]; then echo "ok: $2"; passed=$((passed + 1)); else echo "FAILED: $2"; failed=$((failed + 1)); fi
}

# Waits until the server's output in FILE holds its address (a minute at most, or until the
# server started into $pid ends).
wait_for_address() {
  local deadline=$((SECONDS + 60))
  until grep -q 'token=' "$1" || [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
  done
}

# Starts `EXE --serve` without a display, with the private home HOME (its data and cache folders
# under it) and the further NAME=VALUE settings given, into $pid, its output in HOME/serve.out;
# waits for its address and sets $base and $token from it. Fails when no address comes.
serve_in_home() {
  local home="$1" exe="$2"
  shift 2
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" "$@" "$exe" --serve >"$home/serve.out" 2>&1 &
  pid=$!
  wait_for_address "$home/serve.out"
  local url
  url=$(grep -Eo 'http://127\.[0-9]+\.[0-9]+\.[0-9]+:[0-9]+/#token=[0-9a-f]{64}' "$home/serve.out" | head -n 1)
  base=${url%%/#token=*}
  token=${url##*token=}
  [ -n "$url" ]
}

# POSTs the command NAME with the JSON ARGS to the server serve_in_home started; prints the body,
# then the status code on its own line.
call() {
  curl -s -w '\n%{http_code}' -X POST -H "X-Vorpane-Token: $token" \
    -H 'Content-Type: application/json' --data "$2" "$base/ipc/$1"
}

summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}
