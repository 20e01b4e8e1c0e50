// Engine path <-> prefixed wide Windows path.
#include "base/win_path.h"

#include <cstdint>

#include "base/utf8.h"

namespace vorpane::engine {
namespace {

// Both directions convert strictly: ill-formed text gives nullopt instead of a repaired path that
// could name another file. Going out, the shape of the path picks the prefix and a floor for
// trimming, then the text becomes UTF-16 and its slashes are turned. Coming back, the prefix is
// stripped and the size is judged before anything is converted.
bool is_sep(char c) { return c == '/' || c == '\\'; }

// Appends the UTF-16 form of valid UTF-8 text; false on any ill-formed sequence.
bool append_utf16(std::u16string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    std::size_t len;
    if (b0 < 0x80) {
      cp = b0;
      len = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      cp = b0 & 0x1F;
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      cp = b0 & 0x0F;
      len = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      cp = b0 & 0x07;
      len = 4;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. E0 80 AF decodes to 0x2F, below
    // 0x800, so it cannot pass as a hidden "/". Two-byte overlongs need no test because the leads
    // C0 and C1 were refused above.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into D83D and DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return true;
}

bool append_utf8(std::string& out, std::u16string_view u) {
  for (std::size_t i = 0; i < u.size(); ++i) {
    std::uint32_t cp = u[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= u.size() || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return false;
    }
    append_utf8_codepoint(out, cp);
  }
  return true;
}

}  // namespace

std::optional<std::u16string> to_win_path(std::string_view path) {
  std::u16string out;
  std::size_t keep;  // units the trailing-separator trim never goes below
  if (path.size() >= 3 && ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z') && path[1] == ':' &&
      is_sep(path[2])) {
    out = u"\\\\?\\";
    // Four prefix units plus "C:\" make seven, so a drive root keeps its separator.
    keep = 7;
  } else if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_sep(path[3])) {
      keep = 3;  // already a device or verbatim path
    } else {
      out = u"\\\\?\\UNC\\";
      path.remove_prefix(2);
      keep = 11;
    }
  } else {
    keep = 3;
  }
  const std::size_t prefix = out.size();
  if (!append_utf16(out, path)) return std::nullopt;
  // The extra unit is the terminator, so 32767 units is the longest result.
  if (out.size() + 1 > kWidePathUnits) return std::nullopt;
  for (std::size_t i = prefix; i < out.size(); ++i) {
    if (out[i] == u'/') out[i] = u'\\';
  }
  while (out.size() > keep && out.back() == u'\\') out.pop_back();
  return out;
}

std::optional<std::string> from_win_path(std::u16string_view units, std::size_t capacity) {
  std::string out;
  // Tested before the shorter prefix, which would match too and leave "UNC" as the first folder.
  if (units.size() >= 8 && units.substr(0, 8) == u"\\\\?\\UNC\\") {
    out = "//";
    units.remove_prefix(8);
  } else if (units.size() >= 4 && units.substr(0, 4) == u"\\\\?\\") {
    units.remove_prefix(4);
  }
  // Judged by the worst case before converting: a unit takes at most three bytes, and the two
  // extra cover "//". With capacity 100, 32 units pass (98) and 33 do not (101), even if they are
  // plain ASCII.
  if (3 * units.size() + 2 >= capacity) return std::nullopt;
  if (!append_utf8(out, units)) return std::nullopt;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (out.size() > 1 && out[1] == ':' && out[0] >= 'a' && out[0] <= 'z') out[0] -= 'a' - 'A';
  return out;
}

}  // namespace vorpane::engine
