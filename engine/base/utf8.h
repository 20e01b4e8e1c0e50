// UTF-8 helpers: validation, repair of ill-formed text and encoding of code points.
#ifndef VORPANE_ENGINE_BASE_UTF8_H_
#define VORPANE_ENGINE_BASE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <optional>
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

// The exact form of a path, the one form in which answers and requests carry a path whose shown
// text (repaired as above) would hold U+FFFD: its bytes, with every byte of an ill-formed UTF-8
// sequence and every byte of a U+FFFD character written as U+0000 followed by two lower-case
// hexadecimal digits ("bad\xFF" is "bad\0ff"). A path never holds U+0000, so a text holding one
// is an exact form and one without is a text; an exact form is valid UTF-8, keeps every "/" of
// its path, and every form of another path differs from it.
//
// Whether a path's shown text holds U+FFFD: it is not valid UTF-8, or it holds the character.
bool needs_exact_form(std::string_view path);
// Appends the exact form of path.
void append_exact_form(std::string& out, std::string_view path);
// The bytes a request's path names: a text without U+0000 as it is; an exact form decoded.
// nullopt for a U+0000 that does not begin the escape of a byte from 0x80 to 0xFF, with *bad_at
// set to its offset.
std::optional<std::string> decode_exact_form(std::string_view text, std::size_t* bad_at);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_UTF8_H_
