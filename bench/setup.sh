#!/usr/bin/env bash
# Installs the tools the benchmarks compare against (never needed by the product or its tests).
set -euo pipefail
peers=(jdupes rdfind fdupes rmlint gdu ncdu hyperfine)
missing=()
for p in "${peers[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]} > 0)); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  for attempt in 1 2 3 4 5 6; do
    if "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"; then
      break
    fi
    # Another process may hold the package lock for a moment; update once and retry.
    [[ $attempt -eq 1 ]] && "${sudo_cmd[@]}" apt-get update || true
    sleep 10
  done
fi
