// Text handed to the page is always valid UTF-8: engine answers, paths and messages are copied
// through repair_utf8, which keeps valid sequences and puts U+FFFD in place of each invalid one.
#ifndef VORPANE_SHELL_UTIL_UTF8_H_
#define VORPANE_SHELL_UTIL_UTF8_H_

#include <string>
#include <string_view>

namespace vorpane::shell {

// A copy of bytes with every maximal invalid UTF-8 subsequence replaced by U+FFFD (the
// "substitution of maximal subparts" practice, as common decoders do it).
std::string repair_utf8(std::string_view bytes);

// Appends bytes to out as one JSON string, quotes included, exactly as the shell's JSON library
// writes repair_utf8(bytes): '"' and '\\' escaped, the control characters U+0000 to U+001F as
// \b, \f, \n, \r, \t or \u00xx (lower-case hex), everything else (U+007F and all non-ASCII
// text) as it is.
void append_json_string(std::string& out, std::string_view bytes);

// Whether the shown text of a path (repair_utf8) holds U+FFFD: it is not valid UTF-8, or holds the
// character itself. Answers give such a path in its exact form too (util/request_path.h).
bool needs_exact_form(std::string_view path);

// Appends the exact form of a path to out as one JSON string, quotes included.
void append_exact_form_json(std::string& out, std::string_view path);

// The code points of bytes, each maximal invalid UTF-8 subsequence read as one U+FFFD.
std::u32string code_points(std::string_view bytes);

// text with its first character upper-cased by the full Unicode mapping, which may give more
// than one character ("ß" becomes "SS"), and the rest unchanged. The mapping is the same in
// every locale. REQUIRES: text is valid UTF-8.
std::string upper_first_character(std::string_view text);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_UTIL_UTF8_H_
