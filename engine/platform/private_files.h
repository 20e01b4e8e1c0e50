// The program's own folders and files: made readable by their owner only, and taken one writer
// at a time across processes.
#ifndef VORPANE_ENGINE_PLATFORM_PRIVATE_FILES_H_
#define VORPANE_ENGINE_PLATFORM_PRIVATE_FILES_H_

#include <string>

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
