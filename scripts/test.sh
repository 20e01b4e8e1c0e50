#!/usr/bin/env bash
# Runs every test from a fresh machine: installs what is missing, checks the format, builds the
# engine under AddressSanitizer + UndefinedBehaviorSanitizer and runs its tests, runs the
# concurrency tests under ThreadSanitizer, and runs everything else in the normal build: the
# shell's tests, the interface's unit tests, the real window under Xvfb and `vorpane --serve`
# driven in Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh asan tsan dev

echo "== format"
bash scripts/check_format.sh

jobs=$(nproc)
echo "== engine and shell tests (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan -L 'engine|shell' -j "$jobs"

echo "== concurrency tests (TSan)"
# Tests named Concurrent* or *Parallel* exercise threads; the rest gain nothing from this build.
TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -R 'Concurrent|Parallel' -j "$jobs"

echo "== all tests (normal build)"
ctest --preset dev -j "$jobs"
