#!/usr/bin/env bash
# The Debian package made from a build's `vorpane-deb`: its fields and dependencies, its file
# list, its copyright file, changelog, manual page and checksums, its desktop entry
# (desktop-file-validate), the program stripped and linked to bind at start (with the fortified
# calls and stack protector of a hardened build when HARDENED is 1), lintian's verdict where
# lintian is installed, and the program unpacked into a private root (dpkg -x), answering
# --version and --help and started with --serve there answering one command. Nothing is
# installed on this machine.
#
#   deb_package_test.sh PROGRAM SOURCE_DIR [HARDENED]
set -uo pipefail
program="$1"
source_dir="$2"
hardened="${3:-0}"
source "$(dirname "$0")/script_harness.sh"

deb=$(bash "$source_dir/scripts/make_deb.sh" "$program" "$work/out" 2>"$work/make.err")
[ -f "$deb" ]; check $? "the package is made ($deb) $(cat "$work/make.err")"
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
# Installing an update asks for permission through pkexec, its own package on Debian 12.
grep -Eq '(^|, )pkexec( |,|$)' <<<"$depends"
check $? "Depends names pkexec"

files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort | tr '\n' ' ')
expected='./usr/bin/vorpane ./usr/share/applications/com.marrowind.vorpane.desktop ./usr/share/doc/vorpane/changelog.gz ./usr/share/doc/vorpane/copyright ./usr/share/icons/hicolor/128x128/apps/com.marrowind.vorpane.png ./usr/share/man/man1/vorpane.1.gz '
[ "$files" = "$expected" ]
check $? "the package holds the program, desktop entry, icon, changelog, copyright and manual page ($files)"
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u | tr '\n' ' ')
[ "$owners" = "root/root " ]; check $? "every file belongs to root ($owners)"
modes=$(dpkg-deb -c "$deb" | awk '$6 != "./usr/bin/vorpane" {print $1}' | sort -u | tr '\n' ' ')
[ "$modes" = "-rw-r--r-- drwxr-xr-x " ]; check $? "folders are 0755 and files 0644 but the program ($modes)"

dpkg -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/control"
desktop-file-validate "$work/root/usr/share/applications/com.marrowind.vorpane.desktop"
check $? "the desktop entry validates"
[ -x "$work/root/usr/bin/vorpane" ]; check $? "the program is executable"

# The checksums list every file of the package, and each one matches.
listed=$(awk '{print "./" $2}' "$work/control/md5sums" | sort | tr '\n' ' ')
[ "$listed" = "$expected" ]; check $? "md5sums lists every file ($listed)"
(cd "$work/root" && md5sum --quiet -c "$work/control/md5sums"); check $? "every checksum matches"

doc="$work/root/usr/share/doc/vorpane"
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'
check $? "the copyright file is in the machine-readable format"
# Every paragraph's License names a licence whose text is given, in the paragraph or its own.
awk '
  /^License: / { short = substr($0, 10); split(short, names, / or /); stanza_license = 1
                 for (n in names) used[names[n]] = 1
                 next }
  /^ / && stanza_license { has_text[short] = 1; next }
  /^$/ { stanza_license = 0; next }
  { stanza_license = 0 }
  END { for (u in used) if (!(u in has_text)) { print "no text for " u; bad = 1 }; exit bad }
' "$doc/copyright" >"$work/copyright.out"
check $? "every licence named in the copyright file has its text ($(cat "$work/copyright.out"))"
grep -q '^Files: \*$' "$doc/copyright"; check $? "the copyright file covers every file (Files: *)"

# gzip -9n: no file name and no time in the header (bytes 3 to 7 are zero).
for gz in "$doc/changelog.gz" "$work/root/usr/share/man/man1/vorpane.1.gz"; do
  [ "$(od -An -tx1 -j3 -N5 "$gz" | tr -d ' ')" = 0000000000 ]
  check $? "$(basename "$gz") carries no name or time in its gzip header"
done
if command -v dpkg-parsechangelog >/dev/null; then
  zcat "$doc/changelog.gz" >"$work/changelog"
  [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1)" = "$version" ]
  check $? "the changelog parses and its last entry is $version"
else
  echo "skipped: the changelog's parse (no dpkg-parsechangelog here)"
fi

# The manual page renders without a warning and has every option --help lists.
man_text=$(zcat "$work/root/usr/share/man/man1/vorpane.1.gz" | LC_ALL=C.UTF-8 MANWIDTH=80 \
  man --warnings -E UTF-8 -l - 2>"$work/man.err")
[ -n "$man_text" ] && [ ! -s "$work/man.err" ]
check $? "the manual page renders without a warning ($(head -c 300 "$work/man.err"))"
help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/vorpane" --help)
check $? "the packaged program answers --help"
options=$(grep -Eo '^  --[a-z-]+' <<<"$help" | tr -d ' ' | sort)
missing=$(for o in $options; do grep -q -- "^ *$o\b" <<<"$man_text" || echo "$o"; done)
[ -n "$options" ] && [ -z "$missing" ]
check $? "the manual page describes every option of --help ($(echo $options); missing: $missing)"
version_out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/vorpane" --version)
[ "$version_out" = "vorpane $version" ]; check $? "the packaged program's --version says $version_out"

# The program: stripped of every symbol table, position-independent, bound at start; a hardened
# build also calls fortified libc functions and has the stack protector.
# (Each output is read whole: grep -q leaving early would fail the pipe.)
exe="$work/root/usr/bin/vorpane"
sections=$(readelf -S -W "$exe") && ! grep -Eq '\.symtab|\.debug_|\.comment' <<<"$sections"
check $? "the program has no symbol table, debugging information or .comment section"
grep -q 'DYN (Position-Independent Executable file)' <<<"$(readelf -h "$exe")"
check $? "the program is position-independent"
grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$(readelf -d "$exe")"
check $? "the program binds every symbol at start (BIND_NOW)"
grep -q 'GNU_RELRO' <<<"$(readelf -l -W "$exe")"; check $? "the program has a read-only relocation segment"
if [ "$hardened" = 1 ]; then
  dyn=$(readelf --dyn-syms -W "$exe")
  grep -Eq ' __[a-z0-9_]+_chk@' <<<"$dyn"
  check $? "the program calls fortified libc functions ($(grep -Eo ' __[a-z0-9_]+_chk@' <<<"$dyn" | head -n 3 | tr -d '@\n'))"
  grep -q ' __stack_chk_fail@' <<<"$dyn"; check $? "the program has the stack protector"
else
  echo "skipped: fortified calls and the stack protector (this build is not hardened; the run preset's is)"
fi

if command -v lintian >/dev/null; then
  # Its temporary files go in the test's own folder, which goes at the end.
  TMPDIR="$work" lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1
  check $? "lintian reports no error ($(tr '\n' ';' <"$work/lintian.out" | head -c 1500))"
else
  echo "skipped: lintian (not installed)"
fi

home="$work/home"
mkdir -p "$home" "$work/bin"
# pkexec is named through the program's own variable: a stand-in that is never run, or none. The
# desktop is said to be there (DISPLAY), and setsid takes the program away from any terminal, so
# that the answer depends on nothing the machine has.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/pkexec"
chmod 755 "$work/bin/pkexec"
# The program's answer to update_availability with VORPANE_PKEXEC set to the text given (or what
# it printed when it did not serve).
availability() {
  local named=$1
  env -u WAYLAND_DISPLAY DISPLAY=:99 VORPANE_PKEXEC="$named" HOME="$home" XDG_DATA_HOME="$home/data" \
    XDG_CACHE_HOME="$home/cache" setsid "$work/root/usr/bin/vorpane" --serve >"$work/serve.out" 2>&1 </dev/null &
  pid=$!
  wait_for_address "$work/serve.out"
  url=$(grep -Eo 'http://127\.[0-9]+\.[0-9]+\.[0-9]+:[0-9]+/#token=[0-9a-f]{64}' "$work/serve.out" | head -n 1)
  [ -n "$url" ] || head -c 300 "$work/serve.out"
  base=${url%%/#token=*}
  token=${url##*token=}
  curl -s -w '\n%{http_code}' -X POST -H "X-Vorpane-Token: $token" \
    -H 'Content-Type: application/json' --data '{}' "$base/ipc/update_availability"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=
}
# A packaged build installs its updates where pkexec is there to ask for the permission, and says
# why it cannot where it is not.
out=$(availability "$work/bin/pkexec")
[ "$out" = $'{"checks":false,"installs":true,"reason":null}\n200' ]
check $? "it answers a command, as a packaged build that installs updates where pkexec is ($out)"
out=$(availability "")
case "$out" in
  '{"checks":false,"installs":false,"reason":"This machine cannot install updates: pkexec'*$'\n200') true ;;
  *) false ;;
esac
check $? "a packaged build without pkexec installs no update and says why ($out)"

summary
