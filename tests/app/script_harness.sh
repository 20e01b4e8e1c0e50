# Sourced by the application's shell tests: a private temporary folder ($work, removed at exit
# with the server started into $pid, if any), `check STATUS TEXT` to count results,
# `wait_for_address FILE` to wait for the address `vorpane --serve` prints, and `summary` to end.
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

summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}
