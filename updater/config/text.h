// Small text helpers the updater's readers share: the ASCII digits, and ASCII letters compared
// without their case, whatever the locale.
#ifndef VORPANE_UPDATER_CONFIG_TEXT_H_
#define VORPANE_UPDATER_CONFIG_TEXT_H_

#include <algorithm>
#include <string_view>

namespace vorpane::updater {

// Whether c is one of the ASCII digits 0 to 9.
constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Whether a and b are the same text with their ASCII letters compared without case (the names of
// HTTP headers and of package fields).
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_CONFIG_TEXT_H_
