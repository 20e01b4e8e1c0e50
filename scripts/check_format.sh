#!/usr/bin/env bash
# Fails when a C or C++ source is not formatted by the project's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- '*.h' '*.cc' '*.c' 2>/dev/null || true)
if ((${#files[@]} == 0)); then
  mapfile -t files < <(find engine src tests tools bench -name '*.h' -o -name '*.cc' -o -name '*.c' 2>/dev/null)
fi
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files ok"
