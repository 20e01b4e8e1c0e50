// Small text helpers shared by the plain-text reports: counts with their noun, sizes in binary
// or decimal units and in the short form, the default file name a report is saved under, and the
// JSON answer that carries a finished report.
#ifndef VORPANE_ENGINE_BASE_REPORT_TEXT_H_
#define VORPANE_ENGINE_BASE_REPORT_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorpane::engine {

__extension__ typedef unsigned __int128 u128;

// "1,234 files": the count with thousands separators, then the singular noun for exactly 1.
void write_count_noun(std::string& out, std::uint64_t count, std::string_view singular,
                      std::string_view plural);

// "1.50 KB" (binary: units of 1,024, always two decimals) or "1.2 MB" (decimal: units of 1,000,
// KB 0 / MB 1 / larger 2 decimals, trailing zeros trimmed; "Zero KB", "1 byte", "N bytes").
std::string_view write_size_text(std::uint64_t size, bool binary, char (&buf)[32]);

// "1023 B", "1.50 KB" ... "TB" into buf (64 bytes), the short form of exports and one-shot
// reports; answers the text, empty when it does not fit.
std::string_view format_size_short(std::uint64_t size, char (&buf)[64]);

// value / 10^decimals as text with the unit; trim drops trailing zero decimals.
std::string_view write_scaled_number(char (&buf)[32], u128 value, int decimals, bool trim,
                                     std::string_view unit);

// The decimal digits of value, padded on the left with fill to width when given.
void write_decimal_u128(std::string& out, std::optional<std::size_t> width, char fill, u128 value);

// "<prefix>-[<label>-]YYYY-MM-DD.txt" for a report generated at generated_at_ms (UTC, shifted by
// utc_offset_s into local time). The label is the last name of label_path, made safe for a file
// name; a drive or an empty name gives none.
std::string report_file_name(std::string_view prefix, std::optional<std::string_view> label_path,
                             std::int64_t generated_at_ms, std::int32_t utc_offset_s);

// "YYYY-MM-DD" and "HH:MM" of a time in milliseconds shifted by utc_offset seconds; a time
// before 1970 is written as 1970-01-01 00:00.
void write_report_date(std::string& out, std::int64_t time_ms, std::int32_t utc_offset);
void write_time_of_day(std::string& out, std::int64_t time_ms, std::int32_t utc_offset);

// Appends a name (a path, a file or volume name, a text the user typed) to a plain-text report so
// that it can neither start a line nor hide text: invalid UTF-8 is repaired with U+FFFD; C0
// controls and DEL are shown as \xHH; C1 controls, the line and paragraph separators (U+2028,
// U+2029) and the bidirectional controls (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) as \uHHHH (hexadecimal digits in upper case). Every other character, the
// backslash included, is written as it is. Every plain-text report and export writes names
// through this one rule.
void append_report_name(std::string& out, std::string_view name);
std::string report_name(std::string_view name);

// {"text":...,"file_name":...}
void write_report_result(std::string& out, std::string_view text, std::string_view file_name);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_REPORT_TEXT_H_
