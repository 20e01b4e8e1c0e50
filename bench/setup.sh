#!/usr/bin/env bash
# Installs the peers the benchmarks compare against (not needed by the product or its tests) when
# they are missing, then builds the release preset with the benchmarks. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
VORPANE_EXTRA_PACKAGES="fd-find findutils hyperfine b3sum openssl coreutils python3 jdupes rdfind fdupes rmlint gdu ncdu lsof duc curl minisign" \
  bash scripts/setup.sh release
