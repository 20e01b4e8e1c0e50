// The walker's skip rules as pure tests: library folders and packages, credential names, reason
// keys, parent folders, and the cache directory tag read from real files.
#include "core/skip_rules.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// Pins the skip rules with tables of literal inputs and expected results. The name, path and
// parent-folder cases work on text alone, so paths of several platforms can be checked in one run.
// The cache tag rule looks at real entries, so its test builds a temporary tree and passes an open
// descriptor for each folder. Expectations don't stop a test, so one run reports each failing row.
TEST(SkipRules, NameAndPathTables) {
  EXPECT_TRUE(is_app_library_path("D:/SteamLibrary/steamapps"));
  EXPECT_TRUE(is_app_library_path("/home/u/.local/share/Steam"));
  EXPECT_TRUE(is_app_library_path("/home/u/.steam"));
  EXPECT_TRUE(is_app_library_path("/home/u/.var/app/com.valvesoftware.Steam"));
  EXPECT_TRUE(is_app_library_path("/Users/u/Library/Application Support/Steam"));
  EXPECT_FALSE(is_app_library_path("D:/SteamLibrary/steamapps/common"));
  EXPECT_FALSE(is_app_library_path("D:/SteamApps"));  // byte for byte
  EXPECT_FALSE(is_app_library_path("steamapps"));

  EXPECT_TRUE(is_media_library_package("Photos.PhotosLibrary"));
  EXPECT_TRUE(is_media_library_package("old.MIGRATEDPHOTOLIBRARY"));
  EXPECT_TRUE(is_media_library_package("a.photolibrary"));
  EXPECT_TRUE(is_media_library_package("x.aplibrary"));
  EXPECT_TRUE(is_media_library_package("Music.musiclibrary"));
  EXPECT_TRUE(is_media_library_package("TV.tvlibrary"));
  // The library word has to be the extension itself; elsewhere in the name it does not count.
  EXPECT_FALSE(is_media_library_package("photoslibrary.txt"));
  EXPECT_FALSE(is_media_library_package("library"));

  EXPECT_TRUE(is_credential_name(".ssh"));
  EXPECT_TRUE(is_credential_name(".bash_history"));
  EXPECT_FALSE(is_credential_name(".SSH"));
  EXPECT_FALSE(is_credential_name("node_modules"));

  const char* keys[] = {"unreadable",  "denied",      "privacy",  "partial", "other_volume",
                        "app_library", "credentials", "excluded", "trash"};
  // Ties the table to the enum's count: a reason added without a key here fails to compile.
  static_assert(std::size(keys) == kSkipReasonCount);
  // The index is the reason's numeric value, so the order of the keys matters as much as their
  // spelling.
  for (std::uint8_t i = 0; i < kSkipReasonCount; ++i) EXPECT_EQ(skip_reason_key(i), keys[i]);
  // One past the last reason gives an empty key.
  EXPECT_EQ(skip_reason_key(kSkipReasonCount), "");

  const std::string list[] = {"/a/b", "/a/c"};
  EXPECT_TRUE(path_in_list(list, "/a/c"));
  // Entries match as whole strings: neither a trailing slash nor a parent of a listed path is
  // enough.
  EXPECT_FALSE(path_in_list(list, "/a/c/"));
  EXPECT_FALSE(path_in_list(list, "/a"));
}

TEST(SkipRules, ParentFolderNeverCutsIntoTheRoot) {
  struct Case {
    const char* path;
    const char* parent;
  };
  // An empty parent stands for no value. A root keeps its slash, so "C:/x" gives "C:/" and not
  // "C:", while "C:/x/y" gives "C:/x" without one.
  const Case cases[] = {
      {"/a/b", "/a"}, {"/a", "/"},        {"/", ""},   {"C:/x", "C:/"},
      {"C:/", ""},    {"C:/x/y", "C:/x"}, {"rel", ""}, {"//srv/share/x", "//srv/share/"}};
  for (const Case& c : cases)
    EXPECT_EQ(platform::parent_folder(c.path).value_or(""), c.parent) << c.path;
}

TEST(SkipRules, CacheDirectoryTag) {
  const std::string sig = "Signature: 8a477f597d28d172789f06886806bc55";
  // The signature is 43 bytes, so "short" lacks just the last one, and "wrong" differs only in its
  // final digit. The link points to a file with a valid signature, so its false result can only
  // come from refusing the link.
  TempTree t{TreeEntry::text("exact/CACHEDIR.TAG", sig),
             TreeEntry::text("short/CACHEDIR.TAG", sig.substr(0, 42)),
             TreeEntry::text("more/CACHEDIR.TAG", sig + "\n# This file is a cache tag.\n"),
             TreeEntry::text("wrong/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc56"),
             TreeEntry::text("target/tag", sig),
             TreeEntry::symlink("link/CACHEDIR.TAG", "../target/tag"),
             TreeEntry::dir("folder/CACHEDIR.TAG"),
             TreeEntry::dir("none")};
  struct Case {
    const char* folder;
    bool tagged;
  };
  const Case cases[] = {{"exact", true}, {"short", false},  {"more", true}, {"wrong", false},
                        {"link", false}, {"folder", false}, {"none", false}};
  for (const Case& c : cases) {
    const int fd = platform::posix_open(t.path(c.folder), platform::kODirectory);
    // A failed open ends the test here, before the descriptor is used; 0 to 2 belong to the
    // standard streams.
    ASSERT_GE(fd, 3);
    EXPECT_EQ(has_cachedir_tag(fd), c.tagged) << c.folder;
    platform::posix_close(fd);
  }
}

}  // namespace
}  // namespace vorpane::engine
