// Owner-only folders and files, and folder locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "platform/file_layer.h"
#include "platform/private_files.h"
#include "platform/processes.h"

namespace vorpane::platform {

namespace {

int fail_with(int e) {
  set_last_errno(static_cast<std::uint16_t>(e));
  return -1;
}

// Takes the exclusive lock of the OS descriptor, waiting for it or not. 0 or an errno.
int lock_os(int os, bool wait) {
  while (::flock(os, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
  return 0;
}

// Opens an existing folder without following a link at its last component; -1 with errno.
int open_folder(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

int make_private_folder(const std::string& path) {
  if (path.empty() || path.front() != '/') return fail_with(EINVAL);
  // Each missing component is created 0700, from the root down.
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = at == std::string::npos ? path : path.substr(0, at);
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), 0700) != 0 &&
        errno != EEXIST) {
      return fail_with(errno);
    }
    if (at == std::string::npos) break;
  }
  const int fd = open_folder(path);
  if (fd < 0) return fail_with(errno == ELOOP ? EPERM : errno);
  struct stat st {};
  int result = 0;
  if (::fstat(fd, &st) != 0) {
    result = fail_with(errno);
  } else if (st.st_uid != ::geteuid()) {
    result = fail_with(EPERM);
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    result = fail_with(errno);
  }
  ::close(fd);
  return result;
}

int make_owner_only_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail_with(errno);
  struct stat st {};
  int result = 0;
  if (::fstat(fd, &st) != 0) {
    result = fail_with(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    result = fail_with(EPERM);
  } else if (st.st_nlink != 1) {
    // Another name reaches the same file: it is not this program's own to change.
    result = fail_with(EMLINK);
  } else if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    result = fail_with(errno);
  }
  ::close(fd);
  return result;
}

int set_aside(const std::string& path, const char* tag, std::string& aside) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::uint64_t r = random_u64();
    aside = path + "." + tag + "-";
    for (int i = 0; i < 16; ++i) aside.push_back(kHex[(r >> (4 * i)) & 15]);
    const int e = rename_no_replace_os(kAtFdCwd, path.c_str(), kAtFdCwd, aside.c_str());
    if (e == 0) return 0;
    if (e != EEXIST) return fail_with(e);
  }
  return fail_with(EEXIST);
}

int lock_file_now(int fd) {
  const int os = os_descriptor(fd);
  if (os < 0) return fail_with(EBADF);
  const int e = lock_os(os, false);
  return e == 0 ? 0 : fail_with(e);
}

namespace {

// The temporary name's way: a new file under a name no journal reader takes (".new-" and 16
// hexadecimal digits after name), locked, then renamed to name without replacing anything.
int create_locked_named(const std::string& folder, const std::string& name) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string temp = name + ".new-";
    const std::uint64_t r = random_u64();
    for (int i = 0; i < 16; ++i) temp.push_back(kHex[(r >> (4 * i)) & 15]);
    const std::string temp_path = folder + "/" + temp;
    const int os =
        ::open(temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (os < 0) {
      if (errno == EEXIST) continue;
      return fail_with(errno);
    }
    int e = lock_os(os, false);
    if (e == 0) {
      e = rename_no_replace_os(kAtFdCwd, temp_path.c_str(), kAtFdCwd,
                               (folder + "/" + name).c_str());
    }
    if (e != 0) {
      ::unlink(temp_path.c_str());
      ::close(os);
      return fail_with(e);
    }
    const int fd = fd_table_insert(os, folder + "/" + name);
    if (fd < 0) ::close(os);
    return fd;
  }
  return fail_with(EEXIST);
}

}  // namespace

int create_locked_file(const std::string& folder, const std::string& name) {
  const int os = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (os < 0) {
    // A file system without unnamed files.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
      return create_locked_named(folder, name);
    }
    return fail_with(errno);
  }
  int e = lock_os(os, false);
  if (e == 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(os);
    const std::string path = folder + "/" + name;
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      e = errno;
    }
  }
  if (e != 0) {
    ::close(os);
    // Without /proc the unnamed file cannot be given a name.
    if (e == ENOENT) return create_locked_named(folder, name);
    return fail_with(e);
  }
  const int fd = fd_table_insert(os, folder + "/" + name);
  if (fd < 0) ::close(os);
  return fd;
}

int open_own_regular_file(const std::string& path, std::uint64_t cap) {
  const int fd = posix_open(path, kORdOnly | kONoFollow);
  if (fd < 0) return -1;
  const FileStat st = posix_fstat(fd);
  int e = 0;
  if (!st.ok) {
    e = last_errno() != 0 ? last_errno() : EIO;
  } else if (st.is_dir()) {
    e = EISDIR;
  } else if (!st.is_file() || st.uid != ::geteuid()) {
    e = EPERM;
  } else if (st.size > cap) {
    e = EFBIG;
  }
  if (e == 0) return fd;
  posix_close(fd);
  return fail_with(e);
}

int write_synced(int fd, std::string_view bytes, std::uint64_t offset) {
  const int os = os_descriptor(fd);
  if (os < 0) return fail_with(EBADF);
  const std::uint64_t start = offset;
  // A write that did not finish is cut off again, so that the next one starts on a clean end.
  auto cut_back = [&](int e) {
    while (::ftruncate(os, static_cast<off_t>(start)) != 0 && errno == EINTR) {
    }
    return fail_with(e);
  };
  while (!bytes.empty()) {
    const std::int64_t n = posix_pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && last_errno() == EINTR) continue;
    if (n <= 0) return cut_back(n < 0 ? last_errno() : EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  while (::fdatasync(os) != 0) {
    if (errno != EINTR) return cut_back(errno);
  }
  return 0;
}

FolderLock::FolderLock(const std::string& folder) {
  fd_ = open_folder(folder);
  if (fd_ < 0) return;
  if (lock_os(fd_, true) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vorpane::platform
