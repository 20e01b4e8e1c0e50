// Folder classes and file types of the disk-space analysis: the class rules in their order and
// inheritance, the extension lookup by length, and the category names.
#include "core/file_types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vorpane::engine {
namespace {

using FC = FolderClass;
using TC = TypeCategory;

// Every row calls folder_class on its own, with the parent's class given by hand and not worked
// out from the parent's path. A row therefore checks one step of inheritance, and a failure in one
// rule does not spread to other rows.
TEST(FolderClassRules, Table) {
  struct Row {
    const char* what;
    std::string name;
    std::string path;
    // An empty optional marks a scan root, whose name is its whole path. That is why
    // "C:/work/node_modules" as a root matches no developer name, while "/Volumes/Tool.app" still
    // matches by its ending.
    std::optional<std::string> parent_name;
    FC parent_class;
    FC want;
  };
  // Several rows differ in one detail to fix a boundary: "/usr/share" is below a system root but
  // "/usrlocal" only begins like one, and "/Windows" matches where "C:/Windows" does not. The row
  // for "/usr/.git/x" fixes the order: the class inherited from .git wins over the system path.
  const Row rows[] = {
      {"bundle suffix, any case", "Foo.APP", "/x/Foo.APP", "x", FC::kNone, FC::kApplications},
      {"suffix alone is no bundle", ".app", "/x/.app", "x", FC::kNone, FC::kNone},
      {"later suffix", "Thing.qlgenerator", "/x/Thing.qlgenerator", "x", FC::kNone,
       FC::kApplications},
      {"developer name", "node_modules", "/p/node_modules", "p", FC::kNone, FC::kDeveloper},
      {"developer names are case-sensitive", "Node_Modules", "/p/Node_Modules", "p", FC::kNone,
       FC::kNone},
      {"git store", ".git", "/p/.git", "p", FC::kNone, FC::kDeveloper},
      {"root named like a developer folder", "C:/work/node_modules", "C:/work/node_modules",
       std::nullopt, FC::kNone, FC::kNone},
      {"root ending in a bundle suffix", "/Volumes/Tool.app", "/Volumes/Tool.app", std::nullopt,
       FC::kNone, FC::kApplications},
      {"the applications folder", "Applications", "/Applications", "/", FC::kNone,
       FC::kApplications},
      {"an application library", "steamapps", "/games/steamapps", "games", FC::kNone,
       FC::kApplications},
      {"below a system root", "share", "/usr/share", "usr", FC::kNone, FC::kSystem},
      {"a system root itself", "usr", "/usr", "/", FC::kNone, FC::kSystem},
      {"no prefix match without a slash", "usrlocal", "/usrlocal", "/", FC::kNone, FC::kNone},
      {"system roots compare the whole path", "Windows", "C:/Windows", "C:/", FC::kNone, FC::kNone},
      {"Windows below /", "Windows", "/Windows", "/", FC::kNone, FC::kSystem},
      {"Library caches", "Caches", "C:/Users/me/Library/Caches", "Library", FC::kNone, FC::kSystem},
      {"Library logs", "Logs", "/home/me/Library/Logs", "Library", FC::kNone, FC::kSystem},
      {"caches below another parent", "Caches", "/home/me/x/Caches", "x", FC::kNone, FC::kNone},
      {"inherits applications", "plain", "/Applications/Tool.app/plain", "Tool.app",
       FC::kApplications, FC::kApplications},
      {"inherits developer over a system path", "x", "/usr/.git/x", ".git", FC::kDeveloper,
       FC::kDeveloper},
      {"ordinary folder", "photos", "/home/me/photos", "me", FC::kNone, FC::kNone},
  };
  for (const Row& r : rows) {
    // The view borrows the string inside the row, which outlives the call. For a root it stays
    // unset, which is not the same as a parent with an empty name.
    std::optional<std::string_view> parent;
    if (r.parent_name) parent = *r.parent_name;
    EXPECT_EQ(folder_class(r.name, r.path, parent, r.parent_class), r.want) << r.what;
  }
}

// The folder's class is decisive before the extension is looked at: Photo.JPG is media in an
// ordinary folder, but an application file or code when its folder has that class.
TEST(FileTypes, Table) {
  struct Row {
    const char* name;
    FC folder;
    TC want;
  };
  // Only the part after the last dot counts, so "archive.tar.gz" is looked up as "gz" and "a.b.c"
  // as "c". The 13 letters after the dot in "x.abcdefghijklm" are one more than the longest length
  // tested below, and must give kOther.
  const Row rows[] = {
      {"report.PDF", FC::kNone, TC::kDocuments},
      {"Photo.JPG", FC::kNone, TC::kMedia},
      {"archive.tar.gz", FC::kNone, TC::kArchives},
      {"a.b.c", FC::kNone, TC::kCode},
      {"model.safetensors", FC::kNone, TC::kCode},
      {"disk.sparsebundle", FC::kNone, TC::kArchives},
      {"x.abcdefghijklm", FC::kNone, TC::kOther},
      {"setup.appimage", FC::kNone, TC::kApplications},
      {"libz.so", FC::kNone, TC::kSystem},
      {"cut.fcpbundle", FC::kNone, TC::kMedia},
      {"notes.markdown", FC::kNone, TC::kDocuments},
      {".gitignore", FC::kNone, TC::kOther},
      {"Makefile", FC::kNone, TC::kOther},
      {"trailing.", FC::kNone, TC::kOther},
      {"unknown.qqq", FC::kNone, TC::kOther},
      {"Photo.JPG", FC::kApplications, TC::kApplications},
      {"Photo.JPG", FC::kDeveloper, TC::kCode},
      {"Makefile", FC::kSystem, TC::kSystem},
  };
  for (const Row& r : rows) EXPECT_EQ(file_type(r.name, r.folder), r.want) << r.name;
}

TEST(FileTypes, EveryLengthBucketIsReached) {
  // One entry of each length, 1 to 12 bytes, found in its bucket.
  const char* per_length[] = {"r",         "gz",         "mp4",         "tiff",
                              "blend",     "prproj",     "flatpak",     "appimage",
                              "fcpbundle", "storyboard", "safetensors", "sparsebundle"};
  for (const char* ext : per_length) {
    // A failed lookup gives kOther, so any other category proves that the entry was found.
    EXPECT_NE(extension_category(ext), TC::kOther) << ext;
  }
  // Length 0 lies below the shortest bucket and must be handled as a miss.
  EXPECT_EQ(extension_category(""), TC::kOther);
}

TEST(TypeCategoryNames, RoundTrip) {
  // The position in this array is the numeric value of the category, so the order here must follow
  // the enum. A new category needs a name here too, since the loop below runs to
  // kTypeCategoryCount.
  const char* names[] = {"media",        "documents", "code", "archives",
                         "applications", "system",    "other"};
  for (std::uint8_t i = 0; i < kTypeCategoryCount; ++i) {
    EXPECT_EQ(type_category_name(i), names[i]);
    EXPECT_EQ(type_category_from_name(names[i]), static_cast<TC>(i));
  }
  // Index 7 is the first one after the last name and gives an empty name. The way back is
  // case-sensitive and reports a miss as nullopt.
  EXPECT_EQ(type_category_name(7), "");
  EXPECT_EQ(type_category_from_name("Media"), std::nullopt);
}

}  // namespace
}  // namespace vorpane::engine
