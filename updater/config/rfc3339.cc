// RFC 3339 reading and writing, on the proleptic Gregorian calendar of the engine's civil dates
// (engine/base/civil_time.h).
#include "updater/config/rfc3339.h"

#include <cstdio>

#include "engine/base/civil_time.h"

namespace vorpane::updater {

namespace {

// Converts between RFC 3339 text and an instant held as Unix seconds, nanoseconds and the offset
// it was written with. The parser moves one cursor through the text, checks ranges once the fields
// are read, then subtracts the offset from the local time; the formatter adds the offset back and
// splits the sum into days and seconds. Both go through the engine's civil-date functions, and the
// formatter and the clock conversion share a floor division so that times before 1970 come out
// right.
bool leap_year(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be known to be 1 to 12, because it indexes the table; the parser's range
// test checks it first and short-circuits.
unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// Rounds toward minus infinity where C++ division rounds toward zero: -1 / 86400 gives 0 with
// remainder -1, so one is taken off and second -1 falls on day -1.
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

}  // namespace

Result<DateTime, Failure> rfc3339_parse(std::string_view s) {
  size_t pos = 0;
  // Reads exactly count digits and leaves the cursor after them; on failure the cursor may have
  // moved, which is harmless as each caller then gives up.
  auto digits = [&](size_t count, unsigned& out) {
    out = 0;
    for (size_t i = 0; i < count; ++i, ++pos) {
      if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
      out = out * 10 + static_cast<unsigned>(s[pos] - '0');
    }
    return true;
  };
  auto expect = [&](char a, char b = '\0') {
    if (pos < s.size() && (s[pos] == a || (b != '\0' && s[pos] == b))) {
      ++pos;
      return true;
    }
    return false;
  };
  auto fail = [&](const char* what) { return Result<DateTime, Failure>(Failure{what}); };
  unsigned year, month, day, hour, minute, second;
  if (!digits(4, year) || !expect('-') || !digits(2, month) || !expect('-') || !digits(2, day)) {
    return fail("input is not in the form YYYY-MM-DD at the start");
  }
  if (!expect('T', 't')) return fail("expected \"T\" between the date and the time");
  if (!digits(2, hour) || !expect(':') || !digits(2, minute) || !expect(':') ||
      !digits(2, second)) {
    return fail("the time is not in the form HH:MM:SS");
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
    return fail("the date is out of range");
  }
  if (hour > 23 || minute > 59 || second > 60) return fail("the time is out of range");
  uint32_t nanos = 0;
  if (expect('.')) {
    size_t count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are consumed but not added, which also keeps the value within 32
      // bits.
      if (count < 9) nanos = nanos * 10 + static_cast<uint32_t>(s[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return fail("expected digits after the decimal point");
    // Scales a short fraction to nanoseconds: ".5" reads as 5 with count 1, and eight more tens
    // make it 500,000,000.
    for (size_t i = count; i < 9; ++i) nanos *= 10;
  }
  int32_t offset = 0;
  if (expect('Z', 'z')) {
    offset = 0;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    unsigned oh, om;
    if (!digits(2, oh) || !expect(':') || !digits(2, om)) {
      return fail("the offset is not in the form +HH:MM or -HH:MM");
    }
    if (oh > 23 || om > 59) return fail("the offset is out of range");
    offset = sign * static_cast<int32_t>(oh * 3600 + om * 60);
  } else {
    return fail("expected an offset (\"Z\", +HH:MM or -HH:MM) after the time");
  }
  if (pos != s.size()) return fail("unexpected characters after the date-time");
  // A second of 60 is simply added, so 23:59:60 gives the same instant as 00:00:00 of the next
  // day.
  const int64_t local =
      engine::days_from_civil(year, static_cast<int>(month), static_cast<int>(day)) * 86400 +
      hour * 3600 + minute * 60 + static_cast<int64_t>(second);
  return DateTime{local - offset, nanos, offset};
}

std::optional<std::string> rfc3339_format(const DateTime& t) {
  // These bounds keep the offset within ±23:59, the range the parser accepts.
  if (t.offset_seconds % 60 != 0 || t.offset_seconds <= -86400 || t.offset_seconds >= 86400 ||
      t.nanoseconds >= 1'000'000'000) {
    return std::nullopt;
  }
  const int64_t local = t.unix_seconds + t.offset_seconds;
  const int64_t days = floor_div(local, 86400);
  const int64_t secs = local - days * 86400;
  const engine::CivilDate date = engine::civil_from_days(days);
  // The year is tested after the offset is applied, since the offset can carry the local date over
  // a year boundary.
  if (date.year < 0 || date.year > 9999) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(date.year),
                date.month, date.day, static_cast<int>(secs / 3600),
                static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
  std::string out = buf;
  // The value is not zero here, so stripping zeros stops at a digit before it reaches the point:
  // ".500000000" becomes ".5".
  if (t.nanoseconds != 0) {
    std::snprintf(buf, sizeof buf, ".%09u", t.nanoseconds);
    std::string fraction = buf;
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    const int32_t abs = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset_seconds < 0 ? '-' : '+', abs / 3600,
                  abs / 60 % 60);
    out += buf;
  }
  return out;
}

DateTime utc_date_time(std::chrono::system_clock::time_point t) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // With floor division the rest is never negative: one nanosecond before the epoch becomes second
  // -1 and 999,999,999 nanoseconds.
  const int64_t secs = floor_div(ns, 1'000'000'000);
  return DateTime{secs, static_cast<uint32_t>(ns - secs * 1'000'000'000), 0};
}

}  // namespace vorpane::updater
