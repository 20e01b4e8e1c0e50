// A small Debian world for the install tests: packages built with dpkg-deb from the control
// fields a case gives, a package database of its own (DPKG_ADMINDIR, read by dpkg-query) in
// which vorpane is installed at a version, and a stand-in pkexec first on PATH. The stand-in
// records its arguments, writes some of apt's kind of output, and ends with the code asked for;
// when that is 0 it "installs" the package by writing its version (or the one asked for) into
// the database. Nothing is installed on the machine running the tests.
#ifndef VORPANE_TESTS_UPDATER_DEB_WORLD_H_
#define VORPANE_TESTS_UPDATER_DEB_WORLD_H_

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_tree.h"
#include "updater/env_guard.h"
#include "updater/install/package_install.h"

namespace vorpane::updater {

class DebWorld {
 public:
  DebWorld() : guard_{"PATH", "DPKG_ADMINDIR"} {
    using vorpane::testing::TreeEntry;
    tree_.add({TreeEntry::dir("bin"), TreeEntry::dir("empty"), TreeEntry::dir("admin/info"),
               TreeEntry::dir("admin/updates"), TreeEntry::dir("debs"),
               TreeEntry::text("code.txt", "0")});
    const std::string script =
        "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$@\" > '" + path("args.txt") +
        "'\ncode=$(cat '" + path("code.txt") + "')\n" +
        "if [ \"$code\" = hang ]; then stty -echo 2>/dev/null </dev/tty; sleep 600 & echo $! > '" +
        path("sleeper.pid") + "'; wait; exit 0; fi\n" +
        "case $code in 126|127) [ -n \"$PKEXEC_SAYS\" ] && echo \"$PKEXEC_SAYS\" >&2; exit $code;; "
        "esac\necho 'Reading package lists...'\necho 'first line'\n" +
        "if [ \"$code\" != 0 ]; then echo \"${PKEXEC_SAYS:-E: the last word}\" >&2; exit $code; "
        "fi\nfor last in "
        "\"$@\"; do :; done\nversion=$(/usr/bin/dpkg-deb -f \"$last\" Version)\n"
        "[ -f '" +
        path("after.txt") + "' ] && version=$(cat '" + path("after.txt") + "')\n" +
        "if [ \"$version\" = - ]; then : > '" + path("admin/status") + "'; exit 0; fi\n" +
        "printf 'Package: vorpane\\nStatus: install ok installed\\nVersion: %s\\n"
        "Architecture: all\\nMaintainer: t <t@t.invalid>\\nDescription: t\\n' \"$version\" > '" +
        path("admin/status") + "'\nexit 0\n";
    tree_.add(TreeEntry::text("bin/pkexec", script));
    std::filesystem::permissions(path("bin/pkexec"), std::filesystem::perms::owner_all);
    installed("1.0.10");
    ::setenv("PATH", (path("bin") + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("DPKG_ADMINDIR", path("admin").c_str(), 1);
  }

  std::string path(std::string_view rel) const { return tree_.path(rel); }
  std::string bin() const { return path("bin"); }

  // The package database holds vorpane at the version (none: not installed).
  void installed(const std::string& version) {
    std::ofstream out(path("admin/status"), std::ios::binary | std::ios::trunc);
    if (!version.empty()) {
      out << "Package: vorpane\nStatus: install ok installed\nVersion: " << version
          << "\nArchitecture: all\nMaintainer: t <t@t.invalid>\nDescription: t\n";
    }
  }
  // The stand-in pkexec ends with the code; with 0, the database then holds the version given
  // here ("-": no vorpane at all), or the package's own when none was given. Its last line is
  // PKEXEC_SAYS when set (else apt's "E: the last word" for a code other than 126 and 127).
  void answer(int code, const std::string& installs = "") {
    tree_.add(vorpane::testing::TreeEntry::text("code.txt", std::to_string(code)));
    std::filesystem::remove(path("after.txt"));
    if (!installs.empty()) tree_.add(vorpane::testing::TreeEntry::text("after.txt", installs));
  }
  // The stand-in turns the echo of its terminal off (when it has one), writes nothing and waits
  // for a child of its own (its process id in sleeper.pid), as pkexec does while its prompt is
  // open.
  void hang() { tree_.add(vorpane::testing::TreeEntry::text("code.txt", "hang")); }
  // The arguments the stand-in was started with, one a line; empty when it never ran.
  std::string pkexec_args() const { return vorpane::testing::file_contents(path("args.txt")); }
  void forget_pkexec_args() { std::filesystem::remove(path("args.txt")); }

  // A package of the control fields (Maintainer and Description are added), built by dpkg-deb.
  std::string build(const std::map<std::string, std::string>& fields) {
    const std::string root = path("debs/root" + std::to_string(built_));
    const std::string deb = path("debs/p" + std::to_string(built_++) + ".deb");
    std::filesystem::create_directories(root + "/DEBIAN");
    std::filesystem::create_directories(root + "/usr/bin");
    std::ofstream(root + "/usr/bin/vorpane") << "#!/bin/sh\n";
    std::ofstream control(root + "/DEBIAN/control", std::ios::binary);
    for (const auto& [name, value] : fields) control << name << ": " << value << "\n";
    control << "Maintainer: t <t@t.invalid>\nDescription: t\n";
    control.close();
    const FinishedCommand made =
        run_and_wait(InstallerCommand{kDpkgDeb, {"--root-owner-group", "--build", root, deb}},
                     RunOptions{false, true});
    if (made.exit_code != 0) return "";
    return deb;
  }
  static std::string bytes_of(const std::string& file) {
    return vorpane::testing::file_contents(file);
  }
  // The machine's architecture as dpkg names it, and one that is not.
  static std::string machine() {
    const FinishedCommand asked =
        run_and_wait(InstallerCommand{kDpkg, {"--print-architecture"}}, RunOptions{true, true});
    std::string a = asked.output;
    while (!a.empty() && (a.back() == '\n' || a.back() == ' ')) a.pop_back();
    return a;
  }
  static std::string foreign() { return machine() == "s390x" ? "amd64" : "s390x"; }

 private:
  EnvGuard guard_;
  vorpane::testing::TempTree tree_{};
  int built_ = 0;
};

}  // namespace vorpane::updater

#endif  // VORPANE_TESTS_UPDATER_DEB_WORLD_H_
