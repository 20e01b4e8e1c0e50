// Report text helpers: counts, sizes, file names and the report answer.
#include "base/report_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vorpane::engine {
namespace {

// Pins the exact wording of report output by comparing each result with a literal string. Most
// tests walk a local table of inputs and expected texts, with rows placed at the edges where a
// unit, a plural or a date changes. Sizes are covered in three styles that differ in rounding and
// largest unit, so a value may read differently in each. The tests share no state and can run in
// any order.
TEST(CountNoun, Table) {
  struct Row {
    std::uint64_t count;
    const char* text;
  };
  // Only 1 takes the singular, so 0 reads "0 files". The largest 64-bit value checks the comma
  // grouping over twenty digits.
  const Row rows[] = {{0, "0 files"},
                      {1, "1 file"},
                      {2, "2 files"},
                      {1000, "1,000 files"},
                      {1234567, "1,234,567 files"},
                      {UINT64_MAX, "18,446,744,073,709,551,615 files"}};
  for (const auto& r : rows) {
    std::string out;
    write_count_noun(out, r.count, "file", "files");
    EXPECT_EQ(out, r.text);
  }
}

TEST(SizeText, Binary) {
  struct Row {
    std::uint64_t size;
    const char* text;
  };
  // The unit is picked from the unrounded size: 1048575 is one byte short of 1 MB, so it stays in
  // KB although 1023.999 rounds to 1024.00.
  const Row rows[] = {{0, "0 B"},
                      {1023, "1023 B"},
                      {1024, "1.00 KB"},
                      {1536, "1.50 KB"},
                      {1048575, "1024.00 KB"},
                      {1000000000, "953.67 MB"},
                      {1ULL << 60, "1.00 EB"},
                      {UINT64_MAX, "16.00 EB"}};
  for (const auto& r : rows) {
    char buf[32];
    EXPECT_EQ(write_size_text(r.size, true, buf), r.text) << r.size;
  }
}

TEST(SizeText, Decimal) {
  struct Row {
    std::uint64_t size;
    const char* text;
  };
  // Here rounding can carry into the next unit: 999499 gives 999 KB, but 999500 rounds to 1000 KB
  // and becomes 1 MB. KB shows no decimals, MB up to one and GB upwards up to two, with trailing
  // zeros dropped. Halves round up, so 1250000 gives 1.3 MB.
  const Row rows[] = {{0, "Zero KB"},         {1, "1 byte"},           {2, "2 bytes"},
                      {999, "999 bytes"},     {1000, "1 KB"},          {1499, "1 KB"},
                      {1500, "2 KB"},         {999499, "999 KB"},      {999500, "1 MB"},
                      {1234567, "1.2 MB"},    {1250000, "1.3 MB"},     {1000000000, "1 GB"},
                      {1500000000, "1.5 GB"}, {1005000000, "1.01 GB"}, {1050000000, "1.05 GB"},
                      {999999999999, "1 TB"}, {UINT64_MAX, "18.45 EB"}};
  for (const auto& r : rows) {
    char buf[32];
    EXPECT_EQ(write_size_text(r.size, false, buf), r.text) << r.size;
  }
}

TEST(ScaledNumber, TrimAndPadding) {
  char buf[32];
  // The value arrives as an integer scaled by the digit count: 105 with 2 digits is 1.05. The flag
  // after it drops trailing zeros, turning 1.00 into 1.
  EXPECT_EQ(write_scaled_number(buf, 105, 2, false, "GB"), "1.05 GB");
  EXPECT_EQ(write_scaled_number(buf, 100, 2, true, "GB"), "1 GB");
  EXPECT_EQ(write_scaled_number(buf, 120, 2, true, "GB"), "1.2 GB");
  EXPECT_EQ(write_scaled_number(buf, 7, 0, false, "KB"), "7 KB");
  std::string out;
  write_decimal_u128(out, 3, ' ', 7);
  // The width is a minimum, so 123 keeps its three digits at width 2 and lands directly after the
  // padded 7.
  write_decimal_u128(out, 2, '0', 123);
  EXPECT_EQ(out, "  7123");
}

TEST(FormatSizeShort, Table) {
  struct Row {
    std::uint64_t size;
    const char* text;
  };
  // TB is the largest unit here, so the top value reads 16777216.00 TB rather than moving on to
  // EB.
  const Row rows[] = {{0, "0 B"},
                      {1023, "1023 B"},
                      {1024, "1.00 KB"},
                      {1536, "1.50 KB"},
                      {1152, "1.12 KB"},  // 1.125: a tie goes to the even digit
                      {1165, "1.14 KB"},
                      {1048575, "1024.00 KB"},  // rounds up to the next unit's size
                      {1048576, "1.00 MB"},
                      {1073741824ULL * 3, "3.00 GB"},
                      {1099511627776ULL * 2048, "2048.00 TB"},
                      {(1ULL << 53) - 1, "8192.00 TB"},
                      {UINT64_MAX, "16777216.00 TB"}};
  for (const auto& r : rows) {
    char buf[64];
    EXPECT_EQ(format_size_short(r.size, buf), r.text) << r.size;
  }
}

TEST(ReportFileName, Table) {
  struct Row {
    const char* what;
    std::optional<std::string_view> label;
    std::int64_t ms;
    std::int32_t offset;
    std::string name;
  };
  // Named strings, because the label in a row is only a view and the text must outlive the table.
  const std::string hundred(100, 'a');
  // 79 ASCII bytes, then a two-byte character across the 80-byte mark.
  const std::string split = std::string(79, 'b') + "\xc3\xa9" + "tail";
  // 1709251200000 is midnight UTC on 2024-03-01, so an offset of -1 already gives February 29. A
  // local time before 1970 still gives 1970-01-01. Labels with no usable name, such as a root or
  // only dots, are left out together with their dash.
  const Row rows[] = {
      {"no label", std::nullopt, 1709251200000, 0, "duplicates-2024-03-01.txt"},
      {"drive root", "C:/", 0, 0, "duplicates-1970-01-01.txt"},
      {"slash root", "/", 0, 0, "duplicates-1970-01-01.txt"},
      {"folder", "D:/Photos/", 0, 0, "duplicates-Photos-1970-01-01.txt"},
      {"backslashes", "D:\\Photos\\2024\\", 0, 0, "duplicates-2024-1970-01-01.txt"},
      {"backslash in a name", "/srv/a\\b", 0, 0, "duplicates-a-b-1970-01-01.txt"},
      {"leading dots", "/home/bo/.config", 0, 0, "duplicates-config-1970-01-01.txt"},
      {"only dots", "/x/...", 0, 0, "duplicates-1970-01-01.txt"},
      {"unsafe characters", "/x/a:b?c", 0, 0, "duplicates-a-b-c-1970-01-01.txt"},
      {"negative local time", std::nullopt, 0, -3600, "duplicates-1970-01-01.txt"},
      {"offset moves the day", std::nullopt, 1709251200000, -1, "duplicates-2024-02-29.txt"},
      {"long name", hundred, 0, 0, "duplicates-" + std::string(80, 'a') + "-1970-01-01.txt"},
      {"cut inside a character", split, 0, 0,
       "duplicates-" + std::string(79, 'b') + "-1970-01-01.txt"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(report_file_name("duplicates", r.label, r.ms, r.offset), r.name) << r.what;
  }
}

// A name in a report can neither start a line nor hide text; everything else is kept as it is.
TEST(ReportName, ControlsAreShownEscaped) {
  struct Row {
    const char* name;
    // A std::string, since a NUL inside the name would end a plain C string early.
    std::string given;
    const char* shown;
  };
  const Row rows[] = {
      {"plain", "/home/a/b.txt", "/home/a/b.txt"},
      {"line feed forging a line", "/r/x\n   keep /r/forged", "/r/x\\x0A   keep /r/forged"},
      {"carriage return", "a\rb", "a\\x0Db"},
      {"tab, escape and bell", "a\tb\x1b[2Jc\a", "a\\x09b\\x1B[2Jc\\x07"},
      {"NUL inside", std::string("a\0b", 3), "a\\x00b"},
      {"DEL", "a\x7f", "a\\x7F"},
      {"C1 next line", "a\u0085b", "a\\u0085b"},
      {"C1 CSI", "a\u009b", "a\\u009B"},
      {"line and paragraph separators", "a\u2028b\u2029", "a\\u2028b\\u2029"},
      {"right-to-left override", "evil\u202etxt.exe", "evil\\u202Etxt.exe"},
      {"isolates and marks", "\u2066\u2069\u200e\u200f\u061c",
       "\\u2066\\u2069\\u200E\\u200F\\u061C"},
      {"other non-ASCII kept", "caf\u00e9 \u00a0\u2027\u202f\u2070 \U0001F600",
       "caf\u00e9 \u00a0\u2027\u202f\u2070 \U0001F600"},
      {"backslash kept", "a\\x0A", "a\\x0A"},
      {"invalid UTF-8 repaired", "bad\xff\xc2", "bad\uFFFD\uFFFD"},
      {"empty", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Starting with text in place shows that the call appends and leaves what was there.
    std::string out = "> ";
    append_report_name(out, r.given);
    EXPECT_EQ(out, std::string("> ") + r.shown);
    EXPECT_EQ(report_name(r.given), r.shown);
  }
}

TEST(ReportResult, CompactObject) {
  std::string out;
  write_report_result(out, "line 1\n\"q\"", "duplicates-2024-03-01.txt");
  // In the raw string, \n and \" are two characters each, the JSON escapes for the line feed and
  // quotes passed in.
  EXPECT_EQ(out, R"({"text":"line 1\n\"q\"","file_name":"duplicates-2024-03-01.txt"})");
}

}  // namespace
}  // namespace vorpane::engine
