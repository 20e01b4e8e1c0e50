#!/usr/bin/env bash
# The installer download and its signature check on a 1 GiB installer served over loopback HTTPS
# by the test server, beside curl and minisign, in one run:
#   - download and verify (updater_download_bench download) against
#     `curl -o /dev/null` from the same server followed by `minisign -Vm` on the same file;
#   - the signature check alone against `minisign -Vm`.
# Prints hyperfine's table for each pair, then the chunk callbacks per GiB and the peak memory
# of one download against the installer's size. Needs the release preset and bench/setup.sh.
#
#   bash bench/updater_download_vs_peers.sh [WORK_FOLDER] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release/bin
work=${1:-$(mktemp -d)}
runs=${2:-5}
mkdir -p "$work/www"
for tool in hyperfine curl minisign; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run bash bench/setup.sh" >&2; exit 1; }
done
[ -x "$bin/updater_download_bench" ] && [ -x "$bin/vorpane-test-server" ] || {
  echo "build first: cmake --build --preset release --target updater_download_bench" >&2
  exit 1
}

installer=$work/www/setup.exe
if [ "$(stat -c %s "$installer" 2>/dev/null || echo 0)" != 1073741824 ]; then
  head -c 1073741824 /dev/urandom >"$installer"
fi
rm -f "$work/key.pub" "$work/key.sec" "$installer.minisig"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$installer" -x "$installer.minisig" -t 'version:1.4.0' >/dev/null

# The server runs until its standard input closes.
mkfifo "$work/server.in"
"$bin/vorpane-test-server" --root "$work/www" --ca-out "$work/ca.pem" <"$work/server.in" \
  >"$work/server.out" &
server=$!
exec 3>"$work/server.in"
trap 'exec 3>&-; wait "$server" 2>/dev/null; rm -f "$work/server.in"' EXIT
for _ in $(seq 100); do
  grep -q '^port ' "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^port //p' "$work/server.out")
url=https://127.0.0.1:$port/setup.exe

ours="$bin/updater_download_bench download $url $work/ca.pem $work/key.pub $installer.minisig 1.4.0"
peer="curl -sS --cacert $work/ca.pem -o /dev/null $url && minisign -Vm $installer -p $work/key.pub -x $installer.minisig -q"
hyperfine --warmup 1 --runs "$runs" -n vorpane "$ours" -n "curl + minisign" "$peer"
hyperfine --warmup 1 --runs "$runs" \
  -n vorpane "$bin/updater_download_bench verify $installer $work/key.pub $installer.minisig 1.4.0" \
  -n minisign "minisign -Vm $installer -p $work/key.pub -x $installer.minisig -q"
echo "one download, measured inside:"
$ours
echo "goal: download and verify within 1.2 times curl + minisign, the check within 1.1 times"
echo "minisign, peak memory at most 1.1 times the installer"
