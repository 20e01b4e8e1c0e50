// Installing a verified Debian package through pkexec and apt-get, in a Debian world of the
// test's own (a package database and a stand-in pkexec first on PATH that records its arguments
// and answers the exit code a row gives): nothing is installed on the machine running the tests.
// Which packages are refused before pkexec runs is tested with the whole update flow, in
// app_update_test.cc.
#include "updater/install/package_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/temp_tree.h"
#include "updater/config/semver.h"
#include "updater/deb_world.h"
#include "updater/env_guard.h"
#include "updater/install/deb_control.h"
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
  EXPECT_TRUE(file->append(bytes).ok());
  return std::move(file).value();
}

std::string outcome(const Result<Done, UpdaterError>& e) {
  return e.ok() ? "installed" : error_message(e.error());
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
      {"no authentication agent", 127,
       "Error executing command as another user: No authentication agent found.",
       "pkexec found no authentication agent to ask for the permission to install: no desktop "
       "permission prompt is running, and vorpane has no terminal to ask in. Start your "
       "desktop's authentication agent, or start vorpane in the foreground of a terminal; nothing "
       "was installed (pkexec: Error executing command as another user: No authentication agent "
       "found.)"},
      {"pkexec fails otherwise", 127, "pkexec must be setuid root",
       "pkexec could not ask for the permission to install; nothing was installed (pkexec: "
       "pkexec must be setuid root)"},
      {"apt would remove a package", 100, "E: Packages need to be removed but remove is disabled.",
       "Failed to install package: apt-get refused it, as installing it would remove other "
       "packages, and an update of vorpane never removes any; nothing was changed (apt-get: "
       "Reading package lists...\nfirst line\nE: Packages need to be removed but remove is "
       "disabled.)"},
      {"apt names what it would remove", 100,
       "The following packages will be REMOVED:\n  helper-tool libold1*\nE: Packages need to be "
       "removed but remove is disabled.",
       "Failed to install package: apt-get refused it, as installing it would remove the "
       "packages helper-tool, libold1, and an update of vorpane never removes any; nothing was "
       "changed (apt-get: Reading package lists...\nfirst line\nThe following packages will be "
       "REMOVED:\n  helper-tool libold1*\nE: Packages need to be removed but remove is "
       "disabled.)"},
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
    EXPECT_EQ(world.pkexec_args(),
              "/usr/bin/apt-get\ninstall\n-y\n--no-remove\n" + file.path() + "\n")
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

// Whether this machine installs, over every place the permission could be asked in, with pkexec
// named present (a stand-in) or absent through the environment's own override: each refusal has
// its own text. A background job of a terminal cannot be asked in: only a desktop can ask for it.
TEST(PackageInstall, SaysWhereThePermissionCanBeAskedFor) {
  DebWorld world;
  const std::string missing =
      "This machine cannot install updates: pkexec, which asks for the permission to install, is "
      "not installed. Install the pkexec package, then check for updates again.";
  const std::string nowhere =
      "This machine cannot install updates from here: no authentication agent can be reached to "
      "ask for the permission to install, as vorpane runs outside a desktop session and without "
      "a terminal. Start vorpane from your desktop or from a terminal.";
  const std::string background =
      "This machine cannot install updates from here: vorpane runs as a background job of its "
      "terminal (/dev/pts/4), which it cannot ask for the password in, and outside a desktop "
      "session. Bring it to the foreground (fg), or start it in the foreground of a terminal or "
      "from your desktop, then check for updates again.";
  const struct {
    const char* name;
    PromptPlace place;
    std::optional<std::string> reason;  // with pkexec there; without it, always `missing`
  } places[] = {
      {"a desktop", place_of(true, std::nullopt, std::nullopt), std::nullopt},
      {"a terminal's foreground", place_of(false, std::string("/dev/pts/4"), std::nullopt),
       std::nullopt},
      {"a desktop and a terminal", place_of(true, std::string("/dev/pts/4"), std::nullopt),
       std::nullopt},
      {"a background job", place_of(false, std::nullopt, std::string("/dev/pts/4")), background},
      {"a background job on a desktop", place_of(true, std::nullopt, std::string("/dev/pts/4")),
       std::nullopt},
      {"neither", place_of(false, std::nullopt, std::nullopt), nowhere},
  };
  for (const bool present : {true, false}) {
    for (const auto& p : places) {
      DebRig rig;
      rig.env.pkexec = present ? world.path("bin/pkexec") : std::string();
      rig.env.prompt_place = [&p] { return p.place; };
      EXPECT_EQ(install_unavailable_reason(rig.env), present ? p.reason : missing)
          << p.name << (present ? ", pkexec there" : ", pkexec absent");
    }
  }
  // The override wins over PATH, where the world's stand-in is first.
  DebRig rig;
  rig.env.pkexec = std::string();
  EXPECT_EQ(find_pkexec(rig.env), std::nullopt);
  rig.env.pkexec.reset();
  EXPECT_EQ(find_pkexec(rig.env), world.path("bin/pkexec"));
}

// An install where pkexec is missing or cannot start: each its own text, and nothing asked.
// pkexec is found on PATH, else where Debian installs it; once pkexec found no authentication
// agent, no install is offered from the same place until the place changes.
TEST(PackageInstall, SaysWhenThisMachineCannotAskForThePermission) {
  DebWorld world;
  const std::string deb =
      world.build({{"Package", "vorpane"}, {"Version", "1.0.11"}, {"Architecture", "all"}});
  DebRig rig;
  rig.env.fixed_pkexec = world.path("empty/pkexec");
  rig.env.prompt_place = [] { return place_of(true, std::nullopt); };
  EXPECT_EQ(install_unavailable_reason(rig.env), std::nullopt);
  InstallEnvironment source = rig.env;
  source.kind = InstallerKind::kUnknown;
  EXPECT_NE(install_unavailable_reason(source).value_or("").find("from source"), std::string::npos);

  ::setenv("PATH", world.path("empty").c_str(), 1);
  const std::string missing =
      "This machine cannot install updates: pkexec, which asks for the permission to install, is "
      "not installed. Install the pkexec package, then check for updates again.";
  EXPECT_EQ(install_unavailable_reason(rig.env), missing);
  {
    InstallerFile file = package_file(rig, DebWorld::bytes_of(deb));
    LogCapture log;
    EXPECT_EQ(outcome(install_update(rig.update, file, rig.env)), missing);
    EXPECT_TRUE(rig.launched.empty() && rig.exit_codes.empty());
  }
  // Where Debian installs it, off PATH.
  rig.env.fixed_pkexec = world.path("bin/pkexec");
  EXPECT_EQ(install_unavailable_reason(rig.env), std::nullopt);
  {
    InstallerFile file = package_file(rig, DebWorld::bytes_of(deb));
    EXPECT_EQ(outcome(install_update(rig.update, file, rig.env)), "installed");
    EXPECT_EQ(world.pkexec_args().substr(0, 17), "/usr/bin/apt-get\n");
  }
  // pkexec answers that no agent can be reached: remembered for this place, not for another.
  rig.env.prompt_place = [] { return place_of(false, std::string("/dev/pts/4")); };
  EXPECT_EQ(install_unavailable_reason(rig.env), std::nullopt);
  {
    world.answer(127);
    EnvGuard says{"PKEXEC_SAYS"};
    ::setenv("PKEXEC_SAYS",
             "Error executing command as another user: No authentication agent found.", 1);
    InstallerFile file = package_file(rig, DebWorld::bytes_of(deb));
    LogCapture log;
    EXPECT_NE(outcome(install_update(rig.update, file, rig.env)).find("no authentication agent"),
              std::string::npos);
  }
  EXPECT_EQ(install_unavailable_reason(rig.env),
            "This machine cannot install updates from here: pkexec found no authentication agent "
            "to ask for the permission to install: no desktop permission prompt is running, and "
            "vorpane has no terminal to ask in. Start your desktop's authentication agent, or "
            "start vorpane in the foreground of a terminal, then check for updates again.");
  InstallEnvironment moved = rig.env;
  moved.prompt_place = [] { return place_of(true, std::string("/dev/pts/4")); };
  EXPECT_EQ(install_unavailable_reason(moved), std::nullopt);

  // A pkexec whose interpreter is missing does not start.
  vorpane::testing::TempTree broken{
      vorpane::testing::TreeEntry::text("pkexec", "#!/nonexistent/interpreter\nexit 0\n")};
  std::filesystem::permissions(broken.path("pkexec"), std::filesystem::perms::owner_all);
  ::setenv("PATH", broken.root().c_str(), 1);
  DebRig fresh;
  InstallerFile file = package_file(fresh, DebWorld::bytes_of(deb));
  LogCapture log;
  EXPECT_EQ(outcome(install_update(fresh.update, file, fresh.env)),
            "pkexec, which asks for the permission to install, could not be started (No such "
            "file or directory (os error 2)); nothing was installed");
  EXPECT_TRUE(fresh.launched.empty() && fresh.exit_codes.empty());
}

// While the permission prompt is open the environment is told where it shows; a prompt left
// open past its bound has pkexec's process group ended, installs nothing, and says why.
TEST(PackageInstall, ClosesAPermissionPromptLeftOpen) {
  DebWorld world;
  const std::string deb =
      world.build({{"Package", "vorpane"}, {"Version", "1.0.11"}, {"Architecture", "all"}});
  DebRig rig;
  std::vector<std::string> told;
  rig.env.on_prompt = [&told](const std::string& text) { told.push_back(text); };
  rig.env.prompt_place = [] { return place_of(false, std::string("/dev/pts/4")); };
  rig.env.prompt_wait = std::chrono::milliseconds(300);
  world.hang();
  InstallerFile file = package_file(rig, DebWorld::bytes_of(deb));
  LogCapture log;
  EXPECT_EQ(outcome(install_update(rig.update, file, rig.env)),
            "the permission prompt was not answered within 0.3 seconds, so it was closed; "
            "nothing was installed, and vorpane 1.0.10 stays installed");
  EXPECT_EQ(told, std::vector<std::string>{
                      "Waiting for the permission to install: enter your password in the "
                      "terminal vorpane runs in (/dev/pts/4). The prompt closes after 0.3 "
                      "seconds."});
  EXPECT_EQ(installed_package_version(), "1.0.10");
  EXPECT_TRUE(rig.launched.empty() && rig.exit_codes.empty());
  // The stand-in's own child went with it: killed, so gone or a zombie no one waits for.
  const std::string sleeper = vorpane::testing::file_contents(world.path("sleeper.pid"));
  ASSERT_FALSE(sleeper.empty());
  const std::string stat_path = "/proc/" + sleeper.substr(0, sleeper.find('\n')) + "/stat";
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    const std::string stat = vorpane::testing::file_contents(stat_path);
    ended = stat.empty() || stat.find(") Z") != std::string::npos;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended);

  const struct {
    PromptPlace place;
    const char* says;  // empty: no prompt shows, and nothing is said
  } places[] = {
      {place_of(true, std::nullopt), "answer your desktop's permission prompt with your password."},
      {place_of(true, std::string()),
       "answer your desktop's permission prompt with your password (without one, it is asked "
       "in the terminal vorpane runs in)."},
      {place_of(false, std::string("/dev/pts/4"), std::nullopt, "root's password"),
       "enter root's password in the terminal vorpane runs in (/dev/pts/4)."},
      {place_of(true, std::nullopt, std::nullopt, ""), ""},
  };
  for (const auto& p : places) {
    EXPECT_EQ(prompt_place_text(p.place, kPermissionPromptWait),
              p.says[0] == '\0' ? std::string()
                                : std::string("Waiting for the permission to install: ") + p.says +
                                      " The prompt closes after 5 minutes.");
  }
  EXPECT_EQ(packages_apt_would_remove("x\nThe following packages will be REMOVED:\n  a b*\n  c\n"
                                      "0 upgraded\n"),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(packages_apt_would_remove("E: Packages need to be removed").empty());
}

// On a terminal of the test's own (a pseudo-terminal): vorpane in the terminal's foreground asks
// there, and a prompt ended by its bound (the stand-in turned echo off, as pkexec's prompt does)
// leaves the terminal as it was and says why in one line. A background job of the same terminal
// is told it cannot be asked in; on a desktop it installs, and pkexec never reaches the terminal.
TEST(PackageInstall, LeavesTheTerminalAsItWas) {
  DebWorld world;
  const std::string deb =
      world.build({{"Package", "vorpane"}, {"Version", "1.0.11"}, {"Architecture", "all"}});
  world.hang();
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  // Each check that fails sets its bit in the child's exit code.
  const auto asked_in = [&](bool desktop) {
    DebRig rig;
    rig.env.prompt_place = nullptr;
    rig.env.pkexec = world.path("bin/pkexec");
    rig.env.prompt_wait = std::chrono::milliseconds(300);
    if (desktop) {
      ::setenv("DISPLAY", ":99", 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    ::unsetenv("WAYLAND_DISPLAY");
    InstallerFile file = package_file(rig, DebWorld::bytes_of(deb));
    return std::make_pair(install_unavailable_reason(rig.env),
                          outcome(install_update(rig.update, file, rig.env)));
  };
  const auto echo_on = [] {
    termios t{};
    return ::tcgetattr(0, &t) == 0 && (t.c_lflag & ECHO) != 0;
  };
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int slave = ::open(terminal.c_str(), O_RDWR);  // the session's terminal from here on
    ::dup2(slave, 0);
    int failed = 0;
    const PromptPlace place = permission_prompt_place();
    if (place.terminal != terminal || place.background) failed |= 1;
    const auto [reason, ended] = asked_in(false);
    if (reason || ended.find("not answered within 0.3 seconds") == std::string::npos) failed |= 2;
    if (!echo_on()) failed |= 4;
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      int job_failed = 0;
      const PromptPlace behind = permission_prompt_place();
      if (behind.terminal || behind.background != terminal) job_failed |= 1;
      if (asked_in(false).first.value_or("").find("runs as a background job of its terminal (" +
                                                  terminal + ")") == std::string::npos) {
        job_failed |= 2;
      }
      const auto [on_desktop, desktop_ended] = asked_in(true);
      if (on_desktop || desktop_ended.find("not answered") == std::string::npos) job_failed |= 4;
      if (!echo_on()) job_failed |= 8;
      ::_exit(job_failed);
    }
    int status = 0;
    ::waitpid(job, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failed |= 8 | (WEXITSTATUS(status) << 4);
    ::_exit(failed);
  }
  ASSERT_GT(child, 0);
  std::string written;
  int status = 0;
  bool reaped = false;
  for (int i = 0; i < 1200; ++i) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char chunk[512];
      const ssize_t n = ::read(master, chunk, sizeof chunk);
      if (n > 0) written.append(chunk, static_cast<size_t>(n));
    }
    if (::waitpid(child, &status, WNOHANG) == child) {
      reaped = true;
      break;
    }
  }
  if (!reaped) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // On a line of its own (the terminal writes each line's end as "\r\n").
  EXPECT_NE(written.find("\r\nvorpane: the permission prompt was closed after 0.3 seconds without "
                         "an answer; nothing was installed.\r\n"),
            std::string::npos)
      << written;
}

// The package is installed but vorpane cannot start again: this process goes on and says so.
TEST(PackageInstall, GoesOnWhenTheNewVersionCannotStart) {
  DebWorld world;
  const std::string deb =
      world.build({{"Package", "vorpane"}, {"Version", "1.0.11"}, {"Architecture", "all"}});
  DebRig rig;
  rig.launch_failure = "No such file or directory (os error 2)";
  InstallerFile file = package_file(rig, DebWorld::bytes_of(deb));
  LogCapture log;
  EXPECT_EQ(outcome(install_update(rig.update, file, rig.env)),
            "vorpane 1.0.11 is installed, but vorpane could not start again: No such file or "
            "directory (os error 2). This vorpane goes on running; start vorpane again to use the "
            "new version.");
  EXPECT_EQ(rig.launched.size(), 1u);
  EXPECT_TRUE(rig.exit_codes.empty());
}

// A tar member as GNU tar writes it: its header (the size as announced, whatever follows) and
// the content given, padded to whole blocks.
std::string tar_member(const std::string& name, uint64_t announced, const std::string& content) {
  std::string header(512, '\0');
  const auto put = [&header](size_t at, const std::string& text) {
    header.replace(at, text.size(), text);
  };
  char number[16];
  put(0, name);
  put(100, "0000644");
  put(108, "0000000");
  put(116, "0000000");
  std::snprintf(number, sizeof number, "%011llo", static_cast<unsigned long long>(announced));
  put(124, number);
  put(136, "00000000000");
  put(148, "        ");
  header[156] = '0';
  put(257, std::string("ustar  \0", 8));
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  std::snprintf(number, sizeof number, "%06o", sum);
  put(148, std::string(number) + '\0');
  std::string padded = content;
  padded.resize((content.size() + 511) / 512 * 512, '\0');
  return header + padded;
}

std::string ar_member(const std::string& name, const std::string& data) {
  char header[61];
  std::snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", name.c_str(), "0", "0",
                "0", "100644", data.size());
  return header + data + (data.size() % 2 != 0 ? "\n" : "");
}

// A package whose control archive is the tar stream given, compressed by gzip.
std::string package_of_tar(const vorpane::testing::TempTree& tree, const std::string& tar) {
  const std::string path = tree.path("control.tar");
  std::ofstream(path, std::ios::binary) << tar;
  const FinishedCommand gz =
      run_and_wait(InstallerCommand{"/bin/gzip", {"-c", "-n", path}}, RunOptions{true, true});
  EXPECT_EQ(gz.exit_code, 0);
  return "!<arch>\n" + ar_member("debian-binary", "2.0\n") +
         ar_member("control.tar.gz", gz.output) + ar_member("data.tar.gz", "");
}

// The control file is read from the package in place: a member of any size before it is not
// unpacked (a 4 GiB file announced ends the reading at its header), nor is anything after it.
TEST(PackageInstall, ReadsTheControlFileAloneWithinABound) {
  vorpane::testing::TempTree tree;
  const std::string control = "Package: vorpane\nVersion: 1.0.11\n";
  const uint64_t four_gib = uint64_t{4} << 30;
  const std::string zeros(64 * 1024, '\0');
  const struct {
    const char* name;
    std::string package;
    size_t bound;
    std::string expected;  // the control text, or "refused: " and why
  } cases[] = {
      {"the control file first, 4 GiB after it",
       package_of_tar(tree, tar_member("./", 0, "") +
                                tar_member("./control", control.size(), control) +
                                tar_member("./zeros", four_gib, zeros)),
       kControlArchiveBytes, control},
      {"4 GiB before the control file",
       package_of_tar(tree, tar_member("./zeros", four_gib, zeros) +
                                tar_member("./control", control.size(), control)),
       kControlArchiveBytes,
       "refused: its control archive holds more than 1 MiB before its control file"},
      {"small members past the bound before it",
       package_of_tar(tree, tar_member("./a", 3000, std::string(3000, 'a')) +
                                tar_member("./b", 3000, std::string(3000, 'b')) +
                                tar_member("./control", control.size(), control)),
       4096, "refused: its control archive holds more than 4096 bytes before its control file"},
      {"no control file",
       package_of_tar(tree, tar_member("./md5sums", 1, "x") + std::string(1024, '\0')),
       kControlArchiveBytes, "refused: its control archive holds no control file"},
      {"not an ar archive", "PK\x03\x04 a zip", kControlArchiveBytes,
       "refused: it is not an ar archive"},
      {"an ar archive cut short", "!<arch>\n" + ar_member("debian-binary", "2.0\n").substr(0, 62),
       kControlArchiveBytes, "refused: its ar archive is cut short"},
      {"no control archive", "!<arch>\n" + ar_member("debian-binary", "2.0\n"),
       kControlArchiveBytes, "refused: it holds no control archive"},
  };
  for (const auto& c : cases) {
    const auto read = read_deb_control(c.package, c.bound);
    EXPECT_EQ(read ? *read : "refused: " + error_message(read.error()), c.expected) << c.name;
  }

  // Packages as dpkg-deb builds them, with each compression of the control archive.
  DebWorld world;
  const std::string deb =
      world.build({{"Package", "vorpane"}, {"Version", "1.0.11"}, {"Architecture", "all"}});
  for (const char* compression : {"-Zxz", "-Zgzip", "-Zzstd", "-Znone"}) {
    const std::string rebuilt = world.path(std::string("debs/c") + compression + ".deb");
    const FinishedCommand made = run_and_wait(
        InstallerCommand{
            kDpkgDeb,
            {"--root-owner-group", compression, "--build", world.path("debs/root0"), rebuilt}},
        RunOptions{false, true});
    ASSERT_EQ(made.exit_code, 0) << compression << ": " << made.last_lines;
    const auto read = read_deb_control(DebWorld::bytes_of(rebuilt));
    EXPECT_EQ(read ? *read : error_message(read.error()),
              "Architecture: all\nPackage: vorpane\nVersion: 1.0.11\nMaintainer: t "
              "<t@t.invalid>\nDescription: t\n")
        << compression;
  }
}

// Packages built by the package builder at each version, a pre-release among them: dpkg orders
// the versions they carry as the semantic versions are ordered, and each installs over the one
// before it without a downgrade. A pre-release installed by a package that carries the semantic
// form as written (read by dpkg as a revision, after its release) is followed by its release too.
TEST(PackageInstall, EveryLaterReleaseInstallsOverAPreRelease) {
  DebWorld world;
  const struct {
    const char* version;
    const char* carried;
  } releases[] = {
      {"1.3.0-alpha", "1.3.0~alpha"},           {"1.3.0-rc.2", "1.3.0~rc.2"},
      {"1.3.0-rc.10", "1.3.0~rc.10"},           {"1.3.0", "1.3.0"},
      {"1.3.1-beta.1+b.7", "1.3.1~beta.1+b.7"}, {"1.3.1", "1.3.1"},
  };
  std::vector<std::string> debs;
  // The builder reads the machine's package database, not the world's.
  for (const auto& r : releases) {
    const FinishedCommand made =
        run_and_wait(InstallerCommand{"/usr/bin/env",
                                      {"-u", "DPKG_ADMINDIR", "/bin/bash", VORPANE_MAKE_DEB,
                                       "/bin/true", world.path("debs"), r.version}},
                     RunOptions{true, true});
    ASSERT_EQ(made.exit_code, 0) << r.version << ": " << made.last_lines;
    std::string deb = made.output;
    while (!deb.empty() && deb.back() == '\n') deb.pop_back();
    const FinishedCommand field = run_and_wait(
        InstallerCommand{kDpkgDeb, {"--field", deb, "Version"}}, RunOptions{true, true});
    EXPECT_EQ(field.output, std::string(r.carried) + "\n") << r.version;
    EXPECT_EQ(debian_version(std::string_view(r.version)), r.carried);
    debs.push_back(std::move(deb));
  }
  for (size_t i = 0; i < debs.size(); ++i) {
    for (size_t j = i + 1; j < debs.size(); ++j) {
      const FinishedCommand compared = run_and_wait(
          InstallerCommand{kDpkg,
                           {"--compare-versions", releases[i].carried, "lt", releases[j].carried}},
          RunOptions{true, true});
      EXPECT_EQ(compared.exit_code, 0) << releases[i].carried << " < " << releases[j].carried;
      EXPECT_LT(
          semver_compare(*semver_parse(releases[i].version), *semver_parse(releases[j].version)),
          0);
    }
  }
  const auto install = [&](size_t i) {
    DebRig rig;
    rig.update.version = releases[i].version;
    InstallerFile file = package_file(rig, DebWorld::bytes_of(debs[i]));
    return outcome(install_update(rig.update, file, rig.env));
  };
  world.installed(releases[0].carried);
  for (size_t i = 1; i < debs.size(); ++i) {
    EXPECT_EQ(install(i), "installed") << releases[i].version;
    EXPECT_EQ(world.pkexec_args().find("--allow-downgrades"), std::string::npos);
    EXPECT_EQ(installed_package_version(), releases[i].carried);
  }
  // The semantic form as an older package carried it: apt is allowed to take the release.
  world.installed("1.3.0-rc.10");
  EXPECT_EQ(install(3), "installed");
  EXPECT_NE(world.pkexec_args().find("--allow-downgrades"), std::string::npos);
  // An older release stays refused.
  world.installed("1.3.1");
  LogCapture log;
  EXPECT_EQ(install(3),
            "the downloaded package was refused and deleted before anything was installed: it "
            "holds version 1.3.0, older than the installed 1.3.1");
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
  EXPECT_TRUE(install_update(rig.update, file, rig.env).ok());
  EXPECT_TRUE(rig.launched.empty());
  EXPECT_EQ(rig.exit_codes, std::vector<int>{0});
}

}  // namespace
}  // namespace vorpane::updater
