// Installing an update the Linux way. A build made as a Debian package installs the verified
// package through the system's package manager: apt-get, started through pkexec so that polkit
// asks the user for the permission. Before anything asks, the package's control fields are read
// (dpkg-deb, as the user): it must be vorpane, at the offered version, for this machine, and
// declare no relation to other packages that vorpane's own package does not declare; after
// apt-get, the installed version is read back and must be the offered one. pkexec is found over
// the absolute entries of PATH, and every program is started with an argument vector (never
// through a shell), by the engine's platform layer (engine/platform/child_process.h). A build
// from source (kind unknown) installs nothing.
#ifndef VORPANE_UPDATER_INSTALL_PACKAGE_INSTALL_H_
#define VORPANE_UPDATER_INSTALL_PACKAGE_INSTALL_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "updater/install/launch.h"
#include "updater/release/installer_file.h"

namespace vorpane::updater {

// Where the Debian package installs the program; the program started again after an update.
inline constexpr const char* kPackagedProgram = "/usr/bin/vorpane";
inline constexpr const char* kAptGet = "/usr/bin/apt-get";
inline constexpr const char* kDpkg = "/usr/bin/dpkg";
inline constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";
inline constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";
// The name of vorpane's package.
inline constexpr const char* kPackageName = "vorpane";

// What a build from source answers when asked to install: it is updated by rebuilding it.
inline constexpr const char* kSourceBuildText =
    "this build of vorpane was built from source and does not install updates: update it by "
    "building the new version, or by installing the vorpane package.";

// Where the permission prompt of this process shows: a desktop's when WAYLAND_DISPLAY or DISPLAY
// is set, the terminal's when the process has a controlling terminal whose foreground its
// process group holds (else the terminal is named as one it runs in the background of), and
// whose password it asks for (password_asked).
PromptPlace permission_prompt_place();

// Whose password polkit asks for to run a program as root, as Debian's polkit chooses its
// administrators (the members of the sudo group, else root): "your password" for a member,
// "the password of an administrator (...)" when others are, "root's password" when none is;
// empty for root, who is not asked.
std::string password_asked();

// What the page is told while the prompt is open: where it is, whose password it asks for and
// how long it stays; empty when no password is asked for (no prompt shows).
std::string prompt_place_text(const PromptPlace& place, std::chrono::milliseconds wait);

// The packages apt-get names under "The following packages will be REMOVED:" in what it wrote
// (the last such list), in its order; none when it names none.
std::vector<std::string> packages_apt_would_remove(std::string_view text);

// The environment's pkexec when it names one (none when it names none), else pkexec on PATH,
// else at the environment's fixed place (/usr/bin/pkexec), or none.
std::optional<std::string> find_pkexec(const InstallEnvironment& environment);

// What answers why this machine cannot install an update, or none when it can: a build from
// source, or a Debian package's program on a machine without pkexec, or where no authentication
// agent can be reached: no desktop session and no terminal in whose foreground vorpane runs (a
// background job's terminal has its own text), or pkexec answered so before from the same place.
std::optional<std::string> install_unavailable_reason(const InstallEnvironment& environment);

// pkexec, then apt-get with "install", "-y", "--no-remove" (apt never removes a package for this
// install: one whose install would remove any fails), "--allow-downgrades" when asked, and the
// package's absolute path.
InstallerCommand deb_install_command(const std::string& pkexec, const std::string& package,
                                     bool allow_downgrades = false);

// How a command that was waited for ended: its exit code (-1 when it did not start or was ended
// by a signal, with the reason), the last lines it wrote to its error stream (and to its output
// stream, unless that is kept apart), and its output when kept apart. `stopped`: keep_going ended
// it.
struct FinishedCommand {
  bool started = false;
  bool stopped = false;
  int exit_code = -1;
  std::string last_lines;
  std::string output;
  // The end of what it wrote to its error stream (and output, unless kept apart), 64 KiB at most.
  std::string written;
  std::optional<std::string> failure;
};

// How run_and_wait runs a program.
struct RunOptions {
  // Its standard output is kept whole (up to 1 MiB), apart from the error stream.
  bool keep_output = false;
  // Its PATH is the system's folders of programs, not this process's: the package tools start
  // programs of their own (tar, decompressors) that must be the system's.
  bool system_path = false;
  // Asked while it runs with the bytes it has written; false ends it (its process group when
  // it has one of its own).
  std::function<bool(uint64_t written)> keep_going = nullptr;
  // It leads a process group of its own (platform::ChildLimits::own_group).
  bool own_group = false;
  // It runs in a session of its own, without the terminal (platform::ChildLimits::no_terminal).
  bool no_terminal = false;
};

// Starts the program with the arguments as given (no shell), standard input from the null
// device and none of this process's other descriptors, and waits for it, keeping the last lines
// of what it wrote. The failure texts carry the system's error text.
FinishedCommand run_and_wait(const InstallerCommand& command, RunOptions options = {});

// The fields of a package's control paragraph as dpkg-deb --field writes them ("Name: value",
// continuation lines indented), names as written; none when the text is not such a paragraph or
// names a field twice.
std::optional<std::vector<std::pair<std::string, std::string>>> parse_control_fields(
    std::string_view text);

// Why a package of these control fields is not the offered update, or none: its Package must
// be vorpane, its Version the offered one (in its Debian form, or as written), its Architecture
// the machine's or "all", and it declares none of Pre-Depends, Conflicts, Breaks, Replaces and
// Provides (vorpane's package declares none).
Result<Done, Failure> refuse_control_fields(
    const std::vector<std::pair<std::string, std::string>>& fields, std::string_view offered,
    std::string_view machine_architecture);

// The version of vorpane the package database has installed, or none when it is not installed.
std::optional<std::string> installed_package_version();

// The last `count` lines of the text (at most 2,000 bytes of them), without trailing blanks.
std::string last_lines(std::string_view text, size_t count);

// Installs the verified package: its control fields (read from its control file alone, within
// kControlArchiveBytes) and version are checked first (PackageRefused), then pkexec apt-get
// install runs in a process group of its own (in a session of its own, away from the terminal,
// unless vorpane holds the terminal's foreground), the environment told where the prompt shows
// when one shows. A
// missing pkexec, one that does not start, no authentication agent and a permission service that
// cannot be reached give PermissionUnavailable, each with its own text; a closed or refused
// prompt (pkexec's 126, or 127 with "Not authorized") InstallFailed without a detail; a prompt
// still open after the environment's prompt_wait (nothing written yet) has its group killed and
// gives PermissionTimedOut, the terminal's settings put back as they were before and one line
// written there saying why; a failing or missing apt-get InstallFailed with the last lines (and
// the packages it would have removed, when that was its refusal). After
// apt-get the installed version is read back; another one gives InstallNotConfirmed. On success
// the package file is removed, the before-exit hook runs, the program is started again when the
// update asks for it (with the arguments of this process), and the process ends; when it cannot
// be started again, NotRestarted, and the process goes on.
Result<Done, UpdaterError> install_deb(const Update& update, InstallerFile& file,
                                       const InstallEnvironment& environment);

// Installs by the environment's kind: a Debian package, a Windows installer, or nothing
// (InvalidInstallerFormat).
Result<Done, UpdaterError> install_update(const Update& update, InstallerFile& file,
                                          const InstallEnvironment& environment);

// The extension an installer of the kind is written with (".deb", ".msi", ".exe", ".bin").
const char* installer_extension(InstallerKind kind);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_INSTALL_PACKAGE_INSTALL_H_
