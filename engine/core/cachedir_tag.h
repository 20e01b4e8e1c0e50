// The cache directory tag: a file "CACHEDIR.TAG" whose first 43 bytes are the standard signature
// marks its folder as a cache that backup and clean-up tools may pass over or remove.
#ifndef VORPANE_ENGINE_CORE_CACHEDIR_TAG_H_
#define VORPANE_ENGINE_CORE_CACHEDIR_TAG_H_

#include <string_view>

namespace vorpane::platform {
struct DirStream;
}

namespace vorpane::engine {

inline constexpr std::string_view kCachedirTagName = "CACHEDIR.TAG";
inline constexpr std::string_view kCachedirTagSignature =
    "Signature: 8a477f597d28d172789f06886806bc55";

// Whether the folder open on dir_fd (an engine descriptor) holds a regular file "CACHEDIR.TAG",
// not reached through a link, that begins with the signature. What follows the signature is not
// read. A descriptor below 3 answers false with EBADF; a short file or any failure answers false.
bool has_cachedir_tag(int dir_fd);
// The same for the folder a listing is open on.
bool has_cachedir_tag(const platform::DirStream* folder);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_CACHEDIR_TAG_H_
