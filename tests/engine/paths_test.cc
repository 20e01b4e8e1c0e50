// Path and text helpers.
#include "base/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace vorpane::engine {
namespace {

// The root is the leading part that a walk up the path must never cut into. "//srv/share/x" has
// root 12: two slashes, "srv", a slash, "share" and the slash after it; without that last slash
// the root is 11, the whole text. A drive counts only when a separator follows the colon, so
// "C:/Data" gives 3 while "C:" and "C:x" give 0.
TEST(PathRootLen, Table) {
  struct Row {
    const char* path;
    std::size_t root;
  };
  const Row rows[] = {
      {"", 0},
      {"C:/Data", 3},
      {"c:\\Data", 3},
      {"C:", 0},
      {"C:x", 0},
      {"//srv/share/x", 12},
      {"//srv/share", 11},
      {"//srv/share/", 12},
      {"//srv", 5},
      {"\\\\", 2},
      {"\\x", 0},
      {"/x", 1},
      {"/", 1},
      {"x/y", 0},
      {"\\\\srv\\share\\x", 13},
      {"/\\x", 1},  // "\" is a name byte after a leading "/"
      {"/\\", 1},
      {"\\/x", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(path_root_len(r.path), r.root) << r.path;
}

// Trailing slashes are dropped only down to the root, so "C:\" keeps its slash as "C:/" and
// "//srv/share/" stays whole. Drive letters come back in upper case, also in the drive-relative
// "c:x\y". For "/tmp/a\b\/" the leading "/" rules out a Windows form, so only the final "/" goes
// and the backslash before it stays as part of the name.
TEST(DupePathSlashes, Table) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"c:\\Users\\Bo\\", "C:/Users/Bo"},
      {"C:\\", "C:/"},
      {"d:/", "D:/"},
      {"/", "/"},
      {"//srv/share/", "//srv/share/"},
      {"\\\\nas\\share\\Old", "//nas/share/Old"},
      {"/home/bo///", "/home/bo"},
      {"", ""},
      {"relative/dir/", "relative/dir"},
      // Only a Windows form reads "\" as a separator; elsewhere it is a name byte.
      {"/tmp/a\\b", "/tmp/a\\b"},
      {"/tmp/a\\b\\/", "/tmp/a\\b\\"},
      {"/\\x", "/\\x"},
      {"//srv/a\\b/x/", "//srv/a\\b/x"},
      {"/c:\\x", "/c:\\x"},
      {"\\x\\y", "\\x\\y"},
      {"rel\\dir", "rel\\dir"},
      {"c:", "C:"},
      {"c:x\\y", "C:x/y"},
  };
  for (const auto& r : rows) EXPECT_EQ(dupe_path_slashes(r.in), r.out) << r.in;
}

// Trailing separators are set aside before the name is taken, so "/a/b/" gives "b". The drive form
// "D:\x\y\" has its backslashes read as separators and gives "y", while in "/srv/a\" the backslash
// belongs to the name.
TEST(LastPathComponent, Table) {
  struct Row {
    std::string_view in, out;
  };
  const Row rows[] = {
      {"/a/b", "b"},       {"/a/b/", "b"},      {"/srv/a\\b", "a\\b"},
      {"/srv/a\\", "a\\"}, {"D:\\x\\y\\", "y"}, {"//server/share/z", "z"},
      {"/", ""},           {"name", "name"},
  };
  for (const auto& r : rows) EXPECT_EQ(last_path_component(r.in), r.out) << r.in;
}

// The folder that holds a path: up to its last "/", never shorter than its root; none for a root,
// a path without "/" or an empty one. Trailing "/" are not trimmed first.
TEST(ParentFolder, Table) {
  struct Row {
    std::string_view path;
    std::optional<std::string_view> parent;
    std::string_view name;  // split_path's name, when there is a parent
  };
  const Row rows[] = {
      {"/", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"a", std::nullopt, ""},
      {"/a", "/", "a"},
      {"/a/b", "/a", "b"},
      {"/a/b/", "/a/b", ""},
      {"a/b/", "a/b", ""},
      {"a/b", "a", "b"},
      {"C:/", std::nullopt, ""},
      {"C:/x", "C:/", "x"},
      {"C:/x/y", "C:/x", "y"},
      {"//srv/share/", std::nullopt, ""},
      {"//srv/share", std::nullopt, ""},
      {"//srv/share/x", "//srv/share/", "x"},
      {"/a\\b", "/", "a\\b"},  // "\" is a name byte
      {"/a\\/b", "/a\\", "b"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(parent_folder(r.path), r.parent) << r.path;
    const std::optional<PathSplit> split = split_path(r.path);
    // The check must be fatal: the body below dereferences r.parent, which holds a value only if
    // it agrees with split.
    ASSERT_EQ(split.has_value(), r.parent.has_value()) << r.path;
    if (split) {
      EXPECT_EQ(split->folder, *r.parent) << r.path;
      EXPECT_EQ(split->name, r.name) << r.path;
    }
  }
}

// A "/" is added only where the folder is not empty and does not already end in one. An empty name
// still gets the separator, so "/a" becomes "/a/".
TEST(ChildPath, Table) {
  struct Row {
    std::string_view folder, name, out;
  };
  const Row rows[] = {
      {"/a", "x", "/a/x"},
      {"/", "x", "/x"},
      {"C:/", "x", "C:/x"},
      {"/a/", "x", "/a/x"},
      {"", "x", "x"},
      {"/a", "", "/a/"},
      // A folder whose name ends in "\" still takes a "/".
      {"/a\\", "x", "/a\\/x"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(child_path(r.folder, r.name), r.out) << r.folder;
    std::string appended(r.folder);
    append_path_component(appended, r.name);
    EXPECT_EQ(appended, r.out) << r.folder;
  }
}

// Unlike last_path_component, this does not set trailing slashes aside, so "/a/b/" gives an empty
// name. Backslashes do not separate even in a drive form: "C:\x" comes back whole.
TEST(NameAfterLastSlash, Table) {
  struct Row {
    std::string_view in, out;
  };
  const Row rows[] = {{"/a/b", "b"}, {"/a/b/", ""},     {"name", "name"},  {"/", ""},
                      {"", ""},      {"/a\\b", "a\\b"}, {"C:\\x", "C:\\x"}};
  for (const Row& r : rows) EXPECT_EQ(name_after_last_slash(r.in), r.out) << r.in;
}

TEST(JoinPath, AlwaysInsertsSeparator) {
  EXPECT_EQ(join_path("C:/", "x"), "C://x");
  EXPECT_EQ(join_path("/a", "b"), "/a/b");
}

TEST(JoinPathBuf, Limit) {
  char buf[kPathBufSize];
  // 4095 characters and the terminator fill 4096 bytes exactly; one more character is refused with
  // an error rather than cut short.
  EXPECT_EQ(join_path_buf(buf, std::string(4095, 'a')), err::kOk);
  EXPECT_EQ(buf[4095], '\0');
  EXPECT_EQ(join_path_buf(buf, std::string(4096, 'a')), err::kNoSpaceLeft);
}

TEST(HomeDir, HomeThenUserProfileAndCached) {
  const char* saved_home = std::getenv("HOME");
  // Copied because the pointer from getenv may stop being valid once the environment changes;
  // afterwards saved_home serves only to tell whether HOME was set.
  const std::string keep = saved_home ? saved_home : "";

  home_dir_reset_for_test();
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", "C:\\Users\\Bo", 1);
  ASSERT_NE(home_dir(), nullptr);
  EXPECT_STREQ(home_dir(), "C:/Users/Bo");
  ::setenv("USERPROFILE", "C:\\Users\\Other", 1);
  EXPECT_STREQ(home_dir(), "C:/Users/Bo");  // read once

  // Without a reset the cached USERPROFILE result would be returned again. USERPROFILE is still
  // set here, so the next check also shows that HOME wins.
  home_dir_reset_for_test();
  ::setenv("HOME", "/home/bo", 1);
  EXPECT_STREQ(home_dir(), "/home/bo");

  home_dir_reset_for_test();
  ::setenv("HOME", "/home/a\\b/", 1);
  EXPECT_STREQ(home_dir(), "/home/a\\b");

  home_dir_reset_for_test();
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  EXPECT_EQ(home_dir(), nullptr);

  // Drops the cached null so that a later caller in this process reads the environment afresh.
  home_dir_reset_for_test();
  if (saved_home) ::setenv("HOME", keep.c_str(), 1);
}

// The unit is chosen before rounding: 1048575 is still below 1 MB, so it is divided by 1024 and
// 1023.999 prints as 1024.00 KB. TB is the largest unit, so bigger sizes just grow the number in
// front.
TEST(FormatSizeShort, Table) {
  struct Row {
    std::uint64_t size;
    const char* text;
  };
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

// Negative times and those whose text does not fit the buffer both come out as the epoch. A
// five-digit year still fits in 24 bytes, but the year reached by INT64_MAX has twelve digits.
TEST(FormatUtcTimestamp, Table) {
  struct Row {
    std::int64_t seconds;
    const char* text;
  };
  const Row rows[] = {{0, "1970-01-01T00:00:00Z"},
                      {-5, "1970-01-01T00:00:00Z"},
                      {951782400, "2000-02-29T00:00:00Z"},
                      {951829509, "2000-02-29T13:05:09Z"},
                      {4107542400, "2100-03-01T00:00:00Z"},  // 2100 is not a leap year
                      {253402300799, "9999-12-31T23:59:59Z"},
                      {253402300800, "10000-01-01T00:00:00Z"},
                      {INT64_MAX, "1970-01-01T00:00:00Z"}};  // does not fit
  for (const auto& r : rows) {
    char buf[24];
    EXPECT_EQ(format_utc_timestamp(r.seconds, buf), r.text) << r.seconds;
  }
}

// Days and civil dates, both ways, across era, century and leap-day edges and before 1970; every
// day of 1600 to 2400 comes back as itself.
TEST(CivilDates, DaysAndDatesBothWays) {
  const struct {
    std::int64_t days;
    CivilDate date;
  } rows[] = {{0, {1970, 1, 1}},         {-1, {1969, 12, 31}},    {11016, {2000, 2, 29}},
              {11017, {2000, 3, 1}},     {47541, {2100, 3, 1}},   {-719468, {0, 3, 1}},
              {-719469, {0, 2, 29}},     {-719528, {0, 1, 1}},    {-719529, {-1, 12, 31}},
              {2932896, {9999, 12, 31}}, {2932897, {10000, 1, 1}}};
  for (const auto& r : rows) {
    const CivilDate d = civil_from_days(r.days);
    EXPECT_EQ(d.year, r.date.year) << r.days;
    EXPECT_EQ(d.month, r.date.month) << r.days;
    EXPECT_EQ(d.day, r.date.day) << r.days;
    EXPECT_EQ(days_from_civil(r.date.year, r.date.month, r.date.day), r.days) << r.days;
  }
  for (std::int64_t days = days_from_civil(1600, 1, 1); days <= days_from_civil(2400, 12, 31);
       ++days) {
    const CivilDate d = civil_from_days(days);
    // Fatal, so a broken conversion stops at the first bad day instead of reporting up to some
    // 292,000 failures.
    ASSERT_EQ(days_from_civil(d.year, d.month, d.day), days);
  }
}

}  // namespace
}  // namespace vorpane::engine
