#!/usr/bin/env bash
# Runs every test from a fresh machine: installs what is missing, builds the optimised build and
# the Debian package as the README's run and package commands make them, checks the format,
# builds the engine's, the shell's and the updater's tests under AddressSanitizer +
# UndefinedBehaviorSanitizer and runs them, runs their concurrency tests under ThreadSanitizer,
# checks that every source of every build the README names compiles on its own, and runs every
# other test in the optimised build: the interface's unit tests, the package, the
# real window under Xvfb and `vorpane --serve` driven in Chromium included. Each stage's time is
# printed after it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every build compiles as many sources at once as there are processors (as scripts/setup.sh).
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

stage_name=""
stage_start=$SECONDS
stage() {
  if [ -n "$stage_name" ]; then echo "-- $stage_name: $((SECONDS - stage_start))s"; fi
  stage_name=$1
  stage_start=$SECONDS
  if [ -n "$stage_name" ]; then echo "== $stage_name"; fi
}

stage "setup and the optimised build (the README's run and package commands)"
# Exactly what the README's run and package commands build: the hardened `run` preset, warnings
# as errors, and its Debian package. The application's tests then run this very build.
bash scripts/setup.sh run
cmake --build --preset run --target deb
# The same build folder gains the tests of the application, its tools and the interface; what
# the commands above built stays as it is. The engine's, the shell's and the updater's
# GoogleTest executables are built and run in the sanitizer build below, so they are left out.
echo "setup: adding the application's tests to the optimised build (build/run)"
cmake --preset run -DVORPANE_BUILD_TESTS=ON -DVORPANE_BUILD_UNIT_TESTS=OFF >/dev/null
cmake --build --preset run

stage "format"
bash scripts/check_format.sh

stage "engine floors"
bash scripts/check_floors.sh

jobs=$(nproc)
# The sanitizer builds use Clang. A build folder configured with another compiler is started
# afresh: CMake would otherwise drop the preset's other settings when the compiler changes.
configure_clang() {
  if [ -f "build/$1/CMakeCache.txt" ] &&
    ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' "build/$1/CMakeCache.txt"; then
    rm -rf "build/$1"
  fi
  cmake --preset "$1" >/dev/null
}
stage "engine, shell and updater tests (ASan + UBSan): build"
configure_clang asan
cmake --build --preset asan --target sanitizer_checks

stage "engine and shell concurrency tests (TSan): build"
# Tests named *Concurrent* or *Parallel* exercise threads; the rest gain nothing from this build,
# so `tsan_checks` compiles only the test sources that hold such tests (tests/CMakeLists.txt).
configure_clang tsan
cmake --build --preset tsan --target tsan_checks
# Every concurrency test of the ASan build must be in the TSan build too.
concurrency_tests() { ctest --preset "$1" -N -L 'engine|shell' -R 'Concurrent|Parallel' | tail -n 1; }
if [ "$(concurrency_tests asan)" != "$(concurrency_tests tsan)" ]; then
  echo "the TSan build lacks concurrency tests: asan has '$(concurrency_tests asan)'," \
    "tsan has '$(concurrency_tests tsan)'" >&2
  exit 1
fi

stage "each source compiles on its own"
# The dev and release builds compile every source on its own; the builds above compile the
# ASan build's sources one by one and the others in batches, where a file can lean on what an
# earlier file of its batch brought in. Every source none of them compiled alone is checked alone.
bash scripts/check_units.sh build/run build/asan build/tsan

stage "engine, shell and updater tests (ASan + UBSan)"
# Each test executable runs as a few shards rather than once per test (scripts/run_gtests.sh).
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  bash scripts/run_gtests.sh asan 'engine|shell|updater'

stage "engine and shell concurrency tests (TSan)"
TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -L 'engine|shell' -R 'Concurrent|Parallel' -j "$jobs"

stage "fuzzing the results file's checks and the query readers (bounded)"
# Six targets of 25 seconds each: the same 150 seconds of fuzzing as five of 30.
bash scripts/fuzz.sh 25

stage "the application's, the tools' and the interface's tests (optimised build)"
ctest --preset run -j "$jobs"
stage ""
