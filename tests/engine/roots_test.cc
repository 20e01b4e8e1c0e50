// Root preparation: real paths, overlapping and repeated roots dropped, missing roots kept.
#include "core/roots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_layer.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// Checks how scan roots are reduced to a set in which no existing folder is covered twice. The
// first test covers the plain string rule for one path lying inside another; the second runs the
// whole preparation on a real temp tree, where links, trailing slashes and missing folders matter.
// Expected paths are built from the tree's resolved root, since existing roots come back as real
// paths.
TEST(PathInside, ComparesWholeComponents) {
  struct Case {
    const char* name;
    const char* inner;
    const char* outer;
    bool inside;
  };
  // A bare prefix is not enough: D:/Database starts with D:/Data but is its sibling. Outer paths
  // that already end in a slash, such as C:/ and /, must work too, and a path is not inside
  // itself.
  const Case cases[] = {
      {"child", "D:/Photos/2020", "D:/Photos", true},
      {"drive root", "C:/Users", "C:/", true},
      {"posix root", "/home", "/", true},
      {"sibling with common prefix", "D:/Database", "D:/Data", false},
      {"shares", "//nas/shares/x", "//nas/share", false},
      {"equal", "D:/Photos", "D:/Photos", false},
      {"parent", "D:/Photos", "D:/Photos/2020", false},
  };
  for (const Case& c : cases) EXPECT_EQ(path_inside(c.inner, c.outer), c.inside) << c.name;
}

TEST(PrepareRoots, DropsRepeatedAndNestedRootsKeepsMissingOnes) {
  TempTree t{TreeEntry::dir("Photos/2020"), TreeEntry::dir("Data"), TreeEntry::dir("Database"),
             TreeEntry::file("Data/f.txt", 3), TreeEntry::symlink("alias", "Photos")};
  // The temp folder may itself be reached through a link, so expectations start from its real
  // path.
  const std::string base = platform::realpath_alloc(t.root());
  const std::string photos = base + "/Photos";
  const std::string year = base + "/Photos/2020";
  // The trailing slash shows that a missing root is passed through untouched, since there is
  // nothing to resolve.
  const std::string missing = t.path("missing/");
  struct Case {
    const char* name;
    std::vector<std::string> roots;
    std::vector<std::string> kept;
  };
  // A nested root is dropped whether it comes before or after the outer one, and the survivors
  // keep their given order. Missing roots are not compared with each other, so the same one given
  // twice stays twice.
  const std::vector<Case> cases = {
      {"no roots", {}, {}},
      {"inner after outer", {t.path("Photos"), t.path("Photos/2020")}, {photos}},
      {"inner before outer", {t.path("Photos/2020"), t.path("Photos")}, {photos}},
      {"common prefix only",
       {t.path("Data"), t.path("Database")},
       {base + "/Data", base + "/Database"}},
      {"same folder twice, trailing slash", {t.path("Photos/"), t.path("Photos")}, {photos}},
      {"through a link", {t.path("Photos"), t.path("alias")}, {photos}},
      {"link first", {t.path("alias"), t.path("Photos/2020"), t.path("Photos")}, {photos}},
      {"file inside a root", {t.path("Data/f.txt"), t.path("Data")}, {base + "/Data"}},
      {"missing kept as given", {missing, t.path("Photos"), missing}, {missing, photos, missing}},
      {"root of everything", {year, "/"}, {"/"}},
  };
  for (const Case& c : cases) {
    const auto kept = prepare_roots(std::span<const std::string>(c.roots));
    ASSERT_TRUE(kept.ok()) << c.name;
    EXPECT_EQ(kept.value(), c.kept) << c.name;
  }
}

}  // namespace
}  // namespace vorpane::engine
