// The --serve page file in the user's runtime folder.
#include "platform/freedesktop/serve_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "engine/platform/os_error.h"
#include "platform/freedesktop/folders.h"

namespace vorpane::platform {

namespace {

// Writes the page through a temporary file in the same folder and remembers its path, so that the
// end of the process can remove it. Writing sets the remembered path; removal and hand-over both
// clear it. The mutex covers that path, not the writing of the file.
std::mutex g_page_mutex;
std::string g_page;  // guarded by g_page_mutex: the page to remove at the end

// lstat makes a link fail the folder test. Mode 0700 passes; 0750 leaves 050 under the mask and is
// refused.
bool private_folder_of_mine(const char* path) {
  struct stat st {};
  return path != nullptr && path[0] == '/' && ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A write may take only part of the bytes, so the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string serve_page_folder(const std::string& own_folder) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); private_folder_of_mine(runtime)) {
    return runtime;
  }
  return make_folders(own_folder) ? own_folder : std::string();
}

Result<std::string, Failure> write_serve_page(const std::string& folder, const std::string& name,
                                              const std::string& contents) {
  const std::string path = folder + "/" + name;
  const std::string partial = path + "." + std::to_string(::getpid()) + ".partial";
  ::unlink(partial.c_str());
  // O_EXCL fails on an existing name, hence the unlink of any leftover just before.
  const int fd =
      ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Failure{"could not write " + path + ": " + os_error_text(errno)};
  const bool written = write_whole(fd, contents);
  // Kept because close may change errno before the failure is reported.
  const int saved = errno;
  ::close(fd);
  if (!written || ::rename(partial.c_str(), path.c_str()) != 0) {
    const int code = written ? errno : saved;
    ::unlink(partial.c_str());
    return Failure{"could not write " + path + ": " + os_error_text(code)};
  }
  const std::lock_guard<std::mutex> lock(g_page_mutex);
  // Reached only after the rename, so a failed write leaves the earlier remembered page in place.
  g_page = path;
  return path;
}

void remove_serve_page() {
  const std::lock_guard<std::mutex> lock(g_page_mutex);
  if (g_page.empty()) return;
  ::unlink(g_page.c_str());
  // Cleared so that a second call cannot delete a file put at that path since.
  g_page.clear();
}

void hand_over_serve_page() {
  const std::lock_guard<std::mutex> lock(g_page_mutex);
  g_page.clear();
}

std::string file_url(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
        std::string_view("/-._~").find(c) != std::string_view::npos) {
      url += c;
    } else {
      url += '%';
      // A space, 0x20, gives "%20". The unsigned byte keeps values above 127 from becoming
      // negative indexes.
      url += kHex[b >> 4];
      url += kHex[b & 15];
    }
  }
  return url;
}

}  // namespace vorpane::platform
