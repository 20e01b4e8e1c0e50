// Child processes through posix_spawn, pipes and one poll loop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/child_process.h"
#include "platform/path_text.h"

extern char** environ;

namespace vorpane::platform {

namespace {

// How long one poll waits before the cancel byte is read again.
constexpr int kCancelPollMs = 20;
// Without a process descriptor, the first pause between two looks at a child that closed its
// output but has not yet ended; it doubles up to kCancelPollMs.
constexpr int kFirstExitPauseUs = 50;
constexpr std::size_t kReadChunk = 65536;

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() { close_both(); }
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  void close_both() {
    close_read();
    close_write();
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
};

bool is_executable_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// Waits for the child, retrying after a signal; false when waiting fails.
bool reap(pid_t pid, int& status) {
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

// A descriptor that becomes readable when the child ends (close-on-exec), or -1 where the system
// has none.
int open_process_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Waits a little for the child to end: on its process descriptor until it ends or kCancelPollMs
// pass; without one, pause_us, which doubles up to kCancelPollMs.
void pause_for_exit(const Descriptor& process, int& pause_us) {
  if (process.fd >= 0) {
    struct pollfd p = {process.fd, POLLIN, 0};
    ::poll(&p, 1, kCancelPollMs);
    return;
  }
  struct timespec t = {0, static_cast<long>(pause_us) * 1000};
  ::nanosleep(&t, nullptr);
  pause_us = std::min(pause_us * 2, kCancelPollMs * 1000);
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  reap(pid, status);
}

// Starts the child with its output on the two pipes; its pid, or -1.
pid_t spawn(const std::string& program, std::span<const std::string> argv,
            std::span<const std::string> env, const Pipe& out, const Pipe& err) {
  std::vector<char*> args;
  std::vector<char*> envp;
  args.reserve(argv.size() + 1);
  envp.reserve(env.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (::posix_spawnattr_init(&attr) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  bool ok = ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions, out.write, 1) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions, err.write, 2) == 0 &&
            // The engine's own descriptors (the shell's log file among them) are not all
            // close-on-exec; the child gets none of them.
            ::posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0 &&
            ::posix_spawnattr_setsigdefault(&attr, &all) == 0 &&
            ::posix_spawnattr_setsigmask(&attr, &none) == 0 &&
            ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
  pid_t pid = -1;
  if (ok && ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envp.data()) != 0) {
    pid = -1;
  }
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  return ok ? pid : -1;
}

// Reads what is there on fd into buffer; false at its end (or on failure, with failed set).
bool take(int fd, std::string& buffer, bool& failed) {
  char chunk[kReadChunk];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    failed = true;
    return false;
  }
}

}  // namespace

std::optional<std::string> find_program(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (name.front() != '/' || !is_executable_file(path)) return std::nullopt;
    return path;
  }
  const char* search = std::getenv("PATH");
  if (search == nullptr) return std::nullopt;
  std::string_view rest(search);
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate = child_path(entry, name);
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

ChildRun run_child(const std::string& program, std::span<const std::string> argv,
                   std::span<const std::string> env, const ChildLimits& limits) {
  ChildRun run;
  Pipe out;
  Pipe err;
  if (argv.empty() || !out.open() || !err.open()) return run;
  pid_t pid = spawn(program, argv, env, out, err);
  out.close_write();
  err.close_write();
  if (pid < 0) return run;

  auto abandon = [&](ChildEnd end) {
    kill_and_reap(pid);
    run.out.clear();
    run.err.clear();
    run.end = end;
    return run;
  };

  struct pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* buffers[2] = {&run.out, &run.err};
  const std::size_t caps[2] = {limits.out_cap, limits.err_cap};
  int open_streams = 2;
  while (open_streams > 0) {
    if (limits.cancel != nullptr && (limits.cancel->load(std::memory_order_relaxed) & 1) != 0) {
      return abandon(ChildEnd::kCancelled);
    }
    int ready = ::poll(fds, 2, limits.cancel != nullptr ? kCancelPollMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return abandon(ChildEnd::kReadFailed);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      bool failed = false;
      bool more = false;
      try {
        more = take(fds[i].fd, *buffers[i], failed);
      } catch (const std::bad_alloc&) {
        // The child is never left running or unreaped.
        return abandon(ChildEnd::kReadFailed);
      }
      if (failed) return abandon(ChildEnd::kReadFailed);
      if (buffers[i]->size() > caps[i]) return abandon(ChildEnd::kOverCap);
      if (!more) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }

  int status = 0;
  bool waited = false;
  if (limits.cancel != nullptr) {
    // Both streams ended but the child may not have: keep watching the cancel byte. A child
    // that closed its output usually ends moments later, so its end is waited for on its
    // process descriptor rather than in fixed pauses.
    Descriptor process;
    bool asked_for_descriptor = false;
    int pause_us = kFirstExitPauseUs;
    for (;;) {
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        waited = true;
        break;
      }
      if (r < 0 && errno != EINTR) break;
      if ((limits.cancel->load(std::memory_order_relaxed) & 1) != 0) {
        return abandon(ChildEnd::kCancelled);
      }
      if (r == 0) {
        if (!asked_for_descriptor) {
          asked_for_descriptor = true;
          process.fd = open_process_descriptor(pid);
        }
        pause_for_exit(process, pause_us);
      }
    }
  }
  if (!waited && !reap(pid, status)) {
    run.out.clear();
    run.err.clear();
    run.end = ChildEnd::kWaitFailed;
    return run;
  }
  if (WIFEXITED(status)) {
    run.end = ChildEnd::kExited;
    run.exit_code = static_cast<std::uint8_t>(WEXITSTATUS(status) & 0xFF);
  } else {
    run.end = ChildEnd::kSignalled;
  }
  return run;
}

}  // namespace vorpane::platform
