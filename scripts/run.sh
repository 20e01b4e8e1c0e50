#!/usr/bin/env bash
# Builds vorpane on a fresh machine (installing what is missing) and runs it: the window where
# a display is, else the loopback transport (--serve), which prints the address to open. It runs
# the optimised build of its own preset (`run`: release, without tests or benchmarks); a debug
# build scans several times slower.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh run >/dev/null
exe=build/run/bin/vorpane
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${1:-}" != "--serve" ]; then
  exec "$exe" "$@"
fi
exec "$exe" --serve
