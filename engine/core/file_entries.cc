// The file operations the shell calls directly: rename (move) and remove.
#include "platform/file_layer.h"
#include "vorpane/engine.h"

extern "C" {

int32_t engine_rename(const char* old_path, const char* new_path) {
  if (old_path == nullptr || new_path == nullptr) return -1;
  return vorpane::platform::posix_rename(old_path, new_path) == 0 ? 0 : -1;
}

int32_t engine_remove(const char* path) {
  if (path == nullptr) return -1;
  return vorpane::platform::unlink_file(path) == 0 ? 0 : -1;
}

}  // extern "C"
