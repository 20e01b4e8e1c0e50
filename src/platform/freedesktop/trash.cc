// The freedesktop.org Trash: each item is renamed, relative to the folder descriptor the engine
// opened for it, into the Trash folder of its own file system after its .trashinfo was written.
#include "platform/freedesktop/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "engine/platform/clock.h"
#include "engine/platform/file_layer.h"
#include "engine/platform/os_error.h"
#include "engine/platform/path_text.h"

namespace vorpane::platform {
namespace {

void write_error(char* err, uint64_t err_len, const std::string& reason) {
  if (err == nullptr || err_len <= 1) return;
  const std::string text = "Error during a `trash` operation: " + reason;
  const std::size_t n = std::min<std::size_t>(text.size(), err_len - 1);
  std::memcpy(err, text.data(), n);
  err[n] = '\0';
}

// A failed system call on what path names: "Permission denied (os error 13): /x".
std::string failed_on(int code, const std::string& path) {
  return os_error_text(code) + ": " + path;
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Empty when the item is still there as the engine checked it, else why not.
std::string still_checked(const TrashItem& item) {
  struct stat st {};
  if (::fstatat(item.parent_fd, item.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return failed_on(errno, item.path);
  }
  if (static_cast<uint64_t>(st.st_dev) != item.dev ||
      static_cast<uint64_t>(st.st_ino) != item.ino) {
    return std::string("changed since it was checked: ") + item.path;
  }
  return {};
}

// Whether the file system of the open folder dir keeps the modes it is given: a folder made in it
// with mode 0700 shows no access for others. One that keeps none (FAT and exFAT, through FUSE or
// not) shows the mode its mount gives every file alike, so a folder's mode there says nothing of
// who may reach it, and the Trash is no more open than the item in it.
bool keeps_modes(int dir) {
  const std::string probe = ".vorpane-mode-probe-" + std::to_string(::getpid());
  if (::mkdirat(dir, probe.c_str(), 0700) != 0) return true;
  struct stat st {};
  const bool kept =
      ::fstatat(dir, probe.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || (st.st_mode & 077) == 0;
  ::unlinkat(dir, probe.c_str(), AT_REMOVEDIR);
  return kept;
}

// A folder of the Trash, name in the open folder dir (shown as path), made if missing (mode 0700)
// and opened without following a link: it must be a real folder owned by the user and, with
// private_only, open to no one else (a volume's Trash, which other users reach too). The open
// folder (O_PATH), or -1 with why set. On a file system that keeps no modes, the mode is the
// mount's and is not held against the folder.
int own_folder(int dir, const std::string& name, const std::string& path, bool private_only,
               std::string& why) {
  if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
    why = failed_on(errno, path);
    return -1;
  }
  Fd fd(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (fd.fd < 0) {
    const int e = errno;
    const bool link =
        ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    why = link ? path + " is a link, not a Trash folder of the user's own" : failed_on(e, path);
    return -1;
  }
  if (::fstat(fd.fd, &st) != 0) {
    why = failed_on(errno, path);
    return -1;
  }
  if (st.st_uid != ::getuid()) {
    why = path + " belongs to user " + std::to_string(st.st_uid) + ", not to this user";
    return -1;
  }
  if (private_only && (st.st_mode & 077) != 0 && keeps_modes(fd.fd)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    why = path + " is open to other users (mode " + mode + ")";
    return -1;
  }
  const int out = fd.fd;
  fd.fd = -1;
  return out;
}

// The folder holding the path; "/" for a path that has none.
std::string parent_of(const std::string& path) {
  return std::string(parent_folder(path).value_or("/"));
}

// ---- Reaching an item through the Trash's own mount -------------------------------------------
//
// A bind mount shows part of a file system at a second place; the kernel refuses a rename
// between two mounts (EXDEV) even on one file system. An item reached through another mount of
// the Trash's file system is therefore moved from its parent folder as the Trash's mount shows
// it, once that folder is proved to be the one the engine opened.

// The mount an open descriptor lies on; 0 where the system does not tell.
uint64_t mount_of(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0) return 0;
  return (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
}

// A mountinfo field with its octal escapes (a backslash and three octal digits) decoded.
std::string decode_field(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// Where a mount shows its file system: the folder of the file system at its top (root) and the
// path it is mounted at (point).
struct MountPlace {
  std::string root;
  std::string point;
};

// The place of mount id in the calling process's mount table.
std::optional<MountPlace> mount_place(uint64_t id) {
  // The mount table is read whole, with the cap the engine's own reading of it keeps.
  auto table = read_file_capped("/proc/self/mountinfo", std::uint64_t{64} << 20);
  if (!table) return std::nullopt;
  std::string_view rest = table.value();
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    unsigned long long mid = 0;
    char root[4096];
    char point[4096];
    // Fields: mount id, parent id, major:minor, root, mount point, ...
    if (std::sscanf(line.c_str(), "%llu %*u %*s %4095s %4095s", &mid, root, point) == 3 &&
        mid == id) {
      return MountPlace{decode_field(root), decode_field(point)};
    }
  }
  return std::nullopt;
}

// path with prefix (a folder) taken off its front, as a relative rest ("" for the folder itself);
// nullopt when path is not at or below prefix.
std::optional<std::string> below(const std::string& path, const std::string& prefix) {
  if (prefix == "/") return path.size() > 1 ? path.substr(1) : std::string();
  if (path == prefix) return std::string();
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
      path[prefix.size()] == '/') {
    return path.substr(prefix.size() + 1);
  }
  return std::nullopt;
}

std::string joined(const std::string& folder, const std::string& rest) {
  return rest.empty() ? folder : join_path(folder, rest);
}

// The item's parent folder opened on mount `to` (O_PATH), when `to` shows it: the folder's path
// on its own mount is turned into its place in the file system and back into a path under `to`.
// The folder opened there must be the very folder the engine opened (device and inode), so a
// link or a change on the way proves nothing and gives -1.
int parent_on_mount(const TrashItem& item, uint64_t from, uint64_t to) {
  const auto a = mount_place(from);
  const auto b = mount_place(to);
  if (!a || !b) return -1;
  const auto rest = below(parent_of(item.path), a->point);
  if (!rest) return -1;
  const auto on_b = below(joined(a->root, *rest), b->root);
  if (!on_b) return -1;
  const std::string alias = joined(b->point, *on_b);
  const int fd = ::open(alias.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat want {};
  struct stat got {};
  if (::fstat(item.parent_fd, &want) != 0 || ::fstat(fd, &got) != 0 || want.st_dev != got.st_dev ||
      want.st_ino != got.st_ino || mount_of(fd) != to) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The home Trash: $XDG_DATA_HOME/Trash (an absolute value only), else ~/.local/share/Trash.
std::optional<std::string> home_trash() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return join_path(data, "Trash");
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return join_path(home, ".local/share/Trash");
}

struct TrashPlace {
  std::string folder;  // holds files/ and info/
  std::string top;     // empty for the home Trash; else the volume's top folder
  Fd fd;               // the folder, open (O_PATH), checked to be the user's own
};

// The Trash for an item on device dev whose absolute path is path, or the reason there is none;
// with use_home false, the Trash at the top of the item's own mount. A volume's Trash is the
// user's own or none: $top/.Trash/$uid in a sticky $top/.Trash that is no link, else
// $top/.Trash-$uid, each a real folder of the user's open to no one else.
std::optional<TrashPlace> trash_for(uint64_t dev, const std::string& path, std::string& why,
                                    bool use_home = true) {
  if (const auto home = use_home ? home_trash() : std::nullopt) {
    const std::string base = parent_of(*home);
    // The data folder may not exist yet: make it, as a file manager would.
    for (std::size_t at = 1; at <= base.size(); ++at) {
      if (at == base.size() || base[at] == '/') ::mkdir(base.substr(0, at).c_str(), 0700);
    }
    const Fd base_fd(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (base_fd.fd >= 0 && ::fstat(base_fd.fd, &st) == 0 &&
        static_cast<uint64_t>(st.st_dev) == dev) {
      Fd fd(own_folder(base_fd.fd, std::string(last_path_component(*home)), *home, false, why));
      if (fd.fd < 0) return std::nullopt;
      return TrashPlace{*home, {}, std::move(fd)};
    }
  }
  // The volume's top: the highest folder above the item still on its device and mount.
  std::string top = parent_of(path);
  const Fd top_fd(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const uint64_t mount = top_fd.fd >= 0 ? mount_of(top_fd.fd) : 0;
  for (;;) {
    if (top == "/") break;
    const std::string up = parent_of(top);
    struct stat st {};
    if (::stat(up.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != dev) break;
    const Fd up_fd(::open(up.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (mount != 0 && (up_fd.fd < 0 || mount_of(up_fd.fd) != mount)) break;
    top = up;
  }
  const Fd volume(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (volume.fd < 0) {
    why = failed_on(errno, top);
    return std::nullopt;
  }
  const std::string uid = std::to_string(::getuid());
  const std::string shared_trash = join_path(top, ".Trash");
  std::string shared_why;
  const Fd shared(::openat(volume.fd, ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat shared_st {};
  if (shared.fd >= 0 && ::fstat(shared.fd, &shared_st) == 0) {
    if ((shared_st.st_mode & S_ISVTX) == 0) {
      shared_why = shared_trash + " is not sticky";
    } else {
      const std::string folder = join_path(shared_trash, uid);
      Fd fd(own_folder(shared.fd, uid, folder, true, shared_why));
      if (fd.fd >= 0) return TrashPlace{folder, top, std::move(fd)};
    }
  } else if (::fstatat(volume.fd, ".Trash", &shared_st, AT_SYMLINK_NOFOLLOW) == 0) {
    shared_why = shared_trash + " is " + (S_ISLNK(shared_st.st_mode) ? "a link" : "not a folder");
  }
  std::string own_why;
  const std::string own_trash = join_path(top, ".Trash-" + uid);
  Fd fd(own_folder(volume.fd, ".Trash-" + uid, own_trash, true, own_why));
  if (fd.fd >= 0) return TrashPlace{own_trash, top, std::move(fd)};
  why = "no Trash of this user's own on the volume of " + path + ": " + own_why;
  if (!shared_why.empty()) why += "; " + shared_why;
  why += "; nothing was moved, copied or deleted";
  return std::nullopt;
}

// The Path value of a .trashinfo: escaped as a URL path (unreserved bytes and "/" kept).
std::string escape_path(const std::string& path) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0 || std::strchr("-_.!~*'()/", c) != nullptr) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string deletion_date() {
  const auto now = static_cast<std::time_t>(wall_clock_ns() / 1000000000);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A Trash folder that is not the user's own, or cannot be made: the item stays.
std::string refused_trash(const std::string& why) {
  return why + "; nothing was moved, copied or deleted";
}

// Moves one item; empty on success, else the reason.
std::string trash_one(const TrashItem& item) {
  if (std::string why = still_checked(item); !why.empty()) return why;
  const std::string path = item.path;
  std::string why;
  auto place = trash_for(item.dev, path, why);
  if (!place) return why;
  // The folder the item is renamed from: the engine's, or the same folder reached through the
  // home Trash's mount when the item is on another mount of the home's file system. When the
  // home's mount does not show the item's folder, the Trash at the top of the item's own mount
  // takes it.
  int from = item.parent_fd;
  Fd alias(-1);
  const uint64_t item_mount = mount_of(item.parent_fd);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Fd probe(::open(place->folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const uint64_t trash_mount = probe.fd >= 0 ? mount_of(probe.fd) : 0;
    if (item_mount == 0 || trash_mount == 0 || item_mount == trash_mount) break;
    alias.fd = parent_on_mount(item, item_mount, trash_mount);
    if (alias.fd >= 0) {
      from = alias.fd;
      break;
    }
    if (!place->top.empty()) break;
    place = trash_for(item.dev, path, why, false);
    if (!place) return why;
  }
  const std::string files = join_path(place->folder, "files");
  const std::string info = join_path(place->folder, "info");
  const bool volume = !place->top.empty();
  const Fd files_fd(own_folder(place->fd.fd, "files", files, volume, why));
  if (files_fd.fd < 0) return refused_trash(why);
  const Fd info_fd(own_folder(place->fd.fd, "info", info, volume, why));
  if (info_fd.fd < 0) return refused_trash(why);
  struct stat files_st {};
  if (::fstat(files_fd.fd, &files_st) != 0 || static_cast<uint64_t>(files_st.st_dev) != item.dev) {
    return "the Trash is on another file system than " + path + ", and nothing is copied there";
  }
  const std::string origin =
      place->top.empty() ? path : path.substr(place->top == "/" ? 1 : place->top.size() + 1);
  const std::string text =
      "[Trash Info]\nPath=" + escape_path(origin) + "\nDeletionDate=" + deletion_date() + "\n";
  for (int n = 1; n < 10000; ++n) {
    const std::string name =
        n == 1 ? std::string(item.name) : item.name + ("." + std::to_string(n));
    const std::string info_name = name + ".trashinfo";
    const int fd = ::openat(info_fd.fd, info_name.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return failed_on(errno, join_path(info, info_name));
    }
    const bool written = write_all(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
      const int e = errno;
      ::unlinkat(info_fd.fd, info_name.c_str(), 0);
      return failed_on(e, join_path(info, info_name));
    }
    // The entry is compared once more just before it moves, in the folder it moves from: only
    // the rename remains after.
    TrashItem seen = item;
    seen.parent_fd = from;
    if (std::string changed = still_checked(seen); !changed.empty()) {
      ::unlinkat(info_fd.fd, info_name.c_str(), 0);
      return changed;
    }
    const int e = rename_no_replace_os(from, item.name, files_fd.fd, name.c_str());
    if (e == 0) return {};
    ::unlinkat(info_fd.fd, info_name.c_str(), 0);
    if (e == EEXIST) continue;
    if (e == EXDEV) {
      return "the Trash is on another file system than " + path + ", and nothing is copied there";
    }
    return failed_on(e, path);
  }
  return "no free name in the Trash for " + path;
}

}  // namespace

extern "C" int32_t trash_callback(void* /*user_data*/, TrashItem* items, uint64_t count, char* err,
                                  uint64_t err_len) {
  if (items == nullptr || count == 0) {
    write_error(err, err_len, "no paths were given");
    return -1;
  }
  // Every item must be there as checked before anything moves, so a refused batch moved nothing
  // of its own making.
  for (uint64_t i = 0; i < count; ++i) {
    if (items[i].path == nullptr || items[i].name == nullptr) {
      write_error(err, err_len, "an item without a path was given");
      return -1;
    }
    if (std::string why = still_checked(items[i]); !why.empty()) {
      write_error(err, err_len, why);
      return -1;
    }
  }
  for (uint64_t i = 0; i < count; ++i) {
    if (std::string why = trash_one(items[i]); !why.empty()) {
      write_error(err, err_len, why);
      return -1;
    }
    items[i].moved = 1;
  }
  return 0;
}

}  // namespace vorpane::platform
