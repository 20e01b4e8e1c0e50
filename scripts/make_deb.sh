#!/usr/bin/env bash
# Makes the Debian package of vorpane from a built program (the one with the packaging kind
# "deb" compiled in, `vorpane-deb` of a build; use the release preset's for a package to ship):
# the program as /usr/bin/vorpane (without its debugging symbols), the desktop entry, the icon,
# and the package's dependencies as dpkg-shlibdeps computes them from the program. Prints the
# path of the package.
#
#   scripts/make_deb.sh PROGRAM OUTPUT_FOLDER
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 PROGRAM OUTPUT_FOLDER" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
program=$1
out=$2
version=$(sed -n 's/.*std::string version = "\([^"]*\)".*/\1/p' "$source_dir/src/lib/app_config.h")
[ -n "$version" ] || { echo "make_deb: the version is not in src/lib/app_config.h" >&2; exit 1; }
arch=$(dpkg --print-architecture)

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/root
install -d -m 0755 "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/applications" \
  "$root/usr/share/icons/hicolor/128x128/apps"
objcopy --strip-debug "$program" "$root/usr/bin/vorpane"
chmod 0755 "$root/usr/bin/vorpane"
install -m 0644 "$source_dir/app/packaging/com.marrowind.vorpane.desktop" \
  "$root/usr/share/applications/com.marrowind.vorpane.desktop"
install -m 0644 "$source_dir/ui/static/favicon.png" \
  "$root/usr/share/icons/hicolor/128x128/apps/com.marrowind.vorpane.png"

# dpkg-shlibdeps reads a source package's control file; a minimal one stands in.
mkdir -p "$stage/debian"
printf 'Source: vorpane\n\nPackage: vorpane\nArchitecture: any\n' >"$stage/debian/control"
depends=$(cd "$stage" && dpkg-shlibdeps -O "root/usr/bin/vorpane" | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "make_deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

cat >"$root/DEBIAN/control" <<CONTROL
Package: vorpane
Version: $version
Architecture: $arch
Maintainer: Marrowind <packages@marrowind.invalid>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Section: utils
Priority: optional
Description: find duplicate files and see what fills your disk
 vorpane finds duplicate files, shows what fills a disk and cleans build
 output, moving what it removes to the Trash. It updates itself from signed
 releases through the system's package manager.
CONTROL

mkdir -p "$out"
deb="$(cd "$out" && pwd)/vorpane_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zgzip --build "$root" "$deb" >/dev/null
echo "$deb"
