// Civil dates and UTC timestamps.
#include "base/civil_time.h"

#include <cstdio>
#include <cstring>

namespace vorpane::engine {

CivilDate civil_from_days(std::int64_t days) {
  // Days since 1970-01-01 to a proleptic Gregorian date, by 400-year eras starting in March.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilDate out;
  out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  out.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  out.year = yoe + era * 400 + (out.month <= 2 ? 1 : 0);
  return out;
}

std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  // The same eras, counted back: the year taken to start in March, so that a leap day ends it.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string_view format_utc_timestamp(std::int64_t seconds, char (&buf)[24]) {
  if (seconds < 1) seconds = 0;
  const std::int64_t rem = seconds % 86400;
  const CivilDate date = civil_from_days(seconds / 86400);
  // Four-digit years are written digit by digit: a report writes one time per file.
  if (date.year <= 9999) {
    const auto put = [&buf](int at, std::int64_t value, int digits) {
      for (int i = digits - 1; i >= 0; --i, value /= 10) {
        buf[at + i] = static_cast<char>('0' + value % 10);
      }
    };
    put(0, date.year, 4);
    buf[4] = '-';
    put(5, date.month, 2);
    buf[7] = '-';
    put(8, date.day, 2);
    buf[10] = 'T';
    put(11, rem / 3600, 2);
    buf[13] = ':';
    put(14, rem / 60 % 60, 2);
    buf[16] = ':';
    put(17, rem % 60, 2);
    buf[19] = 'Z';
    buf[20] = '\0';
    return {buf, 20};
  }
  const int n = std::snprintf(
      buf, sizeof buf, "%04lld-%02d-%02dT%02lld:%02lld:%02lldZ", static_cast<long long>(date.year),
      date.month, date.day, static_cast<long long>(rem / 3600),
      static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60));
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) {
    static constexpr char kEpoch[] = "1970-01-01T00:00:00Z";
    std::memcpy(buf, kEpoch, sizeof kEpoch);
    return {buf, sizeof kEpoch - 1};
  }
  return {buf, static_cast<std::size_t>(n)};
}

}  // namespace vorpane::engine
