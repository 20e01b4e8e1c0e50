#!/usr/bin/env bash
# Builds vorpane on a fresh machine (installing what is missing) and runs it: the window where
# a display is, else the loopback transport (--serve), which prints the address to open. It runs
# the optimised build of its own preset (`run`: release, without tests or benchmarks); a debug
# build scans several times slower.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every step says what it does: on a fresh machine the set-up and the first build take minutes.
echo "run: installing what is missing and building the optimised build (build/run)"
bash scripts/setup.sh run
exe=build/run/bin/vorpane
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${1:-}" != "--serve" ]; then
  echo "run: opening the window ($exe)"
  exec "$exe" "$@"
fi
echo "run: no display here: serving the interface on a loopback address ($exe --serve); open the page it prints first (the address it prints second is for pasting into a browser that is already open, never for a command line)"
exec "$exe" --serve
