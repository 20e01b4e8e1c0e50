// The program's own folders and files: made readable by their owner only, and taken one writer
// at a time across processes.
#ifndef VORPANE_ENGINE_PLATFORM_PRIVATE_FILES_H_
#define VORPANE_ENGINE_PLATFORM_PRIVATE_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vorpane::platform {

// Creates the folder and its missing parents, each created 0700, and makes the folder itself
// 0700 when it was there already. A folder reached through a link, something that is not a
// folder, or a folder of another user is refused (errno EPERM or ENOTDIR kept by the file
// layer). 0 or -1.
int make_private_folder(const std::string& path);

// Makes a regular file of this user 0600 (a link is not followed, anything else left alone). A
// file with other names (hard links) is not this program's own and is left as it is (errno
// EMLINK). 0, or -1 when there is no such file or it could not be changed.
int make_owner_only_file(const std::string& path);

// Moves the entry at path (a file, a link itself, anything) aside under a new name beside it that
// nothing else uses, "<path>.<tag>-<16 hexadecimal digits>", never replacing anything; the new
// path in aside. 0, or -1 with the file layer's errno.
int set_aside(const std::string& path, const char* tag, std::string& aside);

// Takes the exclusive lock of the open file (an engine descriptor) without waiting. 0; or -1 with
// the file layer's errno: EWOULDBLOCK when another open of it holds the lock (a removal still
// running), anything else when the lock cannot be taken. The lock ends when the descriptor is
// closed or the process ends.
int lock_file_now(int fd);
inline constexpr std::uint16_t kLockHeld = 11;  // EWOULDBLOCK

// Creates the file name in folder (0600), open for reading and writing as an engine descriptor,
// with its exclusive lock held before the name can be seen: it is made without a name (or under a
// temporary one), locked, then linked under name, never replacing anything. -1 with the file
// layer's errno (EEXIST when name is taken).
int create_locked_file(const std::string& folder, const std::string& name);

// Opens the file at path for reading (an engine descriptor) only when it is a regular file of
// this user of at most cap bytes, reached without a link and without waiting (a FIFO or a device
// is never waited on). -1 with the file layer's errno: ELOOP (a link), EISDIR (a folder), EPERM
// (anything else that is not a regular file, or another user's), EFBIG (larger than cap), or the
// open's own.
int open_own_regular_file(const std::string& path, std::uint64_t cap);

// Writes bytes at offset of the open file (an engine descriptor) in full and flushes its data
// (and size) to the device. 0; or -1 with the file layer's errno, the file cut back to offset.
int write_synced(int fd, std::string_view bytes, std::uint64_t offset);

// Holds an exclusive lock on a folder of the program's own (flock, released on destruction or
// at the process's end), so that two instances change what it holds one after the other. A lock
// that cannot be taken (the folder cannot be opened) is not held; held() says so.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace vorpane::platform

#endif  // VORPANE_ENGINE_PLATFORM_PRIVATE_FILES_H_
