// Path and text helpers: pure string work, except the process-wide home folder cache.
#include "base/paths.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

namespace vorpane::engine {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A path in a Windows form: a drive letter and colon, or two leading backslashes. Only these
// read "\\" as a separator; elsewhere it is an ordinary name byte.
bool is_windows_form(std::string_view p) {
  return p.size() >= 2 &&
         ((is_ascii_letter(p[0]) && p[1] == ':') || (p[0] == '\\' && p[1] == '\\'));
}

}  // namespace

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder).push_back('/');
  out.append(name);
  return out;
}

ErrorCode join_path_buf(char (&buf)[kPathBufSize], std::string_view path) {
  if (path.size() >= kPathBufSize) return err::kNoSpaceLeft;
  std::memcpy(buf, path.data(), path.size());
  buf[path.size()] = '\0';
  return err::kOk;
}

std::string_view last_path_component(std::string_view path) {
  const std::string_view seps = is_windows_form(path) ? "/\\" : "/";
  while (!path.empty() && seps.find(path.back()) != std::string_view::npos) path.remove_suffix(1);
  const std::size_t cut = path.find_last_of(seps);
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string dupe_path_slashes(std::string_view path) {
  std::string out(path);
  if (is_windows_form(out)) {
    std::replace(out.begin(), out.end(), '\\', '/');
    if (out[1] == ':' && out[0] >= 'a' && out[0] <= 'z') out[0] -= 'a' - 'A';
  }
  out.resize(trim_trailing_slashes(out).size());
  out.shrink_to_fit();
  return out;
}

namespace {

std::mutex g_home_mu;
std::optional<std::string> g_home;  // guarded by g_home_mu

}  // namespace

const char* home_dir() {
  std::lock_guard lock(g_home_mu);
  if (g_home) return g_home->c_str();
  const char* value = std::getenv("HOME");
  if (value == nullptr || *value == '\0') value = std::getenv("USERPROFILE");
  if (value == nullptr || *value == '\0' || std::strlen(value) > 32766) return nullptr;
  try {
    g_home = dupe_path_slashes(value);
  } catch (const std::bad_alloc&) {
    return nullptr;  // not cached: the next call tries again
  }
  return g_home->c_str();
}

void home_dir_reset_for_test() {
  std::lock_guard lock(g_home_mu);
  g_home.reset();
}

std::string_view format_size_short(std::uint64_t size, char (&buf)[64]) {
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  char* const end = buf + sizeof buf - 1;
  if (size < 1024) {
    char* at = std::to_chars(buf, end, size).ptr;
    std::memcpy(at, " B", 3);
    return {buf, static_cast<std::size_t>(at + 2 - buf)};
  }
  // Below 2^53 bytes the size in its unit is an exact double, size / 2^shift, so its two
  // decimals come from integers, rounded half to even as the formatted double would be. This
  // runs for every group of a report, where formatting the double took a large share.
  if (size < (std::uint64_t{1} << 53)) {
    int unit = 0;
    while (unit < 3 && size >= (std::uint64_t{1} << (10 * (unit + 2)))) ++unit;
    const int shift = 10 * (unit + 1);
    const std::uint64_t scaled = size * 100;
    std::uint64_t hundredths = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (hundredths & 1) != 0)) ++hundredths;
    char* at = std::to_chars(buf, end, hundredths / 100).ptr;
    *at++ = '.';
    *at++ = static_cast<char>('0' + hundredths % 100 / 10);
    *at++ = static_cast<char>('0' + hundredths % 10);
    *at++ = ' ';
    std::memcpy(at, kUnits[unit], 3);
    return {buf, static_cast<std::size_t>(at + 2 - buf)};
  }
  double q = static_cast<double>(size) / 1024.0;
  int unit = 0;
  while (q >= 1024.0 && unit < 3) {
    q /= 1024.0;
    ++unit;
  }
  const int n = std::snprintf(buf, sizeof buf, "%.2f %s", q, kUnits[unit]);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) {
    buf[0] = '\0';
    return {};
  }
  return {buf, static_cast<std::size_t>(n)};
}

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
