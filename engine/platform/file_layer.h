// The engine's POSIX-style file layer. Scanning, hashing, storing and removal code reaches the
// file system only through these operations: the engine's own descriptors (from 3, in a
// process-wide table), a per-thread errno slot holding Linux errno numbers, FileStat records,
// directory streams, and the engine's own open flags, which are translated, never passed through.
//
// Failure is reported the POSIX way (-1, nullptr, ok == false) with the thread's errno set;
// whole-file operations answer engine error codes instead. No text is produced here.
//
// Paths are engine paths (bytes, "/" separators, no NUL) up to kMaxPathBytes long; paths longer
// than the kernel's own limit are resolved a piece at a time, so deep trees stay reachable.
//
// Link counts: a stat taken relative to a listed folder (posix_fstatat) carries the file's real
// link count on this platform, because it is one fstatat call on the folder's descriptor.
#ifndef VORPANE_ENGINE_PLATFORM_FILE_LAYER_H_
#define VORPANE_ENGINE_PLATFORM_FILE_LAYER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace vorpane::platform {

// Longest path the layer accepts, in bytes (the wide-path limit of the Windows form).
inline constexpr std::size_t kMaxPathBytes = 32767;

// Engine open flags.
inline constexpr std::uint32_t kORdOnly = 0;
inline constexpr std::uint32_t kOWrOnly = 1;
inline constexpr std::uint32_t kORdWr = 2;
inline constexpr std::uint32_t kONoAccess = 3;  // no access rights: for stat and identity only
inline constexpr std::uint32_t kOAccessMask = 3;
inline constexpr std::uint32_t kOCreat = 0x4;
inline constexpr std::uint32_t kOExcl = 0x8;
inline constexpr std::uint32_t kOTrunc = 0x10;
inline constexpr std::uint32_t kODirectory = 0x80;
inline constexpr std::uint32_t kONoFollow = 0x100;
// A file created by the open is readable and writable by its owner only (0600, before the umask);
// otherwise by everyone the umask lets (0666).
inline constexpr std::uint32_t kOOwnerOnly = 0x200;

inline constexpr int kAtFdCwd = -100;
inline constexpr int kAtRemoveDir = 512;

// Linux errno numbers the layer itself reports.
namespace errnum {
inline constexpr std::uint16_t kEPERM = 1;
inline constexpr std::uint16_t kENOENT = 2;
inline constexpr std::uint16_t kEINTR = 4;
inline constexpr std::uint16_t kEIO = 5;
inline constexpr std::uint16_t kEBADF = 9;
inline constexpr std::uint16_t kENOMEM = 12;
inline constexpr std::uint16_t kEACCES = 13;
inline constexpr std::uint16_t kEBUSY = 16;
inline constexpr std::uint16_t kEEXIST = 17;
inline constexpr std::uint16_t kEXDEV = 18;
inline constexpr std::uint16_t kENOTDIR = 20;
inline constexpr std::uint16_t kEISDIR = 21;
inline constexpr std::uint16_t kEINVAL = 22;
inline constexpr std::uint16_t kENFILE = 23;
inline constexpr std::uint16_t kEMFILE = 24;
inline constexpr std::uint16_t kENOSPC = 28;
inline constexpr std::uint16_t kEROFS = 30;
inline constexpr std::uint16_t kEMLINK = 31;
inline constexpr std::uint16_t kENAMETOOLONG = 36;
inline constexpr std::uint16_t kENOTEMPTY = 39;
inline constexpr std::uint16_t kELOOP = 40;
inline constexpr std::uint16_t kESTALE = 116;
}  // namespace errnum

// The calling thread's last failure; written only on failure.
std::uint16_t last_errno();
void set_last_errno(std::uint16_t value);

// Mode type bits (POSIX values).
inline constexpr std::uint32_t kModeTypeMask = 0170000;
inline constexpr std::uint32_t kModeDir = 0040000;
inline constexpr std::uint32_t kModeFile = 0100000;
inline constexpr std::uint32_t kModeLink = 0120000;

struct FileStat {
  std::uint64_t dev = 0;  // volume (device number)
  std::uint64_t ino = 0;  // file id on that volume
  std::uint64_t size = 0;
  std::int64_t mtime = 0;        // last write, whole seconds since 1970 UTC (floor)
  std::int64_t ctime = 0;        // creation (birth) time where the file system keeps one, else
                                 // the last status change
  std::uint64_t alloc_size = 0;  // bytes allocated on disk
  bool alloc_known = false;      // alloc_size is the system's answer (0 for a sparse file)
  std::uint64_t mount = 0;       // the mount the file is reached through; 0 where the system
                                 // does not tell (bind mounts of one volume share dev, not this)
  std::int64_t change_ns = 0;    // last status change (any write changes it), nanoseconds
  std::int64_t mtime_ns = 0;     // last write, nanoseconds since 1970 UTC
  std::uint32_t mode = 0;        // POSIX type and permission bits
  std::uint32_t nlink = 0;
  std::uint32_t uid = 0;  // the owner's user id
  bool dataless = false;  // contents not on this disk (never, on this platform)
  bool ok = false;        // false, and every other field zero, after a failure

  bool is_dir() const { return (mode & kModeTypeMask) == kModeDir; }
  bool is_file() const { return (mode & kModeTypeMask) == kModeFile; }
  bool is_link() const { return (mode & kModeTypeMask) == kModeLink; }
};

// Whether two stats, both taken, are of one file however it was reached: the same device and
// inode, or, for a view that reports a device of its own (an overlay and its lower folder, a FUSE
// mirror), the same inode number, size, and modification and change times to the nanosecond.
inline bool is_same_file(const FileStat& a, const FileStat& b) {
  if (!a.ok || !b.ok || a.ino == 0 || a.ino != b.ino) return false;
  return a.dev == b.dev || (a.size == b.size && a.mtime_ns == b.mtime_ns &&
                            a.change_ns == b.change_ns && a.mode == b.mode);
}

// A stat answer with an engine code: 0, or kStatFailed (then only the code counts).
struct StatResult {
  FileStat stat;
  ErrorCode code = err::kOk;
};

// ---- Descriptors and I/O -------------------------------------------------------------------

int posix_open(const char* path, std::size_t length, std::uint32_t flags);
int posix_open(std::string_view path, std::uint32_t flags);
// name is relative to the folder descriptor (or stands alone with kAtFdCwd).
int posix_openat(int dirfd, const char* name, std::uint32_t flags);
// The folder's remembered path + "/" + name (the "/" left out when the path is empty or ends in
// one); the name alone for kAtFdCwd; nullopt (EBADF) for a bad descriptor.
std::optional<std::string> resolve_at_path(int dirfd, std::string_view name);
// Takes over an open OS descriptor under the given path; the new engine descriptor, or -1.
int fd_table_insert(int os_fd, std::string path);
int posix_close(int fd);
// The number of descriptors the process may have open (its current limit).
std::uint64_t open_file_limit();
// Grows the process's descriptor table to hold `count` descriptors (no more than the limit), so
// that workers about to open many files at once need not grow it. A table only grows, and growing
// it while the process has other threads makes every thread that opens a file meanwhile wait for
// the system's readers of the old table to finish, several milliseconds each time; a stage sizes
// it before its workers start. Opens and keeps nothing; does nothing when the table is large
// enough or on any failure.
void reserve_descriptors(std::uint64_t count);
// Bytes read, 0 at end of file, -1 on failure.
std::int64_t posix_read(int fd, void* buffer, std::size_t count);
std::int64_t posix_pread(int fd, void* buffer, std::size_t count, std::uint64_t offset);
// Bytes written (possibly fewer than count), -1 on failure.
std::int64_t posix_write(int fd, const void* buffer, std::size_t count);
// Writes at a file offset without moving the file position; bytes written or -1.
std::int64_t posix_pwrite(int fd, const void* buffer, std::size_t count, std::uint64_t offset);
// Flushes the file's data and metadata to the device; 0 or -1.
int posix_fsync(int fd);
// Starts writing [offset, offset + length) of the file to the device without waiting for it, so
// that a later posix_fsync has less left to wait for. Only advice: errors are not reported.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);
// The path a descriptor was opened with (empty for a bad descriptor).
std::string descriptor_path(int fd);

// A path made ready for a *at system call: a folder descriptor and a NUL-terminated name, for the
// layer itself and for the platform code that calls the system itself (the shell's file
// browser). A path the kernel takes whole is used as it is (kAtFdCwd); a longer one, up to
// kMaxPathBytes, has its folder opened a run of whole components at a time, links followed as the
// kernel follows them, and keeps its last component; that folder's descriptor is owned here.
class OsPath {
 public:
  OsPath() = default;
  OsPath(const OsPath&) = delete;
  OsPath& operator=(const OsPath&) = delete;
  ~OsPath();
  // 0, or the errno of the failure.
  int resolve(std::string_view path);
  int dirfd() const { return dirfd_; }
  const char* name() const { return name_.c_str(); }

 private:
  int dirfd_ = kAtFdCwd;
  int owned_ = -1;
  std::string name_;
};

// ---- Stat ----------------------------------------------------------------------------------

FileStat posix_fstat(int fd);
// follow: links are followed; otherwise a link is described itself.
FileStat posix_stat(const char* path, bool follow);
// Never follows links.
StatResult posix_fstatat(int dirfd, const char* name);
StatResult stat_file_info(const char* path);
// A descriptor open for reading a regular file (links followed), or kCannotOpenFile /
// kNotRegularFile. Special files (pipes, devices, sockets) are never opened for reading.
Result<int> open_regular_file(int dirfd, const char* name);

// ---- Files read through one open folder, outside the descriptor table ----------------------

// A folder held open to read the regular files in it, and such a file open for reading. Neither
// enters the descriptor table: opening, reading and closing take no lock shared with other
// threads and allocate nothing per file, so that hashing workers can read many small files on
// every core at once. The fault hook sees the folder's open and each file's open as kOpen of its
// path and each read as kRead; the read hook sees each read with the file's path.
struct ReadFolder;
// Opens the folder at path (links followed); nullptr with errno set.
ReadFolder* read_folder_open(std::string_view path);
void read_folder_close(ReadFolder* folder);

// A regular file open for reading, closed when this is destroyed.
class FolderFile {
 public:
  FolderFile() = default;
  ~FolderFile();
  FolderFile(const FolderFile&) = delete;
  FolderFile& operator=(const FolderFile&) = delete;

  // Opens name in the folder, or the whole path name with no folder (links followed), like
  // open_regular_file: 0, kCannotOpenFile, or kNotRegularFile for anything but a regular file,
  // which is closed again unread. The folder and name must outlive this object; once open, it
  // must not be opened again.
  [[nodiscard]] ErrorCode open(const ReadFolder* folder, const char* name);
  // As posix_read and posix_pread.
  std::int64_t read(void* buffer, std::size_t count);
  std::int64_t pread(void* buffer, std::size_t count, std::uint64_t offset);
  // Asks the system to start reading [offset, offset + length) of the open file into memory and
  // returns without waiting for it, so that a later read finds it there. Only advice: nothing
  // is reported, and a file not open is left alone.
  void will_need(std::uint64_t offset, std::uint64_t length) const;

 private:
  std::string path() const;  // for the test hooks
  const ReadFolder* folder_ = nullptr;
  const char* name_ = nullptr;
  int os_ = -1;
};

// ---- Renaming and removal ------------------------------------------------------------------

// Replaces an existing target; a link is moved itself.
int posix_rename(const char* old_path, const char* new_path);
// Renames relative to two folder descriptors, replacing an existing target; a link is moved
// itself.
int posix_renameat(int old_dirfd, const char* old_name, int new_dirfd, const char* new_name);
// With folder set, removes an empty folder; otherwise a file or a link (also a link to a folder).
// Renames old_name of the folder old_dirfd to new_name of new_dirfd without ever replacing what
// is there (see rename_no_replace_os); -1 with errno set (EEXIST when the name is taken).
int posix_renameat_no_replace(int old_dirfd, const char* old_name, int new_dirfd,
                              const char* new_name);
int posix_unlink(const char* path, std::size_t length, bool folder);
int unlink_file(const char* path);
int posix_unlinkat(int dirfd, const char* name, int flags);

// ---- Renaming without replacing, on OS descriptors -----------------------------------------

// Renames the entry old_name of the folder old_os_dir to new_name of new_os_dir (OS descriptors of
// folders, O_PATH ones too, or kAtFdCwd), never replacing an entry that is there or appears
// meanwhile: the exclusive rename (RENAME_NOREPLACE) where the file system has one; where it has
// none (FUSE volumes, FAT and exFAT through FUSE, older kernels) the new name is first reserved,
// for a file by creating it exclusively (O_EXCL, no access for anyone), for a folder by making an
// empty folder there (no access for anyone), and the entry is renamed onto the reservation only
// while the name still holds that very reservation, empty; a reservation the rename did not take
// is removed again. A file system that will not put a folder onto an empty folder replaces no
// folder at all: there the reservation goes first and the folder is renamed plainly, since the
// system never puts a folder onto anything but a folder. One link of a file, or the folder and
// what is in it, is renamed; a link is renamed itself. 0, or the errno (EEXIST when the name is
// taken). The fault hook sees kRename of new_name before each rename and kOpen of new_name before
// the reservation; an answer of EINVAL to the first kRename stands for a file system without the
// exclusive rename. The shell's copies, moves and Trash and the engine's renames all use this.
int rename_no_replace_os(int old_os_dir, const char* old_name, int new_os_dir,
                         const char* new_name);

// ---- Removal through folder descriptors --------------------------------------------------

// Opens the folder at an absolute path without following a link anywhere on the way (openat2
// with RESOLVE_NO_SYMLINKS, else one component at a time with O_NOFOLLOW): an engine descriptor
// that serves as the folder of *at calls (not for listing), or -1 with ELOOP when a link is on
// the way. The fault hook sees it as kOpen of path.
int open_folder_no_links(std::string_view path);
// The OS descriptor behind an engine descriptor, or -1 (EBADF). For handing an open folder to
// the shell's Trash.
int os_descriptor(int fd);
// A new OS descriptor (close-on-exec) for the same open folder, owned by the caller; -1 on failure.
int os_descriptor_dup(int fd);

// ---- Canonical paths -----------------------------------------------------------------------

inline constexpr std::size_t kRealpathBufSize = 4096;
// The final path (links followed) as a NUL-terminated engine path of at most 4,095 bytes.
char* posix_realpath(const char* path, char (&out)[kRealpathBufSize]);
// The canonical path, trailing "/" removed above the root; nullopt when it cannot be resolved
// (or the input is empty).
std::optional<std::string> realpath_alloc_z(std::string_view path);
// Like realpath_alloc_z, also for paths longer than the kernel takes or names (up to
// kMaxPathBytes): their real path is found by walking up from the folder they name.
std::optional<std::string> realpath_any_length(std::string_view path);
// Like realpath_alloc_z, but the input unchanged where that gives no path.
std::string realpath_alloc(std::string_view path);

// ---- Directory streams ---------------------------------------------------------------------

// Kinds a listing reports (the values of the POSIX d_type).
inline constexpr std::uint8_t kDtFifo = 1;
inline constexpr std::uint8_t kDtChr = 2;
inline constexpr std::uint8_t kDtDir = 4;
inline constexpr std::uint8_t kDtBlk = 6;
inline constexpr std::uint8_t kDtReg = 8;
inline constexpr std::uint8_t kDtLnk = 10;
inline constexpr std::uint8_t kDtSock = 12;

struct DirStream;

// A listing of the folder open on fd; the stream takes the descriptor over. nullptr with EBADF,
// ENOTDIR or ENOMEM.
DirStream* posix_fdopendir(int fd);
// Opens the folder at path (links followed, like posix_open with kODirectory) as a listing that
// holds its own OS descriptor outside the descriptor table: opening, listing, stat-ing below it
// and closing it take no lock shared with other threads. dirstream_fd answers -1 for it. The
// folder's own stat carries only its kind, file id, volume and size. nullptr with errno set on
// failure; the fault hook sees it as kOpen of path.
DirStream* dirstream_open(std::string_view path);
// Opens the folder `name` of the listed folder as a listing of its own, never through a link (a
// link, or anything but a folder, fails): outside the descriptor table like dirstream_open's
// streams, its path the listed folder's path + "/" + name, its own stat complete. A walk that
// opens its folders this way takes no lock shared with other threads below its top folder.
// nullptr with errno set on failure; the fault hook sees it as kOpen of that path.
DirStream* dirstream_open_child(const DirStream* parent, const char* name);
// Opens name in the listed folder with engine flags: an engine descriptor (its path the folder's
// path + "/" + name), or -1 with errno set. The fault hook sees it as kOpen of that path.
int dirstream_openat(const DirStream* stream, const char* name, std::uint32_t flags);
// The next entry's NUL-terminated name ("." and ".." included), nullptr at the end or on failure
// (errno set only on failure). Valid until the next call on the stream.
const char* posix_readdir(DirStream* stream);
// The current entry's kind (kDt*; an unknown kind from the listing is resolved with a stat) and
// file id.
std::uint8_t dirstream_type(const DirStream* stream);
std::uint64_t dirstream_ino(const DirStream* stream);
// The descriptor the stream owns.
int dirstream_fd(const DirStream* stream);
// The listed folder's own stat, taken when the stream was opened.
const FileStat& dirstream_folder_stat(const DirStream* stream);
// Stat of an entry of the listed folder, links not followed: one fstatat on the stream's own
// descriptor, without touching the descriptor table, so a walker's per-entry work takes no lock.
StatResult dirstream_stat(const DirStream* stream, const char* name);
// Like dirstream_stat, asking the system only for what a walk reads: kind and mode, file id,
// volume, size, last write, allocation and link count. The other fields may be zero.
StatResult dirstream_stat_basic(const DirStream* stream, const char* name);
// The target text of a link in the listed folder into buffer (no terminator); its length, or -1
// with errno set (ENAMETOOLONG when it does not fit).
std::int64_t dirstream_readlink(const DirStream* stream, const char* name, char* buffer,
                                std::size_t capacity);
// True when the listed folder belongs to one of the kernel's virtual file systems (process and
// system information, device, control and debug file systems): they hold no user data, and
// some of their files report sizes that do not exist.
bool dirstream_on_virtual_fs(const DirStream* stream);
// Listing buffers are sized to the folder (4 KiB to 256 KiB).
// Closes the descriptor and frees the stream.
void posix_closedir(DirStream* stream);

struct DupOpenDirResult {
  std::uint16_t err = 0;
  bool failed = false;
};
// Empties the folder open on fd, recursively: every file and link is removed and every folder
// below it emptied and removed. Everything is reached through open folder descriptors, never by
// a path again: links are never followed (a folder swapped for a link meanwhile fails with
// ELOOP, one replaced by another folder with ESTALE), and the removal never crosses into another
// file system or mount, bind mounts of the same volume included (EXDEV). Holds a bounded number
// of descriptors however deep the tree. Stops at the first failure, leaving what it had not
// reached. The fault hook sees each folder open (kOpen) and each removal (kUnlink) with the
// entry's path below the descriptor's path.
DupOpenDirResult posix_dup_opendir(int fd);

// ---- Whole files ---------------------------------------------------------------------------

// Which files a whole-file read takes.
enum class WholeFile : std::uint8_t {
  kAny,            // whatever the path names, links followed
  kRegularNoLink,  // a regular file reached without a link at the last component
  // As kRegularNoLink, and the file is this user's own with no other name: another owner fails
  // with errno EPERM, other names (hard links) with EMLINK, both as kNotRegularFile.
  kOwnRegularNoLink,
};
// No cap on a whole-file read: the file is read however long it is.
inline constexpr std::uint64_t kNoReadCap = ~std::uint64_t{0};

// The one read of a whole file into memory: its bytes, or kCannotOpenFile, kNotRegularFile (for
// kRegularNoLink and kOwnRegularNoLink, something else is there), kReadFailed, kOutOfMemory,
// kFileTooLarge (> cap). The file layer's errno keeps the reason of a failed open or read.
Result<std::string> read_file_capped(const char* path, std::uint64_t cap,
                                     WholeFile kind = WholeFile::kAny);

// A buffered streaming writer over a descriptor. drain() writes the buffer, then each piece in
// full, the last piece `splat` times; kWriteFailed on a failed or empty write (EINTR retried).
class FdWriter {
 public:
  FdWriter(int fd, std::span<char> buffer) : fd_(fd), buf_(buffer) {}
  [[nodiscard]] Result<std::size_t> drain(std::span<const std::string_view> pieces,
                                          std::size_t splat = 1);
  [[nodiscard]] ErrorCode write(std::string_view bytes);
  [[nodiscard]] ErrorCode flush();

 private:
  [[nodiscard]] ErrorCode write_all(const char* data, std::size_t size);
  int fd_;
  std::span<char> buf_;
  std::size_t fill_ = 0;
};

// ---- Test hooks ----------------------------------------------------------------------------

enum class FileOp { kOpen, kRead, kWrite, kStat, kRename, kUnlink, kList, kRealpath };
// When set, called before each operation with its path (or empty); a non-zero answer makes the
// operation fail with that errno. For tests that need an I/O error at a chosen place.
using FaultHook = std::uint16_t (*)(FileOp op, std::string_view path);
void set_fault_hook_for_test(FaultHook hook);
// When set, called at a named point of a run (e.g. "space walked": a disk-space run's walk has
// ended and its sizes are not yet added up) with a check that says whether the run was
// cancelled. For tests that hold a run at a point they know until they cancel it.
using HoldHook = void (*)(std::string_view point, bool (*cancelled)(const void* run),
                          const void* run);
void set_hold_hook_for_test(HoldHook hook);
void hold_point(std::string_view point, bool (*cancelled)(const void* run), const void* run);
// When set, called before each read (posix_read, posix_pread) with the descriptor's path, the
// offset (kReadAtPosition for posix_read) and the byte count asked for. For tests that count
// what a stage reads, or act at a chosen read.
inline constexpr std::uint64_t kReadAtPosition = ~std::uint64_t{0};
using ReadHook = void (*)(std::string_view path, std::uint64_t offset, std::size_t count);
void set_read_hook_for_test(ReadHook hook);

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_FILE_LAYER_H_
