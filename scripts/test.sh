#!/usr/bin/env bash
# Runs every test from a fresh machine: installs what is missing, checks the format, builds the
# engine's and the shell's tests under AddressSanitizer + UndefinedBehaviorSanitizer and runs
# them, runs their concurrency tests under ThreadSanitizer, and runs everything in the normal
# build: the interface's unit tests, the real window under Xvfb and `vorpane --serve` driven in
# Chromium included.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh dev

echo "== format"
bash scripts/check_format.sh

jobs=$(nproc)
for preset in asan tsan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target sanitizer_checks
done

echo "== engine and shell tests (ASan + UBSan)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan -L 'engine|shell' -j "$jobs"

echo "== engine concurrency tests (TSan)"
# Tests named Concurrent* or *Parallel* exercise threads; the rest gain nothing from this build.
TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -L 'engine|shell' -R 'Concurrent|Parallel' -j "$jobs"

echo "== fuzzing the results file's checks (bounded)"
bash scripts/fuzz.sh 30

echo "== all tests (normal build)"
ctest --preset dev -j "$jobs"
