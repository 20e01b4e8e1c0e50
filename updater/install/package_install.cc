// Installing a verified Debian package through pkexec and apt-get.
#include "updater/install/package_install.h"

#include <spdlog/spdlog.h>

#include <vector>

#include "engine/platform/child_process.h"
#include "engine/platform/os_error.h"
#include "util/logging.h"

namespace vorpane::updater {

namespace {

constexpr size_t kOutputKept = 64 * 1024;     // the end of what apt writes, for its last lines
constexpr size_t kOutputWhole = 1024 * 1024;  // a program's output kept whole
constexpr size_t kLastLines = 5;

constexpr const char* kSystemPath =
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// How the package tools run: their answers kept, the system's programs on their PATH.
constexpr RunOptions kDpkgTool{true, true};

constexpr const char* kRelationFields[] = {"Conflicts", "Breaks", "Replaces", "Provides"};

constexpr const char* kNoPkexecText =
    "This machine cannot install updates: pkexec, which asks for the permission to install, is "
    "not installed. Install the pkexec package, then check for updates again.";

std::shared_ptr<spdlog::logger> logger() { return spdlog::get(shell::kUpdaterLogger); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> install_unavailable_reason(InstallerKind kind) {
  if (kind == InstallerKind::kUnknown) {
    return std::string(
        "This build was made from source: it is updated by rebuilding it, or by installing the "
        "vorpane package.");
  }
  if (kind != InstallerKind::kDeb) return std::string("This build cannot install updates.");
  if (!platform::find_program("pkexec")) {
    return std::string(kNoPkexecText);
  }
  return std::nullopt;
}

InstallerCommand deb_install_command(const std::string& pkexec, const std::string& package,
                                     bool allow_downgrades) {
  InstallerCommand command{pkexec, {kAptGet, "install", "-y"}};
  if (allow_downgrades) command.args.push_back("--allow-downgrades");
  command.args.push_back(package);
  return command;
}

std::string last_lines(std::string_view text, size_t count) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  size_t pos = text.size();
  bool whole = false;
  for (size_t i = 0; i < count && !whole; ++i) {
    const size_t newline = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    if (newline == std::string_view::npos) {
      whole = true;
    } else {
      pos = newline;
    }
  }
  std::string_view tail = whole ? text : text.substr(pos + 1);
  while (!tail.empty() && is_blank(tail.front())) tail.remove_prefix(1);
  if (tail.size() > 2000) tail = tail.substr(tail.size() - 2000);
  return std::string(tail);
}

FinishedCommand run_and_wait(const InstallerCommand& command, RunOptions options) {
  FinishedCommand finished;
  std::vector<std::string> argv{command.program};
  argv.insert(argv.end(), command.args.begin(), command.args.end());
  std::vector<std::string> environment = platform::environment_entries();
  if (options.system_path) {
    std::erase_if(environment, [](const std::string& e) { return e.starts_with("PATH="); });
    environment.emplace_back(kSystemPath);
  }
  platform::ChildLimits limits;
  limits.out_cap = kOutputWhole;
  limits.out_overflow = platform::Overflow::kKeepFirst;
  limits.err_cap = kOutputKept;
  limits.err_overflow = platform::Overflow::kKeepLast;
  limits.out_into_err = !options.keep_output;
  const platform::ChildRun run = platform::run_child(command.program, argv, environment, limits);
  switch (run.end) {
    case platform::ChildEnd::kNotStarted:
      finished.failure = platform::os_error_text(run.error);
      return finished;
    case platform::ChildEnd::kExited:
    case platform::ChildEnd::kSignalled:
      break;
    default:  // reading its output or waiting for it failed
      finished.started = true;
      finished.failure = platform::os_error_text(run.error);
      return finished;
  }
  finished.started = true;
  finished.output = run.out;
  finished.last_lines = last_lines(run.err, kLastLines);
  if (run.end == platform::ChildEnd::kExited) {
    finished.exit_code = run.exit_code;
  } else {
    finished.failure = "it was ended by signal " + std::to_string(run.signal);
  }
  return finished;
}

std::optional<std::vector<std::pair<std::string, std::string>>> parse_control_fields(
    std::string_view text) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.empty()) continue;
    if (line.front() == ' ' || line.front() == '\t') {
      if (fields.empty()) return std::nullopt;
      fields.back().second += "\n" + std::string(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    std::string name(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && is_blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    for (const auto& [seen, unused] : fields) {
      if (ascii_iequals(seen, name)) return std::nullopt;
    }
    fields.emplace_back(std::move(name), std::string(value));
  }
  return fields;
}

std::optional<std::string> refuse_control_fields(
    const std::vector<std::pair<std::string, std::string>>& fields, std::string_view offered,
    std::string_view machine_architecture) {
  auto field = [&fields](std::string_view name) -> std::optional<std::string> {
    for (const auto& [n, v] : fields) {
      if (ascii_iequals(n, name)) return v;
    }
    return std::nullopt;
  };
  const auto package = field("Package");
  if (!package || package->empty()) return std::string("it names no package");
  if (*package != kPackageName) {
    return "it is the package \"" + *package + "\", not \"" + kPackageName + "\"";
  }
  const auto version = field("Version");
  if (!version || version->empty()) return std::string("it names no version");
  if (*version != offered) {
    return "it holds version " + *version + ", not the offered " + std::string(offered);
  }
  const auto architecture = field("Architecture");
  if (!architecture || (*architecture != machine_architecture && *architecture != "all")) {
    return "it is built for the architecture \"" + architecture.value_or("") +
           "\", not for this machine's \"" + std::string(machine_architecture) + "\"";
  }
  // vorpane's own package declares none of these relations: a package that does could remove
  // or stand in for other packages of the system.
  std::string relations;
  for (const char* name : kRelationFields) {
    const auto value = field(name);
    if (!value || value->empty()) continue;
    relations += (relations.empty() ? "" : "; ") + std::string(name) + ": " + *value;
  }
  if (!relations.empty()) {
    return "it declares relations to other packages that vorpane's package never declares (" +
           relations + ")";
  }
  return std::nullopt;
}

std::optional<std::string> installed_package_version() {
  const FinishedCommand query = run_and_wait(
      InstallerCommand{kDpkgQuery,
                       {"--show", "--showformat=${db:Status-Status} ${Version}", kPackageName}},
      kDpkgTool);
  if (query.failure || query.exit_code != 0) return std::nullopt;
  const std::string_view answer = query.output;
  constexpr std::string_view kInstalled = "installed ";
  if (!answer.starts_with(kInstalled) || answer.size() == kInstalled.size()) return std::nullopt;
  return std::string(answer.substr(kInstalled.size()));
}

namespace {

// The machine's architecture as the package manager names it ("amd64"), or why it is unknown.
Result<std::string> package_architecture() {
  const FinishedCommand asked =
      run_and_wait(InstallerCommand{kDpkg, {"--print-architecture"}}, kDpkgTool);
  if (asked.failure) return Failure{"dpkg could not be started: " + *asked.failure};
  std::string_view answer = asked.output;
  while (!answer.empty() && is_blank(answer.back())) answer.remove_suffix(1);
  if (asked.exit_code != 0 || answer.empty()) {
    return Failure{"dpkg did not name the machine's architecture: " + asked.last_lines};
  }
  return std::string(answer);
}

// Whether version a is older than version b in the package manager's order.
bool package_version_older(const std::string& a, const std::string& b) {
  const FinishedCommand compared =
      run_and_wait(InstallerCommand{kDpkg, {"--compare-versions", a, "lt", b}}, kDpkgTool);
  return !compared.failure && compared.exit_code == 0;
}

// The checks made before the permission is asked: why the package is refused, or none. Sets
// downgrade when the offered version is older than the installed one and that is allowed.
std::optional<std::string> refuse_package(const Update& update, const InstallerFile& file,
                                          bool* downgrade) {
  if (file.size() == 0) return std::string("it is empty");
  const FinishedCommand read =
      run_and_wait(InstallerCommand{kDpkgDeb,
                                    {"--field", file.path(), "Package", "Version", "Architecture",
                                     "Conflicts", "Breaks", "Replaces", "Provides"}},
                   kDpkgTool);
  if (read.failure) return "dpkg-deb could not be started to read it: " + *read.failure;
  if (read.exit_code != 0) {
    return "it cannot be read as a Debian package" +
           (read.last_lines.empty() ? std::string() : " (" + read.last_lines + ")");
  }
  const auto fields = parse_control_fields(read.output);
  if (!fields) return std::string("its control fields cannot be read");
  const auto architecture = package_architecture();
  if (!architecture) {
    return "the machine's architecture is unknown: " + architecture.error().text;
  }
  if (auto refused = refuse_control_fields(*fields, update.version, *architecture)) return refused;
  const auto installed = installed_package_version();
  if (installed && package_version_older(update.version, *installed)) {
    if (!update.config.allow_downgrades) {
      return "it holds version " + update.version + ", older than the installed " + *installed;
    }
    *downgrade = true;
  }
  return std::nullopt;
}

}  // namespace

std::optional<UpdaterError> install_deb(const Update& update, InstallerFile& file,
                                        const InstallEnvironment& env) {
  const auto log = logger();
  const auto pkexec = platform::find_program("pkexec");
  if (!pkexec) {
    if (log) log->error("cannot install the update: pkexec is not on PATH");
    return UpdaterError::PermissionUnavailable{kNoPkexecText};
  }
  bool downgrade = false;
  if (auto refused = refuse_package(update, file, &downgrade)) {
    if (log) log->error("refused the downloaded package {}: {}", file.path(), *refused);
    return UpdaterError::PackageRefused{std::move(*refused)};
  }
  const InstallerCommand command = deb_install_command(*pkexec, file.path(), downgrade);
  if (log) log->debug("executing {} {}", command.program, command.parameters());
  const FinishedCommand finished = run_and_wait(command);
  if (!finished.started) {
    if (log) log->error("could not start {}: {}", command.program, *finished.failure);
    return UpdaterError::PermissionUnavailable{
        "pkexec, which asks for the permission to install, could not be started (" +
        finished.failure.value_or("") + "); nothing was installed"};
  }
  if (finished.failure) {
    if (log) log->error("could not run {}: {}", command.program, *finished.failure);
    return UpdaterError::InstallFailed{finished.last_lines.empty()
                                           ? *finished.failure
                                           : *finished.failure + ": " + finished.last_lines};
  }
  const bool not_authorized = finished.last_lines.find("Not authorized") != std::string::npos;
  if (finished.exit_code == 126 || (finished.exit_code == 127 && not_authorized)) {
    if (log) log->info("the permission prompt was closed or refused ({})", finished.exit_code);
    return UpdaterError::InstallFailed{};
  }
  if (finished.exit_code == 127 &&
      finished.last_lines.find("Cannot run program") != std::string::npos) {
    if (log) log->error("pkexec could not run apt-get: {}", finished.last_lines);
    return UpdaterError::InstallFailed{"apt-get could not be run (pkexec: " + finished.last_lines +
                                       ")"};
  }
  if (finished.exit_code == 127) {
    if (log) log->error("pkexec could not authorize the install: {}", finished.last_lines);
    return UpdaterError::PermissionUnavailable{
        "the system's permission service (polkit) could not be reached, so the permission to "
        "install could not be asked for; nothing was installed" +
        (finished.last_lines.empty() ? std::string() : " (pkexec: " + finished.last_lines + ")")};
  }
  if (finished.exit_code != 0) {
    if (log) log->error("apt-get failed ({}): {}", finished.exit_code, finished.last_lines);
    return UpdaterError::InstallFailed{
        "apt-get ended with exit code " + std::to_string(finished.exit_code) +
        (finished.last_lines.empty() ? std::string() : ": " + finished.last_lines)};
  }
  const auto installed = installed_package_version();
  if (installed != update.version) {
    if (log) {
      log->error("apt-get answered 0, but vorpane {} is installed, not {}",
                 installed.value_or("(none)"), update.version);
    }
    return UpdaterError::InstallNotConfirmed{update.version, installed.value_or("")};
  }
  file.remove_now();
  if (update.before_exit && *update.before_exit) (*update.before_exit)();
  if (update.relaunch) {
    InstallerCommand again{env.relaunch_program.empty() ? kPackagedProgram : env.relaunch_program,
                           {}};
    for (size_t i = 1; i < update.current_args.size(); ++i) {
      again.args.push_back(update.current_args[i]);
    }
    const auto failed = env.relaunch ? env.relaunch(again)
                        : env.launch ? env.launch(again)
                                     : spawn_installer(again);
    if (failed && log)
      log->warn("the update is installed, but vorpane could not be started again: {}", *failed);
  }
  end_for_update(env);
  return std::nullopt;
}

const char* installer_extension(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::kDeb:
      return ".deb";
    case InstallerKind::kMsi:
      return ".msi";
    case InstallerKind::kNsis:
      return ".exe";
    default:
      break;
  }
  return ".bin";
}

std::optional<UpdaterError> install_update(const Update& update, InstallerFile& file,
                                           const InstallEnvironment& env) {
  if (env.kind == InstallerKind::kDeb) {
    if (looks_like_zip(file.bytes())) return UpdaterError::InvalidInstallerFormat{};
    return install_deb(update, file, env);
  }
  return install_windows(update, file, env);
}

}  // namespace vorpane::updater
