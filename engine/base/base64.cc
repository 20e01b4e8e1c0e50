// Standard Base64 over libcrypto's block coder, with the strict checks the block decoder leaves
// out (it skips blanks around the text and keeps the padding's zero bytes).
#include "base/base64.h"

#include <openssl/evp.h>

namespace vorpane::engine {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void base64_append(std::string& out, std::string_view b) {
  if (b.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + (b.size() + 2) / 3 * 4 + 1);  // EVP_EncodeBlock writes a NUL after the text
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + at),
                      reinterpret_cast<const unsigned char*>(b.data()), static_cast<int>(b.size()));
  out.resize(at + static_cast<std::size_t>(written));
}

std::optional<std::string> base64_decode(std::string_view t) {
  if (t.size() % 4 != 0) return std::nullopt;
  if (t.empty()) return std::string();
  std::size_t pad = 0;
  if (t.back() == '=') pad = t[t.size() - 2] == '=' ? 2 : 1;
  const std::size_t data = t.size() - pad;
  for (std::size_t i = 0; i < data; ++i) {
    if (kAlphabet.find(t[i]) == std::string_view::npos) return std::nullopt;
  }
  // Padding must leave no stray bits in the last character.
  const std::size_t last = kAlphabet.find(t[data - 1]);
  if ((pad == 1 && (last & 0x3) != 0) || (pad == 2 && (last & 0xF) != 0)) return std::nullopt;
  std::string out(t.size() / 4 * 3, '\0');
  const int decoded =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(t.data()), static_cast<int>(t.size()));
  if (decoded < 0 || static_cast<std::size_t>(decoded) != out.size()) return std::nullopt;
  out.resize(out.size() - pad);
  return out;
}

}  // namespace vorpane::engine
