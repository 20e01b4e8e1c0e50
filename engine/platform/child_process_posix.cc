// Child processes through posix_spawn, pipes and one poll loop.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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
#include <optional>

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

void kill_and_reap(pid_t pid, bool group = false) {
  if (group) ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  reap(pid, status);
}

// The controlling terminal while a child's process group holds its foreground: given to the
// child's group when this process's group holds it, given back when this goes.
class TerminalForeground {
 public:
  explicit TerminalForeground(pid_t child_group) {
    tty_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty_ < 0) return;
    own_ = ::getpgrp();
    if (::tcgetpgrp(tty_) != own_ || ::tcsetpgrp(tty_, child_group) != 0) {
      ::close(tty_);
      tty_ = -1;
      return;
    }
    // A read made before the terminal was handed over stopped it: it goes on.
    ::kill(-child_group, SIGCONT);
  }
  ~TerminalForeground() {
    if (tty_ < 0) return;
    // A process outside the foreground group takes it back only with SIGTTOU blocked.
    sigset_t ttou;
    sigset_t before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::pthread_sigmask(SIG_BLOCK, &ttou, &before);
    ::tcsetpgrp(tty_, own_);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(tty_);
  }
  TerminalForeground(const TerminalForeground&) = delete;
  TerminalForeground& operator=(const TerminalForeground&) = delete;

 private:
  int tty_ = -1;
  pid_t own_ = 0;
};

// How a child is placed: its standard streams (-1: this process's own), the descriptors handed
// to it, and whether it gets a session of its own.
struct Placement {
  bool null_input = false;
  int out = -1;
  int err = -1;
  std::span<const HandedDescriptor> handed;
  bool own_session = false;
  bool own_group = false;
};

// Copies of the handed descriptors above every place they are handed to (close-on-exec), so
// that placing one cannot overwrite another's source; closed with this.
struct HandedCopies {
  std::vector<int> fds;
  ~HandedCopies() {
    for (int fd : fds) ::close(fd);
  }
};

// Starts the child as placed; 0 with its pid, or the system's error number.
int spawn(const std::string& program, std::span<const std::string> argv,
          std::span<const std::string> env, const Placement& place, pid_t& pid) {
  std::vector<char*> args;
  std::vector<char*> envp;
  args.reserve(argv.size() + 1);
  envp.reserve(env.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);

  int first_closed = 3;
  for (const HandedDescriptor& h : place.handed) {
    if (h.as < 3 || h.from < 0) return EINVAL;
    first_closed = std::max(first_closed, h.as + 1);
  }
  HandedCopies copies;
  copies.fds.reserve(place.handed.size());
  for (const HandedDescriptor& h : place.handed) {
    const int copy = ::fcntl(h.from, F_DUPFD_CLOEXEC, first_closed);
    if (copy < 0) return errno;
    copies.fds.push_back(copy);
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (const int e = ::posix_spawn_file_actions_init(&actions); e != 0) return e;
  if (const int e = ::posix_spawnattr_init(&attr); e != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return e;
  }
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (place.own_session) flags |= POSIX_SPAWN_SETSID;
  if (place.own_group && !place.own_session) flags |= POSIX_SPAWN_SETPGROUP;
  int e = 0;
  auto step = [&e](int result) {
    if (e == 0) e = result;
  };
  if (place.own_group && !place.own_session) step(::posix_spawnattr_setpgroup(&attr, 0));
  if (place.null_input) {
    step(::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
  }
  if (place.out >= 0) step(::posix_spawn_file_actions_adddup2(&actions, place.out, 1));
  if (place.err >= 0) step(::posix_spawn_file_actions_adddup2(&actions, place.err, 2));
  for (std::size_t i = 0; i < place.handed.size(); ++i) {
    step(::posix_spawn_file_actions_adddup2(&actions, copies.fds[i], place.handed[i].as));
  }
  // The engine's own descriptors (the shell's log file among them) are not all close-on-exec;
  // the child gets none of them. A place below the handed ones that none of them takes is
  // closed on its own (one that is not open is passed over).
  for (int fd = 3; fd < first_closed; ++fd) {
    const bool taken = std::any_of(place.handed.begin(), place.handed.end(),
                                   [fd](const HandedDescriptor& h) { return h.as == fd; });
    if (!taken) step(::posix_spawn_file_actions_addclose(&actions, fd));
  }
  step(::posix_spawn_file_actions_addclosefrom_np(&actions, first_closed));
  step(::posix_spawnattr_setsigdefault(&attr, &all));
  step(::posix_spawnattr_setsigmask(&attr, &none));
  step(::posix_spawnattr_setflags(&attr, flags));
  if (e == 0) e = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envp.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  return e;
}

// Keeps what a stream may keep of its buffer after more bytes arrived; false when the run must
// end (kEnd over the cap).
bool within_cap(std::string& buffer, std::size_t cap, Overflow overflow) {
  if (buffer.size() <= cap) return true;
  switch (overflow) {
    case Overflow::kEnd:
      return false;
    case Overflow::kKeepFirst:
      buffer.resize(cap);
      return true;
    case Overflow::kKeepLast:
      // Trimmed only once it holds twice the cap, so that a long stream is not moved on every
      // read; the end of the run trims it to the cap.
      if (buffer.size() > 2 * cap) buffer.erase(0, buffer.size() - cap);
      return true;
  }
  return false;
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
  const char* search = std::getenv("PATH");
  if (search == nullptr && name.find('/') == std::string_view::npos) return std::nullopt;
  return find_program_in(name, search != nullptr ? search : "");
}

std::optional<std::string> find_program_in(std::string_view name, std::string_view search) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (name.front() != '/' || !is_executable_file(path)) return std::nullopt;
    return path;
  }
  std::string_view rest(search);
  while (true) {
    std::size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate = join_path(entry, name);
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
  if (argv.empty()) {
    run.error = EINVAL;
    return run;
  }
  if ((!limits.out_into_err && !out.open()) || !err.open()) {
    run.error = errno;
    return run;
  }
  Placement place;
  place.null_input = true;
  place.out = limits.out_into_err ? err.write : out.write;
  place.err = err.write;
  place.own_group = limits.own_group || limits.no_terminal;
  place.own_session = limits.no_terminal;
  const bool group = place.own_group;
  pid_t pid = -1;
  run.error = spawn(program, argv, env, place, pid);
  out.close_write();
  err.close_write();
  if (run.error != 0) return run;
  std::optional<TerminalForeground> foreground;
  if (limits.own_group && !limits.no_terminal) foreground.emplace(pid);

  std::uint64_t written = 0;
  const bool watched = limits.cancel != nullptr || limits.keep_going;
  auto stopped = [&] {
    return (limits.cancel != nullptr &&
            (limits.cancel->load(std::memory_order_relaxed) & 1) != 0) ||
           (limits.keep_going && !limits.keep_going(written));
  };
  auto abandon = [&](ChildEnd end, int error) {
    kill_and_reap(pid, group);
    run.out.clear();
    run.err.clear();
    run.end = end;
    run.error = error;
    return run;
  };

  struct pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
  std::string* buffers[2] = {&run.out, &run.err};
  const std::size_t caps[2] = {limits.out_cap, limits.err_cap};
  const Overflow overflows[2] = {limits.out_overflow, limits.err_overflow};
  int open_streams = out.read >= 0 ? 2 : 1;
  while (open_streams > 0) {
    if (stopped()) return abandon(ChildEnd::kCancelled, 0);
    int ready = ::poll(fds, 2, watched ? kCancelPollMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return abandon(ChildEnd::kReadFailed, errno);
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      bool failed = false;
      bool more = false;
      try {
        const std::size_t before = buffers[i]->size();
        more = take(fds[i].fd, *buffers[i], failed);
        written += buffers[i]->size() - before;
        if (failed) return abandon(ChildEnd::kReadFailed, errno);
        if (!within_cap(*buffers[i], caps[i], overflows[i])) {
          return abandon(ChildEnd::kOverCap, 0);
        }
      } catch (const std::bad_alloc&) {
        // The child is never left running or unreaped.
        return abandon(ChildEnd::kReadFailed, ENOMEM);
      }
      if (!more) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (overflows[i] == Overflow::kKeepLast && buffers[i]->size() > caps[i]) {
      buffers[i]->erase(0, buffers[i]->size() - caps[i]);
    }
  }

  int status = 0;
  bool waited = false;
  if (watched) {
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
      if (stopped()) return abandon(ChildEnd::kCancelled, 0);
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
    run.error = errno;
    return run;
  }
  run.error = 0;
  if (WIFEXITED(status)) {
    run.end = ChildEnd::kExited;
    run.exit_code = static_cast<std::uint8_t>(WEXITSTATUS(status) & 0xFF);
  } else {
    run.end = ChildEnd::kSignalled;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return run;
}

int start_detached(const std::string& program, std::span<const std::string> argv,
                   std::span<const std::string> env, std::span<const HandedDescriptor> handed) {
  if (argv.empty()) return EINVAL;
  Placement place;
  place.handed = handed;
  place.own_session = true;
  pid_t pid = -1;
  return spawn(program, argv, env, place, pid);
}

int start_beside(const std::string& program, std::span<const std::string> argv,
                 std::span<const std::string> env, std::span<const HandedDescriptor> handed,
                 int& pid) {
  if (argv.empty()) return EINVAL;
  Placement place;
  place.handed = handed;
  pid_t started = -1;
  const int error = spawn(program, argv, env, place, started);
  if (error == 0) pid = started;
  return error;
}

namespace {

int end_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::optional<int> child_ended(int pid) {
  int status = 0;
  pid_t r = -1;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  return r == pid ? end_of(status) : -1;
}

int wait_child(int pid) {
  int status = 0;
  return reap(pid, status) ? end_of(status) : -1;
}

void kill_child(int pid) { kill_and_reap(pid); }

}  // namespace vorpane::platform
