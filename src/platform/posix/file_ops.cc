// The file browser's file system on this platform. Copies read through descriptors opened after a
// stat said what the item is (a pipe or device is never opened), create their top destination
// exclusively, and keep permission bits and modification times. Each file is written under a
// hidden partial name beside its final one and takes that name only when whole, never replacing
// what is there; only the parts of a file that hold data are written, so holes stay holes. What a
// move or rename takes from its place is held by the engine's rule (its real parent folder opened
// without links, never a protected item, a mount point or a folder holding one). A move across
// volumes first checks that the caller may remove all of the source, then records what it copied
// (each entry's dev, ino, size and times) and removes, through folder descriptors, without
// following a link or entering another mount, only those entries and only while unchanged (a
// file's other links going with it are no change). Paths longer than the kernel takes are reached
// through their folders, opened a run of components at a time (the file layer's OsPath), and a
// name is taken without replacing anything by the file layer's one rename for that.
#include "platform/posix/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/base/refusals.h"
#include "engine/platform/clock.h"
#include "engine/platform/file_layer.h"
#include "engine/platform/os_error.h"
#include "engine/platform/path_text.h"
#include "util/utf8.h"
#include "vorpane/engine.h"

namespace vorpane::platform {

using engine::Refusal;
using engine::refusal_reason;
using shell::BrowserItem;
using shell::Done;
using shell::EngineGuard;
using shell::Failure;
using shell::FolderListing;
using shell::ListedItem;
using shell::ProtectedPlaces;
using shell::refusal_text;
using shell::repair_utf8;
using shell::Result;

namespace {

std::atomic<TransferHook> g_transfer_hook{nullptr};

void transfer_hook(TransferStage stage, const std::string& path) {
  if (const TransferHook hook = g_transfer_hook.load(std::memory_order_relaxed)) hook(stage, path);
}

constexpr std::size_t kMaxCopyDepth = 256;

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// stat, lstat, open and mkdir of a path of any length, through the file layer's OsPath; -1 with
// errno set on failure.
int stat_at(const std::string& path, struct stat& st, bool follow) {
  OsPath at;
  if (const int e = at.resolve(path)) {
    errno = e;
    return -1;
  }
  return ::fstatat(at.dirfd(), at.name(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}
Fd open_at(const std::string& path, int flags) {
  OsPath at;
  if (const int e = at.resolve(path)) {
    errno = e;
    return Fd();
  }
  return Fd(::openat(at.dirfd(), at.name(), flags | O_CLOEXEC));
}
int mkdir_at(const std::string& path, mode_t mode) {
  OsPath at;
  if (const int e = at.resolve(path)) {
    errno = e;
    return -1;
  }
  return ::mkdirat(at.dirfd(), at.name(), mode);
}

std::string shown(const std::string& path) { return repair_utf8(path); }

std::string already_exists(const std::string& to) { return shown(to) + " already exists."; }

// The item a move, rename or copy was asked for is not there.
std::string item_gone() { return engine::refusal_sentence(Refusal::kGone, "The item"); }

uint64_t seconds_since_1970(const struct timespec& t) {
  return t.tv_sec < 0 ? 0 : static_cast<uint64_t>(t.tv_sec);
}

BrowserItem item_from_stat(std::string name, std::string path, const struct stat& st) {
  BrowserItem item;
  item.is_hidden = !name.empty() && name[0] == '.';
  item.name = std::move(name);
  item.path = std::move(path);
  item.is_symlink = S_ISLNK(st.st_mode);
  item.is_dir = S_ISDIR(st.st_mode);
  item.size = static_cast<uint64_t>(st.st_size);
  item.modified = seconds_since_1970(st.st_mtim);
  return item;
}

// The refusal of a path that is not absolute and clean, or nothing.
Result<Done, Failure> unclean(const std::string& path) {
  if (const char* refusal = engine_removal_path_refusal(path.c_str())) {
    return Failure{engine::refusal_sentence(shown(path), refusal)};
  }
  return Done{};
}

// Whether b lies at or below a, whole component by whole component.
bool at_or_below(const std::string& a, const std::string& b) {
  if (a == "/") return true;
  return b.size() >= a.size() && b.compare(0, a.size(), a) == 0 &&
         (b.size() == a.size() || b[a.size()] == '/');
}

std::optional<std::string> real_path(const std::string& path, int& error) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) {
    error = errno;
    return std::nullopt;
  }
  return std::string(buf);
}

constexpr const char* kIntoItself = "A folder cannot be copied or moved into itself.";

// The names of the open folder dir with their file numbers, in order; nothing when it cannot be
// listed.
std::optional<std::vector<std::pair<std::string, ino_t>>> listing_of(int dir) {
  const int listing_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return std::nullopt;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return std::nullopt;
  }
  std::vector<std::pair<std::string, ino_t>> names;
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(listing);
    if (d == nullptr) break;
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    names.emplace_back(d->d_name, d->d_ino);
  }
  const int e = errno;
  ::closedir(listing);
  if (e != 0) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

// Whether the open folder is reached through a file system that shows another one's files under
// their own file numbers: a FUSE view (bindfs, sshfs), an overlay, a network mount.
bool on_view_file_system(int dir) {
  struct statfs fs {};
  if (::fstatfs(dir, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x65735546:  // FUSE
    case 0x794c7630:  // overlay
    case 0x6969:      // NFS
    case 0xff534d42:  // CIFS
    case 0xfe534d42:  // SMB2
      return true;
    default:
      return false;
  }
}

// Whether the open folders a and b (described by a_st and b_st) are one folder, also when one of
// them is seen through a view that reports a device of its own: then the same file number, and
// the same names with the same file numbers in both.
bool same_folder(int a, const struct stat& a_st, int b, const struct stat& b_st) {
  if (a_st.st_ino != b_st.st_ino) return false;
  if (a_st.st_dev == b_st.st_dev) return true;
  if (!on_view_file_system(a) && !on_view_file_system(b)) return false;
  const auto a_names = listing_of(a);
  return a_names && a_names == listing_of(b);
}

// Whether folder, or a folder above it, is the folder src (open, described by st). The walk goes
// up through "..", which leaves a bind mount where it is mounted, so a target reached through a
// bind mount of the source is found too, and a view of the source (a FUSE mirror of it) by
// same_folder. Nothing, or the failure text (also when the chain cannot be read).
Result<Done, Failure> chain_holds(const std::string& folder, int src, const struct stat& st) {
  Fd cur = open_at(folder, O_PATH | O_DIRECTORY);
  if (!cur.ok()) return Failure{os_error_text(errno)};
  struct stat here {};
  if (::fstat(cur.get(), &here) != 0) return Failure{os_error_text(errno)};
  for (;;) {
    if (same_folder(cur.get(), here, src, st)) return Failure{kIntoItself};
    Fd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!up.ok() || ::fstat(up.get(), &above) != 0) return Failure{os_error_text(errno)};
    if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) return Done{};  // root
    cur = std::move(up);
    here = above;
  }
}

// Whether the transfer may go ahead: nothing, or the failure text.
Result<Done, Failure> check_transfer(const std::string& from, const std::string& to) {
  struct stat from_st {};
  if (has_nul(from) || stat_at(from, from_st, true) != 0) return Failure{item_gone()};
  if (has_nul(to)) return Failure{os_error_text(EINVAL)};
  struct stat to_st {};
  if (stat_at(to, to_st, false) == 0) return Failure{already_exists(to)};
  if (!S_ISDIR(from_st.st_mode)) return Done{};
  const Fd from_fd = open_at(from, O_PATH | O_DIRECTORY);
  if (!from_fd.ok() || ::fstat(from_fd.get(), &from_st) != 0) return Failure{item_gone()};
  // A root has no folder, and is there: the stat above answered for it.
  const std::optional<PathSplit> to_split = split_path(trim_trailing_slashes(to));
  if (!to_split) return Failure{already_exists(to)};
  const std::string parent(to_split->folder);
  const std::string_view name = to_split->name;
  if (from.size() >= PATH_MAX || parent.size() >= PATH_MAX) {
    // Paths the kernel cannot resolve whole: the walk up from the destination's folder alone
    // finds the source among the folders above it.
    return chain_holds(parent, from_fd.get(), from_st);
  }
  int error = 0;
  const auto real_from = real_path(from, error);
  if (!real_from) return Failure{os_error_text(error)};
  const auto real_parent = real_path(parent, error);
  if (!real_parent) return Failure{os_error_text(error)};
  std::string target = *real_parent;
  if (!name.empty() && name != "." && name != "..") append_path_component(target, name);
  if (at_or_below(*real_from, target)) return Failure{kIntoItself};
  return chain_holds(*real_parent, from_fd.get(), from_st);
}

// The checks every transfer passes first: no NUL byte, absolute and clean paths, check_transfer.
Result<Done, Failure> checked_transfer(const std::string& from, const std::string& to) {
  if (has_nul(from)) return Failure{item_gone()};
  if (has_nul(to)) return Failure{os_error_text(EINVAL)};
  if (auto refusal = unclean(from); !refusal.ok()) return refusal;
  if (auto refusal = unclean(to); !refusal.ok()) return refusal;
  return check_transfer(from, to);
}

// ---- Copying ---------------------------------------------------------------------------------

// One source entry a copy took, as it was when taken: removed after a move only while unchanged.
struct Copied {
  std::string name;
  struct stat entry {};  // the entry itself (a link is described itself)
  bool folder = false;   // copied as a folder (a real folder; a link to one is removed itself)
  bool link = false;     // the entry is a link
  bool changed = false;  // a file whose size or times changed while it was read
  std::vector<Copied> children;
};

struct CopyJob {
  explicit CopyJob(const std::string& from) : top_from(from) {}
  const std::string& top_from;                    // for the texts
  std::vector<std::pair<dev_t, ino_t>> chain;     // the folders being copied, outermost first
  std::optional<std::pair<dev_t, ino_t>> top_to;  // the top folder made, once made
  Fd top_fd;                                      // that folder, open, and its stat
  struct stat top_st {};
  bool sync = false;         // each file and folder written to its disk before it counts (a move)
  std::string partial_left;  // a partial file that could not be removed again, as shown
};

// Writes [offset, end) of src to the same place in dst: copy_file_range where the system does it,
// else reads and writes. The offset it reached: end, or where the file ended sooner; -1 with
// errno set on a failure.
off_t copy_range(int src, int dst, off_t offset, off_t end, bool& ranges) {
  char buf[1 << 16];
  while (offset < end) {
    if (ranges) {
      off_t in = offset;
      off_t out = offset;
      const ssize_t n = ::copy_file_range(
          src, &in, dst, &out, static_cast<size_t>(std::min<off_t>(end - offset, 1 << 30)), 0);
      if (n > 0) {
        offset += n;
        continue;
      }
      if (n == 0) return offset;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP &&
          errno != EPERM) {
        return -1;
      }
      ranges = false;
    }
    const ssize_t n =
        ::pread(src, buf, static_cast<size_t>(std::min<off_t>(end - offset, sizeof buf)), offset);
    if (n == 0) return offset;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(dst, buf + done, static_cast<size_t>(n - done), offset + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      done += w;
    }
    offset += n;
  }
  return offset;
}

// Writes what src holds to the empty file dst, holes kept as holes: the parts of its first size
// bytes (its size when examined) that hold data, then whatever reading gives past them until the
// end, since a file of the kernel's virtual file systems (/proc, /sys) reports a size that is not
// its content. The copy then takes the source's length: the size, or where reading ended. Its
// size is set only when it must change (a hole at the end): a FAT volume refuses even a truncate
// to the size a file has, and one that refuses any is given its last byte instead. False with
// errno set.
bool copy_bytes(int src, int dst, off_t size) {
  bool ranges = true;
  off_t at = 0;
  off_t end = -1;  // where reading ended, once it did
  while (at < size) {
    off_t data = ::lseek(src, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // nothing but a hole up to the end
      if (errno != EINVAL && errno != EOPNOTSUPP) return false;
      data = at;  // a file system that cannot tell: all of it is data
    }
    if (data >= size) break;
    off_t hole = ::lseek(src, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    hole = std::min(hole, size);
    const off_t reached = copy_range(src, dst, data, hole, ranges);
    if (reached < 0) return false;
    if (reached < hole) {
      end = reached;  // the file ended before the size it reported
      break;
    }
    at = hole;
  }
  if (end < 0) {
    bool plain_reads = false;
    end = copy_range(src, dst, size, std::numeric_limits<off_t>::max(), plain_reads);
    if (end < 0) return false;
  }
  struct stat now {};
  if (::fstat(dst, &now) != 0) return false;
  if (now.st_size == end) return true;
  if (::ftruncate(dst, end) == 0) return true;
  const char zero = 0;
  return now.st_size < end && ::pwrite(dst, &zero, 1, end - 1) == 1;
}

bool same_content_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Keeps the permission bits (never set-user or set-group id) and the modification time where the
// target can hold them. A volume that cannot (FAT, exFAT, a FUSE view) refuses them, and the copy
// keeps what it gives: a copy fails only when its bytes could not be written.
void keep_mode_and_times(int fd, const struct stat& st) {
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  static_cast<void>(::fchmod(fd, st.st_mode & 01777));
  static_cast<void>(::futimens(fd, times));
}

// Where an entry comes from and goes to, as the texts name them.
struct Shown {
  std::string from;
  std::string to;
  Shown child(const std::string& name) const {
    return {join_path(from, shown(name)), join_path(to, shown(name))};
  }
};

Result<Done, Failure> copy_entry(CopyJob& job, int src_dir, const std::string& name, int dst_dir,
                                 const std::string& dst_name, const Shown& where, Copied* out);
Result<Done, Failure> fill_folder(CopyJob& job, int src, const struct stat& st, int dst,
                                  const Shown& where, Copied* out);

// The name a file is written under until it is whole: hidden, beside its final name, and marked
// as a partial copy (the name left out where it would make the name too long).
std::string partial_name(const std::string& name) {
  unsigned char random[6] = {};
  if (::getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    const auto now = static_cast<uint64_t>(wall_clock_ns()) ^ static_cast<uint64_t>(::getpid());
    std::memcpy(random, &now, sizeof random);
  }
  std::string tag = ".vorpane-partial-";
  constexpr char kHex[] = "0123456789abcdef";
  for (const unsigned char b : random) {
    tag.push_back(kHex[b >> 4]);
    tag.push_back(kHex[b & 15]);
  }
  if (name.size() + 1 + tag.size() > NAME_MAX) return tag;
  return "." + name + tag;
}

// Writes what was written to the open file or folder fd to its disk: false with errno set. A file
// system that keeps nothing to write (EINVAL) has nothing to wait for.
bool synced(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }

// Gives the whole file partial in dir its final name, never replacing what is there, also on file
// systems without exclusive renames: false with errno set (EEXIST when the name is taken).
bool take_final_name(int dir, const std::string& partial, const std::string& name) {
  const int e = rename_no_replace_os(dir, partial.c_str(), dir, name.c_str());
  errno = e;
  return e == 0;
}

// Copies the regular file src (already open, described by st) to a new file dst_name in dst_dir.
// The bytes go to a partial name first; the file takes dst_name only when whole, and on a
// failure the partial file is removed, so no name of the copy ever holds part of a file.
Result<Done, Failure> copy_file(CopyJob& job, int src, const struct stat& st, int dst_dir,
                                const std::string& dst_name, const std::string& shown_to,
                                bool& changed) {
  std::string partial;
  Fd dst;
  for (int attempt = 0; attempt < 8 && !dst.ok(); ++attempt) {
    partial = partial_name(dst_name);
    dst = Fd(::openat(dst_dir, partial.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!dst.ok() && errno != EEXIST) return Failure{os_error_text(errno)};
  }
  if (!dst.ok()) return Failure{os_error_text(EEXIST)};
  // Nothing is written when the name is already taken.
  struct stat there {};
  int e = 0;
  if (::fstatat(dst_dir, dst_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
    e = EEXIST;
  } else if (!copy_bytes(src, dst.get(), st.st_size)) {
    e = errno;
  } else {
    keep_mode_and_times(dst.get(), st);
    if (job.sync && !synced(dst.get())) {
      e = errno;
    } else if (!take_final_name(dst_dir, partial, dst_name)) {
      e = errno;
    }
  }
  if (e != 0) {
    if (::unlinkat(dst_dir, partial.c_str(), 0) != 0 && errno != ENOENT &&
        job.partial_left.empty()) {
      job.partial_left = join_path(parent_folder(shown_to).value_or("."), shown(partial));
    }
    return Failure{e == EEXIST ? shown_to + " already exists." : os_error_text(e)};
  }
  struct stat after {};
  changed = ::fstat(src, &after) != 0 || !same_content_state(st, after);
  return Done{};
}

// Copies the folder src (open, described by st) into a new folder dst_name in dst_dir.
Result<Done, Failure> copy_folder(CopyJob& job, int src, const struct stat& st, int dst_dir,
                                  const std::string& dst_name, const Shown& where, Copied* out) {
  for (const auto& [dev, ino] : job.chain) {
    if (dev == st.st_dev && ino == st.st_ino) {
      return Failure{"A link inside " + shown(job.top_from) +
                     " leads back to a folder being copied."};
    }
  }
  // A mount inside the source that leads to the copy itself.
  if (job.top_to && same_folder(job.top_fd.get(), job.top_st, src, st)) {
    return Failure{kIntoItself};
  }
  if (job.chain.size() >= kMaxCopyDepth) {
    return Failure{shown(job.top_from) + " holds folders more than 256 levels deep."};
  }
  if (::mkdirat(dst_dir, dst_name.c_str(), 0700) != 0) {
    return Failure{errno == EEXIST ? where.to + " already exists." : os_error_text(errno)};
  }
  Fd dst(::openat(dst_dir, dst_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat made {};
  if (!dst.ok() || ::fstat(dst.get(), &made) != 0) return Failure{os_error_text(errno)};
  if (!job.top_to) {
    job.top_to.emplace(made.st_dev, made.st_ino);
    job.top_fd = Fd(::fcntl(dst.get(), F_DUPFD_CLOEXEC, 0));
    job.top_st = made;
  }
  auto error = fill_folder(job, src, st, dst.get(), where, out);
  if (error.ok() && job.sync && !synced(dst.get())) error = Failure{os_error_text(errno)};
  if (!error.ok()) {
    // A folder this copy made and that holds nothing it finished goes again; one that holds a
    // whole file stays (removing an empty folder never takes anything else).
    struct stat now {};
    if (::fstatat(dst_dir, dst_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == made.st_dev && now.st_ino == made.st_ino) {
      ::unlinkat(dst_dir, dst_name.c_str(), AT_REMOVEDIR);
    }
  }
  return error;
}

// Copies what the folder src (described by st) holds into the new folder dst.
Result<Done, Failure> fill_folder(CopyJob& job, int src, const struct stat& st, int dst,
                                  const Shown& where, Copied* out) {
  const int listing_fd = ::dup(src);
  if (listing_fd < 0) return Failure{os_error_text(errno)};
  DIR* dir = ::fdopendir(listing_fd);
  if (dir == nullptr) {
    const int e = errno;
    ::close(listing_fd);
    return Failure{os_error_text(e)};
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(dir);
    if (d == nullptr) break;
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    names.emplace_back(d->d_name);
  }
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) return Failure{os_error_text(read_error)};
  job.chain.emplace_back(st.st_dev, st.st_ino);
  for (const std::string& name : names) {
    Copied* child = nullptr;
    if (out != nullptr) {
      out->children.emplace_back();
      child = &out->children.back();
    }
    if (auto error = copy_entry(job, src, name, dst, name, where.child(name), child); !error.ok()) {
      return error;
    }
  }
  job.chain.pop_back();
  keep_mode_and_times(dst, st);
  return Done{};
}

// Copies the entry name of src_dir (links followed) to the new entry dst_name of dst_dir.
Result<Done, Failure> copy_entry(CopyJob& job, int src_dir, const std::string& name, int dst_dir,
                                 const std::string& dst_name, const Shown& where, Copied* out) {
  struct stat entry {};
  if (::fstatat(src_dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    return Failure{os_error_text(errno)};
  }
  struct stat st = entry;
  if (S_ISLNK(entry.st_mode) && ::fstatat(src_dir, name.c_str(), &st, 0) != 0) {
    return Failure{os_error_text(errno)};
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
    return Failure{where.from + " is a special file and cannot be copied."};
  }
  // Opened only now that it is known to be a folder or a regular file: a pipe or a device is
  // never opened. O_NONBLOCK keeps a pipe put there meanwhile from holding the open.
  Fd src(::openat(
      src_dir, name.c_str(),
      O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0)));
  if (!src.ok()) return Failure{os_error_text(errno)};
  struct stat opened {};
  if (::fstat(src.get(), &opened) != 0) return Failure{os_error_text(errno)};
  if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    return Failure{where.from + " changed while it was copied."};
  }
  if (out != nullptr) {
    out->name = name;
    out->entry = entry;
    out->link = S_ISLNK(entry.st_mode);
    out->folder = S_ISDIR(st.st_mode) && !out->link;
  }
  if (S_ISDIR(st.st_mode)) {
    return copy_folder(job, src.get(), opened, dst_dir, dst_name, where, out);
  }
  const int flags = ::fcntl(src.get(), F_GETFL);
  if (flags >= 0) ::fcntl(src.get(), F_SETFL, flags & ~O_NONBLOCK);
  bool changed = false;
  auto error = copy_file(job, src.get(), opened, dst_dir, dst_name, where.to, changed);
  if (out != nullptr) out->changed = changed;
  return error;
}

// Copies the entry src_name of src_dir (from, checked) to to (checked): the top of the copy.
Result<Done, Failure> copy_top(int src_dir, const std::string& src_name, const std::string& from,
                               const std::string& to, Copied* out) {
  const std::optional<PathSplit> dst = split_path(trim_trailing_slashes(to));
  if (!dst) return Failure{already_exists(to)};
  const std::string dst_parent(dst->folder), dst_name(dst->name);
  Fd dst_dir = open_at(dst_parent, O_PATH | O_DIRECTORY);
  if (!dst_dir.ok()) return Failure{os_error_text(errno)};
  CopyJob job(from);
  job.sync = out != nullptr;
  auto error =
      copy_entry(job, src_dir, src_name, dst_dir.get(), dst_name, {shown(from), shown(to)}, out);
  if (error.ok() && job.sync) {
    // The new entry of the destination's folder, written to its disk too.
    const Fd parent = open_at(dst_parent, O_RDONLY | O_DIRECTORY);
    if (!parent.ok() || !synced(parent.get())) error = Failure{os_error_text(errno)};
  }
  if (!error.ok()) {
    // What the destination holds now, as far as it can be seen.
    std::string left;
    struct stat now {};
    const bool looked = ::fstatat(dst_dir.get(), dst_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    const int look_error = looked ? 0 : errno;
    if (job.top_to && looked && now.st_dev == job.top_to->first &&
        now.st_ino == job.top_to->second) {
      left = " " + shown(to) + " holds what was copied before that";
      left += job.partial_left.empty() ? ", each file in it whole." : ".";
    } else if (job.top_to && !looked && look_error != ENOENT) {
      left = " What was copied before that may still be at " + shown(to) +
             " (it cannot be examined: " + os_error_text(look_error) + ").";
    } else if (job.top_to) {
      left = " Nothing of it was left at " + shown(to) + ".";
    }
    if (!job.partial_left.empty()) {
      left += " A partial copy of a file is left at " + job.partial_left + ".";
    }
    if (!left.empty()) {
      std::string& text = error.error().text;
      if (text.back() != '.') text.push_back('.');
      text += left;
    }
  }
  return error;
}

// ---- Removing what a move copied ---------------------------------------------------------------

// The mount an entry of dir (or, for an empty name, dir itself) is reached through, links not
// followed; 0 where the system does not tell.
uint64_t mount_of(int dir, const char* name) {
  struct statx sx {};
  const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(dir, name, flags, STATX_MNT_ID, &sx) != 0) return 0;
  return (sx.stx_mask & STATX_MNT_ID) != 0 ? sx.stx_mnt_id : 0;
}

// The file system and mount the removal stays on: those of the moved item itself.
struct Home {
  dev_t dev = 0;
  uint64_t mount = 0;  // 0: the system does not tell
  // Whether a folder (its dev, its mount) lies on another file system or mount.
  bool elsewhere(dev_t folder_dev, uint64_t folder_mount) const {
    return folder_dev != dev || (mount != 0 && folder_mount != 0 && folder_mount != mount);
  }
};

constexpr const char* kHoldsMount = " holds another file system, which is never removed.";

// The files a removal took a link of while others remained, with their status-change time once
// that link was gone: removing a link changes a file's link count and so its status time, which
// is no change to the file the other links name.
using UnlinkedFiles = std::map<std::pair<dev_t, ino_t>, struct timespec>;

// Removes the entry c.name of dir when it is still what was copied, never entering another mount.
// Keeps the first failure.
void remove_copied(int dir, const std::string& shown_path, const Copied& c, const Home& home,
                   UnlinkedFiles& unlinked, std::optional<std::string>& failure, bool& stale) {
  auto fail = [&failure](std::string text) {
    if (!failure) failure = std::move(text);
  };
  struct stat now {};
  if (::fstatat(dir, c.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(os_error_text(errno));
  }
  if (now.st_dev != c.entry.st_dev || now.st_ino != c.entry.st_ino) {
    return fail(shown_path + " changed while it was copied.");
  }
  if (!c.folder) {
    const bool file = S_ISREG(now.st_mode);
    struct stat expected = c.entry;
    const auto id = std::make_pair(now.st_dev, now.st_ino);
    if (const auto it = unlinked.find(id); it != unlinked.end()) expected.st_ctim = it->second;
    if (c.changed || (file && !same_content_state(now, expected))) {
      stale = true;
      return fail(shown_path + " changed while it was copied.");
    }
    // A file with other links: held, so that its status time once this link is gone is known.
    Fd held;
    struct stat held_st {};
    if (now.st_nlink > 1) {
      held = Fd(::openat(dir, c.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (held.ok() && (::fstat(held.get(), &held_st) != 0 || held_st.st_dev != now.st_dev ||
                        held_st.st_ino != now.st_ino)) {
        return fail(shown_path + " changed while it was copied.");
      }
    }
    if (::unlinkat(dir, c.name.c_str(), 0) != 0) return fail(os_error_text(errno));
    if (held.ok() && ::fstat(held.get(), &held_st) == 0 && held_st.st_nlink > 0) {
      unlinked[id] = held_st.st_ctim;
    }
    return;
  }
  Fd sub(::openat(dir, c.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub.ok()) return fail(os_error_text(errno));
  struct stat opened {};
  if (::fstat(sub.get(), &opened) != 0 || opened.st_ino != c.entry.st_ino ||
      opened.st_dev != c.entry.st_dev) {
    return fail(shown_path + " changed while it was copied.");
  }
  if (home.elsewhere(opened.st_dev, mount_of(sub.get(), ""))) return fail(shown_path + kHoldsMount);
  for (const Copied& child : c.children) {
    remove_copied(sub.get(), join_path(shown_path, shown(child.name)), child, home, unlinked,
                  failure, stale);
  }
  if (::unlinkat(dir, c.name.c_str(), AT_REMOVEDIR) != 0) fail(os_error_text(errno));
}

// Whether a folder being removed is, or holds, another file system or mount (checked before
// anything goes; remove_copied checks each folder again as it enters it).
bool holds_mount(int dir, const Copied& c, const Home& home) {
  if (!c.folder) return false;
  Fd sub(::openat(dir, c.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub.ok()) return false;
  struct stat st {};
  if (::fstat(sub.get(), &st) != 0) return false;
  if (home.elsewhere(st.st_dev, mount_of(sub.get(), ""))) return true;
  return std::any_of(c.children.begin(), c.children.end(),
                     [&](const Copied& child) { return holds_mount(sub.get(), child, home); });
}

// Whether this process may remove the entry name (described by st) of the folder dir (described
// by dir_st), whose write and search permission the caller has checked: 0, or why not. A sticky
// folder keeps the entries of other owners, and an immutable or append-only entry stays, for
// every user.
int may_take_entry(int dir, const struct stat& dir_st, const char* name, const struct stat& st) {
  const uid_t me = ::geteuid();
  if ((dir_st.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && dir_st.st_uid != me) {
    return EPERM;
  }
  struct statx sx {};
  if (::statx(dir, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) == 0 &&
      (sx.stx_attributes_mask & sx.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) !=
          0) {
    return EPERM;
  }
  return 0;
}

// Whether everything of the entry name of dir can be removed by this process, checked before a
// move across volumes copies anything: each folder that holds entries must let it read, write and
// search it (faccessat with the effective ids, which is also right for root: a read-only mount or
// an immutable folder refuses it too), and each entry must be removable from its folder. Links
// are not followed, as the removal does not follow them. Nothing, or what cannot be removed.
Result<Done, Failure> cannot_remove(int dir, const struct stat& dir_st, const std::string& name,
                                    const std::string& shown_path, std::size_t depth) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Failure{shown_path + ": " + os_error_text(errno)};
  }
  if (const int e = may_take_entry(dir, dir_st, name.c_str(), st)) {
    return Failure{shown_path + " cannot be removed from its folder (" + os_error_text(e) + ")"};
  }
  if (!S_ISDIR(st.st_mode) || depth >= kMaxCopyDepth) return Done{};
  Fd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub.ok()) {
    return Failure{shown_path + " " + refusal_reason(Refusal::kCannotBeRead, os_error_text(errno))};
  }
  DIR* listing = ::fdopendir(::dup(sub.get()));
  if (listing == nullptr) {
    return Failure{shown_path + " " + refusal_reason(Refusal::kCannotBeRead, os_error_text(errno))};
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(listing);
    if (d == nullptr) break;
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) {
      names.emplace_back(d->d_name);
    }
  }
  const int read_error = errno;
  ::closedir(listing);
  if (read_error != 0) {
    return Failure{shown_path + " " +
                   refusal_reason(Refusal::kCannotBeRead, os_error_text(read_error))};
  }
  if (names.empty()) return Done{};
  if (::faccessat(sub.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return Failure{shown_path + " cannot be emptied (" + os_error_text(errno) + ")"};
  }
  struct stat sub_st {};
  if (::fstat(sub.get(), &sub_st) != 0) return Failure{shown_path + ": " + os_error_text(errno)};
  for (const std::string& child : names) {
    auto removable =
        cannot_remove(sub.get(), sub_st, child, join_path(shown_path, shown(child)), depth + 1);
    if (!removable.ok()) return removable;
  }
  return Done{};
}

// Across volumes: checks that the whole source can be removed, copies, then removes from the
// source only what was copied and is unchanged. The source is the held entry src_name of
// from_dir.
Result<Done, Failure> copy_then_remove(int from_dir, const std::string& src_name,
                                       const std::string& from, const std::string& to) {
  struct stat from_dir_st {};
  if (::fstat(from_dir, &from_dir_st) != 0) return Failure{os_error_text(errno)};
  Result<Done, Failure> removable = Done{};
  if (::faccessat(from_dir, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    removable =
        Failure{shown(from) + " cannot be removed from its folder (" + os_error_text(errno) + ")"};
  } else {
    removable = cannot_remove(from_dir, from_dir_st, src_name, shown(from), 0);
  }
  if (!removable.ok()) {
    return Failure{"Nothing was moved: " + error_message(removable.error()) + "."};
  }
  const uint64_t mount = mount_of(from_dir, src_name.c_str());
  Copied top;
  if (auto error = copy_top(from_dir, src_name, from, to, &top); !error.ok()) return error;
  transfer_hook(TransferStage::kCopied, from);
  const Home home{top.entry.st_dev, mount};
  std::optional<std::string> failure;
  UnlinkedFiles unlinked;
  bool stale = false;  // a file changed while it was read: its copy holds what was read before
  if (top.folder && holds_mount(from_dir, top, home)) {
    failure = shown(from) + kHoldsMount;
  } else {
    remove_copied(from_dir, shown(from), top, home, unlinked, failure, stale);
  }
  if (failure) {
    if (failure->back() != '.') failure->push_back('.');
    const std::string copy =
        stale ? "the copy at " + shown(to) +
                    " holds what was read before the change, which may differ from the original."
              : "the copy at " + shown(to) + " is whole.";
    return Failure{"Copied, but could not remove the original: " + *failure +
                   " What was not removed " + "is still at " + shown(from) + "; " + copy};
  }
  return Done{};
}

// Renames from to to without ever replacing what is there. The source is held by the engine's
// rule (its real parent opened without following links; a link on the way is resolved once) and
// compared with what was held just before the rename. across: copy and remove when the two lie
// on different volumes.
Result<Done, Failure> move_or_rename(const std::string& from, const std::string& to,
                                     const ProtectedPlaces& places, bool across) {
  if (auto error = checked_transfer(from, to); !error.ok()) return error;
  BrowserSource held{};
  BrowserAnswer answer{};
  const int32_t kind =
      engine_browser_source(from.c_str(), EngineGuard(places).get(), &held, &answer);
  if (kind == ENGINE_BROWSER_SYSTEM_ERROR) {
    return Failure{answer.error == ENOENT ? item_gone() : os_error_text(answer.error)};
  }
  if (kind != ENGINE_BROWSER_DONE) return Failure{refusal_text(from, kind, answer.reason)};
  Fd src_dir(held.parent_fd);
  transfer_hook(TransferStage::kChecked, to);
  const std::optional<PathSplit> src = split_path(trim_trailing_slashes(from));
  const std::optional<PathSplit> dst = split_path(trim_trailing_slashes(to));
  if (!src) return Failure{item_gone()};
  if (!dst) return Failure{already_exists(to)};
  const std::string src_name(src->name), dst_parent(dst->folder), dst_name(dst->name);
  Fd dst_dir = open_at(dst_parent, O_PATH | O_DIRECTORY);
  if (!dst_dir.ok()) return Failure{os_error_text(errno)};
  // The entry must still be the one that was held.
  struct stat examined {};
  if (::fstatat(src_dir.get(), src_name.c_str(), &examined, AT_SYMLINK_NOFOLLOW) != 0 ||
      examined.st_dev != held.dev || examined.st_ino != held.ino) {
    return Failure{item_gone()};
  }
  const int e =
      rename_no_replace_os(src_dir.get(), src_name.c_str(), dst_dir.get(), dst_name.c_str());
  if (e == 0) return Done{};
  if (e == EEXIST || e == ENOTEMPTY) return Failure{already_exists(to)};
  if (e == EXDEV && across) return copy_then_remove(src_dir.get(), src_name, from, to);
  return Failure{os_error_text(e)};
}

// Every folder of the path that is missing, made from the top down; nothing, or why not.
Result<Done, Failure> make_folders(const std::string& path) {
  if (has_nul(path)) return Failure{os_error_text(EINVAL)};
  if (path.empty()) return Failure{os_error_text(ENOENT)};
  if (mkdir_at(path, 0777) == 0) return Done{};
  const int e = errno;
  struct stat st {};
  if (e == EEXIST && stat_at(path, st, true) == 0 && S_ISDIR(st.st_mode)) return Done{};
  if (e != ENOENT) return Failure{os_error_text(e)};
  // A parent is missing: made first, then this folder once more.
  const std::optional<PathSplit> split = split_path(trim_trailing_slashes(path));
  if (!split || split->folder == "/") return Failure{os_error_text(e)};
  if (auto error = make_folders(std::string(split->folder)); !error.ok()) return error;
  if (mkdir_at(path, 0777) == 0) return Done{};
  const int again = errno;
  if (again == EEXIST && stat_at(path, st, true) == 0 && S_ISDIR(st.st_mode)) {
    return Done{};
  }
  return Failure{os_error_text(again)};
}

// Whether GLib lowers ASCII letters as ASCII under the current locale; a Turkic one lowers "I" to
// a dotless i, and no locale changes another ASCII byte.
bool lowers_ascii_plainly() {
  gchar* lower = g_utf8_strdown("I", 1);
  const bool plain = std::strcmp(lower, "i") == 0;
  g_free(lower);
  return plain;
}

// Appends the lower_case_key of name to out.
void append_lower_case_key(std::string& out, std::string_view name) {
  const char* p = name.data();
  const char* end = p + name.size();
  while (p < end) {
    const char* valid_end = nullptr;
    g_utf8_validate_len(p, static_cast<gsize>(end - p), &valid_end);
    if (valid_end > p) {
      gchar* lower = g_utf8_strdown(p, valid_end - p);
      out += lower;
      g_free(lower);
      p = valid_end;
    }
    if (p < end) out.push_back(*p++);  // an invalid byte, kept as it is
  }
}

// What a listed name sorts by: its lower_case_key, as a view into the names when the name is its
// own key, or into a buffer of keys made for the others.
struct SortKey {
  std::size_t at = 0;
  std::size_t size = 0;
  bool in_names = false;
};

// The key of name (found at `at` in the listing's names), appending to keys when it differs from
// the name. With ascii_plain (see lowers_ascii_plainly), a name of ASCII bytes is lowered here,
// without GLib's copy.
SortKey sort_key(std::string& keys, std::string_view name, std::size_t at, bool ascii_plain) {
  bool ascii = ascii_plain;
  bool upper = false;
  for (std::size_t i = 0; ascii && i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    ascii = c < 0x80;
    upper = upper || (c >= 'A' && c <= 'Z');
  }
  if (ascii && !upper) return {at, name.size(), true};
  const std::size_t start = keys.size();
  if (ascii) {
    for (const char c : name)
      keys.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  } else {
    append_lower_case_key(keys, name);
  }
  return {start, keys.size() - start, false};
}

// The first eight bytes of a key as one number (zeros past its end), which orders as the bytes do
// since no key holds a zero byte.
uint64_t key_head(std::string_view key) {
  uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    head <<= 8;
    if (i < key.size()) head |= static_cast<unsigned char>(key[i]);
  }
  return head;
}

// The type, size and modification time of the entry name in the open folder dir_fd (a link not
// followed), or false when it cannot be examined.
bool examine_entry(int dir_fd, const char* name, ListedItem& item) {
  struct statx st {};
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME, &st) == 0) {
    item.is_symlink = S_ISLNK(st.stx_mode);
    item.is_dir = S_ISDIR(st.stx_mode);
    item.size = st.stx_size;
    item.modified = st.stx_mtime.tv_sec < 0 ? 0 : static_cast<uint64_t>(st.stx_mtime.tv_sec);
    return true;
  }
  if (errno != ENOSYS) return false;
  struct stat old {};  // a kernel without statx
  if (::fstatat(dir_fd, name, &old, AT_SYMLINK_NOFOLLOW) != 0) return false;
  item.is_symlink = S_ISLNK(old.st_mode);
  item.is_dir = S_ISDIR(old.st_mode);
  item.size = static_cast<uint64_t>(old.st_size);
  item.modified = seconds_since_1970(old.st_mtim);
  return true;
}

}  // namespace

std::string lower_case_key(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  append_lower_case_key(key, name);
  return key;
}

void set_transfer_hook_for_test(TransferHook hook) {
  g_transfer_hook.store(hook, std::memory_order_relaxed);
}

PosixFileOps& posix_file_ops() {
  static PosixFileOps ops;
  return ops;
}

FolderListing PosixFileOps::list_folder(const std::string& folder, bool include_hidden) {
  FolderListing out;
  struct stat st {};
  if (has_nul(folder) || folder.empty() || stat_at(folder, st, true) != 0) {
    out.error = "This folder does not exist.";
    return out;
  }
  if (!S_ISDIR(st.st_mode)) {
    out.error = "This path is not a folder.";
    return out;
  }
  Fd opened = open_at(folder, O_RDONLY | O_DIRECTORY);
  DIR* dir = opened.ok() ? ::fdopendir(opened.get()) : nullptr;
  if (dir == nullptr) {
    out.error = os_error_text(errno);
    return out;
  }
  static_cast<void>(opened.release());  // the listing owns it now
  const int dir_fd = ::dirfd(dir);
  // The folder's own size, where the file system gives one, is a bound on what its names take.
  const std::size_t folder_bytes =
      st.st_size > 0 ? std::min<std::size_t>(static_cast<std::size_t>(st.st_size), 1 << 28) : 0;
  std::string names;
  names.reserve(folder_bytes);
  std::vector<ListedItem> found;
  found.reserve(folder_bytes / 32);
  for (;;) {
    const struct dirent* d = ::readdir(dir);
    if (d == nullptr) break;
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    if (name[0] == '.' && !include_hidden) continue;
    ListedItem item;
    if (!examine_entry(dir_fd, name, item)) continue;
    item.name_at = names.size();
    item.name_size = std::strlen(name);
    names.append(name, item.name_size);
    found.push_back(item);
  }
  ::closedir(dir);
  // One key per entry, then a sort of their positions: folders first, then by key, entries of
  // equal keys in the order the folder listed them.
  struct Position {
    uint64_t head;
    SortKey key;
    std::size_t index;
    bool is_dir;
  };
  std::vector<Position> order;
  order.reserve(found.size());
  std::string keys;
  const bool ascii_plain = lowers_ascii_plainly();
  for (std::size_t i = 0; i < found.size(); ++i) {
    const ListedItem& item = found[i];
    const std::string_view name(names.data() + item.name_at, item.name_size);
    order.push_back({0, sort_key(keys, name, item.name_at, ascii_plain), i, item.is_dir});
  }
  const auto key_of = [&names, &keys](const SortKey& k) {
    return std::string_view(k.in_names ? names : keys).substr(k.at, k.size);
  };
  for (Position& at : order) at.head = key_head(key_of(at.key));
  std::sort(order.begin(), order.end(), [&key_of](const Position& a, const Position& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    if (a.head != b.head) return a.head < b.head;
    if (const int c = key_of(a.key).compare(key_of(b.key)); c != 0) return c < 0;
    return a.index < b.index;
  });
  out.entries.reserve(order.size());
  for (const Position& at : order) out.entries.push_back(found[at.index]);
  out.names = std::move(names);
  return out;
}

std::optional<BrowserItem> PosixFileOps::item_info(const std::string& path) {
  struct stat st {};
  if (has_nul(path) || path.empty() || stat_at(path, st, false) != 0) return std::nullopt;
  return item_from_stat(std::string(last_path_component(path)), path, st);
}

Result<Done, Failure> PosixFileOps::copy_item(const std::string& from, const std::string& to) {
  if (auto checked = checked_transfer(from, to); !checked.ok()) return checked;
  transfer_hook(TransferStage::kChecked, to);
  const std::optional<PathSplit> src = split_path(trim_trailing_slashes(from));
  if (!src) return Failure{item_gone()};
  Fd src_dir = open_at(std::string(src->folder), O_PATH | O_DIRECTORY);
  if (!src_dir.ok()) return Failure{os_error_text(errno)};
  return copy_top(src_dir.get(), std::string(src->name), from, to, nullptr);
}

Result<Done, Failure> PosixFileOps::move_item(const std::string& from, const std::string& to,
                                              const ProtectedPlaces& places) {
  return move_or_rename(from, to, places, true);
}

Result<Done, Failure> PosixFileOps::rename_item(const std::string& from, const std::string& to,
                                                const ProtectedPlaces& places) {
  return move_or_rename(from, to, places, false);
}

Result<Done, Failure> PosixFileOps::create_folder(const std::string& path) {
  if (!has_nul(path)) {
    if (auto clean = unclean(path); !clean.ok()) return clean;
  }
  return make_folders(path);
}

std::string PosixFileOps::executable_name() {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  const std::string path(buf, static_cast<std::size_t>(n));
  return repair_utf8(last_path_component(path));
}

}  // namespace vorpane::platform
