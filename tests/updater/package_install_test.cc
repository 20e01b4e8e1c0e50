// Installing a verified Debian package through pkexec and apt-get, in a Debian world of the
// test's own (a package database and a stand-in pkexec first on PATH that records its arguments
// and answers the exit code a row gives): nothing is installed on the machine running the tests.
// Which packages are refused before pkexec runs is tested with the whole update flow, in
// app_update_test.cc.
#include "updater/install/package_install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_tree.h"
#include "updater/deb_world.h"
#include "updater/env_guard.h"
#include "updater/install_rig.h"
#include "updater/log_capture.h"

namespace vorpane::updater {
namespace {

using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

TEST(PackageInstall, KeepsTheLastLinesOfWhatAToolWrote) {
  EXPECT_EQ(last_lines("a\nb\nc\n\n", 2), "b\nc");
  EXPECT_EQ(last_lines("only", 5), "only");
}

// An install of the Debian package's program, offered version 1.0.11.
struct DebRig : InstallRig {
  DebRig() {
    env.kind = InstallerKind::kDeb;
    update.version = "1.0.11";
  }
};

// A verified package of the offered version, in a new installer file of the rig.
InstallerFile package_file(const InstallRig& rig, const std::string& bytes) {
  auto file = InstallerFile::create(rig.env.folder, rig.update.app_id, ".deb");
  EXPECT_TRUE(file.ok());
  EXPECT_FALSE(file->append(bytes));
  return std::move(file).value();
}

std::string outcome(const std::optional<UpdaterError>& e) {
  return e ? updater_error_display(*e) : "installed";
}

// How pkexec and apt-get end, and the text each ending gives; the package itself is right.
TEST(PackageInstall, HandsThePackageToAptThroughPkexec) {
  DebWorld world;
  const std::string deb =
      world.build({{"Package", "vorpane"}, {"Version", "1.0.11"}, {"Architecture", "all"}});
  ASSERT_FALSE(deb.empty());
  const struct {
    const char* name;
    int code;
    const char* says;                  // pkexec's or apt's last line
    std::optional<std::string> error;  // none: installed, started again, process ended
  } cases[] = {
      {"installed", 0, "", std::nullopt},
      {"the permission prompt closed", 126, "", "Failed to install package"},
      {"the permission refused", 127, "Error executing command as another user: Not authorized",
       "Failed to install package"},
      {"polkit cannot be reached", 127,
       "Error checking for authorization org.freedesktop.policykit.exec: GDBus.Error",
       "the system's permission service (polkit) could not be reached, so the permission to "
       "install could not be asked for; nothing was installed (pkexec: Error checking for "
       "authorization org.freedesktop.policykit.exec: GDBus.Error)"},
      {"apt-get missing", 127, "Cannot run program /usr/bin/apt-get: No such file or directory",
       "Failed to install package: apt-get could not be run (pkexec: Cannot run program "
       "/usr/bin/apt-get: No such file or directory)"},
      {"apt failed", 100, "",
       "Failed to install package: apt-get ended with exit code 100: Reading package lists...\n"
       "first line\nE: the last word"},
  };
  for (const auto& c : cases) {
    DebRig rig;
    world.installed("1.0.10");
    world.answer(c.code);
    EnvGuard says{"PKEXEC_SAYS"};
    if (c.says[0] != '\0') ::setenv("PKEXEC_SAYS", c.says, 1);
    InstallerFile file = package_file(rig, DebWorld::bytes_of(deb));
    LogCapture log;
    const auto e = install_update(rig.update, file, rig.env);
    EXPECT_EQ(world.pkexec_args(), "/usr/bin/apt-get\ninstall\n-y\n" + file.path() + "\n")
        << c.name;
    EXPECT_EQ(outcome(e), c.error.value_or("installed")) << c.name;
    if (!c.error) {
      ASSERT_EQ(rig.launched.size(), 1u) << c.name;
      EXPECT_EQ(rig.launched[0].program, "/usr/bin/vorpane");
      EXPECT_EQ(rig.launched[0].args, std::vector<std::string>{"--minimized"});
      EXPECT_EQ(rig.exit_codes, std::vector<int>{0});
    } else {
      EXPECT_TRUE(rig.launched.empty() && rig.exit_codes.empty()) << c.name;
    }
  }
}

// apt-get answers 0 but the package database does not hold the offered version: a failure with
// that text, and nothing is started again.
TEST(PackageInstall, ReadsTheInstalledVersionBack) {
  DebWorld world;
  const std::string deb =
      world.build({{"Package", "vorpane"}, {"Version", "1.0.11"}, {"Architecture", "all"}});
  const struct {
    const char* name;
    std::string database_after;  // "-": vorpane is not installed afterwards
    std::string error;
  } cases[] = {
      {"the old version stays", "1.0.10",
       "the package manager reported success, but the installed vorpane is version 1.0.10, not "
       "the offered 1.0.11; vorpane was not restarted"},
      {"vorpane is gone", "-",
       "the package manager reported success, but vorpane is not installed now; the offered "
       "1.0.11 was not confirmed and vorpane was not restarted"},
  };
  for (const auto& c : cases) {
    DebRig rig;
    bool hook_ran = false;
    rig.update.before_exit =
        std::make_shared<const std::function<void()>>([&] { hook_ran = true; });
    world.installed("1.0.10");
    world.answer(0, c.database_after);
    InstallerFile file = package_file(rig, DebWorld::bytes_of(deb));
    LogCapture log;
    EXPECT_EQ(outcome(install_update(rig.update, file, rig.env)), c.error) << c.name;
    EXPECT_TRUE(rig.launched.empty() && rig.exit_codes.empty() && !hook_ran) << c.name;
  }
}

// What this machine answers about installing, and an install where pkexec is missing or cannot
// start: each its own text, and nothing asked.
TEST(PackageInstall, SaysWhenThisMachineCannotAskForThePermission) {
  DebWorld world;
  const std::string deb =
      world.build({{"Package", "vorpane"}, {"Version", "1.0.11"}, {"Architecture", "all"}});
  EXPECT_EQ(install_unavailable_reason(InstallerKind::kDeb), std::nullopt);
  EXPECT_NE(install_unavailable_reason(InstallerKind::kUnknown).value_or("").find("from source"),
            std::string::npos);

  ::setenv("PATH", world.path("empty").c_str(), 1);
  const std::string missing =
      "This machine cannot install updates: pkexec, which asks for the permission to install, is "
      "not installed. Install the pkexec package, then check for updates again.";
  EXPECT_EQ(install_unavailable_reason(InstallerKind::kDeb), missing);
  {
    DebRig rig;
    InstallerFile file = package_file(rig, DebWorld::bytes_of(deb));
    LogCapture log;
    EXPECT_EQ(outcome(install_update(rig.update, file, rig.env)), missing);
    EXPECT_TRUE(rig.launched.empty() && rig.exit_codes.empty());
  }

  // A pkexec whose interpreter is missing does not start.
  vorpane::testing::TempTree broken{
      vorpane::testing::TreeEntry::text("pkexec", "#!/nonexistent/interpreter\nexit 0\n")};
  std::filesystem::permissions(broken.path("pkexec"), std::filesystem::perms::owner_all);
  ::setenv("PATH", broken.root().c_str(), 1);
  DebRig rig;
  InstallerFile file = package_file(rig, DebWorld::bytes_of(deb));
  LogCapture log;
  EXPECT_EQ(outcome(install_update(rig.update, file, rig.env)),
            "pkexec, which asks for the permission to install, could not be started (No such "
            "file or directory (os error 2)); nothing was installed");
  EXPECT_TRUE(rig.launched.empty() && rig.exit_codes.empty());
}

TEST(PackageInstall, ReadsControlFieldsAsDpkgWritesThem) {
  const auto fields = parse_control_fields(
      "Package: vorpane\nVersion: 1.0.11\nProvides: a,\n b\nArchitecture:all\n");
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(*fields, (std::vector<std::pair<std::string, std::string>>{{"Package", "vorpane"},
                                                                       {"Version", "1.0.11"},
                                                                       {"Provides", "a,\n b"},
                                                                       {"Architecture", "all"}}));
  for (const char* bad :
       {" indented first\n", "no colon\n", ": no name\n", "Package: vorpane\npackage: other\n"}) {
    EXPECT_FALSE(parse_control_fields(bad).has_value()) << bad;
  }
}

TEST(PackageInstall, DoesNotRelaunchWhenNotAsked) {
  DebWorld world;
  const std::string deb =
      world.build({{"Package", "vorpane"}, {"Version", "1.0.11"}, {"Architecture", "all"}});
  DebRig rig;
  rig.update.relaunch = false;
  InstallerFile file = package_file(rig, DebWorld::bytes_of(deb));
  EXPECT_FALSE(install_update(rig.update, file, rig.env).has_value());
  EXPECT_TRUE(rig.launched.empty());
  EXPECT_EQ(rig.exit_codes, std::vector<int>{0});
}

}  // namespace
}  // namespace vorpane::updater
