// Report text helpers.
#include "base/report_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>

#include "base/civil_time.h"
#include "base/json.h"
#include "base/utf8.h"
#include "platform/path_text.h"

namespace vorpane::engine {
namespace {

std::size_t u128_digits(u128 v, char (&digits)[40]) {
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  std::reverse(digits, digits + n);
  return n;
}

constexpr std::string_view kUnitNames[] = {"KB", "MB", "GB", "TB", "PB", "EB"};

}  // namespace

void write_count_noun(std::string& out, std::uint64_t count, std::string_view singular,
                      std::string_view plural) {
  char digits[40];
  const std::size_t n = u128_digits(count, digits);
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  out.push_back(' ');
  out.append(count == 1 ? singular : plural);
}

void write_decimal_u128(std::string& out, std::optional<std::size_t> width, char fill, u128 value) {
  char digits[40];
  const std::size_t n = u128_digits(value, digits);
  if (width && *width > n) out.append(*width - n, fill);
  out.append(digits, n);
}

std::string_view write_scaled_number(char (&buf)[32], u128 value, int decimals, bool trim,
                                     std::string_view unit) {
  std::string s;
  if (decimals == 0) {
    write_decimal_u128(s, std::nullopt, '0', value);
  } else {
    u128 scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    const u128 integer = value / scale;
    u128 fraction = value % scale;
    if (trim) {
      while (decimals > 0 && fraction % 10 == 0) {
        fraction /= 10;
        --decimals;
      }
    }
    write_decimal_u128(s, std::nullopt, '0', integer);
    if (decimals > 0) {
      s.push_back('.');
      write_decimal_u128(s, static_cast<std::size_t>(decimals), '0', fraction);
    }
  }
  s.push_back(' ');
  s.append(unit);
  const std::size_t n = std::min(s.size(), sizeof buf);
  std::memcpy(buf, s.data(), n);
  return {buf, n};
}

std::string_view write_size_text(std::uint64_t size, bool binary, char (&buf)[32]) {
  if (binary) {
    if (size < 1024) {
      const int n = std::snprintf(buf, sizeof buf, "%llu B", static_cast<unsigned long long>(size));
      return {buf, static_cast<std::size_t>(n)};
    }
    int unit = 0;
    while (unit < 5 && size >> (10 * (unit + 2)) != 0) ++unit;
    const u128 u = u128{1} << (10 * (unit + 1));
    const u128 value = (u128{200} * size + u) / (2 * u);
    return write_scaled_number(buf, value, 2, false, kUnitNames[unit]);
  }
  if (size == 0) return "Zero KB";
  if (size < 1000) {
    const int n = size == 1 ? std::snprintf(buf, sizeof buf, "1 byte")
                            : std::snprintf(buf, sizeof buf, "%llu bytes",
                                            static_cast<unsigned long long>(size));
    return {buf, static_cast<std::size_t>(n)};
  }
  static constexpr int kDecimals[] = {0, 1, 2, 2, 2, 2};
  int unit = 0;
  u128 u = 1000;
  while (unit < 5 && size >= u * 1000) {
    u *= 1000;
    ++unit;
  }
  auto scaled = [&](int which, u128 unit_size) {
    u128 g = 1;
    for (int i = 0; i < kDecimals[which]; ++i) g *= 10;
    return std::pair<u128, u128>{(2 * u128{size} * g + unit_size) / (2 * unit_size), g};
  };
  auto [value, g] = scaled(unit, u);
  if (value >= 1000 * g && unit < 5) {
    ++unit;
    u *= 1000;
    std::tie(value, g) = scaled(unit, u);
  }
  return write_scaled_number(buf, value, kDecimals[unit], true, kUnitNames[unit]);
}

std::string report_file_name(std::string_view prefix, std::optional<std::string_view> label_path,
                             std::int64_t generated_at_ms, std::int32_t utc_offset_s) {
  std::string label;
  if (label_path) {
    // A label in a Windows form is read as one, as every path taken from outside is.
    const std::string engine_form = platform::dupe_path_slashes(*label_path);
    const std::string_view last = platform::last_path_component(engine_form);
    if (!last.empty() && !(last.size() == 2 && last[1] == ':')) {
      label.assign(last);
      for (char& c : label) {
        const auto b = static_cast<unsigned char>(c);
        if (std::strchr("/\\:*?\"<>|", c) != nullptr || b < 0x20 || b == 0x7F) c = '-';
      }
      if (label.size() > 80) {
        std::size_t end = 80;
        // Back to the start of the character the cut would split.
        while (end > 0 && (static_cast<unsigned char>(label[end]) & 0xC0) == 0x80) --end;
        label.resize(end);
      }
      label.erase(0, label.find_first_not_of('.') == std::string::npos
                         ? label.size()
                         : label.find_first_not_of('.'));
    }
  }
  // Floor division: a negative time of day still belongs to the day before.
  std::int64_t secs = generated_at_ms / 1000;
  if (generated_at_ms % 1000 < 0) --secs;
  secs += utc_offset_s;
  CivilDate date{1970, 1, 1};
  if (secs >= 1) date = civil_from_days(secs / 86400);
  char tail[40];
  std::snprintf(tail, sizeof tail, "%04lld-%02d-%02d.txt", static_cast<long long>(date.year),
                date.month, date.day);
  std::string name(prefix);
  name.push_back('-');
  if (!label.empty()) {
    name.append(label);
    name.push_back('-');
  }
  name.append(tail);
  return name;
}

void write_report_result(std::string& out, std::string_view text, std::string_view file_name) {
  JsonWriter w(out);
  w.begin_object().key("text").string(text).key("file_name").string(file_name).end_object();
}

namespace {

// Civil seconds of a time in milliseconds, shifted by the offset; nothing before 1970.
std::int64_t civil_seconds(std::int64_t time_ms, std::int32_t utc_offset) {
  std::int64_t s = time_ms / 1000;
  if (time_ms % 1000 < 0) --s;  // floor
  s += utc_offset;
  return s < 0 ? 0 : s;
}

void write_two_digits(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

void write_time_of_day(std::string& out, std::int64_t time_ms, std::int32_t utc_offset) {
  const std::int64_t of_day = civil_seconds(time_ms, utc_offset) % 86400;
  write_two_digits(out, static_cast<int>(of_day / 3600));
  out.push_back(':');
  write_two_digits(out, static_cast<int>(of_day % 3600 / 60));
}

void write_report_date(std::string& out, std::int64_t time_ms, std::int32_t utc_offset) {
  const CivilDate d = civil_from_days(civil_seconds(time_ms, utc_offset) / 86400);
  write_decimal_u128(out, 4, '0', static_cast<u128>(d.year));
  out.push_back('-');
  write_two_digits(out, d.month);
  out.push_back('-');
  write_two_digits(out, d.day);
}

namespace {

// Whether a character other than a C0 control or DEL must be shown escaped in a report.
bool hides_text(std::uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The code point of the valid UTF-8 sequence of `length` bytes at s.
std::uint32_t decode_sequence(const unsigned char* s, std::size_t length) {
  if (length == 2) return (s[0] & 0x1Fu) << 6 | (s[1] & 0x3Fu);
  if (length == 3) return (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
  return (s[0] & 0x07u) << 18 | (s[1] & 0x3Fu) << 12 | (s[2] & 0x3Fu) << 6 | (s[3] & 0x3Fu);
}

}  // namespace

void append_report_name(std::string& out, std::string_view name) {
  const std::string valid = utf8_repaired(name);
  const auto* bytes = reinterpret_cast<const unsigned char*>(valid.data());
  char escape[16];
  for (std::size_t i = 0; i < valid.size();) {
    const unsigned char c = bytes[i];
    if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out.append(escape);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    length = std::min(length, valid.size() - i);
    const std::uint32_t cp = decode_sequence(bytes + i, length);
    if (hides_text(cp)) {
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(cp));
      out.append(escape);
    } else {
      out.append(valid, i, length);
    }
    i += length;
  }
}

std::string report_name(std::string_view name) {
  std::string out;
  append_report_name(out, name);
  return out;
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

}  // namespace vorpane::engine
