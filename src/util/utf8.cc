// UTF-8 repair for everything the shell copies out of the engine or the system.
#include "util/utf8.h"

#include <glib.h>

#include <cstdint>
#include <memory>

namespace vorpane::shell {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence starting at bytes[i], or the length of the maximal invalid
// subpart (at least 1) as a negative number.
int sequence_length(std::string_view bytes, size_t i) {
  const auto b0 = static_cast<uint8_t>(bytes[i]);
  if (b0 < 0x80) return 1;
  int need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  int taken = 1;
  for (int k = 0; k < need; ++k) {
    if (i + taken >= bytes.size()) return -taken;
    const auto b = static_cast<uint8_t>(bytes[i + taken]);
    const uint8_t l = k == 0 ? lo : 0x80;
    const uint8_t h = k == 0 ? hi : 0xBF;
    if (b < l || b > h) return -taken;
    ++taken;
  }
  return taken;
}

// Calls emit with each stretch of bytes that is valid UTF-8 and with U+FFFD in place of each
// maximal invalid subpart, in order.
template <typename Emit>
void for_each_repaired_piece(std::string_view bytes, Emit&& emit) {
  size_t run = 0;  // start of the valid bytes not yet emitted
  size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const int n = sequence_length(bytes, i);
    if (n > 0) {
      i += static_cast<size_t>(n);
      continue;
    }
    emit(bytes.substr(run, i - run));
    emit(kReplacement);
    i += static_cast<size_t>(-n);
    run = i;
  }
  emit(bytes.substr(run));
}

// Appends valid UTF-8 text with '"', '\\' and the control characters escaped.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  size_t run = 0;  // start of the bytes not yet copied, all of them written as they are
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x20 && b != '"' && b != '\\') continue;
    out.append(text.substr(run, i - run));
    out.push_back('\\');
    switch (b) {
      case '"':
      case '\\':
        out.push_back(static_cast<char>(b));
        break;
      case '\b':
        out.push_back('b');
        break;
      case '\f':
        out.push_back('f');
        break;
      case '\n':
        out.push_back('n');
        break;
      case '\r':
        out.push_back('r');
        break;
      case '\t':
        out.push_back('t');
        break;
      default:
        out.append("u00");
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    run = i + 1;
  }
  out.append(text.substr(run));
}

}  // namespace

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_repaired_piece(bytes, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

void append_json_string(std::string& out, std::string_view bytes) {
  out.push_back('"');
  for_each_repaired_piece(bytes, [&out](std::string_view piece) { append_escaped(out, piece); });
  out.push_back('"');
}

std::string upper_first_character(std::string_view text) {
  if (text.empty()) return {};
  std::string out;
  const auto first = static_cast<uint8_t>(text[0]);
  if (first < 0x80) {
    // GLib would upper-case "i" to a dotted capital in a Turkic locale; the full mapping of an
    // ASCII letter is its ASCII capital everywhere.
    out.assign(text);
    if (first >= 'a' && first <= 'z') out[0] = static_cast<char>(first - 'a' + 'A');
    return out;
  }
  const int length = sequence_length(text, 0);
  if (length <= 0) return std::string(text);
  // The one character alone, so no locale rule about its neighbours can apply.
  const std::unique_ptr<gchar, decltype(&g_free)> upper(
      g_utf8_strup(text.data(), static_cast<gssize>(length)), g_free);
  out.assign(upper.get());
  out.append(text.substr(static_cast<size_t>(length)));
  return out;
}

}  // namespace vorpane::shell
