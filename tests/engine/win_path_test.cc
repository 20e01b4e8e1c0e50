// Engine paths and their prefixed wide Windows forms.
#include "base/win_path.h"

#include <gtest/gtest.h>

#include <string>

namespace vorpane::engine {
namespace {

// Keeps the low byte of each UTF-16 unit, which is right only for units below 0x80. The table's
// results are plain ASCII; the surrogate pair further down is checked by its length instead.
std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(static_cast<char>(c));
  return out;
}

TEST(ToWinPath, Table) {
  struct Row {
    const char* in;
    const char* out;
  };
  // A trailing slash goes unless it belongs to the root: C:/a/b/ loses it, C:/ keeps it. The drive
  // letter keeps its case, and a path that already starts with //?/ is not prefixed twice.
  const Row rows[] = {
      {"C:/", "\\\\?\\C:\\"},
      {"c:/Data/", "\\\\?\\c:\\Data"},
      {"C:/a/b/", "\\\\?\\C:\\a\\b"},
      {"//server/share/x", "\\\\?\\UNC\\server\\share\\x"},
      {"//srv/share", "\\\\?\\UNC\\srv\\share"},
      {"//?/C:/x", "\\\\?\\C:\\x"},
      {"//./pipe/x", "\\\\.\\pipe\\x"},
      {"relative/x/", "relative\\x"},
      {"/", "\\"},
      {"X:", "X:"},
  };
  for (const auto& r : rows) {
    const auto w = to_win_path(r.in);
    ASSERT_TRUE(w.has_value()) << r.in;
    EXPECT_EQ(narrow(*w), r.out) << r.in;
  }
}

TEST(ToWinPath, Refusals) {
  EXPECT_FALSE(to_win_path("C:/bad\xff").has_value());
  EXPECT_FALSE(to_win_path("C:/\xc0\xaf").has_value());  // overlong
  EXPECT_FALSE(to_win_path("C:/" + std::string(kWidePathUnits, 'a')).has_value());
  const auto wide = to_win_path("C:/\xf0\x9f\x98\x80");  // one code point, two units
  ASSERT_TRUE(wide.has_value());
  // Four units of prefix, three for the drive and its separator, two for the surrogate pair: 4 + 3
  // + 2 = 9.
  EXPECT_EQ(wide->size(), 9u);
}

TEST(FromWinPath, Table) {
  struct Row {
    std::u16string in;
    const char* out;
  };
  const Row rows[] = {
      {u"\\\\?\\UNC\\srv\\share\\x", "//srv/share/x"},
      {u"\\\\?\\c:\\Dir\\f", "C:/Dir/f"},
      {u"\\\\?\\C:\\", "C:/"},
      {u"D:\\x", "D:/x"},
  };
  for (const auto& r : rows) {
    const auto p = from_win_path(r.in, 4095);
    ASSERT_TRUE(p.has_value()) << r.out;
    EXPECT_EQ(*p, r.out);
  }
}

TEST(FromWinPath, WorstCaseBound) {
  // The prefix is not counted. At three UTF-8 bytes a unit, the most one can need, 1,364 units
  // give 4,092 and pass, while 1,365 give 4,095 and are refused, although these letters take one
  // byte each.
  const std::u16string ok = u"\\\\?\\C:\\" + std::u16string(1361, u'a');     // 1,364 units
  const std::u16string long_ = u"\\\\?\\C:\\" + std::u16string(1362, u'a');  // 1,365 units
  EXPECT_TRUE(from_win_path(ok, 4095).has_value());
  EXPECT_FALSE(from_win_path(long_, 4095).has_value());
  EXPECT_FALSE(from_win_path(u"C:\\\xd800", 4095).has_value());  // lone surrogate
}

}  // namespace
}  // namespace vorpane::engine
