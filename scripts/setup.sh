#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test vorpane, then configures and
# builds the given CMake presets (default: dev; `--no-build`: none). Safe to run again: it installs
# only what is missing and builds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
# As many compiles at once as there are processors: Ninja's own default (two more) only makes the
# compilers take turns, and on two processors a build took a tenth longer with it.
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

packages=(
  build-essential cmake ninja-build pkg-config git lld
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-format clang libclang-rt-14-dev
  libssl-dev librust-blake3-dev b3sum jdupes libsodium-dev minisign
  libcurl4-openssl-dev zlib1g-dev liblzma-dev libzstd-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev libbrotli-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth chromium nodejs faketime python3
  fuse3 bindfs sshfs openssh-server fusefat dosfstools exfat-fuse
  dpkg-dev desktop-file-utils lintian
)
# Tools a caller needs besides the product's own (the benchmarks' peers), space-separated.
read -r -a extra <<<"${VORPANE_EXTRA_PACKAGES:-}"
packages+=("${extra[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "setup: reading the package lists (apt-get update)"
  "${sudo_cmd[@]}" apt-get update -qq
  echo "setup: downloading and unpacking ${#missing[@]} packages with what they need (apt-get install)"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends \
    "${missing[@]}" | grep --line-buffered -E '^(Get:|Setting up )' || true
  for p in "${missing[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      echo "setup: could not install $p (apt-get install failed; its messages are above)" >&2
      exit 1
    fi
  done
else
  echo "setup: every package it needs is installed"
fi

# The interface's tool chain, pinned by its lock file.
if [ ! -f ui/node_modules/.package-lock.json ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
  echo "setup: installing the interface's packages"
  (cd ui && npm ci --no-audit --no-fund --loglevel=error)
fi

presets=("$@")
if [ "${1:-}" = "--no-build" ]; then exit 0; fi
if ((${#presets[@]} == 0)); then presets=(dev); fi
for preset in "${presets[@]}"; do
  echo "setup: configuring and building the $preset build (build/$preset)"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
