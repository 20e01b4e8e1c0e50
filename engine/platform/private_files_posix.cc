// Owner-only folders and files, and folder locks.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/file_layer.h"
#include "platform/private_files.h"
#include "platform/processes.h"

namespace vorpane::platform {

namespace {

int fail_with(int e) {
  set_last_errno(static_cast<std::uint16_t>(e));
  return -1;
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

FolderLock::FolderLock(const std::string& folder) {
  fd_ = open_folder(folder);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vorpane::platform
