// The built-in move operation of a build-output run.
#include "clean/clean_records.h"

#include "platform/path_text.h"

namespace vorpane::engine {

int clean_trash_unsupported(void* /*context*/, std::string_view path, std::string_view& refusal) {
  const std::size_t root = platform::path_root_len(path);
  refusal = root == 0 || root >= path.size() ? "not an absolute path below the root"
                                             : "the Trash is not supported on this platform";
  return 1;
}

}  // namespace vorpane::engine
