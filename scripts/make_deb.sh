#!/usr/bin/env bash
# Makes the Debian package of vorpane from a built program (the one with the packaging kind
# "deb" compiled in, `vorpane-deb` of a build; the `run` preset's is built hardened, the one to
# ship: `cmake --build --preset run --target deb`). The package holds the program as
# /usr/bin/vorpane (stripped), the desktop entry, the icon, the manual page, the copyright file
# and the changelog (app/packaging/), with the checksums of its files; it depends on what
# dpkg-shlibdeps finds the program needs and on pkexec, through which it installs its updates.
# The package's version is the program's semantic version in the form dpkg orders the same way:
# a pre-release follows "~", which sorts before its release (1.3.0-rc.1 is packaged as
# 1.3.0~rc.1). Prints the path of the package.
#
#   scripts/make_deb.sh PROGRAM OUTPUT_FOLDER [VERSION]
#
# VERSION packages the program as that semantic version instead of its own (packages of several
# versions, for tests); the changelog is not checked then.
set -euo pipefail
if [ $# -ne 2 ] && [ $# -ne 3 ]; then
  echo "usage: $0 PROGRAM OUTPUT_FOLDER [VERSION]" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
packaging=$source_dir/app/packaging
program=$1
out=$2

# The Debian form of a semantic version, or a failure that says why there is none.
debian_version() {
  local v=$1 core pre='' build=''
  if ! [[ $v =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]]; then
    echo "make_deb: $v is not a semantic version" >&2
    return 1
  fi
  case $v in *+*) build=${v#*+} v=${v%%+*} ;; esac
  case $v in *-*) pre=${v#*-} core=${v%%-*} ;; *) core=$v ;; esac
  if [[ $pre == *-* ]]; then
    echo "make_deb: the pre-release of $1 holds a hyphen, which dpkg would read as a revision" >&2
    return 1
  fi
  printf '%s' "$core${pre:+~$pre}${build:++$build}"
}

if [ $# -eq 3 ]; then
  version=$(debian_version "$3")
else
  semver=$(sed -n 's/.*std::string version = "\([^"]*\)".*/\1/p' "$source_dir/src/lib/app_config.h")
  [ -n "$semver" ] || { echo "make_deb: the version is not in src/lib/app_config.h" >&2; exit 1; }
  version=$(debian_version "$semver")
  changelog_version=$(dpkg-parsechangelog -l "$packaging/changelog" -S Version)
  if [ "$changelog_version" != "$version" ]; then
    echo "make_deb: the program is version $semver (packaged as $version) but the last entry of" \
      "app/packaging/changelog is $changelog_version: add an entry for $version" >&2
    exit 1
  fi
fi
arch=$(dpkg --print-architecture)

# A package to ship is built with the hardening flags (the `run` preset); a debug build packs
# as well, for tests, with this said.
# (The outputs are read whole: grep -q leaving early would fail the pipe.)
dynamic=$(readelf -d "$program")
symbols=$(readelf --dyn-syms -W "$program")
if ! grep -q 'BIND_NOW' <<<"$dynamic"; then
  echo "make_deb: warning: $program is not linked with -z now (not a hardened build)" >&2
fi
if ! grep -q '__[a-z0-9_]*_chk@' <<<"$symbols"; then
  echo "make_deb: warning: $program calls no fortified function (not an optimised, hardened build)" >&2
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
root=$stage/root
doc=$root/usr/share/doc/vorpane
install -d -m 0755 "$root" "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/applications" \
  "$root/usr/share/icons/hicolor/128x128/apps" "$root/usr/share/man/man1" "$doc"
# Every symbol table and note that does not run goes, as Debian's own packages ship programs.
strip --strip-all --remove-section=.comment --remove-section=.note -o "$root/usr/bin/vorpane" \
  "$program"
chmod 0755 "$root/usr/bin/vorpane"
install -m 0644 "$packaging/com.marrowind.vorpane.desktop" \
  "$root/usr/share/applications/com.marrowind.vorpane.desktop"
install -m 0644 "$source_dir/ui/static/favicon.png" \
  "$root/usr/share/icons/hicolor/128x128/apps/com.marrowind.vorpane.png"
install -m 0644 "$packaging/copyright" "$doc/copyright"
# A package without a separate upstream keeps its one changelog as changelog.gz.
gzip -9n <"$packaging/changelog" >"$doc/changelog.gz"
gzip -9n <"$packaging/vorpane.1" >"$root/usr/share/man/man1/vorpane.1.gz"
chmod 0644 "$doc/changelog.gz" "$root/usr/share/man/man1/vorpane.1.gz"

# dpkg-shlibdeps reads a source package's control file; a minimal one stands in.
mkdir -p "$stage/debian"
printf 'Source: vorpane\n\nPackage: vorpane\nArchitecture: any\n' >"$stage/debian/control"
shlibs=$(cd "$stage" && dpkg-shlibdeps -O "root/usr/bin/vorpane" | sed -n 's/^shlibs:Depends=//p')
[ -n "$shlibs" ] || { echo "make_deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"

cat >"$root/DEBIAN/control" <<CONTROL
Package: vorpane
Version: $version
Architecture: $arch
Maintainer: Marrowind Ltd <packages@marrowind.invalid>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $shlibs, pkexec
Section: utils
Priority: optional
Description: find duplicate files and see what fills your disk
 vorpane finds duplicate files, shows what fills a disk and cleans build
 output, moving what it removes to the Trash. It updates itself from signed
 releases through the system's package manager, asking for permission with
 pkexec.
CONTROL

mkdir -p "$out"
deb="$(cd "$out" && pwd)/vorpane_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zgzip --build "$root" "$deb" >/dev/null
echo "$deb"
