// Conversions between the engine path form and prefixed wide Windows paths ("\\?\C:\x",
// "\\?\UNC\server\share\x"). Pure string functions: a Windows backend of the file layer calls
// them; this platform only tests them.
#ifndef VORPANE_ENGINE_BASE_WIN_PATH_H_
#define VORPANE_ENGINE_BASE_WIN_PATH_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorpane::engine {

inline constexpr std::size_t kWidePathUnits = 32768;

// The wide form of an engine path, with its prefix, "/" turned into "\" and trailing "\" removed
// above the root; nullopt when the path is not valid UTF-8 or the result with its terminator
// would not fit kWidePathUnits units (callers report ENAMETOOLONG).
std::optional<std::u16string> to_win_path(std::string_view path);

// The engine path of a wide path: prefix dropped ("\\?\UNC\" becomes "//"), "\" turned into
// "/", the drive letter upper-cased. nullopt when three bytes per unit, plus two, would reach
// capacity, or the units are not valid UTF-16.
std::optional<std::string> from_win_path(std::u16string_view units, std::size_t capacity);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_WIN_PATH_H_
