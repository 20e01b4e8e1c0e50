// Renames within one folder that never replace a name, with a fallback for file systems (FUSE,
// network) that refuse RENAME_NOREPLACE.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/file_layer.h"
#include "platform/rename_aside.h"

namespace vorpane::platform {

namespace {

int fail(int e) {
  set_last_errno(static_cast<std::uint16_t>(e));
  return -1;
}

bool same_entry(int dirfd, const char* name, const struct stat& made) {
  struct stat now {};
  return ::fstatat(dirfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == made.st_dev &&
         now.st_ino == made.st_ino;
}

// The fallback: a reservation of the same kind as the entry made at to_name (failing when the
// name is taken), then the entry renamed onto it while it is still the reservation.
int rename_onto_reservation(int dirfd, const char* from_name, const char* to_name) {
  struct stat entry {};
  if (::fstatat(dirfd, from_name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  const bool folder = S_ISDIR(entry.st_mode);
  struct stat made {};
  if (folder) {
    if (::mkdirat(dirfd, to_name, 0700) != 0) return fail(errno);
    if (::fstatat(dirfd, to_name, &made, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
  } else {
    const int fd =
        ::openat(dirfd, to_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno);
    const int got = ::fstat(fd, &made);
    ::close(fd);
    if (got != 0) return fail(EIO);
  }
  if (!same_entry(dirfd, to_name, made)) return fail(EEXIST);
  if (::renameat(dirfd, from_name, dirfd, to_name) == 0) return 0;
  const int e = errno;
  if (same_entry(dirfd, to_name, made)) ::unlinkat(dirfd, to_name, folder ? AT_REMOVEDIR : 0);
  return fail(e);
}

}  // namespace

int rename_no_replace_at(int dirfd, const char* from_name, const char* to_name) {
  const int os = os_descriptor(dirfd);
  if (os < 0) return -1;
  if (::renameat2(os, from_name, os, to_name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(errno);
  return rename_onto_reservation(os, from_name, to_name);
}

std::string program_hidden_name(const char* kind) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return {};
  std::string name = std::string(".vorpane-") + kind + "-";
  for (int i = 0; i < 16; ++i) name.push_back(kHex[(r >> (4 * i)) & 15]);
  return name;
}

int rename_aside_at(int dirfd, const char* name, std::string& aside_name) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    aside_name = program_hidden_name("aside");
    if (aside_name.empty()) return fail(EIO);
    if (rename_no_replace_at(dirfd, name, aside_name.c_str()) == 0) return 0;
    if (last_errno() != EEXIST) return -1;
  }
  return fail(EEXIST);
}

}  // namespace vorpane::platform
