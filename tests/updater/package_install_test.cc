// Installing a verified Debian package through pkexec and apt-get, with a stand-in pkexec first
// on PATH that records its arguments and answers the exit code a row gives: nothing is installed
// on the machine running the tests.
#include "updater/install/package_install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_tree.h"
#include "updater/env_guard.h"
#include "updater/install_rig.h"
#include "updater/log_capture.h"

namespace vorpane::updater {
namespace {

using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A stand-in pkexec in bin/ of the tree: writes its arguments, one a line, to args.txt, some of
// apt's kind of output, and ends with the code in code.txt.
class StandInPkexec {
 public:
  StandInPkexec() {
    tree_.add({TreeEntry::dir("bin"), TreeEntry::dir("other"), TreeEntry::text("code.txt", "0")});
    const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + tree_.path("args.txt") +
                               "\necho 'Reading package lists...'\necho 'first line'\n"
                               "echo 'E: the last word' >&2\nexit $(cat " +
                               tree_.path("code.txt") + ")\n";
    tree_.add(TreeEntry::text("bin/pkexec", script));
    std::filesystem::permissions(tree_.path("bin/pkexec"), std::filesystem::perms::owner_all);
  }
  std::string bin() const { return tree_.path("bin"); }
  std::string other() const { return tree_.path("other"); }
  void answer(int code) { tree_.add(TreeEntry::text("code.txt", std::to_string(code))); }
  std::string args() const { return read_file(tree_.path("args.txt")); }

 private:
  TempTree tree_;
};

TEST(PackageInstall, FindsPkexecOnceOverAbsolutePathEntries) {
  StandInPkexec pkexec;
  const struct {
    std::string path;
    std::optional<std::string> found;
  } cases[] = {
      {pkexec.bin() + ":/usr/bin", pkexec.bin() + "/pkexec"},
      {pkexec.other() + "::" + pkexec.bin(), pkexec.bin() + "/pkexec"},
      {"bin:relative/bin:" + pkexec.other(), std::nullopt},  // relative entries are skipped
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_program_on_path("pkexec", c.path), c.found) << c.path;
  EXPECT_EQ(last_lines("a\nb\nc\n\n", 2), "b\nc");
  EXPECT_EQ(last_lines("only", 5), "only");
}

TEST(PackageInstall, HandsThePackageToAptThroughPkexec) {
  StandInPkexec pkexec;
  EnvGuard path_guard{"PATH"};
  ::setenv("PATH", (pkexec.bin() + ":/usr/bin:/bin").c_str(), 1);
  const struct {
    const char* name;
    int code;
    std::optional<std::string> error;  // none: installed, started again, process ended
  } cases[] = {
      {"installed", 0, std::nullopt},
      {"the permission prompt closed", 126, "Failed to install package"},
      {"the permission refused", 127, "Failed to install package"},
      {"apt failed", 100,
       "Failed to install package: apt-get ended with exit code 100: Reading package lists...\n"
       "first line\nE: the last word"},
  };
  for (const auto& c : cases) {
    InstallRig rig;
    rig.env.kind = InstallerKind::kDeb;
    pkexec.answer(c.code);
    auto file = InstallerFile::create(rig.env.folder, rig.update.app_id, ".deb");
    ASSERT_TRUE(file.ok());
    ASSERT_FALSE(file->append("!<arch>\n"));
    LogCapture log;
    const auto e = install_update(rig.update, *file, rig.env);
    EXPECT_EQ(pkexec.args(), "/usr/bin/apt-get\ninstall\n-y\n" + file->path() + "\n") << c.name;
    EXPECT_EQ(e ? updater_error_display(*e) : "installed", c.error.value_or("installed")) << c.name;
    if (!c.error) {
      ASSERT_EQ(rig.launched.size(), 1u) << c.name;
      EXPECT_EQ(rig.launched[0].program, "/usr/bin/vorpane");
      EXPECT_EQ(rig.launched[0].args, std::vector<std::string>{"--minimized"});
      EXPECT_EQ(rig.exit_codes, std::vector<int>{0});
    } else {
      EXPECT_TRUE(rig.launched.empty() && rig.exit_codes.empty()) << c.name;
    }
  }

  // Without pkexec on PATH nothing runs.
  ::setenv("PATH", pkexec.other().c_str(), 1);
  InstallRig rig;
  rig.env.kind = InstallerKind::kDeb;
  auto file = InstallerFile::create(rig.env.folder, rig.update.app_id, ".deb");
  ASSERT_TRUE(file.ok());
  const auto e = install_update(rig.update, *file, rig.env);
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(std::holds_alternative<UpdaterError::InstallFailed>(e->value));
  EXPECT_TRUE(rig.launched.empty() && rig.exit_codes.empty());
}

TEST(PackageInstall, DoesNotRelaunchWhenNotAsked) {
  StandInPkexec pkexec;
  EnvGuard path_guard{"PATH"};
  ::setenv("PATH", (pkexec.bin() + ":/usr/bin:/bin").c_str(), 1);
  InstallRig rig;
  rig.env.kind = InstallerKind::kDeb;
  rig.update.relaunch = false;
  auto file = InstallerFile::create(rig.env.folder, rig.update.app_id, ".deb");
  ASSERT_TRUE(file.ok());
  EXPECT_FALSE(install_update(rig.update, *file, rig.env).has_value());
  EXPECT_TRUE(rig.launched.empty());
  EXPECT_EQ(rig.exit_codes, std::vector<int>{0});
}

}  // namespace
}  // namespace vorpane::updater
