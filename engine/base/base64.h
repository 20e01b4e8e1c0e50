// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#ifndef VORPANE_ENGINE_BASE_BASE64_H_
#define VORPANE_ENGINE_BASE_BASE64_H_

#include <optional>
#include <string>
#include <string_view>

namespace vorpane::engine {

void base64_append(std::string& out, std::string_view bytes);
// The decoded bytes, or nullopt for a length that is not a multiple of 4, a character outside
// the alphabet, or bad padding.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_BASE64_H_
