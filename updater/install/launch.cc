// Writing the installer to a file of its own and starting it.
#include "updater/install/launch.h"

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/platform/child_process.h"
#include "engine/platform/os_error.h"
#include "updater/config/log.h"
#include "updater/install/cleanup.h"
#include "updater/install/package_install.h"
#include "util/logging.h"

namespace vorpane::updater {

namespace {

// Turns an installer into a command line, starts it and ends this process. The install_windows
// that takes bytes writes them to a new file and hands it to the one that takes an InstallerFile,
// which clears old installers, builds the MSI or NSIS command, runs the exit hook, launches, and
// on success calls end_for_update. Both refuse an unsupported format before they touch the folder.
// env can supply its own launch and exit functions, and an exit function that returns lets the
// install return Done.
const char* mode_switch_msi(InstallMode mode) {
  switch (mode) {
    case InstallMode::kBasicUi:
      return "/qb+";
    case InstallMode::kQuiet:
      return "/quiet";
    case InstallMode::kPassive:
      break;
  }
  return "/passive";
}

const char* kind_display(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::kDeb:
      return "Deb";
    case InstallerKind::kRpm:
      return "Rpm";
    case InstallerKind::kAppImage:
      return "AppImage";
    case InstallerKind::kMsi:
      return "Msi";
    case InstallerKind::kNsis:
      return "Nsis";
    case InstallerKind::kUnknown:
      break;
  }
  return "unknown";
}

}  // namespace

// An empty argument is enclosed because it would vanish from the command line otherwise, and one
// with a blank or tab because it would be split. slash_rule adds arguments with a slash, so /x
// becomes "/x".
std::string quote_windows_arg(std::string_view arg, bool slash_rule) {
  const bool enclose = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos ||
                       (slash_rule && arg.find('/') != std::string_view::npos);
  std::string out;
  if (enclose) out += '"';
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes are literal unless a quote follows. The run is already in out, so as many
      // again plus one make the quote literal: a\"b becomes a\\\"b.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (enclose) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string InstallerCommand::parameters() const {
  std::string out;
  // Nothing is quoted here; an argument with blanks must already carry its quotes.
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

InstallerCommand msi_command(const InstallerRequest& r,
                             const std::optional<std::string>& system_root) {
  InstallerCommand c;
  // C:\Windows gives C:\Windows\System32\msiexec.exe; without a root the bare program name is
  // used.
  c.program = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
  c.args = {"/i", quote_windows_arg(r.installer_path, false), mode_switch_msi(r.mode),
            "/promptrestart"};
  // These are added as they stand, so whoever fills installer_args does the quoting.
  c.args.insert(c.args.end(), r.installer_args.begin(), r.installer_args.end());
  if (r.relaunch) {
    std::string relaunch;
    for (size_t i = 1; i < r.current_args.size(); ++i) {
      if (i > 1) relaunch += ' ';
      relaunch += quote_windows_arg(r.current_args[i], false);
    }
    std::string doubled;
    // Within a quoted property value Windows Installer reads two quotes as one, so an argument a
    // b, quoted as "a b", ends up as LAUNCHAPPARGS="""a b""".
    for (const char ch : relaunch) doubled += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    c.args.push_back("AUTOLAUNCHAPP=True");
    c.args.push_back("LAUNCHAPPARGS=\"" + doubled + "\"");
  }
  return c;
}

InstallerCommand nsis_command(const InstallerRequest& r) {
  InstallerCommand c;
  c.program = r.installer_path;
  if (r.mode == InstallMode::kQuiet) c.args.push_back("/S");
  if (r.mode == InstallMode::kPassive) c.args.push_back("/P");
  if (r.relaunch && r.mode != InstallMode::kBasicUi) c.args.push_back("/R");
  // The mode switches must precede /ARGS, which introduces the arguments to hand on. A quiet
  // install with relaunch and the one argument --x gives /S /R /UPDATE /ARGS --x.
  c.args.push_back("/UPDATE");
  c.args.push_back("/ARGS");
  for (size_t i = 1; i < r.current_args.size(); ++i) {
    c.args.push_back(quote_windows_arg(r.current_args[i], true));
  }
  c.args.insert(c.args.end(), r.installer_args.begin(), r.installer_args.end());
  return c;
}

bool looks_like_zip(std::string_view b) {
  if (b.size() >= 4 && b[0] == 'P' && b[1] == 'K') {
    const std::string_view pair = b.substr(2, 2);
    // A zip begins with a file's header, or with its end record when it is empty, or with the
    // marker of a split archive.
    if (pair == std::string_view("\x03\x04", 2) || pair == std::string_view("\x05\x06", 2) ||
        pair == std::string_view("\x07\x08", 2)) {
      return true;
    }
  }
  return b.size() >= 8 && b.substr(0, 8) == std::string_view("PK00PK\x03\x04", 8);
}

Result<Done, Failure> start_again(const InstallerCommand& command) {
  // By convention the first entry of argv is the program itself, so the real arguments start at 1.
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  int pid = -1;
  const int error =
      platform::start_beside(command.program, argv, platform::environment_entries(), {}, pid);
  if (error != 0) return Failure{platform::os_error_text(error)};
  return Done{};
}

Result<Done, Failure> spawn_installer(const InstallerCommand& command) {
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  const int error =
      platform::start_detached(command.program, argv, platform::environment_entries());
  if (error != 0) return Failure{platform::os_error_text(error)};
  return Done{};
}

namespace {

// Whether the bytes can be installed by this kind of packaging; the refusal otherwise.
Result<Done, UpdaterError> refuse_format(std::string_view bytes, InstallerKind kind) {
  const auto log = updater_logger();
  // Tested before the kind, so a zip is reported as such even when the kind is unknown too.
  if (looks_like_zip(bytes)) {
    if (log) log->error("zip bundles are not supported by this updater; publish the installer");
    return UpdaterError::InvalidInstallerFormat{};
  }
  if (kind == InstallerKind::kUnknown) {
    if (log) log->error("cannot install an update: the bundle type is unknown");
    return UpdaterError::InvalidInstallerFormat{};
  }
  if (kind != InstallerKind::kMsi && kind != InstallerKind::kNsis) {
    if (log) log->error("cannot install a {} bundle on Windows", kind_display(kind));
    return UpdaterError::InvalidInstallerFormat{};
  }
  return Done{};
}

}  // namespace

Result<Done, UpdaterError> install_windows(const Update& update, InstallerFile& file,
                                           const InstallEnvironment& env) {
  const auto log = updater_logger();
  if (auto refused = refuse_format(file.bytes(), env.kind); !refused.ok())
    return std::move(refused).error();
  const std::string folder = env.folder.empty() ? installer_folder() : env.folder;
  // The installer already lies in this folder under a name the clean-up may match, so it is spared
  // by name.
  cleanup_stale_installer_in(folder, update.app_id, file.name());
  if (auto failed = file.make_executable(); !failed.ok()) return std::move(failed).error();
  // Must come before the launch: the system refuses to execute a file that is still open for
  // writing.
  file.close_for_writing();

  InstallerRequest request;
  request.installer_path = file.path();
  if (update.config.windows) request.mode = update.config.windows->install_mode;
  request.installer_args = update.installer_args;
  request.relaunch = update.relaunch;
  request.current_args = update.current_args;
  const char* system_root = std::getenv("SYSTEMROOT");
  const InstallerCommand command =
      env.kind == InstallerKind::kMsi
          ? msi_command(request,
                        system_root ? std::optional<std::string>(system_root) : std::nullopt)
          : nsis_command(request);
  // The first test is for a hook being present, the second for it holding something to call. It
  // runs before the launch, so it has also run when the launch then fails.
  if (update.before_exit && *update.before_exit) {
    if (log) log->debug("running the on_before_exit hook");
    (*update.before_exit)();
  }
  if (log) log->debug("executing {} {}", command.program, command.parameters());
  const auto launched = env.launch ? env.launch(command) : spawn_installer(command);
  if (launched.ok()) {
    // Called before the process ends, since the installer just started still needs its file; a
    // failed launch returns without it.
    file.keep();
    end_for_update(env);
    return Done{};
  }
  if (log) {
    log->error("could not run the installer {}: {}", file.path(), error_message(launched.error()));
  }
  return UpdaterError::InstallFailed{};
}

void end_for_update(const InstallEnvironment& env) {
  if (env.exit) {
    env.exit(0);
  } else {
    // _exit runs no destructors or exit handlers, so log lines still buffered would be lost
    // without this.
    shell::flush_logs();
    ::_exit(0);
  }
}

Result<Done, UpdaterError> install_windows(const Update& update, std::string_view bytes,
                                           const InstallEnvironment& env) {
  if (auto refused = refuse_format(bytes, env.kind); !refused.ok())
    return std::move(refused).error();
  const std::string folder = env.folder.empty() ? installer_folder() : env.folder;
  // Cleaning before the new file exists means no name has to be spared here.
  cleanup_stale_installer_in(folder, update.app_id);
  auto created =
      InstallerFile::create(folder, update.app_id, installer_extension(env.kind), env.name);
  if (!created) return std::move(created).error();
  InstallerFile file = std::move(created).value();
  if (auto failed = file.append(bytes); !failed.ok()) return std::move(failed).error();
  // The bytes must have reached the file before the other overload starts it.
  if (auto failed = file.flush(); !failed.ok()) return std::move(failed).error();
  return install_windows(update, file, env);
}

}  // namespace vorpane::updater
