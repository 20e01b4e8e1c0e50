// Installing a verified Debian package through pkexec and apt-get.
#include "updater/install/package_install.h"

#include <fcntl.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "util/logging.h"

extern char** environ;

namespace vorpane::updater {

namespace {

constexpr size_t kOutputKept = 64 * 1024;  // the end of what apt writes, for its last lines
constexpr size_t kLastLines = 5;

std::shared_ptr<spdlog::logger> logger() { return spdlog::get(shell::kUpdaterLogger); }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<std::string> find_program_on_path(std::string_view name, std::string_view path) {
  while (true) {
    const size_t colon = path.find(':');
    const std::string_view folder = path.substr(0, colon);
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate = std::string(folder) + "/" + std::string(name);
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path.remove_prefix(colon + 1);
  }
}

InstallerCommand deb_install_command(const std::string& pkexec, const std::string& package) {
  return InstallerCommand{pkexec, {kAptGet, "install", "-y", package}};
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

FinishedCommand run_and_wait(const InstallerCommand& command) {
  FinishedCommand finished;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    finished.failure = std::generic_category().message(errno);
    return finished;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, command.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (rc != 0) {
    ::close(pipe_fds[0]);
    finished.failure = std::generic_category().message(rc);
    return finished;
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
    if (output.size() > 2 * kOutputKept) output.erase(0, output.size() - kOutputKept);
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      finished.failure = std::generic_category().message(errno);
      return finished;
    }
  }
  finished.last_lines = last_lines(output, kLastLines);
  if (WIFEXITED(status)) {
    finished.exit_code = WEXITSTATUS(status);
  } else {
    finished.failure = "it was ended by signal " + std::to_string(WTERMSIG(status));
  }
  return finished;
}

std::optional<UpdaterError> install_deb(const Update& update, const InstallerFile& file,
                                        const InstallEnvironment& env) {
  const auto log = logger();
  const char* path = std::getenv("PATH");
  const auto pkexec = find_program_on_path("pkexec", path != nullptr ? path : "");
  if (!pkexec) {
    if (log) log->error("cannot install the update: pkexec is not on PATH");
    return UpdaterError::InstallFailed{};
  }
  const InstallerCommand command = deb_install_command(*pkexec, file.path());
  if (log) log->debug("executing {} {}", command.program, command.parameters());
  const FinishedCommand finished = run_and_wait(command);
  if (finished.failure) {
    if (log) log->error("could not run {}: {}", command.program, *finished.failure);
    return UpdaterError::InstallFailed{finished.last_lines.empty()
                                           ? *finished.failure
                                           : *finished.failure + ": " + finished.last_lines};
  }
  if (finished.exit_code == 126 || finished.exit_code == 127) {
    if (log) log->info("the permission prompt was closed or refused ({})", finished.exit_code);
    return UpdaterError::InstallFailed{};
  }
  if (finished.exit_code != 0) {
    if (log) log->error("apt-get failed ({}): {}", finished.exit_code, finished.last_lines);
    return UpdaterError::InstallFailed{
        "apt-get ended with exit code " + std::to_string(finished.exit_code) +
        (finished.last_lines.empty() ? std::string() : ": " + finished.last_lines)};
  }
  if (update.before_exit && *update.before_exit) (*update.before_exit)();
  if (update.relaunch) {
    InstallerCommand again{kPackagedProgram, {}};
    for (size_t i = 1; i < update.current_args.size(); ++i) {
      again.args.push_back(update.current_args[i]);
    }
    const auto failed = env.launch ? env.launch(again) : spawn_installer(again);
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
    const auto failed = install_deb(update, file, env);
    if (!failed) file.keep();
    return failed;
  }
  return install_windows(update, file, env);
}

}  // namespace vorpane::updater
