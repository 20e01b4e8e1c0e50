// The file layer over Linux system calls (openat, statx, getdents64, renameat, unlinkat).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/file_layer.h"
#include "platform/path_text.h"

namespace vorpane::platform {

namespace {

thread_local std::uint16_t t_errno = 0;
std::atomic<FaultHook> g_fault_hook{nullptr};
std::atomic<HoldHook> g_hold_hook{nullptr};
std::atomic<ReadHook> g_read_hook{nullptr};

// Stores a failure and answers -1, the common failure value.
int fail(int e) {
  t_errno = static_cast<std::uint16_t>(e);
  return -1;
}

// The test hook's errno for this operation, or 0.
std::uint16_t injected(FileOp op, std::string_view path) {
  const FaultHook hook = g_fault_hook.load(std::memory_order_relaxed);
  return hook == nullptr ? 0 : hook(op, path);
}

// ---- Descriptor table ----------------------------------------------------------------------

struct FdSlot {
  // Written under g_table_mu, read without it: -1 while the slot is free.
  std::atomic<int> os_fd{-1};
  std::string path;             // guarded by g_table_mu
  DirStream* stream = nullptr;  // guarded by g_table_mu
  bool in_use = false;          // guarded by g_table_mu
};

// Slots live in fixed chunks that never move, so the hot path (the OS descriptor behind an engine
// descriptor, asked on every read) takes no lock: 8 hashing workers all reading through one mutex
// spent a sixth of their cycles on it. Opening and closing still take the lock.
constexpr std::size_t kChunkSlots = 1024;
constexpr std::size_t kMaxChunks = 4096;  // 4M descriptors, far above any open-file limit

// The table is never destroyed: a worker abandoned on a hung open may still reach it while the
// process exits.
std::mutex& g_table_mu = *new std::mutex;
std::atomic<FdSlot*>* const g_chunks = new std::atomic<FdSlot*>[kMaxChunks]();
std::size_t g_slot_count = 0;  // guarded by g_table_mu; slots in the allocated chunks
std::size_t g_free_hint = 0;   // guarded by g_table_mu; no free slot below it

// The slot of an engine descriptor (fd = index + 3) when its chunk exists, else null.
FdSlot* slot_of(int fd) {
  if (fd < 3) return nullptr;
  const auto i = static_cast<std::size_t>(fd - 3);
  if (i >= kChunkSlots * kMaxChunks) return nullptr;
  FdSlot* chunk = g_chunks[i / kChunkSlots].load(std::memory_order_acquire);
  return chunk == nullptr ? nullptr : chunk + i % kChunkSlots;
}

// The slot of an open engine descriptor, or null. Caller holds g_table_mu.
FdSlot* open_slot_locked(int fd) {
  FdSlot* slot = slot_of(fd);
  return slot != nullptr && slot->in_use ? slot : nullptr;
}

// The OS descriptor behind an engine descriptor, or -1 (EBADF).
int os_fd_of(int fd) {
  const FdSlot* slot = slot_of(fd);
  const int os = slot == nullptr ? -1 : slot->os_fd.load(std::memory_order_acquire);
  return os < 0 ? fail(EBADF) : os;
}

int insert_slot(int os_fd, std::string&& path) {
  std::lock_guard lock(g_table_mu);
  std::size_t i = g_free_hint;
  while (i < g_slot_count && slot_of(static_cast<int>(i) + 3)->in_use) ++i;
  if (i == g_slot_count) {
    if (g_slot_count / kChunkSlots == kMaxChunks) return fail(EMFILE);
    g_chunks[g_slot_count / kChunkSlots].store(new FdSlot[kChunkSlots], std::memory_order_release);
    g_slot_count += kChunkSlots;
  }
  FdSlot& slot = *slot_of(static_cast<int>(i) + 3);
  slot.path = std::move(path);
  slot.stream = nullptr;
  slot.in_use = true;
  slot.os_fd.store(os_fd, std::memory_order_release);
  g_free_hint = i + 1;
  return static_cast<int>(i) + 3;
}

}  // namespace

// ---- Paths for system calls ----------------------------------------------------------------

OsPath::~OsPath() {
  if (owned_ >= 0) ::close(owned_);
}

int OsPath::resolve(std::string_view path) {
  if (path.empty()) return ENOENT;
  if (path.size() > kMaxPathBytes || path.find('\0') != std::string_view::npos) {
    return ENAMETOOLONG;
  }
  if (path.size() < PATH_MAX) {
    name_.assign(path);
    dirfd_ = AT_FDCWD;
    return 0;
  }
  path = trim_trailing_slashes(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() - slash - 1 >= PATH_MAX) {
    return ENAMETOOLONG;
  }
  name_.assign(path.substr(slash + 1));
  std::string_view dir = path.substr(0, slash + 1);
  int cur = AT_FDCWD;
  if (dir.front() == '/') {
    cur = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (cur < 0) return errno;
    dir.remove_prefix(1);
  }
  std::string piece;
  while (!dir.empty()) {
    // The longest run of whole components the kernel takes in one call.
    std::size_t cut = dir.size();
    if (cut >= PATH_MAX - 1) {
      cut = dir.rfind('/', PATH_MAX - 2);
      if (cut == std::string_view::npos || cut == 0) {
        if (cur != AT_FDCWD) ::close(cur);
        return ENAMETOOLONG;
      }
      ++cut;
    }
    piece.assign(dir.substr(0, cut));
    dir.remove_prefix(cut);
    const int next = ::openat(cur, piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int e = errno;
    if (cur != AT_FDCWD) ::close(cur);
    if (next < 0) return e;
    cur = next;
  }
  owned_ = cur;
  dirfd_ = cur;
  return 0;
}

namespace {

// Lets the test hook see an open of path, then readies path for a *at call; 0 or the errno.
int open_path_ready(std::string_view path, OsPath& os_path) {
  if (const auto e = injected(FileOp::kOpen, path)) return e;
  return os_path.resolve(path);
}

// ---- Stat ----------------------------------------------------------------------------------

FileStat from_statx(const struct statx& sx) {
  FileStat st;
  st.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.ino = sx.stx_ino;
  st.size = sx.stx_size;
  st.mtime = sx.stx_mtime.tv_sec;
  st.ctime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
  // The blocks are the answer whenever they are reported, 0 included (a file with holes
  // only), as du takes them.
  st.alloc_known = (sx.stx_mask & STATX_BLOCKS) != 0;
  st.alloc_size = st.alloc_known ? sx.stx_blocks * 512 : 0;
  st.mount = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
  st.change_ns = static_cast<std::int64_t>(sx.stx_ctime.tv_sec) * 1000000000 + sx.stx_ctime.tv_nsec;
  st.mtime_ns = static_cast<std::int64_t>(sx.stx_mtime.tv_sec) * 1000000000 + sx.stx_mtime.tv_nsec;
  st.mode = sx.stx_mode;
  st.nlink = sx.stx_nlink;
  st.uid = sx.stx_uid;
  st.dataless = false;
  st.ok = true;
  return st;
}

constexpr unsigned kStatxAll = STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID;
// What a walk reads of an entry: its kind, identity, size, last write, allocation and links.
constexpr unsigned kStatxWalk =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_NLINK | STATX_SIZE | STATX_MTIME | STATX_BLOCKS;

// statx relative to a folder, asking for the fields in mask; 0 or the errno.
int do_statx(int dirfd, const char* name, int flags, FileStat* out, unsigned mask = kStatxAll) {
  struct statx sx {};
  if (::statx(dirfd, name, flags | AT_STATX_SYNC_AS_STAT, mask, &sx) != 0) return errno;
  *out = from_statx(sx);
  return 0;
}

std::uint8_t dt_from_mode(std::uint32_t mode) {
  switch (mode & kModeTypeMask) {
    case kModeDir:
      return kDtDir;
    case kModeFile:
      return kDtReg;
    case kModeLink:
      return kDtLnk;
    case 0010000:
      return kDtFifo;
    case 0020000:
      return kDtChr;
    case 0060000:
      return kDtBlk;
    case 0140000:
      return kDtSock;
    default:
      return DT_UNKNOWN;
  }
}

int translate_flags(std::uint32_t flags) {
  int os = O_CLOEXEC | O_NOCTTY;
  switch (flags & kOAccessMask) {
    case kORdOnly:
      // Opening a pipe or device for reading must never wait for a writer.
      os |= O_RDONLY | O_NONBLOCK;
      break;
    case kOWrOnly:
      os |= O_WRONLY;
      break;
    case kORdWr:
      os |= O_RDWR;
      break;
    default:
      os |= O_PATH;
      break;
  }
  if ((flags & kOCreat) && (flags & kOExcl)) {
    os |= O_CREAT | O_EXCL;
  } else if ((flags & kOCreat) && (flags & kOTrunc)) {
    os |= O_CREAT | O_TRUNC;
  } else if (flags & kOCreat) {
    os |= O_CREAT;
  } else if (flags & kOTrunc) {
    os |= O_TRUNC;
  }
  if (flags & kODirectory) os |= O_DIRECTORY;
  if (flags & kONoFollow) os |= O_NOFOLLOW;
  return os;
}

// Opens name relative to an OS folder descriptor with engine flags; the OS descriptor or -1.
int open_os(int dirfd, const char* name, std::uint32_t flags) {
  int os;
  do {
    os = ::openat(dirfd, name, translate_flags(flags), (flags & kOOwnerOnly) != 0 ? 0600 : 0666);
  } while (os < 0 && errno == EINTR);
  if (os < 0) return fail(errno);
  if ((flags & kOAccessMask) == kONoAccess) {
    FileStat st;
    if (do_statx(os, "", AT_EMPTY_PATH, &st) == 0 && st.is_dir()) {
      ::close(os);
      return fail(EISDIR);
    }
  }
  return os;
}

// Opens name relative to an OS folder descriptor and enters it in the table under path; the
// engine descriptor or -1.
int open_into_table(int dirfd, const char* name, std::uint32_t flags, std::string&& path) {
  const int os = open_os(dirfd, name, flags);
  if (os < 0) return -1;
  try {
    return insert_slot(os, std::move(path));
  } catch (const std::bad_alloc&) {
    ::close(os);
    return fail(ENOMEM);
  }
}

int unlink_checked(int dirfd, const char* name, bool folder) {
  FileStat st;
  if (do_statx(dirfd, name, AT_SYMLINK_NOFOLLOW, &st) == 0) {
    if (folder && !st.is_dir()) return fail(ENOTDIR);
    if (!folder && st.is_dir()) return fail(EISDIR);
  }
  if (::unlinkat(dirfd, name, folder ? AT_REMOVEDIR : 0) != 0) {
    return fail(folder && errno == EEXIST ? ENOTEMPTY : errno);
  }
  return 0;
}

}  // namespace

std::uint16_t last_errno() { return t_errno; }
void set_last_errno(std::uint16_t value) { t_errno = value; }
void set_fault_hook_for_test(FaultHook hook) { g_fault_hook.store(hook); }
void set_hold_hook_for_test(HoldHook hook) { g_hold_hook.store(hook, std::memory_order_relaxed); }
void hold_point(std::string_view point, bool (*cancelled)(const void* run), const void* run) {
  if (const HoldHook hook = g_hold_hook.load(std::memory_order_relaxed))
    hook(point, cancelled, run);
}
void set_read_hook_for_test(ReadHook hook) { g_read_hook.store(hook, std::memory_order_relaxed); }

// ---- Descriptors and I/O -------------------------------------------------------------------

int posix_open(const char* path, std::size_t length, std::uint32_t flags) {
  return posix_open(std::string_view(path, length), flags);
}

int posix_open(std::string_view path, std::uint32_t flags) {
  OsPath os_path;
  if (const int e = open_path_ready(path, os_path)) return fail(e);
  std::string copy;
  try {
    copy.assign(path);
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
  return open_into_table(os_path.dirfd(), os_path.name(), flags, std::move(copy));
}

namespace {

// The path `name` in the open folder `dirfd` stands for, once the test hook let `op` on it
// through; nothing, with the failure stored, when either fails.
std::optional<std::string> joined_path(int dirfd, const char* name, FileOp op) {
  std::optional<std::string> joined;
  try {
    joined = resolve_at_path(dirfd, name);
  } catch (const std::bad_alloc&) {
    fail(ENOMEM);
    return std::nullopt;
  }
  if (!joined) {
    fail(EBADF);
  } else if (const auto e = injected(op, *joined)) {
    fail(e);
    joined.reset();
  }
  return joined;
}

}  // namespace

int posix_openat(int dirfd, const char* name, std::uint32_t flags) {
  if (dirfd == kAtFdCwd) return posix_open(std::string_view(name), flags);
  std::optional<std::string> joined = joined_path(dirfd, name, FileOp::kOpen);
  if (!joined) return -1;
  const int dir_os = os_fd_of(dirfd);
  if (dir_os < 0) return -1;
  return open_into_table(dir_os, name, flags, std::move(*joined));
}

std::optional<std::string> resolve_at_path(int dirfd, std::string_view name) {
  if (dirfd == kAtFdCwd) return std::string(name);
  std::lock_guard lock(g_table_mu);
  const FdSlot* slot = open_slot_locked(dirfd);
  if (slot == nullptr) return std::nullopt;
  const std::string& base = slot->path;
  return join_path(base, name);
}

int fd_table_insert(int os_fd, std::string path) {
  try {
    return insert_slot(os_fd, std::move(path));
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
}

int posix_close(int fd) {
  int os;
  {
    std::lock_guard lock(g_table_mu);
    FdSlot* slot = open_slot_locked(fd);
    if (slot == nullptr) return fail(EBADF);
    os = slot->os_fd.load(std::memory_order_relaxed);
    slot->os_fd.store(-1, std::memory_order_release);
    slot->path = std::string();
    slot->stream = nullptr;
    slot->in_use = false;
    if (static_cast<std::size_t>(fd - 3) < g_free_hint) g_free_hint = fd - 3;
  }
  if (::close(os) != 0 && errno != EINTR) return fail(errno);
  return 0;
}

namespace {

// A read of an OS descriptor at its position (offset kReadAtPosition) or at offset, once the test
// hooks let it through; path_of() names the file for the read hook, asked only when one is set.
template <typename PathOf>
std::int64_t read_os(int os, const PathOf& path_of, void* buffer, std::size_t count,
                     std::uint64_t offset) {
  if (const ReadHook hook = g_read_hook.load(std::memory_order_relaxed)) {
    hook(path_of(), offset, count);
  }
  if (const auto e = injected(FileOp::kRead, {})) return fail(e);
  ssize_t n;
  do {
    n = offset == kReadAtPosition ? ::read(os, buffer, count)
                                  : ::pread(os, buffer, count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? fail(errno) : n;
}

}  // namespace

std::int64_t posix_read(int fd, void* buffer, std::size_t count) {
  const int os = os_fd_of(fd);
  if (os < 0) return -1;
  return read_os(
      os, [fd] { return descriptor_path(fd); }, buffer, count, kReadAtPosition);
}

std::int64_t posix_pread(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
  const int os = os_fd_of(fd);
  if (os < 0) return -1;
  return read_os(
      os, [fd] { return descriptor_path(fd); }, buffer, count, offset);
}

std::int64_t posix_write(int fd, const void* buffer, std::size_t count) {
  const int os = os_fd_of(fd);
  if (os < 0) return -1;
  if (const auto e = injected(FileOp::kWrite, {})) return fail(e);
  ssize_t n;
  do {
    n = ::write(os, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? fail(errno) : n;
}

std::int64_t posix_pwrite(int fd, const void* buffer, std::size_t count, std::uint64_t offset) {
  const int os = os_fd_of(fd);
  if (os < 0) return -1;
  if (const auto e = injected(FileOp::kWrite, {})) return fail(e);
  ssize_t n;
  do {
    n = ::pwrite(os, buffer, count, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? fail(errno) : n;
}

int posix_fsync(int fd) {
  const int os = os_fd_of(fd);
  if (os < 0) return -1;
  if (const auto e = injected(FileOp::kWrite, {})) return fail(e);
  if (::fsync(os) != 0 && errno != EINVAL) return fail(errno);  // EINVAL: nothing to sync
  return 0;
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  const FdSlot* slot = slot_of(fd);
  const int os = slot == nullptr ? -1 : slot->os_fd.load(std::memory_order_acquire);
  if (os < 0) return;
  ::sync_file_range(os, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
}

std::string descriptor_path(int fd) {
  std::lock_guard lock(g_table_mu);
  const FdSlot* slot = open_slot_locked(fd);
  return slot == nullptr ? std::string() : slot->path;
}

// ---- Stat ----------------------------------------------------------------------------------

FileStat posix_fstat(int fd) {
  const int os = os_fd_of(fd);
  if (os < 0) return {};
  FileStat st;
  if (const int e = do_statx(os, "", AT_EMPTY_PATH, &st)) {
    fail(e);
    return {};
  }
  return st;
}

FileStat posix_stat(const char* path, bool follow) {
  if (const auto e = injected(FileOp::kStat, path)) {
    fail(e);
    return {};
  }
  OsPath os_path;
  FileStat st;
  int e = os_path.resolve(path);
  if (e == 0) e = do_statx(os_path.dirfd(), os_path.name(), follow ? 0 : AT_SYMLINK_NOFOLLOW, &st);
  if (e != 0) {
    fail(e);
    return {};
  }
  return st;
}

StatResult posix_fstatat(int dirfd, const char* name) {
  if (dirfd == kAtFdCwd) return stat_file_info(name);
  const int os = os_fd_of(dirfd);
  if (os < 0) return {FileStat{}, err::kStatFailed};
  if (injected(FileOp::kStat, name) != 0) {
    fail(injected(FileOp::kStat, name));
    return {FileStat{}, err::kStatFailed};
  }
  FileStat st;
  if (const int e = do_statx(os, name, AT_SYMLINK_NOFOLLOW, &st)) {
    fail(e);
    return {FileStat{}, err::kStatFailed};
  }
  return {st, err::kOk};
}

StatResult stat_file_info(const char* path) {
  const FileStat st = posix_stat(path, false);
  return {st, st.ok ? err::kOk : err::kStatFailed};
}

Result<int> open_regular_file(int dirfd, const char* name) {
  const int fd = posix_openat(dirfd, name, kORdOnly);
  if (fd < 0) return Result<int>::failure(err::kCannotOpenFile);
  const FileStat st = posix_fstat(fd);
  if (!st.ok) {
    const std::uint16_t e = t_errno;
    posix_close(fd);
    t_errno = e;
    return Result<int>::failure(err::kCannotOpenFile);
  }
  if (!st.is_file()) {
    posix_close(fd);
    return Result<int>::failure(err::kNotRegularFile);
  }
  return fd;
}

// ---- Files read through one open folder, outside the descriptor table ----------------------

struct ReadFolder {
  int os_fd = -1;
  std::string path;
};

ReadFolder* read_folder_open(std::string_view path) {
  OsPath os_path;
  if (const int e = open_path_ready(path, os_path)) {
    fail(e);
    return nullptr;
  }
  auto folder = std::unique_ptr<ReadFolder>(new (std::nothrow) ReadFolder);
  if (folder == nullptr) {
    fail(ENOMEM);
    return nullptr;
  }
  try {
    folder->path.assign(path);
  } catch (const std::bad_alloc&) {
    fail(ENOMEM);
    return nullptr;
  }
  // Only a place to open files from: a folder that may be searched but not listed serves too.
  int os;
  do {
    os = ::openat(os_path.dirfd(), os_path.name(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (os < 0 && errno == EINTR);
  if (os < 0) {
    fail(errno);
    return nullptr;
  }
  folder->os_fd = os;
  return folder.release();
}

void read_folder_close(ReadFolder* folder) {
  if (folder == nullptr) return;
  ::close(folder->os_fd);
  delete folder;
}

FolderFile::~FolderFile() {
  if (os_ >= 0) ::close(os_);
}

std::string FolderFile::path() const {
  if (folder_ == nullptr) return name_;
  return join_path(folder_->path, name_);
}

ErrorCode FolderFile::open(const ReadFolder* folder, const char* name) {
  folder_ = folder;
  name_ = name;
  if (g_fault_hook.load(std::memory_order_relaxed) != nullptr) {
    std::uint16_t e = 0;
    try {
      e = injected(FileOp::kOpen, path());
    } catch (const std::bad_alloc&) {
      e = ENOMEM;
    }
    if (e != 0) {
      fail(e);
      return err::kCannotOpenFile;
    }
  }
  if (folder != nullptr) {
    os_ = open_os(folder->os_fd, name, kORdOnly);
  } else {
    OsPath os_path;
    if (const int e = os_path.resolve(name)) {
      fail(e);
      return err::kCannotOpenFile;
    }
    os_ = open_os(os_path.dirfd(), os_path.name(), kORdOnly);
  }
  if (os_ < 0) return err::kCannotOpenFile;
  // Only the kind is asked for: the caller knows the size it expects, and reads to the end.
  FileStat st;
  const int e = do_statx(os_, "", AT_EMPTY_PATH, &st, STATX_TYPE);
  if (e != 0 || !st.is_file()) {
    ::close(os_);
    os_ = -1;
    if (e != 0) fail(e);
    return e != 0 ? err::kCannotOpenFile : err::kNotRegularFile;
  }
  return err::kOk;
}

std::int64_t FolderFile::read(void* buffer, std::size_t count) {
  if (os_ < 0) return fail(EBADF);
  return read_os(
      os_, [this] { return path(); }, buffer, count, kReadAtPosition);
}

std::int64_t FolderFile::pread(void* buffer, std::size_t count, std::uint64_t offset) {
  if (os_ < 0) return fail(EBADF);
  return read_os(
      os_, [this] { return path(); }, buffer, count, offset);
}

std::uint64_t open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;  // the usual limit
  return limit.rlim_cur == RLIM_INFINITY ? ~std::uint64_t{0} : limit.rlim_cur;
}

void reserve_descriptors(std::uint64_t count) {
  // A new process's table holds 64 descriptors; the largest this process has asked for is kept,
  // so that asking again costs nothing.
  static std::atomic<std::uint64_t> reserved{64};
  constexpr std::uint64_t kMostReserved = 65536;
  const std::uint64_t want = std::min({count, open_file_limit(), kMostReserved});
  std::uint64_t had = reserved.load(std::memory_order_relaxed);
  if (want <= had) return;
  // A copy of a descriptor numbered want - 1 or above makes the system grow the table to hold it.
  const int probe = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (probe < 0) return;
  const int high = ::fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(want - 1));
  if (high >= 0) ::close(high);
  ::close(probe);
  if (high < 0) return;
  while (had < want && !reserved.compare_exchange_weak(had, want, std::memory_order_relaxed)) {
  }
}

void FolderFile::will_need(std::uint64_t offset, std::uint64_t length) const {
  if (os_ < 0 || length == 0) return;
  ::posix_fadvise(os_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

// ---- Renaming and removal ------------------------------------------------------------------

int posix_rename(const char* old_path, const char* new_path) {
  if (const auto e = injected(FileOp::kRename, old_path)) return fail(e);
  OsPath from, to;
  if (const int e = from.resolve(old_path)) return fail(e);
  if (const int e = to.resolve(new_path)) return fail(e);
  if (::renameat(from.dirfd(), from.name(), to.dirfd(), to.name()) != 0) return fail(errno);
  return 0;
}

int posix_renameat(int old_dirfd, const char* old_name, int new_dirfd, const char* new_name) {
  if (!joined_path(old_dirfd, old_name, FileOp::kRename)) return -1;
  const int from = os_fd_of(old_dirfd);
  const int to = os_fd_of(new_dirfd);
  if (from < 0 || to < 0) return -1;
  if (::renameat(from, old_name, to, new_name) != 0) return fail(errno);
  return 0;
}

int posix_renameat_no_replace(int old_dirfd, const char* old_name, int new_dirfd,
                              const char* new_name) {
  const int from = old_dirfd == kAtFdCwd ? AT_FDCWD : os_fd_of(old_dirfd);
  const int to = new_dirfd == kAtFdCwd ? AT_FDCWD : os_fd_of(new_dirfd);
  if (from == -1 || to == -1) return -1;
  const int e = rename_no_replace_os(from, old_name, to, new_name);
  return e == 0 ? 0 : fail(e);
}

int posix_unlink(const char* path, std::size_t length, bool folder) {
  const std::string_view p(path, length);
  if (const auto e = injected(FileOp::kUnlink, p)) return fail(e);
  OsPath os_path;
  if (const int e = os_path.resolve(p)) return fail(e);
  return unlink_checked(os_path.dirfd(), os_path.name(), folder);
}

int unlink_file(const char* path) { return posix_unlink(path, std::strlen(path), false); }

int posix_unlinkat(int dirfd, const char* name, int flags) {
  const bool folder = flags == kAtRemoveDir;
  if (dirfd == kAtFdCwd) return posix_unlink(name, std::strlen(name), folder);
  if (!joined_path(dirfd, name, FileOp::kUnlink)) return -1;
  const int os = os_fd_of(dirfd);
  if (os < 0) return -1;
  return unlink_checked(os, name, folder);
}

// ---- Renaming without replacing, on OS descriptors -----------------------------------------

namespace {

// Whether a failed exclusive rename says that the file system has none.
bool no_exclusive_rename(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }

// The reservation a rename without RENAME_NOREPLACE takes its name through: the entry made at
// the new name, known by its identity, so that only that very entry is renamed onto or removed.
class Reservation {
 public:
  Reservation(int dir, const char* name, bool folder) : dir_(dir), name_(name), folder_(folder) {}
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  // Removes the reservation while the name still holds it, empty.
  ~Reservation() {
    if (made_ && still_ours()) ::unlinkat(dir_, name_, folder_ ? AT_REMOVEDIR : 0);
  }

  // Makes the reservation: 0, or the errno (EEXIST when the name is taken).
  int make() {
    if (const auto e = injected(FileOp::kOpen, name_)) return e;
    if (folder_) {
      if (::mkdirat(dir_, name_, 0) != 0) return errno;
    } else {
      int fd;
      do {
        fd = ::openat(dir_, name_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) return errno;
      ::close(fd);
    }
    struct stat st {};
    if (::fstatat(dir_, name_, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    made_ = true;
    return 0;
  }
  // Whether the name still holds the reservation as made: the same entry, and an empty file.
  bool still_ours() const {
    struct stat st {};
    if (::fstatat(dir_, name_, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != dev_ ||
        st.st_ino != ino_) {
      return false;
    }
    return folder_ ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode) && st.st_size == 0;
  }
  // The rename took the name: nothing is left to remove.
  void taken() { made_ = false; }

 private:
  int dir_;
  const char* name_;
  bool folder_;
  bool made_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// The fallback of rename_no_replace_os: the new name reserved, then renamed onto. 0 or the errno.
int rename_onto_reservation(int from_dir, const char* from, int to_dir, const char* to) {
  struct stat src {};
  if (::fstatat(from_dir, from, &src, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  const bool folder = S_ISDIR(src.st_mode);
  bool plain = false;
  {
    Reservation reserved(to_dir, to, folder);
    if (const int e = reserved.make()) return e;
    int e = injected(FileOp::kRename, to);
    if (e == 0 && !reserved.still_ours()) e = EEXIST;
    if (e == 0) {
      if (::renameat(from_dir, from, to_dir, to) == 0) {
        reserved.taken();
        return 0;
      }
      e = errno;
      // Something was put into the reserved folder: the name is someone else's now.
      if (e == ENOTEMPTY || e == EEXIST) return EEXIST;
      // The file system does not put a folder onto an empty one (a FAT volume through FUSE).
      plain = folder && reserved.still_ours();
    }
    if (!plain) return e;
  }  // the reservation is removed here
  if (::renameat(from_dir, from, to_dir, to) == 0) return 0;
  const int e = errno;
  struct stat there {};
  return ::fstatat(to_dir, to, &there, AT_SYMLINK_NOFOLLOW) == 0 ? EEXIST : e;
}

}  // namespace

int rename_no_replace_os(int old_os_dir, const char* old_name, int new_os_dir,
                         const char* new_name) {
  int e = injected(FileOp::kRename, new_name);
  if (e == 0) {
    if (::renameat2(old_os_dir, old_name, new_os_dir, new_name, RENAME_NOREPLACE) == 0) return 0;
    e = errno;
  }
  if (!no_exclusive_rename(e)) return e;
  return rename_onto_reservation(old_os_dir, old_name, new_os_dir, new_name);
}

// ---- Removal through folder descriptors --------------------------------------------------

namespace {

// The folder at an absolute path, no link followed: an OS descriptor (O_PATH) or -errno.
int open_os_folder_no_links(const std::string& path) {
  if (path.size() < PATH_MAX) {
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd;
    do {
      fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return static_cast<int>(fd);
    // Kernels without openat2 (or filters that refuse it) take the slow road below.
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return -errno;
  }
  int cur = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (cur < 0) return -errno;
  std::size_t at = 1;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) {
      const std::string part = path.substr(at, end - at);
      const int next = ::openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      int e = errno;
      if (next < 0 && e == ENOTDIR) {
        // O_DIRECTORY refuses a link with ENOTDIR: name it for what it is.
        struct stat st {};
        if (::fstatat(cur, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
          e = ELOOP;
        }
      }
      ::close(cur);
      if (next < 0) return -e;
      cur = next;
    }
    at = end + 1;
  }
  return cur;
}

}  // namespace

int open_folder_no_links(std::string_view path) {
  if (const auto e = injected(FileOp::kOpen, path)) return fail(e);
  if (path.empty() || path.front() != '/') return fail(EINVAL);
  if (path.size() > kMaxPathBytes || path.find('\0') != std::string_view::npos) {
    return fail(ENAMETOOLONG);
  }
  try {
    std::string z(path);
    const int os = open_os_folder_no_links(z);
    if (os < 0) return fail(-os);
    const int fd = insert_slot(os, std::move(z));
    if (fd < 0) ::close(os);
    return fd;
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
}

int os_descriptor(int fd) { return os_fd_of(fd); }

int os_descriptor_dup(int fd) {
  const int os = os_fd_of(fd);
  if (os < 0) return -1;
  const int copy = ::fcntl(os, F_DUPFD_CLOEXEC, 0);
  return copy < 0 ? fail(errno) : copy;
}

// ---- Canonical paths -----------------------------------------------------------------------

char* posix_realpath(const char* path, char (&out)[kRealpathBufSize]) {
  if (const auto e = injected(FileOp::kRealpath, path)) {
    fail(e);
    return nullptr;
  }
  OsPath os_path;
  if (os_path.resolve(path) != 0) return nullptr;
  const int fd = ::openat(os_path.dirfd(), os_path.name(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    fail(errno);
    return nullptr;
  }
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, out, kRealpathBufSize);
  ::close(fd);
  if (n <= 0 || static_cast<std::size_t>(n) >= kRealpathBufSize || out[0] != '/') {
    // Without /proc, or for a path the kernel cannot name: the C library's answer for short paths.
    if (std::strlen(path) >= PATH_MAX || ::realpath(path, out) == nullptr) {
      fail(n > 0 ? ENAMETOOLONG : errno);
      return nullptr;
    }
    return out;
  }
  out[n] = '\0';
  return out;
}

std::optional<std::string> realpath_alloc_z(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string z(path);
  char buf[kRealpathBufSize];
  if (posix_realpath(z.c_str(), buf) == nullptr) return std::nullopt;
  return std::string(trim_trailing_slashes(buf));
}

namespace {

// The name of the folder `here` (described by here_st) in the folder `up`, found by listing up:
// the entry with its file id, or, for a mount point (whose listed id is the folder below the
// mount), the folder entry that examines as it. nullopt with errno set.
std::optional<std::string> name_in_parent(int up, const struct stat& here_st) {
  for (const bool by_id : {true, false}) {
    const int listing_fd = ::openat(up, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing_fd < 0) return std::nullopt;
    DIR* dir = ::fdopendir(listing_fd);
    if (dir == nullptr) {
      ::close(listing_fd);
      return std::nullopt;
    }
    for (;;) {
      const struct dirent* d = ::readdir(dir);
      if (d == nullptr) break;
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      if (by_id ? d->d_ino != here_st.st_ino : (d->d_type != DT_DIR && d->d_type != DT_UNKNOWN)) {
        continue;
      }
      struct stat st {};
      if (::fstatat(up, d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == here_st.st_dev &&
          st.st_ino == here_st.st_ino) {
        std::string name(d->d_name);
        ::closedir(dir);
        return name;
      }
    }
    ::closedir(dir);
  }
  errno = ENOENT;
  return std::nullopt;
}

// The real path of the open folder fd, for folders deeper than the kernel can name: found by
// walking up through ".." (which leaves a mount where it is mounted) to the root and naming each
// folder in the one above it. nullopt with errno set.
std::optional<std::string> real_path_by_walking_up(int fd) {
  int cur = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (cur < 0) return std::nullopt;
  struct stat here {};
  if (::fstat(cur, &here) != 0) {
    ::close(cur);
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (std::size_t depth = 0; depth <= kMaxPathBytes / 2; ++depth) {
    const int up = ::openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(cur);
    if (up < 0) return std::nullopt;
    cur = up;
    struct stat above {};
    if (::fstat(cur, &above) != 0) break;
    if (above.st_dev == here.st_dev && above.st_ino == here.st_ino) {  // the root
      ::close(cur);
      std::string path = "/";
      for (auto it = names.rbegin(); it != names.rend(); ++it) append_path_component(path, *it);
      return path;
    }
    auto name = name_in_parent(cur, here);
    if (!name) break;
    names.push_back(std::move(*name));
    here = above;
  }
  const int e = errno != 0 ? errno : ELOOP;
  ::close(cur);
  errno = e;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> realpath_any_length(std::string_view path) {
  if (auto real = realpath_alloc_z(path)) return real;
  if (last_errno() != ENAMETOOLONG && path.size() < PATH_MAX) return std::nullopt;
  if (path.size() > kMaxPathBytes || path.find('\0') != std::string_view::npos) return std::nullopt;
  OsPath os_path;
  if (const int e = os_path.resolve(path)) {
    fail(e);
    return std::nullopt;
  }
  // The folder the path names (links followed); a path that names anything else keeps its last
  // component, which must then not be a link.
  const int fd = ::openat(os_path.dirfd(), os_path.name(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::optional<std::string> real;
  if (fd >= 0) {
    real = real_path_by_walking_up(fd);
    const int e = errno;
    ::close(fd);
    if (!real) fail(e);
    return real;
  }
  struct stat st {};
  if (errno != ENOTDIR ||
      ::fstatat(os_path.dirfd(), os_path.name(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISLNK(st.st_mode) || os_path.dirfd() == AT_FDCWD) {
    fail(errno != 0 ? errno : ENAMETOOLONG);
    return std::nullopt;
  }
  real = real_path_by_walking_up(os_path.dirfd());
  if (!real) {
    fail(errno);
    return std::nullopt;
  }
  append_path_component(*real, os_path.name());
  return real;
}

std::string realpath_alloc(std::string_view path) {
  auto real = realpath_alloc_z(path);
  return real ? std::move(*real) : std::string(path);
}

// ---- Directory streams ---------------------------------------------------------------------

struct DirStream {
  int fd = -1;  // the engine descriptor, or -1 for a stream outside the descriptor table
  int os_fd = -1;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool at_end = false;
  bool restart_pending = true;
  bool entry_valid = false;
  const char* name = nullptr;
  std::uint8_t type = 0;
  std::uint64_t ino = 0;
  FileStat folder;
  std::string path;  // for dirstream_openat (streams outside the descriptor table only)
  std::size_t capacity = 0;
  std::unique_ptr<char[]> batch;  // getdents64 buffer, 8-aligned by operator new
};

namespace {

// The listing buffer for a folder of the given size: a small folder takes one small read, a
// large one fewer reads. File systems that report no size get the middle.
std::size_t listing_bytes(std::uint64_t folder_size) {
  constexpr std::size_t kMin = std::size_t{4} << 10, kMax = std::size_t{256} << 10;
  if (folder_size == 0) return std::size_t{32} << 10;
  if (folder_size >= kMax) return kMax;
  return std::max(kMin, std::bit_ceil(static_cast<std::size_t>(folder_size)));
}

// A stream over an open folder (its stat already taken), or nullptr with ENOMEM.
DirStream* new_stream(int fd, int os, const FileStat& st) {
  auto stream = std::unique_ptr<DirStream>(new (std::nothrow) DirStream);
  if (stream == nullptr) {
    fail(ENOMEM);
    return nullptr;
  }
  stream->capacity = listing_bytes(st.size);
  stream->batch.reset(new (std::nothrow) char[stream->capacity]);
  if (stream->batch == nullptr) {
    fail(ENOMEM);
    return nullptr;
  }
  stream->fd = fd;
  stream->os_fd = os;
  stream->folder = st;
  return stream.release();
}

}  // namespace

DirStream* posix_fdopendir(int fd) {
  const int os = os_fd_of(fd);
  if (os < 0) return nullptr;
  FileStat st;
  if (const int e = do_statx(os, "", AT_EMPTY_PATH, &st)) {
    fail(e);
    return nullptr;
  }
  if (!st.is_dir()) {
    fail(ENOTDIR);
    return nullptr;
  }
  DirStream* stream = new_stream(fd, os, st);
  if (stream == nullptr) return nullptr;
  std::lock_guard lock(g_table_mu);
  if (FdSlot* slot = open_slot_locked(fd)) slot->stream = stream;
  return stream;
}

DirStream* dirstream_open(std::string_view path) {
  OsPath os_path;
  if (const int e = open_path_ready(path, os_path)) {
    fail(e);
    return nullptr;
  }
  const int os = open_os(os_path.dirfd(), os_path.name(), kORdOnly | kODirectory);
  if (os < 0) return nullptr;
  FileStat st;
  // The folder's own blocks and its mount come with the same call: a walk counts the first and
  // tells mount points by the second.
  const int e = do_statx(os, "", AT_EMPTY_PATH, &st,
                         STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MNT_ID);
  DirStream* stream = e == 0 ? new_stream(-1, os, st) : nullptr;
  if (e != 0) fail(e);
  if (stream != nullptr) {
    try {
      stream->path.assign(path);
    } catch (const std::bad_alloc&) {
      delete stream;
      stream = nullptr;
      fail(ENOMEM);
    }
  }
  if (stream == nullptr) {
    const std::uint16_t saved = t_errno;
    ::close(os);
    t_errno = saved;
  }
  return stream;
}

int dirstream_openat(const DirStream* s, const char* name, std::uint32_t flags) {
  if (s->fd >= 0) return posix_openat(s->fd, name, flags);
  std::string joined;
  try {
    joined = join_path(s->path, name);
  } catch (const std::bad_alloc&) {
    return fail(ENOMEM);
  }
  if (const auto e = injected(FileOp::kOpen, joined)) return fail(e);
  return open_into_table(s->os_fd, name, flags, std::move(joined));
}

DirStream* dirstream_open_child(const DirStream* parent, const char* name) {
  std::string joined;
  try {
    if (parent->fd >= 0) {
      std::optional<std::string> at = resolve_at_path(parent->fd, name);
      if (!at) {
        fail(EBADF);
        return nullptr;
      }
      joined = std::move(*at);
    } else {
      joined = join_path(parent->path, name);
    }
  } catch (const std::bad_alloc&) {
    fail(ENOMEM);
    return nullptr;
  }
  if (const auto e = injected(FileOp::kOpen, joined)) {
    fail(e);
    return nullptr;
  }
  const int os = open_os(parent->os_fd, name, kORdOnly | kODirectory | kONoFollow);
  if (os < 0) return nullptr;
  FileStat st;
  const int e = do_statx(os, "", AT_EMPTY_PATH, &st);
  DirStream* stream = e == 0 ? new_stream(-1, os, st) : nullptr;
  if (e != 0) fail(e);
  if (stream == nullptr) {
    const std::uint16_t saved = t_errno;
    ::close(os);
    t_errno = saved;
    return nullptr;
  }
  stream->path = std::move(joined);
  return stream;
}

const char* posix_readdir(DirStream* s) {
  if (s == nullptr) {
    fail(EBADF);
    return nullptr;
  }
  s->entry_valid = false;
  for (;;) {
    if (s->at_end) return nullptr;
    if (s->pos >= s->end) {
      if (const auto e = injected(FileOp::kList, {})) {
        s->at_end = true;
        fail(e);
        return nullptr;
      }
      if (s->restart_pending) {
        ::lseek(s->os_fd, 0, SEEK_SET);
        s->restart_pending = false;
      }
      ssize_t n;
      do {
        n = ::getdents64(s->os_fd, s->batch.get(), s->capacity);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        s->at_end = true;
        if (n < 0) fail(errno);
        return nullptr;
      }
      s->pos = 0;
      s->end = static_cast<std::size_t>(n);
    }
    const auto* d = reinterpret_cast<const struct dirent64*>(s->batch.get() + s->pos);
    s->pos += d->d_reclen;
    if (std::strlen(d->d_name) >= 1024) continue;  // does not fit the engine's name field
    s->name = d->d_name;
    s->ino = d->d_ino;
    s->type = d->d_type;
    if (s->type == DT_UNKNOWN) {
      // Some file systems do not fill in the kind: ask for it.
      FileStat st;
      if (do_statx(s->os_fd, d->d_name, AT_SYMLINK_NOFOLLOW, &st) == 0) {
        s->type = dt_from_mode(st.mode);
      }
    }
    s->entry_valid = true;
    return s->name;
  }
}

std::uint8_t dirstream_type(const DirStream* s) { return s->entry_valid ? s->type : 0; }
std::uint64_t dirstream_ino(const DirStream* s) { return s->entry_valid ? s->ino : 0; }
int dirstream_fd(const DirStream* s) { return s->fd; }
const FileStat& dirstream_folder_stat(const DirStream* s) { return s->folder; }

namespace {

// Stat of an entry of the listed folder, links not followed, asking for the fields in mask.
StatResult stat_listed(const DirStream* s, const char* name, unsigned mask) {
  if (const auto e = injected(FileOp::kStat, name)) {
    fail(e);
    return {FileStat{}, err::kStatFailed};
  }
  FileStat st;
  if (const int e = do_statx(s->os_fd, name, AT_SYMLINK_NOFOLLOW, &st, mask)) {
    fail(e);
    return {FileStat{}, err::kStatFailed};
  }
  return {st, err::kOk};
}

}  // namespace

StatResult dirstream_stat(const DirStream* s, const char* name) {
  return stat_listed(s, name, kStatxAll);
}

StatResult dirstream_stat_basic(const DirStream* s, const char* name) {
  return stat_listed(s, name, kStatxWalk);
}

std::int64_t dirstream_readlink(const DirStream* s, const char* name, char* buffer,
                                std::size_t capacity) {
  if (const auto e = injected(FileOp::kStat, name)) return fail(e);
  const ssize_t n = ::readlinkat(s->os_fd, name, buffer, capacity);
  if (n < 0) return fail(errno);
  if (static_cast<std::size_t>(n) >= capacity) return fail(ENAMETOOLONG);
  return n;
}

bool dirstream_on_virtual_fs(const DirStream* s) {
  struct statfs fs {};
  if (::fstatfs(s->os_fd, &fs) != 0) return false;
  // Magic numbers of <linux/magic.h>.
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9fa0:      // proc
    case 0x62656572:  // sysfs
    case 0x1cd1:      // devpts
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x6165676c:  // pstore
    case 0xcafe4a11:  // bpf
    case 0x62656570:  // configfs
    case 0xde5e81e4:  // efivarfs
    case 0x42494e4d:  // binfmt_misc
    case 0x65735543:  // fusectl
    case 0x19800202:  // mqueue
      return true;
    default:
      return false;
  }
}

void posix_closedir(DirStream* s) {
  if (s == nullptr) return;
  if (s->fd < 0) {  // a stream outside the table: its descriptor is not in the table
    ::close(s->os_fd);
    delete s;
    return;
  }
  {
    std::lock_guard lock(g_table_mu);
    const int fd = s->fd;
    FdSlot* slot = open_slot_locked(fd);
    if (slot != nullptr && slot->stream == s) slot->stream = nullptr;
  }
  posix_close(s->fd);
  delete s;
}

namespace {

// One folder level of posix_dup_opendir's work list.
struct EmptyLevel {
  int fd;            // OS descriptor, or -1 while closed to stay under the descriptor budget
  std::string name;  // name in the parent level (empty for the top)
  dev_t dev;
  ino_t ino;
  off_t resume;  // listing position to continue from
};

constexpr std::size_t kMaxOpenLevels = 48;

// The mount an open descriptor is reached through, or 0 where the system does not tell.
std::uint64_t mount_of(int os_fd) {
  FileStat st;
  return do_statx(os_fd, "", AT_EMPTY_PATH, &st) == 0 ? st.mount : 0;
}

// Opens a folder level below parent: never through a link, and only the very folder that was
// examined (ESTALE otherwise) on the top's mount (EXDEV otherwise). -errno on failure.
int open_level(int parent, const std::string& name, const EmptyLevel& expect,
               std::uint64_t top_mount) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != expect.dev || st.st_ino != expect.ino) {
    ::close(fd);
    return -ESTALE;  // the folder was replaced while we worked below it
  }
  const std::uint64_t mount = top_mount == 0 ? 0 : mount_of(fd);
  if (mount != 0 && mount != top_mount) {
    ::close(fd);
    return -EXDEV;  // a mount point, such as a bind mount of a folder of the same volume
  }
  return fd;
}

// Reopens the closed levels between the nearest open ancestor and the last level.
int reopen_chain(std::vector<EmptyLevel>& levels, std::uint64_t top_mount) {
  std::size_t open_at = levels.size() - 1;
  while (levels[open_at].fd < 0) --open_at;
  for (std::size_t i = open_at + 1; i < levels.size(); ++i) {
    const int fd = open_level(levels[i - 1].fd, levels[i].name, levels[i], top_mount);
    if (fd < 0) return -fd;
    levels[i].fd = fd;
    // Keep the budget: close what the walk back up will not need soon.
    if (i - open_at > kMaxOpenLevels && i - 1 > open_at) {
      ::close(levels[i - 1].fd);
      levels[i - 1].fd = -1;
    }
  }
  return 0;
}

// The fault hook's answer for an operation on name below the levels (0 without a hook).
std::uint16_t injected_below(FileOp op, int fd, const std::vector<EmptyLevel>& levels,
                             const char* name) {
  if (g_fault_hook.load(std::memory_order_relaxed) == nullptr) return 0;
  std::string path = descriptor_path(fd);
  for (std::size_t i = 1; i < levels.size(); ++i) append_path_component(path, levels[i].name);
  append_path_component(path, name);
  return injected(op, path);
}

}  // namespace

DupOpenDirResult posix_dup_opendir(int fd) {
  const int os = os_fd_of(fd);
  if (os < 0) return {errnum::kEBADF, true};
  // A fresh open file description: the caller's descriptor keeps its own listing position.
  const int top = ::openat(os, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0) return {static_cast<std::uint16_t>(errno), true};
  struct stat top_st {};
  if (::fstat(top, &top_st) != 0) {
    const int e = errno;
    ::close(top);
    return {static_cast<std::uint16_t>(e), true};
  }
  const std::uint64_t top_mount = mount_of(top);
  std::vector<EmptyLevel> levels;
  auto finish = [&](int e) -> DupOpenDirResult {
    for (auto& level : levels) {
      if (level.fd >= 0) ::close(level.fd);
    }
    if (e != 0) t_errno = static_cast<std::uint16_t>(e);
    return {static_cast<std::uint16_t>(e), e != 0};
  };
  std::unique_ptr<char[]> buf;
  try {
    levels.push_back({top, {}, top_st.st_dev, top_st.st_ino, 0});
    buf.reset(new char[65536]);
  } catch (const std::bad_alloc&) {
    if (levels.empty()) ::close(top);
    return finish(ENOMEM);
  }
  std::size_t open_count = 1;
  while (!levels.empty()) {
    if (levels.back().fd < 0) {
      if (const int e = reopen_chain(levels, top_mount)) return finish(e);
      open_count = 0;
      for (const auto& level : levels) open_count += level.fd >= 0;
    }
    EmptyLevel& cur = levels.back();
    if (::lseek(cur.fd, cur.resume, SEEK_SET) < 0) return finish(errno);
    const bool from_start = cur.resume == 0;
    bool descended = false;
    bool saw_any = false;
    while (!descended) {
      const ssize_t n = ::getdents64(cur.fd, buf.get(), 65536);
      if (n < 0) {
        if (errno == EINTR) continue;
        return finish(errno);
      }
      if (n == 0) break;
      for (ssize_t pos = 0; pos < n && !descended;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buf.get() + pos);
        pos += d->d_reclen;
        cur.resume = d->d_off;
        const char* name = d->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        saw_any = true;
        struct stat st {};
        if (::fstatat(cur.fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;  // already gone
          return finish(errno);
        }
        if (!S_ISDIR(st.st_mode)) {
          if (const auto e = injected_below(FileOp::kUnlink, fd, levels, name)) return finish(e);
          if (::unlinkat(cur.fd, name, 0) != 0 && errno != ENOENT) return finish(errno);
          continue;
        }
        if (st.st_dev != top_st.st_dev) return finish(EXDEV);
        if (const auto e = injected_below(FileOp::kOpen, fd, levels, name)) return finish(e);
        EmptyLevel child{-1, name, st.st_dev, st.st_ino, 0};
        const int sub = open_level(cur.fd, child.name, child, top_mount);
        if (sub < 0) return finish(-sub);
        child.fd = sub;
        try {
          levels.push_back(std::move(child));
        } catch (const std::bad_alloc&) {
          ::close(sub);
          return finish(ENOMEM);
        }
        if (++open_count > kMaxOpenLevels) {
          for (std::size_t i = 1; i + 1 < levels.size(); ++i) {
            if (levels[i].fd >= 0) {
              ::close(levels[i].fd);
              levels[i].fd = -1;
              --open_count;
              break;
            }
          }
        }
        descended = true;
      }
    }
    if (descended) continue;
    EmptyLevel& done = levels.back();
    if (!from_start || saw_any) {
      // Finish with a pass from the start that finds nothing: it catches entries a listing
      // passed over while names were being removed.
      done.resume = 0;
      continue;
    }
    if (levels.size() == 1) return finish(0);
    const std::string name = std::move(done.name);
    ::close(done.fd);
    levels.pop_back();
    --open_count;
    if (levels.back().fd < 0) {
      if (const int e = reopen_chain(levels, top_mount)) return finish(e);
      open_count = 0;
      for (const auto& level : levels) open_count += level.fd >= 0;
    }
    if (const auto e = injected_below(FileOp::kUnlink, fd, levels, name.c_str())) {
      return finish(e);
    }
    if (::unlinkat(levels.back().fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return finish(errno == EEXIST ? ENOTEMPTY : errno);
    }
  }
  return finish(0);
}

// ---- Whole files ---------------------------------------------------------------------------

Result<std::string> read_file_capped(const char* path, std::uint64_t cap, WholeFile kind) {
  const bool own_only = kind == WholeFile::kOwnRegularNoLink;
  const bool regular_only = own_only || kind == WholeFile::kRegularNoLink;
  const int fd =
      posix_open(std::string_view(path), regular_only ? kORdOnly | kONoFollow : kORdOnly);
  if (fd < 0) return Result<std::string>::failure(err::kCannotOpenFile);
  struct Closer {
    int fd;
    ~Closer() { posix_close(fd); }
  } closer{fd};
  if (regular_only) {
    const FileStat st = posix_fstat(fd);
    if (!st.is_file()) return Result<std::string>::failure(err::kNotRegularFile);
    if (own_only && (st.uid != ::geteuid() || st.nlink != 1)) {
      t_errno = static_cast<std::uint16_t>(st.uid != ::geteuid() ? EPERM : EMLINK);
      return Result<std::string>::failure(err::kNotRegularFile);
    }
  }
  std::string out;
  char piece[16384];
  for (;;) {
    const std::int64_t n = posix_read(fd, piece, sizeof piece);
    if (n < 0) return Result<std::string>::failure(err::kReadFailed);
    if (n == 0) break;
    if (out.size() + static_cast<std::uint64_t>(n) > cap) {
      return Result<std::string>::failure(err::kFileTooLarge);
    }
    try {
      if (out.size() + n > out.capacity()) {
        const std::size_t need = out.size() + n;
        out.reserve(need + need / 2 + 128);
      }
      out.append(piece, static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
      return Result<std::string>::failure(err::kOutOfMemory);
    }
  }
  out.shrink_to_fit();
  return out;
}

ErrorCode FdWriter::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const std::int64_t n = posix_write(fd_, data, size);
    if (n < 0 && t_errno == EINTR) continue;
    if (n <= 0) return err::kWriteFailed;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return err::kOk;
}

Result<std::size_t> FdWriter::drain(std::span<const std::string_view> pieces, std::size_t splat) {
  if (const ErrorCode e = write_all(buf_.data(), fill_)) return Result<std::size_t>::failure(e);
  fill_ = 0;
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::size_t times = i + 1 == pieces.size() ? splat : 1;
    for (std::size_t k = 0; k < times; ++k) {
      if (const ErrorCode e = write_all(pieces[i].data(), pieces[i].size())) {
        return Result<std::size_t>::failure(e);
      }
      consumed += pieces[i].size();
    }
  }
  return consumed;
}

ErrorCode FdWriter::write(std::string_view bytes) {
  if (bytes.size() <= buf_.size() - fill_) {
    std::memcpy(buf_.data() + fill_, bytes.data(), bytes.size());
    fill_ += bytes.size();
    return err::kOk;
  }
  const std::string_view one[] = {bytes};
  return drain(one).code();
}

ErrorCode FdWriter::flush() { return drain({}).code(); }

}  // namespace vorpane::platform
