// The whole-file writes the shell calls directly.
#include <string>
#include <string_view>

#include "base/replace_file.h"
#include "platform/file_layer.h"
#include "vorpane/engine.h"

extern "C" {

// Gives the shell a C interface to the engine's file code. Writing answers 0 or a nonzero number:
// an errno value, or -1 when the target is refused as not regular and is not a folder. The write
// and the clean-up catch exceptions, so none crosses into the C caller.
int32_t engine_write_file(const char* path, const char* bytes, uint64_t length) {
  namespace pf = vorpane::platform;
  using vorpane::engine::ErrorCode;
  if (path == nullptr || (bytes == nullptr && length != 0)) return pf::errnum::kEINVAL;
  // Cleared first so that a nonzero value read below comes from this write, not an earlier
  // failure.
  pf::set_last_errno(0);
  ErrorCode e = vorpane::engine::err::kOutOfMemory;
  try {
    e = vorpane::engine::replace_file(std::string(path),
                                      std::string_view(bytes == nullptr ? "" : bytes, length));
  } catch (...) {
    return pf::errnum::kENOMEM;
  }
  if (e == vorpane::engine::err::kOk) return 0;
  if (e == vorpane::engine::err::kNotRegularFile) {
    // A folder is named by the system's own error; anything else by the refusal.
    return pf::posix_stat(path, false).is_dir() ? pf::errnum::kEISDIR : -1;
  }
  return pf::last_errno() != 0 ? pf::last_errno() : pf::errnum::kEIO;
}

void engine_set_file_fault_sink(void (*sink)(const char* text)) {
  vorpane::engine::set_file_fault_sink(sink);
}

uint64_t engine_remove_stale_partials(const char* folder) {
  if (folder == nullptr) return 0;
  try {
    return vorpane::engine::remove_stale_partials(folder);
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
