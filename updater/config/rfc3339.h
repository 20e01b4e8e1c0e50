// Date-times in the form of RFC 3339 ("2026-03-01T12:00:00Z", "2026-03-01T14:00:00.5+02:00"):
// reading, with an offset required, and writing.
#ifndef VORPANE_UPDATER_CONFIG_RFC3339_H_
#define VORPANE_UPDATER_CONFIG_RFC3339_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/errors.h"

namespace vorpane::updater {

using platform::Failure;
using platform::Result;

// An instant with the offset it was written in.
struct DateTime {
  int64_t unix_seconds = 0;    // the instant, seconds since 1970-01-01T00:00:00Z
  uint32_t nanoseconds = 0;    // below 1,000,000,000
  int32_t offset_seconds = 0;  // the local time is the instant plus this

  // Compares the instants, whatever the offsets.
  friend bool operator<(const DateTime& a, const DateTime& b) {
    return a.unix_seconds != b.unix_seconds ? a.unix_seconds < b.unix_seconds
                                            : a.nanoseconds < b.nanoseconds;
  }
};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" ("T" and "Z" in either case). A
// fraction beyond nine digits is cut to nine; a leap second (:60) counts as the second after :59.
Result<DateTime, Failure> rfc3339_parse(std::string_view text);

// Writes the date-time in its own offset: the date, "T", the time, a fraction only when it is
// not zero (trailing zeros dropped), then "Z" for a zero offset or the sign and hours:minutes.
// Nothing when it cannot be written so: a year outside 0 to 9999, or an offset with seconds.
std::optional<std::string> rfc3339_format(const DateTime& t);

// The date-time of a clock reading, in UTC.
DateTime utc_date_time(std::chrono::system_clock::time_point t);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_CONFIG_RFC3339_H_
