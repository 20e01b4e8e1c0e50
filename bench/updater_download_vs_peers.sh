#!/usr/bin/env bash
# The installer download and its signature check on a 1 GiB installer served over loopback HTTPS
# by the test server, beside curl and minisign, in one run:
#   - download and verify (updater_download_bench download) against
#     `curl -o /dev/null` from the same server followed by `minisign -Vm` on the same file;
#   - the signature check alone against `minisign -Vm`.
# Both sides check the same prehashed signature of the same file, in the page cache, with the
# same key; minisign runs with -H, which refuses a legacy signature as the updater does by
# default. The download row times whole processes on both sides. The check alone is timed inside
# the bench on bytes already in memory (median of RUNS checks) against minisign's whole run
# (hyperfine's median): the bench has to read the installer into memory first, which is not part
# of the check and which minisign, hashing the file as it reads it, does not do.
# Prints hyperfine's tables, the check's median and its ratio to minisign's, then the chunk
# callbacks per GiB and the peak memory of one download against the installer's size. Needs
# the release preset and bench/setup.sh (hyperfine, curl, minisign, python3).
#
#   bash bench/updater_download_vs_peers.sh [WORK_FOLDER] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/release/bin
work=${1:-$(mktemp -d)}
runs=${2:-5}
mkdir -p "$work/www"
for tool in hyperfine curl minisign python3; do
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
peer="curl -sS --cacert $work/ca.pem -o /dev/null $url && minisign -VHm $installer -p $work/key.pub -x $installer.minisig -q"
hyperfine --warmup 1 --runs "$runs" -n vorpane "$ours" -n "curl + minisign" "$peer"
hyperfine --warmup 1 --runs "$runs" --export-json "$work/minisign.json" \
  -n minisign "minisign -VHm $installer -p $work/key.pub -x $installer.minisig -q"
check=$("$bin/updater_download_bench" verify "$installer" "$work/key.pub" "$installer.minisig" 1.4.0 "$runs")
echo "$check"
python3 - "$work/minisign.json" "$(sed -n 's/^median seconds: //p' <<<"$check")" <<'PY'
import json, sys
minisign = json.load(open(sys.argv[1]))["results"][0]["median"]
ours = float(sys.argv[2])
print(f"signature check alone: {ours:.3f} s, minisign -Vm {minisign:.3f} s: {ours / minisign:.2f} times")
PY
echo "one download, measured inside:"
$ours
echo "goal: download and verify within 1.2 times curl + minisign, the check within 1.1 times"
echo "minisign, peak memory at most 1.1 times the installer"
