// UTF-8 repair for everything the shell copies out of the engine or the system, by the engine's
// own rule and JSON string writer (engine/base), so the shell, the updater and the engine repair
// and escape text alike.
#include "util/utf8.h"

#include <glib.h>

#include <cstdint>
#include <memory>

#include "engine/base/json.h"
#include "engine/base/utf8.h"

namespace vorpane::shell {

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  engine::append_utf8_repaired(out, bytes);
  return out;
}

void append_json_string(std::string& out, std::string_view bytes) {
  engine::json_append_string(out, bytes);
}

bool needs_exact_form(std::string_view path) { return engine::needs_exact_form(path); }

void append_exact_form_json(std::string& out, std::string_view path) {
  std::string form;
  engine::append_exact_form(form, path);
  engine::json_append_string(out, form);
}

std::u32string code_points(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t bad = 0;
    const size_t n = engine::utf8_sequence_at(bytes, i, &bad);
    if (n == 0) {
      out.push_back(U'\uFFFD');
      i += bad;
      continue;
    }
    const auto b0 = static_cast<uint8_t>(bytes[i]);
    char32_t c = n == 1 ? b0 : n == 2 ? (b0 & 0x1F) : n == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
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
  size_t bad = 0;
  const size_t length = engine::utf8_sequence_at(text, 0, &bad);
  if (length == 0) return std::string(text);
  // The one character alone, so no locale rule about its neighbours can apply.
  const std::unique_ptr<gchar, decltype(&g_free)> upper(
      g_utf8_strup(text.data(), static_cast<gssize>(length)), g_free);
  out.assign(upper.get());
  out.append(text.substr(length));
  return out;
}

}  // namespace vorpane::shell
