// Path and text helpers shared by the engine: the root of an engine path, joining and
// normalising paths, the user's home folder, and the short size and UTC timestamp texts.
//
// The engine path form is UTF-8 (on this platform: any bytes but NUL) with "/" as separator. A
// root is a drive ("X:/"), a network share ("//server/share/") or "/". Trimming never cuts into
// a path's root.
#ifndef VORPANE_ENGINE_BASE_PATHS_H_
#define VORPANE_ENGINE_BASE_PATHS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "platform/path_text.h"

namespace vorpane::engine {

inline constexpr std::size_t kPathBufSize = 4096;

// Roots, parents, trailing slashes and components (platform/path_text.h).
using platform::append_path_component;
using platform::child_path;
using platform::name_after_last_slash;
using platform::parent_folder;
using platform::path_root_len;
using platform::PathSplit;
using platform::split_path;
using platform::trim_trailing_slashes;

// folder + "/" + name; the "/" is always inserted (child_path leaves it out after a root).
std::string join_path(std::string_view folder, std::string_view name);

// Copies path and a NUL into buf. kNoSpaceLeft when the path is kPathBufSize bytes or longer.
[[nodiscard]] ErrorCode join_path_buf(char (&buf)[kPathBufSize], std::string_view path);

// The path in engine form, the one rule every path taken from outside goes through. A path that
// begins with "/" (and any other path not in a Windows form) keeps every byte: "\" is an ordinary
// name character there. Only a Windows form (a drive letter and colon, or two leading "\") has
// every "\" turned into "/" and a lower-case drive letter upper-cased. Trailing "/" are removed
// while the path is longer than its root.
std::string dupe_path_slashes(std::string_view path);

// The last component of a path, trailing separators ignored. "\\" separates components only in a
// Windows form (see dupe_path_slashes); elsewhere it is part of the name.
std::string_view last_path_component(std::string_view path);

// The user's home folder (HOME, else USERPROFILE) in engine form (dupe_path_slashes), read once
// and kept for the life of the process; NULL when neither is set. Any thread.
const char* home_dir();
// Forgets the cached home folder so a test can read the environment again.
void home_dir_reset_for_test();

// "1023 B", "1.50 KB" ... "TB" into buf (64 bytes); answers the text, empty when it does not fit.
std::string_view format_size_short(std::uint64_t size, char (&buf)[64]);

// A date of the proleptic Gregorian calendar.
struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};
// The date that lies the given number of days after 1970-01-01.
CivilDate civil_from_days(std::int64_t days);
// The number of days from 1970-01-01 to the date (negative before it); the month 1..12 and the
// day 1..31, a day past the month's end counting on into the next.
std::int64_t days_from_civil(std::int64_t year, int month, int day);

// "2000-02-29T13:05:09Z" into buf (24 bytes); values below 1 count as 0.
std::string_view format_utc_timestamp(std::int64_t seconds, char (&buf)[24]);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_PATHS_H_
