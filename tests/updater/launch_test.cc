// Starting the installer: the Windows command lines built as strings, the refusals by bytes and
// packaging kind, and the install itself with the kind, folder, launcher and exit injected.
#include "updater/install/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "support/temp_tree.h"
#include "updater/env_guard.h"
#include "updater/install/cleanup.h"
#include "updater/install_rig.h"
#include "updater/log_capture.h"

namespace vorpane::updater {
namespace {

using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

using vorpane::testing::file_contents;

// Each row pairs one argument with the text that splits back into it on Windows. A space or a tab
// forces quotes, and so does an empty argument, which would otherwise vanish from the line. A
// backslash counts as an escape only in front of a quote, so `C:\My Files\` gets its last one
// doubled before the closing quote, while the unquoted `C:\dir\` stays as it is. In `a\"b` the one
// backslash becomes two and the quote adds its own, which makes three.
TEST(InstallerCommand, QuotesArgumentsAsWindowsSplitsThem) {
  const struct {
    std::string arg;
    // With the rule on, a leading slash alone is enough for quotes, so that `/silent` meant for
    // the program is not taken for a switch of the installer. With it off the same argument stays
    // bare.
    bool slash_rule;
    std::string expected;
  } cases[] = {
      {"", false, R"("")"},
      {"--minimized", false, "--minimized"},
      {R"(C:\My Files\)", false, R"("C:\My Files\\")"},
      {R"(a"b)", false, R"(a\"b)"},
      {R"(a\"b)", false, R"(a\\\"b)"},
      {"tab\there", false, "\"tab\there\""},
      {"/silent", false, "/silent"},
      {"/silent", true, R"("/silent")"},
      {R"(C:\dir\)", false, R"(C:\dir\)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quote_windows_arg(c.arg, c.slash_rule), c.expected) << c.arg;
}

// The two installers carry the program's arguments differently. NSIS gets them as they are after
// `/ARGS`. MSI gets them inside one quoted property, so each quote within is doubled again: `C:\My
// Files\` is first quoted as `"C:\My Files\\"` and then stands in LAUNCHAPPARGS as `"""C:\My
// Files\\"""`. The slash rule applies to NSIS alone, as the property's own quotes already cover
// `/silent`.
TEST(InstallerCommand, BuildsTheMsiAndNsisLines) {
  const std::string msi = R"(C:\Temp\mw_update_x.msi)";
  const std::string exe = R"(C:\Temp\mw_update_x.exe)";
  const std::string app = R"(C:\Program Files\vorpane\vorpane.exe)";
  const struct {
    const char* name;
    bool nsis;
    // Passive is `/passive` or `/P` and quiet is `/quiet` or `/S`. The basic interface is `/qb+`
    // for MSI but has no switch at all for NSIS, where `/R` is left out too even though that row
    // asks for a relaunch.
    InstallMode mode;
    // Without a relaunch MSI loses both AUTOLAUNCHAPP and LAUNCHAPPARGS, while NSIS loses only
    // `/R` and keeps `/ARGS`.
    bool relaunch;
    // The whole argument vector, program first. The first element is not passed on, so a row
    // holding only the program gives an empty LAUNCHAPPARGS, or nothing between `/ARGS` and
    // `EXTRA=1`.
    std::vector<std::string> current;
    std::string expected;
  } cases[] = {
      {"msi passive with relaunch",
       false,
       InstallMode::kPassive,
       true,
       {app, "--minimized"},
       msi + R"( /passive /promptrestart EXTRA=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS="--minimized")"},
      {"msi without relaunch",
       false,
       InstallMode::kPassive,
       false,
       {app, "--minimized"},
       msi + " /passive /promptrestart EXTRA=1"},
      {"msi with only the program",
       false,
       InstallMode::kQuiet,
       true,
       {app},
       msi + R"( /quiet /promptrestart EXTRA=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {"msi with a folder argument",
       false,
       InstallMode::kBasicUi,
       true,
       {app, R"(C:\My Files\)"},
       msi +
           R"( /qb+ /promptrestart EXTRA=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS="""C:\My Files\\""")"},
      {"msi with a quote",
       false,
       InstallMode::kPassive,
       true,
       {app, R"(a"b)"},
       msi + R"( /passive /promptrestart EXTRA=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS="a\""b")"},
      {"msi with a slash",
       false,
       InstallMode::kPassive,
       true,
       {app, "/silent"},
       msi + R"( /passive /promptrestart EXTRA=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS="/silent")"},
      {"nsis with a slash",
       true,
       InstallMode::kPassive,
       true,
       {app, "/silent"},
       R"(/P /R /UPDATE /ARGS "/silent" EXTRA=1)"},
      {"nsis with a folder argument",
       true,
       InstallMode::kPassive,
       true,
       {app, R"(C:\My Files\)"},
       R"(/P /R /UPDATE /ARGS "C:\My Files\\" EXTRA=1)"},
      {"nsis basic interface", true, InstallMode::kBasicUi, true, {app}, "/UPDATE /ARGS EXTRA=1"},
      {"nsis quiet",
       true,
       InstallMode::kQuiet,
       true,
       {app, "--minimized"},
       "/S /R /UPDATE /ARGS --minimized EXTRA=1"},
      {"nsis passive without relaunch",
       true,
       InstallMode::kPassive,
       false,
       {app},
       "/P /UPDATE /ARGS EXTRA=1"},
  };
  for (const auto& c : cases) {
    // `EXTRA=1` stands for the installer arguments of the configuration. MSI puts it ahead of the
    // relaunch properties, NSIS at the very end, after the program's own arguments.
    const InstallerRequest request{c.nsis ? exe : msi, c.mode, {"EXTRA=1"}, c.relaunch, c.current};
    const InstallerCommand command =
        c.nsis ? nsis_command(request) : msi_command(request, R"(C:\Windows)");
    EXPECT_EQ(command.program, c.nsis ? exe : R"(C:\Windows\System32\msiexec.exe)") << c.name;
    // The MSI rows start at the package path, so the `/i ` in front of it is added here.
    EXPECT_EQ(command.parameters(), c.nsis ? c.expected : "/i " + c.expected) << c.name;
  }
  // Without a Windows folder the program is the bare name, left to the system's search. The space
  // in the package path shows that the path is quoted by the same rule as an argument.
  const InstallerRequest request{R"(C:\Temp\a b.msi)", InstallMode::kPassive, {}, false, {app}};
  const InstallerCommand bare = msi_command(request, std::nullopt);
  EXPECT_EQ(bare.program, "msiexec.exe");
  EXPECT_EQ(bare.parameters(), R"(/i "C:\Temp\a b.msi" /passive /promptrestart)");
}

TEST(InstallWindows, RefusesZipArchivesAndKindsItCannotInstall) {
  const struct {
    const char* name;
    // The first two rows pair zip bytes with kinds that can be installed, so the bytes alone cause
    // the refusal; the second starts with the `PK00` marker of a spanned archive. The third
    // differs from a zip in its fourth byte and so gets as far as the check of the kind.
    std::string bytes;
    InstallerKind kind;
    std::string log;
  } cases[] = {
      {"a zip archive", std::string("PK\x03\x04rest", 8), InstallerKind::kNsis,
       "error: zip bundles are not supported by this updater; publish the installer\n"},
      {"a spanned zip archive", std::string("PK00PK\x03\x04", 8), InstallerKind::kMsi,
       "error: zip bundles are not supported by this updater; publish the installer\n"},
      {"not a zip, unknown kind", std::string("PK\x03\x05rest", 8), InstallerKind::kUnknown,
       "error: cannot install an update: the bundle type is unknown\n"},
      {"a Deb package", "MZ", InstallerKind::kDeb,
       "error: cannot install a Deb bundle on Windows\n"},
  };
  for (const auto& c : cases) {
    InstallRig rig;
    rig.env.kind = c.kind;
    LogCapture log;
    auto e = install_windows(rig.update, c.bytes, rig.env);
    ASSERT_FALSE(e.ok()) << c.name;
    EXPECT_EQ(error_message(e.error()), "invalid updater binary format") << c.name;
    // The caller gets the same error for each row, so only the log tells the reasons apart.
    EXPECT_EQ(log.text(), c.log) << c.name;
    // The refusal comes before the installer file is created, so there is nothing to clean up.
    EXPECT_TRUE(rig.installer_files().empty()) << c.name;
    EXPECT_TRUE(rig.launched.empty() && rig.exit_codes.empty()) << c.name;
  }
}

TEST(InstallWindows, WritesTheBytesOnceAndStartsTheInstaller) {
  InstallRig rig;
  const std::string prefix = installer_file_prefix("Disk Tool 2");
  // The stale file bears the prefix of this app id, which marks it as a leftover of an earlier
  // update. `args.txt` starts out empty so that the wait below can tell "not yet run" from "done".
  rig.tree.add({TreeEntry::text("installers/" + prefix + "Old123.exe", "stale"),
                TreeEntry::text("args.txt", "")});
  // The installer is a shell script, so it can really run here. It writes to a `.partial` file and
  // renames it, so a reader sees either the empty file or the complete list, not half of it.
  const std::string script =
      "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + rig.tree.path("args.txt") + ".partial && mv " +
      rig.tree.path("args.txt") + ".partial " + rig.tree.path("args.txt") + "\n";
  bool hook_ran = false;
  rig.update.before_exit = std::make_shared<const std::function<void()>>([&] { hook_ran = true; });
  // The exit stays the recording one, or the test process itself would end after the spawn.
  rig.env.launch = nullptr;  // the real spawn
  LogCapture log;
  EXPECT_TRUE(install_windows(rig.update, script, rig.env).ok());
  EXPECT_TRUE(hook_ran);
  EXPECT_EQ(rig.exit_codes, std::vector<int>{0});

  const auto files = rig.installer_files();
  ASSERT_EQ(files.size(), 1u);  // the stale one went, the new one stays
  EXPECT_TRUE(std::regex_match(files[0], std::regex("mw_update_Disk_Tool_2_[A-Za-z0-9]{6}\\.exe")))
      << files[0];
  const std::string path = rig.env.folder + "/" + files[0];
  EXPECT_EQ(file_contents(path), script);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The owner needs the execute bit for the spawn, and no one else gets any access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The two lines must be adjacent and in this order: the hook runs before the installer starts.
  // The rig sets no install mode, so `/P` also shows that passive is the default.
  EXPECT_NE(log.text().find("debug: running the on_before_exit hook\ndebug: executing " + path +
                            " /P /R /UPDATE /ARGS --minimized\n"),
            std::string::npos)
      << log.text();

  // The script records its argument vector; it runs in a process of its own.
  std::string recorded;
  // Waits at most 200 times 25 ms, five seconds, and stops at the first text found.
  for (int i = 0; i < 200 && recorded.empty(); ++i) {
    recorded = file_contents(rig.tree.path("args.txt"));
    if (recorded.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(recorded, path + "\n/P\n/R\n/UPDATE\n/ARGS\n--minimized\n");
}

TEST(InstallWindows, AFailedLaunchDeletesTheInstaller) {
  InstallRig rig;
  rig.env.kind = InstallerKind::kMsi;
  rig.launch_failure = "Permission denied";
  // With SYSTEMROOT unset the command falls back to the bare `msiexec.exe` expected below.
  EnvGuard root{"SYSTEMROOT"};
  ::unsetenv("SYSTEMROOT");
  LogCapture log;
  auto e = install_windows(rig.update, "MZ", rig.env);
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(std::holds_alternative<UpdaterError::InstallFailed>(e.error().value));
  // The rig records the command before it returns the failure, so the attempt is still listed.
  ASSERT_EQ(rig.launched.size(), 1u);
  EXPECT_EQ(rig.launched[0].program, "msiexec.exe");
  // The path follows `/i`, which is `args[0]`.
  const std::string path = rig.launched[0].args[1];
  EXPECT_TRUE(std::regex_match(path, std::regex(".*/mw_update_Disk_Tool_2_[A-Za-z0-9]{6}\\.msi")))
      << path;
  EXPECT_NE(log.text().find("error: could not run the installer " + path + ": Permission denied"),
            std::string::npos);
  EXPECT_TRUE(rig.installer_files().empty());
  // No exit after a failed launch: the running program goes on.
  EXPECT_TRUE(rig.exit_codes.empty());
}

TEST(InstallWindows, NeverOpensAFileAlreadyAtAChosenName) {
  InstallRig rig;
  rig.tree.add({TreeEntry::text("installers/taken.exe", "keep me"),
                TreeEntry::text("outside.txt", "not yours"),
                TreeEntry::symlink("installers/link.exe", "../outside.txt")});
  const std::vector<std::string> names = {"taken.exe", "link.exe", "fresh.exe"};
  std::vector<int> attempts;
  // Replaces the random names with a fixed list indexed by the attempt, which counts from 0. A
  // fourth attempt would make `at` throw.
  rig.env.name = [&](int attempt, std::string_view, std::string_view) {
    attempts.push_back(attempt);
    return names.at(static_cast<size_t>(attempt));
  };
  EXPECT_TRUE(install_windows(rig.update, "MZ new", rig.env).ok());
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(file_contents(rig.env.folder + "/taken.exe"), "keep me");
  // The link leads here, so opening it for writing would have overwritten a file outside the
  // folder.
  EXPECT_EQ(file_contents(rig.tree.path("outside.txt")), "not yours");
  EXPECT_EQ(file_contents(rig.env.folder + "/fresh.exe"), "MZ new");
  ASSERT_EQ(rig.launched.size(), 1u);
  EXPECT_EQ(rig.launched[0].program, rig.env.folder + "/fresh.exe");

  // When no name is free, nothing is written and the file at the last name is left alone.
  rig.launched.clear();
  // The same taken name for each attempt: the call returns only because the number of attempts is
  // bounded.
  rig.env.name = [](int, std::string_view, std::string_view) { return std::string("taken.exe"); };
  const auto e = install_windows(rig.update, "MZ other", rig.env);
  ASSERT_FALSE(e.ok());
  EXPECT_TRUE(std::holds_alternative<UpdaterError::TempDirNotCreated>(e.error().value));
  EXPECT_EQ(file_contents(rig.env.folder + "/taken.exe"), "keep me");
  EXPECT_TRUE(rig.launched.empty());
}

}  // namespace
}  // namespace vorpane::updater
