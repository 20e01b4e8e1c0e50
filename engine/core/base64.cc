// Standard Base64.
#include "core/base64.h"

#include <cstdint>

namespace vorpane::engine {
namespace {

// Encodes bytes as padded Base64 text and decodes it strictly, with value_of undoing the lookup in
// this table; each direction packs a group into a 24-bit value and takes it apart again.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' too, so padding passes only where base64_decode skips this call.
int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void base64_append(std::string& out, std::string_view b) {
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    // The casts keep a byte of 0x80 or more from sign-extending over its neighbours.
    const std::uint32_t v = static_cast<std::uint8_t>(b[i]) << 16 |
                            static_cast<std::uint8_t>(b[i + 1]) << 8 |
                            static_cast<std::uint8_t>(b[i + 2]);
    out.push_back(kAlphabet[v >> 18]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = b.size() - i;
  if (rest == 0) return;
  // One or two bytes remain; the missing ones count as zero bits, so "M" (0x4D) gives indexes 19
  // and 16, hence "TQ==".
  std::uint32_t v = static_cast<std::uint8_t>(b[i]) << 16;
  if (rest == 2) v |= static_cast<std::uint8_t>(b[i + 1]) << 8;
  out.push_back(kAlphabet[v >> 18]);
  out.push_back(kAlphabet[(v >> 12) & 63]);
  out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
  out.push_back('=');
}

std::optional<std::string> base64_decode(std::string_view t) {
  // Empty text passes and decodes to an empty string, not nullopt.
  if (t.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(t.size() / 4 * 3);
  for (std::size_t i = 0; i < t.size(); i += 4) {
    const bool last = i + 4 == t.size();
    int pad = 0;
    // A '=' in an earlier group, or before a non-'=' character, leaves pad at 0 and is refused
    // below.
    if (last && t[i + 3] == '=') pad = t[i + 2] == '=' ? 2 : 1;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      const int d = k >= 4 - pad ? 0 : value_of(t[i + k]);
      if (d < 0) return std::nullopt;
      v = v << 6 | static_cast<std::uint32_t>(d);
    }
    // Padding must leave no stray bits in the last character.
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return std::nullopt;
    out.push_back(static_cast<char>(v >> 16));
    if (pad < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(v & 0xFF));
  }
  return out;
}

}  // namespace vorpane::engine
