#!/usr/bin/env bash
# Installs the peers the benchmarks compare against (fd-find, GNU find, hyperfine) when they are
# missing, then builds the release preset with the benchmarks. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
VORPANE_EXTRA_PACKAGES="fd-find findutils hyperfine" bash scripts/setup.sh release
