// The process table through /proc: each process's cwd, root and exe links, each thread's cwd and
// root links, its fd folder and its maps file.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/path_text.h"
#include "platform/processes.h"

namespace vorpane::platform {

namespace {

std::atomic<const char*> g_table{"/proc"};

// Closes an OS descriptor when it leaves scope.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The number a /proc entry names, or 0 for any other entry.
std::uint32_t pid_of(const char* name) {
  std::uint64_t v = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    if (v > 0xFFFFFFFFu) return 0;
  }
  return static_cast<std::uint32_t>(v);
}

// What to do after a failure to read one of a process's entries.
enum class Verdict : std::uint8_t { kSkipEntry, kSkipProcess, kUnreadable };

// The process (or the entry) is gone: move on. Refused: the process is not ours to read (another
// user's, or one with privileges this process lacks), and the kernel shows it to nobody here.
Verdict verdict_for(int e) {
  if (e == ENOENT || e == ESRCH) return Verdict::kSkipEntry;
  if (e == EACCES || e == EPERM) return Verdict::kSkipProcess;
  return Verdict::kUnreadable;
}

// Reads one process's holds; answers kComplete (read, or skipped), kStopped or kUnreadable.
class ProcessReader {
 public:
  ProcessReader(int pid_dir, std::uint32_t pid, HoldVisitor visit, void* user)
      : dir_(pid_dir), pid_(pid), visit_(visit), user_(user) {}

  HoldScan read() {
    static constexpr struct {
      const char* name;
      HoldKind kind;
    } kLinks[] = {{"cwd", HoldKind::kWorkingFolder},
                  {"root", HoldKind::kRootFolder},
                  {"exe", HoldKind::kExecutable}};
    for (const auto& link : kLinks) {
      struct stat st {};
      if (::fstatat(dir_, link.name, &st, 0) != 0) {
        if (const auto out = failed(errno)) return *out;
        if (skip_) return HoldScan::kComplete;
        continue;
      }
      if (link.kind != HoldKind::kExecutable) own_folders_[link.kind == HoldKind::kRootFolder] = st;
      if (offer(link.kind, st.st_dev, st.st_ino)) return HoldScan::kStopped;
    }
    if (const HoldScan s = read_threads(); s != HoldScan::kComplete || skip_) return s;
    if (const HoldScan s = read_descriptors(); s != HoldScan::kComplete || skip_) return s;
    return read_maps();
  }

  // Whether a part of the process was left out because it is not ours to read.
  bool skipped() const { return skip_; }

 private:
  // The scan's answer after a failure with errno e, or none to go on (skip_ set when the rest of
  // the process is to be left out).
  std::optional<HoldScan> failed(int e) {
    switch (verdict_for(e)) {
      case Verdict::kSkipEntry:
        return std::nullopt;
      case Verdict::kSkipProcess:
        skip_ = true;
        return std::nullopt;
      case Verdict::kUnreadable:
        break;
    }
    return HoldScan::kUnreadable;
  }

  bool offer(HoldKind kind, std::uint64_t dev, std::uint64_t ino) {
    return visit_(user_, ProcessHold{pid_, kind, dev, ino});
  }

  // The working and root folder of every thread but the first (whose are the process's): a thread
  // that unshared its file-system context may have changed into another folder.
  HoldScan read_threads() {
    Fd tasks(::openat(dir_, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (tasks.fd < 0) {
      if (const auto out = failed(errno)) return *out;
      return HoldScan::kComplete;
    }
    alignas(8) char buf[8192];
    for (;;) {
      const long n = ::getdents64(tasks.fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (const auto out = failed(errno)) return *out;
        return HoldScan::kComplete;
      }
      if (n == 0) return HoldScan::kComplete;
      for (long pos = 0; pos < n;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buf + pos);
        pos += d->d_reclen;
        const std::uint32_t tid = pid_of(d->d_name);
        if (tid == 0 || tid == pid_) continue;
        for (const bool root : {false, true}) {
          char link[32];
          std::snprintf(link, sizeof link, "%u/%s", tid, root ? "root" : "cwd");
          struct stat st {};
          if (::fstatat(tasks.fd, link, &st, 0) != 0) {
            if (const auto out = failed(errno)) return *out;
            if (skip_) return HoldScan::kComplete;
            continue;
          }
          const struct stat& own = own_folders_[root];
          if (st.st_dev == own.st_dev && st.st_ino == own.st_ino) continue;
          const HoldKind kind = root ? HoldKind::kRootFolder : HoldKind::kWorkingFolder;
          if (offer(kind, st.st_dev, st.st_ino)) return HoldScan::kStopped;
        }
      }
    }
  }

  HoldScan read_descriptors() {
    Fd fds(::openat(dir_, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fds.fd < 0) {
      if (const auto out = failed(errno)) return *out;
      skip_ = true;  // no descriptors to read: the process is gone or not ours to read
      return HoldScan::kComplete;
    }
    alignas(8) char buf[8192];
    for (;;) {
      const long n = ::getdents64(fds.fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (const auto out = failed(errno)) return *out;
        skip_ = true;
        return HoldScan::kComplete;
      }
      if (n == 0) return HoldScan::kComplete;
      for (long pos = 0; pos < n;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buf + pos);
        pos += d->d_reclen;
        if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;  // "." and ".."
        struct stat st {};
        if (::fstatat(fds.fd, d->d_name, &st, 0) != 0) {
          if (const auto out = failed(errno)) return *out;
          if (skip_) return HoldScan::kComplete;
          continue;
        }
        if (offer(HoldKind::kDescriptor, st.st_dev, st.st_ino)) return HoldScan::kStopped;
      }
    }
  }

  // One line of the maps file: "start-end perms offset major:minor inode [path]".
  bool offer_map_line(std::string_view line) {
    std::size_t pos = 0;
    for (int field = 0; field < 3; ++field) {  // address range, permissions, offset
      pos = line.find(' ', pos);
      if (pos == std::string_view::npos) return false;
      ++pos;
    }
    std::uint64_t major = 0, minor = 0, ino = 0;
    auto hex = [&](std::uint64_t& v, char end) {
      const std::size_t start = pos;
      for (; pos < line.size() && line[pos] != end; ++pos) {
        const char c = line[pos];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<std::uint64_t>(d);
      }
      if (pos == start || pos == line.size()) return false;
      ++pos;
      return true;
    };
    if (!hex(major, ':') || !hex(minor, ' ')) return false;
    for (; pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; ++pos) {
      ino = ino * 10 + static_cast<std::uint64_t>(line[pos] - '0');
    }
    if (ino == 0) return false;  // anonymous memory
    const std::uint64_t dev = makedev(major, minor);
    // A file is usually mapped in several consecutive pieces: offer it once.
    if (dev == last_map_dev_ && ino == last_map_ino_) return false;
    last_map_dev_ = dev;
    last_map_ino_ = ino;
    return offer(HoldKind::kMapping, dev, ino);
  }

  HoldScan read_maps() {
    Fd maps(::openat(dir_, "maps", O_RDONLY | O_CLOEXEC));
    if (maps.fd < 0) {
      if (const auto out = failed(errno)) return *out;
      return HoldScan::kComplete;
    }
    char buf[16384];
    std::size_t kept = 0;  // bytes of an unfinished line at the start of buf
    for (;;) {
      const ssize_t n = ::read(maps.fd, buf + kept, sizeof buf - kept);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (const auto out = failed(errno)) return *out;
        return HoldScan::kComplete;
      }
      const std::size_t end = kept + static_cast<std::size_t>(n);
      std::size_t start = 0;
      for (;;) {
        const void* nl = std::memchr(buf + start, '\n', end - start);
        if (nl == nullptr) break;
        const std::size_t stop = static_cast<const char*>(nl) - buf;
        if (offer_map_line(std::string_view(buf + start, stop - start))) return HoldScan::kStopped;
        start = stop + 1;
      }
      if (n == 0) {
        if (start < end && offer_map_line(std::string_view(buf + start, end - start))) {
          return HoldScan::kStopped;
        }
        return HoldScan::kComplete;
      }
      kept = end - start;
      // A line is at most a path of the kernel's limit and a few fields; one that fills the
      // buffer is not a maps line as we know it.
      if (kept == sizeof buf) return HoldScan::kUnreadable;
      std::memmove(buf, buf + start, kept);
    }
  }

  int dir_;
  std::uint32_t pid_;
  HoldVisitor visit_;
  void* user_;
  bool skip_ = false;
  struct stat own_folders_[2] = {};  // the process's working and root folder, as far as read
  std::uint64_t last_map_dev_ = 0;
  std::uint64_t last_map_ino_ = 0;
};

// The user ids of a process that could not be read, from its status (readable by all), else the
// owner of its /proc folder; none when it has ended (a zombie included: it holds nothing).
std::optional<UnreadProcess> unread_process(int table, const char* name, std::uint32_t pid) {
  UnreadProcess p;
  p.pid = pid;
  char path[48];
  std::snprintf(path, sizeof path, "%u/status", static_cast<unsigned>(pid));
  Fd status(::openat(table, path, O_RDONLY | O_CLOEXEC));
  if (status.fd >= 0) {
    char buf[2048];
    ssize_t n;
    do {
      n = ::read(status.fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      buf[n] = '\0';
      if (const char* state = std::strstr(buf, "\nState:\t");
          state != nullptr && (state[8] == 'Z' || state[8] == 'X')) {
        return std::nullopt;
      }
      unsigned ids[4];
      if (const char* uid = std::strstr(buf, "\nUid:");
          uid != nullptr &&
          std::sscanf(uid, "\nUid: %u %u %u %u", &ids[0], &ids[1], &ids[2], &ids[3]) == 4) {
        for (int i = 0; i < 4; ++i) p.uids[i] = ids[i];
        return p;
      }
    }
  } else if (errno == ENOENT || errno == ESRCH) {
    return std::nullopt;
  }
  struct stat st {};
  if (::fstatat(table, name, &st, 0) != 0) return std::nullopt;
  p.uids.fill(st.st_uid);
  return p;
}

}  // namespace

HoldScan scan_process_holds(HoldVisitor visit, void* user, UnreadVisitor unread) {
  Fd table(::open(g_table.load(std::memory_order_relaxed), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (table.fd < 0) return HoldScan::kUnreadable;
  const std::uint32_t self = own_process_id();
  alignas(8) char buf[8192];
  for (;;) {
    const long n = ::getdents64(table.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return HoldScan::kUnreadable;
    }
    if (n == 0) return HoldScan::kComplete;
    for (long pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + pos);
      pos += d->d_reclen;
      const std::uint32_t pid = pid_of(d->d_name);
      if (pid == 0 || pid == self) continue;
      Fd dir(::openat(table.fd, d->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      bool skipped = false;
      if (dir.fd < 0) {
        const Verdict v = verdict_for(errno);
        if (v == Verdict::kUnreadable) return HoldScan::kUnreadable;
        skipped = v == Verdict::kSkipProcess;  // else: ended meanwhile
      } else {
        ProcessReader reader(dir.fd, pid, visit, user);
        if (const HoldScan s = reader.read(); s != HoldScan::kComplete) return s;
        skipped = reader.skipped();
      }
      if (skipped && unread != nullptr) {
        if (const std::optional<UnreadProcess> p = unread_process(table.fd, d->d_name, pid)) {
          unread(user, *p);
        }
      }
    }
  }
}

std::string process_name(std::uint32_t pid) {
  const std::string path =
      join_path(g_table.load(std::memory_order_relaxed), std::to_string(pid) + "/comm");
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return {};
  char buf[64];
  ssize_t n;
  do {
    n = ::read(fd.fd, buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return {};
  std::size_t len = static_cast<std::size_t>(n);
  while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\0')) --len;
  return std::string(buf, len);
}

std::string user_name(std::uint32_t uid) {
  std::vector<char> buf(1024);
  for (;;) {
    passwd pw{};
    passwd* found = nullptr;
    const int e = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found);
    if (e == ERANGE && buf.size() < 65536) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (e != 0 || found == nullptr || found->pw_name == nullptr) return {};
    return std::string(found->pw_name);
  }
}

std::uint32_t own_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_exists(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::uint64_t random_u64() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    const ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      break;
    }
  }
  if (got < sizeof value) {
    // No random source: the clock and the process number still differ between writers.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    value ^= static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
             static_cast<std::uint64_t>(now.tv_sec) << 20 ^ static_cast<std::uint64_t>(::getpid());
  }
  return value;
}

void set_process_table_for_test(const char* folder) {
  g_table.store(folder == nullptr ? "/proc" : folder, std::memory_order_relaxed);
}

}  // namespace vorpane::platform
