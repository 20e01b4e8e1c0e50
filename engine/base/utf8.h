// UTF-8 helpers: validation, repair of ill-formed text and encoding of code points.
#ifndef VORPANE_ENGINE_BASE_UTF8_H_
#define VORPANE_ENGINE_BASE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorpane::engine {

// Length of the valid UTF-8 sequence at s[i], or 0 with *bad set to the length of the maximal
// ill-formed subpart (at least 1) that one U+FFFD replaces.
std::size_t utf8_sequence_at(std::string_view s, std::size_t i, std::size_t* bad);
bool is_valid_utf8(std::string_view s);
// Appends s with each maximal ill-formed UTF-8 subsequence replaced by U+FFFD.
void append_utf8_repaired(std::string& out, std::string_view s);
// s with each maximal ill-formed UTF-8 subsequence replaced by U+FFFD.
std::string utf8_repaired(std::string_view s);
// Appends the UTF-8 form of a code point (at most U+10FFFF, not a surrogate).
void append_utf8_codepoint(std::string& out, std::uint32_t cp);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_UTF8_H_
