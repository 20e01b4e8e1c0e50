// The Trash through GIO, which renames into the volume's Trash folder and never copies.
#include "platform/freedesktop/trash.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace vorpane::platform {
namespace {

void write_error(char* err, uint64_t err_len, const std::string& reason) {
  if (err == nullptr || err_len <= 1) return;
  const std::string text = "Error during a `trash` operation: " + reason;
  const std::size_t n = std::min<std::size_t>(text.size(), err_len - 1);
  std::memcpy(err, text.data(), n);
  err[n] = '\0';
}

// 0 when the path is there (links not followed), else the errno of the failed look.
int look(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 ? 0 : errno;
}

bool gone(int e) { return e == ENOENT || e == ENOTDIR; }

}  // namespace

extern "C" int32_t trash_callback(void* /*user_data*/, const char* const* paths, uint64_t count,
                                  char* err, uint64_t err_len) {
  if (paths == nullptr || count == 0) {
    write_error(err, err_len, "no paths were given");
    return -1;
  }
  // Every path must be there before anything moves, so a refused batch moved nothing of its own
  // making. A lone path that is gone counts as moved; one that cannot be looked at for another
  // reason is still there, so that is a failure.
  for (uint64_t i = 0; i < count; ++i) {
    const int e = paths[i] == nullptr ? ENOENT : look(paths[i]);
    if (e == 0) continue;
    if (count == 1 && gone(e)) return 0;
    write_error(err, err_len,
                std::string(std::strerror(e)) + ": " + (paths[i] != nullptr ? paths[i] : "(none)"));
    return -1;
  }
  for (uint64_t i = 0; i < count; ++i) {
    GFile* file = g_file_new_for_path(paths[i]);
    GError* error = nullptr;
    const gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (!moved) {
      write_error(err, err_len, error != nullptr ? error->message : "unknown failure");
      if (error != nullptr) g_error_free(error);
      return -1;
    }
  }
  return 0;
}

}  // namespace vorpane::platform
