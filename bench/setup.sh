#!/usr/bin/env bash
# Installs the peers the benchmarks compare against (not needed by the product or its tests),
# then builds the release preset, which builds the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(hyperfine b3sum openssl coreutils python3)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi
bash scripts/setup.sh release
