// Dates of the proleptic Gregorian calendar counted in days from 1970-01-01, and the UTC
// timestamp text.
#ifndef VORPANE_ENGINE_BASE_CIVIL_TIME_H_
#define VORPANE_ENGINE_BASE_CIVIL_TIME_H_

#include <cstdint>
#include <string_view>

namespace vorpane::engine {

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

#endif  // VORPANE_ENGINE_BASE_CIVIL_TIME_H_
