// Starting a verified installer: the packaging kind decides whether it can be installed at all
// and which command line it gets (a Windows Installer package through msiexec, or an NSIS
// installer run directly, each with its mode, extra arguments and the request to start the
// application again with the same arguments). The installer is written to a new file created
// exclusively in the private installer folder, through the descriptor that created it, then
// started as an argument list (never through a shell) in a session of its own, and the process
// ends so that the installer can replace the running files.
#ifndef VORPANE_UPDATER_INSTALL_LAUNCH_H_
#define VORPANE_UPDATER_INSTALL_LAUNCH_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/config/config.h"
#include "updater/config/errors.h"
#include "updater/release/evaluate.h"
#include "updater/release/installer_file.h"

namespace vorpane::updater {

using platform::Done;

// An argument as Windows programs split their command line: enclosed in double quotes when it
// is empty, holds a blank or a tab, or (with the slash rule) a "/"; a double quote is preceded
// by one more backslash than those written directly before it, and an enclosed argument's
// trailing backslashes are doubled before the closing quote.
std::string quote_windows_arg(std::string_view arg, bool slash_rule);

struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;
  // The arguments joined by single blanks, each as built.
  std::string parameters() const;
};

// What the command lines are made of.
struct InstallerRequest {
  std::string installer_path;
  InstallMode mode = InstallMode::kPassive;
  std::vector<std::string> installer_args;
  bool relaunch = true;
  std::vector<std::string> current_args;  // the first is the program path
};

// msiexec under SYSTEMROOT (none: "msiexec.exe") with "/i", the package and the options.
InstallerCommand msi_command(const InstallerRequest& request,
                             const std::optional<std::string>& system_root);
// The installer itself with its mode, "/UPDATE" and "/ARGS".
InstallerCommand nsis_command(const InstallerRequest& request);

// Whether the bytes begin like a zip archive.
bool looks_like_zip(std::string_view bytes);

// Where the system asks for the permission to install: the desktop's authentication agent (a
// graphical session is there), the terminal vorpane runs in (it has a controlling terminal whose
// foreground its process group holds; the terminal's name when one of the standard streams is
// that terminal, else empty), both, or neither. A terminal whose foreground another process group
// holds (vorpane runs as a background job) cannot be asked in: it is named in `background` alone.
// `asks`: whose password the prompt asks for ("your password", "root's password", ...), empty when
// no password is asked for (vorpane runs as root).
struct PromptPlace {
  bool desktop = false;
  std::optional<std::string> terminal;
  std::optional<std::string> background;
  std::string asks = "your password";
  bool operator==(const PromptPlace&) const = default;
};

// Where pkexec last found no authentication agent to ask in, if it did.
struct NoAgentPlace {
  std::mutex mutex;
  std::optional<PromptPlace> place;  // guarded by mutex
};

// How long the permission prompt may stay open before it is closed and nothing is installed.
inline constexpr std::chrono::minutes kPermissionPromptWait{5};
// Where Debian installs pkexec, looked at when PATH holds none.
inline constexpr const char* kPkexec = "/usr/bin/pkexec";

// What an install reaches outside itself; tests replace each.
struct InstallEnvironment {
  InstallerKind kind = running_installer_kind();
  std::string folder;  // the installer folder; empty: installer_folder()
  // Starts the program with the arguments; answers the reason it could not.
  std::function<Result<Done, Failure>(const InstallerCommand&)> launch;
  // Ends the process after a launch; a test's version returns.
  std::function<void(int code)> exit;
  // Starts the program again once a package is installed; empty: as launch does. The loopback
  // transport puts here its hand-over of its address and token to the new process.
  std::function<Result<Done, Failure>(const InstallerCommand&)> relaunch;
  // The program started again after a package is installed; empty: the packaged program.
  std::string relaunch_program;
  // The next file name to try; empty: the prefix, 6 random letters or digits, the extension.
  InstallerNames name;
  // Where pkexec is looked for when PATH holds none.
  std::string fixed_pkexec = kPkexec;
  // pkexec named in place of the search (the VORPANE_PKEXEC variable): its absolute path, or
  // empty for none; unset: PATH, then fixed_pkexec.
  std::optional<std::string> pkexec;
  // Where the permission prompt shows; empty: permission_prompt_place().
  std::function<PromptPlace()> prompt_place;
  // Whose password the prompt asks for, in place of the place's own (empty: none is asked).
  std::optional<std::string> prompt_asks;
  // Told where the prompt shows (its text for people) just before the permission is asked for.
  std::function<void(const std::string& text)> on_prompt;
  // How long the prompt may stay open.
  std::chrono::milliseconds prompt_wait = kPermissionPromptWait;
  // Where the prompt would have shown when pkexec answered that no authentication agent could be
  // reached (shared by copies): no install is offered while the place is the same.
  std::shared_ptr<NoAgentPlace> no_agent = std::make_shared<NoAgentPlace>();
};

// Starts the program in this process's session and process group (it keeps the terminal and the
// desktop this process was started with), the arguments as given, and does not wait for it; the
// system's error text when it cannot.
Result<Done, Failure> start_again(const InstallerCommand& command);

// Starts the program in a new session of its own, the arguments as given, through the engine's
// platform layer (start_detached), and does not wait for it; the system's error text when it
// cannot.
Result<Done, Failure> spawn_installer(const InstallerCommand& command);

// Ends the process once the update is handed on: the environment's exit, else the logs are
// flushed and the process exits at once with 0.
void end_for_update(const InstallEnvironment& environment);

// Installs the verified installer file, which stays in place once the installer started.
// Answers only when it fails (InvalidInstallerFormat, InstallFailed), or when the environment's
// exit returns.
Result<Done, UpdaterError> install_windows(const Update& update, InstallerFile& file,
                                           const InstallEnvironment& environment);

// The same for verified bytes, first written to a new file of the installer folder (failures
// also TempDirNotCreated and Io).
Result<Done, UpdaterError> install_windows(const Update& update, std::string_view bytes,
                                           const InstallEnvironment& environment);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_INSTALL_LAUNCH_H_
