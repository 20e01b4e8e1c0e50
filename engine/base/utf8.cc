// UTF-8 validation, repair and encoding.
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace vorpane::engine {

namespace {

// The length of the leading run of ASCII bytes, eight at a time: most paths are ASCII throughout.
std::size_t ascii_prefix(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    // memcpy reads the eight bytes without needing alignment. The mask tests the top bit of each
    // byte, so byte order does not matter. On a hit, the loop below finds the exact position
    // within the block.
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if ((w & 0x8080808080808080ULL) != 0) break;
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

// Answers the length of the sequence at i, or 0 with *bad set to the number of bytes to skip. The
// index must be inside s, and *bad is left untouched on success.
std::size_t utf8_sequence_at(std::string_view s, std::size_t i, std::size_t* bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // C0 and C1 could only start overlong forms of ASCII, so they end in the last branch with stray
  // continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2;
    // A lower second byte would encode a value below U+0800, which has a shorter form.
    lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2;
    // ED followed by A0 or more would be a surrogate, U+D800 to U+DFFF.
    hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3;
    // Below 90 the value would fit in three bytes.
    lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3;
    // Above 8F the value would pass U+10FFFF, the last code point.
    hi = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  // The offending byte is not counted in *bad, so it is examined afresh. For E2 82 41, k = 2 fails
  // on 41 and *bad is 2; repair then writes one U+FFFD and keeps the "A".
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      *bad = k;
      return 0;
    }
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      *bad = k;
      return 0;
    }
  }
  return need + 1;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = ascii_prefix(s); i < s.size();) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence_at(s, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8_repaired(std::string& out, std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence_at(s, i, &bad);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
}

std::string utf8_repaired(std::string_view s) {
  std::string out;
  if (is_valid_utf8(s)) {
    out.assign(s);
  } else {
    append_utf8_repaired(out, s);
  }
  return out;
}

// The value is encoded as given, so the caller must pass a valid code point. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void append_utf8_codepoint(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Upper-case digits are refused because append_exact_form writes lower case, which leaves one
// spelling for each byte.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

// A path needs the exact form when repaired text would be ambiguous: a real U+FFFD looks the same
// there as a replaced malformed byte.
bool needs_exact_form(std::string_view path) {
  // ASCII holds neither a malformed sequence nor U+FFFD; the rest starts a sequence.
  const std::string_view rest = path.substr(ascii_prefix(path));
  if (rest.empty()) return false;
  return rest.find(kReplacementCharacter) != std::string_view::npos || !is_valid_utf8(rest);
}

// Each byte of a malformed piece or a real U+FFFD becomes NUL and two hexadecimal digits, so FF is
// written as NUL, "f", "f". The result can be reversed only if path holds no NUL itself, since one
// would be copied as it is and read back as the start of an escape.
void append_exact_form(std::string& out, std::string_view path) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [&out](std::string_view bytes) {
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      out.push_back('\0');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  };
  for (std::size_t i = 0; i < path.size();) {
    std::size_t bad = 0;
    const std::size_t n = utf8_sequence_at(path, i, &bad);
    const std::string_view piece = path.substr(i, n == 0 ? bad : n);
    if (n == 0 || piece == kReplacementCharacter) {
      escape(piece);
    } else {
      out.append(piece);
    }
    i += piece.size();
  }
}

std::optional<std::string> decode_exact_form(std::string_view text, std::size_t* bad_at) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\0') {
      out.push_back(text[i]);
      continue;
    }
    // The bound ensures that both digits exist. A first digit below 8 is rejected because only
    // bytes from 80 up are ever escaped: NUL followed by "41" fails, and *bad_at receives the
    // position of the NUL.
    const int hi = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
    const int lo = hi >= 8 ? hex_digit(text[i + 2]) : -1;
    if (lo < 0) {
      if (bad_at != nullptr) *bad_at = i;
      return std::nullopt;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own increment steps past the NUL.
    i += 2;
  }
  return out;
}

}  // namespace vorpane::engine
