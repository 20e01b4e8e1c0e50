// Installing an update the Linux way. A build made as a Debian package installs the verified
// package through the system's package manager: apt-get, started through pkexec so that polkit
// asks the user for the permission. pkexec is found once, over the absolute entries of PATH, and
// started with an argument vector (never through a shell); the update's installer file stays
// where it was verified. A build from source (kind unknown) installs nothing.
#ifndef VORPANE_UPDATER_INSTALL_PACKAGE_INSTALL_H_
#define VORPANE_UPDATER_INSTALL_PACKAGE_INSTALL_H_

#include <optional>
#include <string>
#include <string_view>

#include "updater/install/launch.h"
#include "updater/release/installer_file.h"

namespace vorpane::updater {

// Where the Debian package installs the program; the program started again after an update.
inline constexpr const char* kPackagedProgram = "/usr/bin/vorpane";
inline constexpr const char* kAptGet = "/usr/bin/apt-get";

// What a build from source answers when asked to install: it is updated by rebuilding it.
inline constexpr const char* kSourceBuildText =
    "this build of vorpane was built from source and does not install updates: update it by "
    "building the new version, or by installing the vorpane package.";

// The first absolute entry of the PATH text holding an executable file of the name; relative
// and empty entries are skipped.
std::optional<std::string> find_program_on_path(std::string_view name, std::string_view path);

// pkexec, then apt-get with "install", "-y" and the package's absolute path.
InstallerCommand deb_install_command(const std::string& pkexec, const std::string& package);

// How a command that was waited for ended: its exit code (-1 when it did not start or was ended
// by a signal, with the reason) and the last lines it wrote to its output and error streams.
struct FinishedCommand {
  int exit_code = -1;
  std::string last_lines;
  std::optional<std::string> failure;
};

// Starts the program with the arguments as given (no shell), standard input closed, and waits
// for it, keeping the last lines of what it wrote.
FinishedCommand run_and_wait(const InstallerCommand& command);

// The last `count` lines of the text (at most 2,000 bytes of them), without trailing blanks.
std::string last_lines(std::string_view text, size_t count);

// Installs the verified package: pkexec apt-get install. pkexec's exit codes 126 (the permission
// prompt was closed) and 127 (refused) give InstallFailed without a detail, as does a missing
// pkexec; any other failure gives InstallFailed with apt's last lines. On success the
// before-exit hook runs, the program is started again when the update asks for it (with the
// arguments of this process), and the process ends.
std::optional<UpdaterError> install_deb(const Update& update, const InstallerFile& file,
                                        const InstallEnvironment& environment);

// Installs by the environment's kind: a Debian package, a Windows installer, or nothing
// (InvalidInstallerFormat).
std::optional<UpdaterError> install_update(const Update& update, InstallerFile& file,
                                           const InstallEnvironment& environment);

// The extension an installer of the kind is written with (".deb", ".msi", ".exe", ".bin").
const char* installer_extension(InstallerKind kind);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_INSTALL_PACKAGE_INSTALL_H_
