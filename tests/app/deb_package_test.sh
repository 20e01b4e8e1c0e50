#!/usr/bin/env bash
# The Debian package made from a build's `vorpane-deb`: its fields, its file list, its desktop
# entry (desktop-file-validate), and the program unpacked into a private root (dpkg -x), started
# with --serve there and answering one command. Nothing is installed on this machine.
#
#   deb_package_test.sh PROGRAM SOURCE_DIR
set -uo pipefail
program="$1"
source_dir="$2"
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
passed=0
failed=0
check() {
  if [ "$1" = 0 ]; then echo "ok: $2"; passed=$((passed + 1)); else echo "FAILED: $2"; failed=$((failed + 1)); fi
}

deb=$(bash "$source_dir/scripts/make_deb.sh" "$program" "$work/out")
[ -f "$deb" ]; check $? "the package is made ($deb)"
version=$(sed -n 's/.*std::string version = "\([^"]*\)".*/\1/p' "$source_dir/src/lib/app_config.h")
[ "$(basename "$deb")" = "vorpane_${version}_$(dpkg --print-architecture).deb" ]
check $? "the package is named after its version and architecture"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vorpane ]; check $? "Package: vorpane"
[ "$(field Version)" = "$version" ]; check $? "Version: $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ]; check $? "Architecture: $(field Architecture)"
depends=$(field Depends)
[[ "$depends" == *libc6* && "$depends" == *libgtk-3-0* && "$depends" == *libwebkit2gtk-4.1-0* ]]
check $? "Depends is computed from the program ($depends)"

files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort | tr '\n' ' ')
expected='./usr/bin/vorpane ./usr/share/applications/com.marrowind.vorpane.desktop ./usr/share/icons/hicolor/128x128/apps/com.marrowind.vorpane.png '
[ "$files" = "$expected" ]; check $? "the package holds the program, the desktop entry and the icon ($files)"
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u | tr '\n' ' ')
[ "$owners" = "root/root " ]; check $? "every file belongs to root ($owners)"

dpkg -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/com.marrowind.vorpane.desktop"
check $? "the desktop entry validates"
[ -x "$work/root/usr/bin/vorpane" ]; check $? "the program is executable"

home="$work/home"
mkdir -p "$home"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  "$work/root/usr/bin/vorpane" --serve >"$work/serve.out" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  grep -q 'token=' "$work/serve.out" && break
  sleep 0.1
done
url=$(grep -Eo 'http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{64}' "$work/serve.out" | head -n 1)
[ -n "$url" ]; check $? "the unpacked program serves ($(head -c 300 "$work/serve.out"))"
base=${url%%/\?token=*}
token=${url##*token=}
out=$(curl -s -w '\n%{http_code}' -X POST -H "X-Vorpane-Token: $token" \
  -H 'Content-Type: application/json' --data '{}' "$base/ipc/update_availability")
[ "$out" = $'{"checks":false,"installs":true}\n200' ]
check $? "it answers a command, as a packaged build that installs updates ($out)"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
