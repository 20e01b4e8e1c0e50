// The walk floor of a disk-space scan: the time one process needs to list every folder below the
// roots and read every entry's size, on every processor it may run on, keeping nothing (the sizes
// are only summed, so that the work cannot be left out). No paths are kept beyond the folders
// waiting to be listed, no entries are recorded, nothing is sorted or written.
//
//   walk_floor [--threads N] [--call statx|fstatat] ROOT...
//
// Each folder is opened by its full path (as the scan opens it), listed with getdents64 into a
// 256 KiB buffer, and every entry that is not a folder is stat-ed relative to the open folder,
// links not followed; a folder's own size is read from its open descriptor. statx asks for the
// type and size only. Workers take folders from one shared stack (newest first) and push the
// folders they find in one go per listing. Prints the seconds, the folders, the entries and the
// bytes found.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kListingBytes = std::size_t{256} << 10;

bool g_fstatat = false;

// The size of name in the folder dirfd (name "" with AT_EMPTY_PATH: the folder itself); false when
// it cannot be read.
bool size_of(int dirfd, const char* name, int flags, std::uint64_t& size) {
  if (g_fstatat) {
    struct stat st {};
    if (::fstatat(dirfd, name, &st, flags) != 0) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
  }
  struct statx sx {};
  if (::statx(dirfd, name, flags, STATX_TYPE | STATX_SIZE, &sx) != 0) return false;
  size = sx.stx_size;
  return true;
}

struct Figures {
  std::uint64_t folders = 0;
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  std::uint64_t failed = 0;
};

// The folders waiting to be listed, and how many are listed or waiting: the walk ends when none
// is left.
class Work {
 public:
  void push(std::vector<std::string>& found) {
    if (found.empty()) return;
    std::lock_guard lock(mu_);
    pending_ += found.size();
    for (std::string& f : found) stack_.push_back(std::move(f));
    found.clear();
    cv_.notify_all();
  }
  // The next folder, or false when the walk is over.
  bool take(std::string& out) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !stack_.empty() || pending_ == 0; });
    if (stack_.empty()) return false;
    out = std::move(stack_.back());
    stack_.pop_back();
    return true;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--pending_ == 0) cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> stack_;
  std::size_t pending_ = 0;
};

void list_folder(const std::string& path, char* buffer, std::vector<std::string>& found,
                 Figures& f) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    ++f.failed;
    return;
  }
  ++f.folders;
  std::uint64_t size = 0;
  if (size_of(fd, "", AT_EMPTY_PATH, size)) f.bytes += size;
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer, kListingBytes);
    if (n <= 0) {
      if (n < 0) ++f.failed;
      break;
    }
    for (ssize_t pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer + pos);
      pos += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      ++f.entries;
      unsigned char type = d->d_type;
      if (type == DT_UNKNOWN) {
        struct statx sx {};
        if (::statx(fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) == 0 && S_ISDIR(sx.stx_mode)) {
          type = DT_DIR;
        }
      }
      if (type == DT_DIR) {
        std::string child;
        child.reserve(path.size() + 1 + std::strlen(name));
        child = path;
        if (child.back() != '/') child.push_back('/');
        child.append(name);
        found.push_back(std::move(child));
      } else if (size_of(fd, name, AT_SYMLINK_NOFOLLOW, size)) {
        f.bytes += size;
      } else {
        ++f.failed;
      }
    }
  }
  ::close(fd);
}

unsigned processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = processors();
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--call" && i + 1 < argc && std::string_view(argv[i + 1]) == "fstatat") {
      g_fstatat = true;
      ++i;
    } else if (arg == "--call" && i + 1 < argc && std::string_view(argv[i + 1]) == "statx") {
      ++i;
    } else {
      i = argc;  // refused below
    }
  }
  if (i >= argc || threads == 0) {
    std::fprintf(stderr, "usage: %s [--threads N] [--call statx|fstatat] ROOT...\n", argv[0]);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  Work work;
  std::vector<std::string> roots(argv + i, argv + argc);
  work.push(roots);
  std::vector<Figures> figures(threads);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&work, &f = figures[t]] {
      const std::unique_ptr<char[]> buffer(new char[kListingBytes]);
      std::vector<std::string> found;
      std::string folder;
      while (work.take(folder)) {
        list_folder(folder, buffer.get(), found, f);
        work.push(found);
        work.done();
      }
    });
  }
  for (std::thread& t : pool) t.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Figures all;
  for (const Figures& f : figures) {
    all.folders += f.folders;
    all.entries += f.entries;
    all.bytes += f.bytes;
    all.failed += f.failed;
  }
  std::printf("floor_seconds %.6f threads %u folders %llu entries %llu bytes %llu failed %llu\n",
              seconds, threads, static_cast<unsigned long long>(all.folders),
              static_cast<unsigned long long>(all.entries),
              static_cast<unsigned long long>(all.bytes),
              static_cast<unsigned long long>(all.failed));
  return 0;
}
