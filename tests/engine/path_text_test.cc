// Paths as text: every rule of the one path header read on one table of paths, and the reading of
// a path taken from outside.
#include "platform/path_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vorpane::platform {
namespace {

// For each path: its root's length, the path without trailing "/", its holding folder and the
// name split_path gives beside it (trailing "/" not trimmed first), its last component (trailing
// "/" set aside), and the path with `name` joined to it (join_path and append_path_component
// alike). Only "/" separates: "\" is a name byte, also in a path that looks like a Windows one
// (such a path is read through dupe_path_slashes first; see the next table).
TEST(PathText, OneTableOfPaths) {
  struct Row {
    const char* what;
    std::string path;
    std::size_t root;
    std::string trimmed;
    std::optional<std::string> parent;
    std::string split_name;  // with a parent only
    std::string last;
    std::string name;
    std::string joined;
  };
  const std::string many(5000, 'a');
  const Row rows[] = {
      // Roots.
      {"empty", "", 0, "", std::nullopt, "", "", "x", "x"},
      {"slash root", "/", 1, "/", std::nullopt, "", "", "x", "/x"},
      {"below the slash root", "/x", 1, "/x", "/", "x", "x", "y", "/x/y"},
      {"drive root", "C:/", 3, "C:/", std::nullopt, "", "C:", "x", "C:/x"},
      {"below a drive", "C:/x", 3, "C:/x", "C:/", "x", "x", "y", "C:/x/y"},
      {"drive, two deep", "C:/x/y", 3, "C:/x/y", "C:/x", "y", "y", "z", "C:/x/y/z"},
      {"drive folder", "C:/Data", 3, "C:/Data", "C:/", "Data", "Data", "x", "C:/Data/x"},
      {"drive without slash", "C:", 0, "C:", std::nullopt, "", "C:", "x", "C:/x"},
      {"drive-relative", "C:x", 0, "C:x", std::nullopt, "", "C:x", "y", "C:x/y"},
      {"share", "//srv/share", 11, "//srv/share", std::nullopt, "", "share", "x", "//srv/share/x"},
      {"share root", "//srv/share/", 12, "//srv/share/", std::nullopt, "", "share", "x",
       "//srv/share/x"},
      {"below a share", "//srv/share/x", 12, "//srv/share/x", "//srv/share/", "x", "x", "y",
       "//srv/share/x/y"},
      {"below a longer share", "//server/share/z", 15, "//server/share/z", "//server/share/", "z",
       "z", "x", "//server/share/z/x"},
      {"server only", "//srv", 5, "//srv", std::nullopt, "", "srv", "x", "//srv/x"},
      {"relative", "a", 0, "a", std::nullopt, "", "a", "x", "a/x"},
      {"relative name", "name", 0, "name", std::nullopt, "", "name", "x", "name/x"},
      {"relative, two deep", "a/b", 0, "a/b", "a", "b", "b", "x", "a/b/x"},
      // Trailing slashes.
      {"two deep", "/a/b", 1, "/a/b", "/a", "b", "b", "x", "/a/b/x"},
      {"trailing slash", "/a/b/", 1, "/a/b", "/a/b", "", "b", "x", "/a/b/x"},
      {"trailing slashes", "/a/b///", 1, "/a/b", "/a/b//", "", "b", "x", "/a/b///x"},
      {"relative, trailing slash", "a/b/", 0, "a/b", "a/b", "", "b", "x", "a/b/x"},
      {"one deep, trailing slash", "/a/", 1, "/a", "/a", "", "a", "x", "/a/x"},
      // Empty names.
      {"empty name", "/a", 1, "/a", "/", "a", "a", "", "/a/"},
      {"empty name at the root", "/", 1, "/", std::nullopt, "", "", "", "/"},
      {"empty name, empty path", "", 0, "", std::nullopt, "", "", "", ""},
      {"doubled slash", "/a//b", 1, "/a//b", "/a/", "b", "b", "x", "/a//b/x"},
      // Backslashes: name bytes.
      {"backslash in a name", "/srv/a\\b", 1, "/srv/a\\b", "/srv", "a\\b", "a\\b", "x",
       "/srv/a\\b/x"},
      {"name ending in a backslash", "/srv/a\\", 1, "/srv/a\\", "/srv", "a\\", "a\\", "x",
       "/srv/a\\/x"},
      {"backslash name below the root", "/a\\b", 1, "/a\\b", "/", "a\\b", "a\\b", "x", "/a\\b/x"},
      {"folder ending in a backslash", "/a\\", 1, "/a\\", "/", "a\\", "a\\", "x", "/a\\/x"},
      {"backslash folder", "/a\\/b", 1, "/a\\/b", "/a\\", "b", "b", "x", "/a\\/b/x"},
      {"slash, backslash, name", "/\\x", 1, "/\\x", "/", "\\x", "\\x", "y", "/\\x/y"},
      {"slash, backslash", "/\\", 1, "/\\", "/", "\\", "\\", "x", "/\\/x"},
      {"backslash, slash, name", "\\/x", 0, "\\/x", "\\", "x", "x", "y", "\\/x/y"},
      {"leading backslash", "\\x", 0, "\\x", std::nullopt, "", "\\x", "y", "\\x/y"},
      {"two backslashes", "\\\\", 0, "\\\\", std::nullopt, "", "\\\\", "x", "\\\\/x"},
      {"Windows drive form", "c:\\Data", 0, "c:\\Data", std::nullopt, "", "c:\\Data", "x",
       "c:\\Data/x"},
      {"Windows drive form, name", "C:\\x", 0, "C:\\x", std::nullopt, "", "C:\\x", "y", "C:\\x/y"},
      {"Windows trailing backslash", "D:\\x\\y\\", 0, "D:\\x\\y\\", std::nullopt, "", "D:\\x\\y\\",
       "z", "D:\\x\\y\\/z"},
      {"Windows share form", "\\\\srv\\share\\x", 0, "\\\\srv\\share\\x", std::nullopt, "",
       "\\\\srv\\share\\x", "y", "\\\\srv\\share\\x/y"},
      // "." and ".." are names like any other here (the removal rule refuses them).
      {"dot", ".", 0, ".", std::nullopt, "", ".", "x", "./x"},
      {"dot dot", "..", 0, "..", std::nullopt, "", "..", "x", "../x"},
      {"ends in dot", "/a/.", 1, "/a/.", "/a", ".", ".", "x", "/a/./x"},
      {"ends in dot dot", "/a/..", 1, "/a/..", "/a", "..", "..", "x", "/a/../x"},
      {"dot after a name", "/a/b/.", 1, "/a/b/.", "/a/b", ".", ".", "x", "/a/b/./x"},
      {"dot, trailing slash", "/a/./", 1, "/a/.", "/a/.", "", ".", "x", "/a/./x"},
      // Long paths: no limit on the text.
      {"long name", "/" + many + "/b", 1, "/" + many + "/b", "/" + many, "b", "b", "c",
       "/" + many + "/b/c"},
      {"long name last", "/x/" + many + "/", 1, "/x/" + many, "/x/" + many, "", many, "y",
       "/x/" + many + "/y"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(path_root_len(r.path), r.root);
    EXPECT_EQ(trim_trailing_slashes(r.path), r.trimmed);
    const std::optional<std::string_view> parent = parent_folder(r.path);
    EXPECT_EQ(parent.has_value(), r.parent.has_value());
    if (parent && r.parent) {
      EXPECT_EQ(*parent, *r.parent);
    }
    const std::optional<PathSplit> split = split_path(r.path);
    ASSERT_EQ(split.has_value(), r.parent.has_value());
    if (split) {
      EXPECT_EQ(split->folder, *r.parent);
      EXPECT_EQ(split->name, r.split_name);
    }
    EXPECT_EQ(last_path_component(r.path), r.last);
    EXPECT_EQ(join_path(r.path, r.name), r.joined);
    std::string appended(r.path);
    append_path_component(appended, r.name);
    EXPECT_EQ(appended, r.joined);
  }
}

// A path taken from outside in engine form: only a Windows form (a drive letter and colon, or two
// leading "\") has "\" read as a separator; elsewhere "\" is a name byte. The root and last
// component are those of the path in engine form.
TEST(DupePathSlashes, Table) {
  struct Row {
    const char* in;
    const char* out;
    std::size_t root;
    const char* last;
  };
  const Row rows[] = {
      {"c:\\Users\\Bo\\", "C:/Users/Bo", 3, "Bo"},
      {"C:\\", "C:/", 3, "C:"},
      {"d:/", "D:/", 3, "D:"},
      {"/", "/", 1, ""},
      {"//srv/share/", "//srv/share/", 12, "share"},
      {"\\\\nas\\share\\Old", "//nas/share/Old", 12, "Old"},
      {"/home/bo///", "/home/bo", 1, "bo"},
      {"", "", 0, ""},
      {"relative/dir/", "relative/dir", 0, "dir"},
      {"/tmp/a\\b", "/tmp/a\\b", 1, "a\\b"},
      {"/tmp/a\\b\\/", "/tmp/a\\b\\", 1, "a\\b\\"},
      {"/\\x", "/\\x", 1, "\\x"},
      {"//srv/a\\b/x/", "//srv/a\\b/x", 10, "x"},
      {"/c:\\x", "/c:\\x", 1, "c:\\x"},
      {"\\x\\y", "\\x\\y", 0, "\\x\\y"},
      {"rel\\dir", "rel\\dir", 0, "rel\\dir"},
      {"c:", "C:", 0, "C:"},
      {"c:x\\y", "C:x/y", 0, "y"},
      {"c:\\Data", "C:/Data", 3, "Data"},
      {"\\\\", "//", 2, ""},
      {"\\\\srv\\share\\x", "//srv/share/x", 12, "x"},
      {"D:\\x\\y\\", "D:/x/y", 3, "y"},
  };
  for (const auto& r : rows) {
    const std::string out = dupe_path_slashes(r.in);
    EXPECT_EQ(out, r.out) << r.in;
    EXPECT_EQ(path_root_len(out), r.root) << r.in;
    EXPECT_EQ(last_path_component(out), r.last) << r.in;
  }
}

TEST(JoinPathBuf, Limit) {
  char buf[kPathBufSize];
  EXPECT_EQ(join_path_buf(buf, std::string(4095, 'a')), err::kOk);
  EXPECT_EQ(buf[4095], '\0');
  EXPECT_EQ(join_path_buf(buf, std::string(4096, 'a')), err::kNoSpaceLeft);
}

}  // namespace
}  // namespace vorpane::platform
