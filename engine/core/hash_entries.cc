// engine_hash_file: the whole-content digest of one file, for callers outside a scan.
#include <cstring>

#include "base/c_guard.h"
#include "core/hashing.h"
#include "vorpane/engine.h"

extern "C" {

int32_t engine_hash_file(const char* path, uint32_t flags, uint8_t* out) {
  if (path == nullptr || out == nullptr) return -1;
  return vorpane::engine::guarded<int32_t>(-1, nullptr, [&]() -> int32_t {
    const vorpane::engine::HashResult r =
        vorpane::engine::hash_path(nullptr, (flags & 1) != 0, path, std::strlen(path));
    if (r.status != vorpane::engine::err::kOk) return -1;
    std::memcpy(out, r.digest.data(), r.digest.size());
    return 0;
  });
}

}  // extern "C"
