// Origin keys, the masked origin, the git configuration reader and the main checkout catalogue.
#include "clean/git_origin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/home_dir.h"
#include "clean/main_checkouts.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

TEST(GitOriginTest, RemoteFormsOfOneRepositoryGiveOneKey) {
  const char* same[] = {
      "https://github.com/Team/App.git",
      "https://user:ghp_secret@github.com/team/app",
      "ssh://git@github.com:22/team/app.git/",
      "git@github.com:team/app.git",
      "  GITHUB.COM:TEAM/APP/\r\n",
      "https://github.com//team/app.git//",
  };
  for (const char* origin : same) {
    EXPECT_EQ(git_origin_normalize(origin, "/base"), "github.com/team/app") << origin;
  }
  struct Case {
    const char* origin;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"https://host/team/App.GIT", "host/team/app.git"},  // only ".git" in lower case goes
      {"ssh://[::1]:22/r.git", "[::1]/r"},
      {"C:/src/app", "c/src/app"},
      {"https://host/.git", std::nullopt},
      {"host:", std::nullopt},
      {"https://host", std::nullopt},
      {"https:///path", std::nullopt},
      {"@:path", std::nullopt},
      {"   \t ", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(git_origin_normalize(c.origin, "/base"), c.key) << c.origin;
  }
}

TEST(GitOriginTest, LocalOriginsAreRealPathsWhenTheyExist) {
  TempTree tree(
      {TreeEntry::dir("repo/.git"), TreeEntry::dir("other"), TreeEntry::symlink("via", "repo")});
  char buf[PATH_MAX];
  ASSERT_NE(::realpath(tree.path("repo").c_str(), buf), nullptr);
  const std::string real = buf;
  const std::string key = "file:" + real;
  for (const std::string& origin :
       std::vector<std::string>{real, "file://" + real, real + "/", real + "/.git",
                                tree.path("via"), "../repo", "./../via/.git"}) {
    EXPECT_EQ(git_origin_normalize(origin, tree.path("other")), key) << origin;
  }
  // A path that does not exist is kept as written or joined.
  EXPECT_EQ(git_origin_normalize("../gone/.git", "/no/base"), "file:/no/base/../gone");
  EXPECT_EQ(git_origin_normalize("file:///", "/b"), "file:/");

  const char* saved_home = std::getenv("HOME");
  std::string saved = saved_home != nullptr ? saved_home : "";
  ::setenv("HOME", tree.root().c_str(), 1);
  home_dir_reset_for_test();
  EXPECT_EQ(git_origin_normalize("~/repo", "/b"), key);
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  home_dir_reset_for_test();
  EXPECT_EQ(git_origin_normalize("~/repo", "/b"), std::nullopt);
  if (saved_home != nullptr) ::setenv("HOME", saved.c_str(), 1);
  home_dir_reset_for_test();
}

TEST(GitOriginTest, MaskingHidesCredentials) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"https://user:ghp_token@github.com/t/a.git", "https://github.com/t/a.git"},
      {"HTTP://ghp_token@host/a", "HTTP://host/a"},
      {"ssh://me:pw@host:22/a", "ssh://me:***@host:22/a"},
      {"ssh://me@host/a", "ssh://me@host/a"},
      {"ssh://:pw@host/a", "ssh://:***@host/a"},
      {"git@host:a.git", "git@host:a.git"},
      {"https://host/a@b", "https://host/a@b"},
      {"/srv/repo", "/srv/repo"},
  };
  for (const Case& c : cases) EXPECT_EQ(git_mask_origin(c.url), c.shown) << c.url;
}

TEST(GitConfigTest, FindsTheFirstUrlOfTheOriginSection) {
  struct Case {
    const char* name;
    const char* config;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"another remote first", "[remote \"up\"]\n\turl = u1\n[remote \"origin\"]\n\turl = o1\n",
       "o1"},
      {"only another remote", "[remote \"up\"]\n\turl = u1\n", std::nullopt},
      {"capital key, quoted value", "[Remote \"origin\"]\n  URL = \"a b\"\r\n", "a b"},
      {"one quote only", "[remote \"origin\"]\nurl=\"half\n", "\"half"},
      {"spaces inside the brackets", "[ remote   \"origin\" ]\nurl = x\n", "x"},
      {"origin in capitals", "[remote \"ORIGIN\"]\nurl = x\n", std::nullopt},
      {"first url wins", "[remote \"origin\"]\nfetch = f\nurl = 1\nurl = 2\n", "1"},
      {"another header ends it", "[remote \"origin\"]\n[core]\nurl = x\n", std::nullopt},
      {"comments and bad header", "[remote \"origin\"]\n# url = c\n[broken\nurl = y\n", "y"},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> got = git_config_origin_url(c.config);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.url) << c.name;
  }
}

std::string config_with_origin(const std::string& url) {
  return "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = " + url + "\n";
}

TEST(MainCheckoutsTest, CataloguesRepositoriesFourLevelsDeep) {
  const std::string big_prefix(2 * 1024 * 1024 - 100, '#');
  TempTree tree({
      TreeEntry::text("main/.git/config", config_with_origin("git@host:t/top.git")),
      TreeEntry::text("main/a/.git/config", config_with_origin("https://host/t/a")),
      TreeEntry::text("main/l1/l2/l3/four/.git/config", config_with_origin("host:t/four")),
      TreeEntry::text("main/l1/l2/l3/l4/five/.git/config", config_with_origin("host:t/five")),
      TreeEntry::text("main/.hidden/r/.git/config", config_with_origin("host:t/hidden")),
      TreeEntry::text("main/node_modules/r/.git/config", config_with_origin("host:t/nm")),
      TreeEntry::text("main/wt/.git", "gitdir: /elsewhere\n"),
      TreeEntry::dir("main/noconfig/.git"),
      TreeEntry::text("main/big/.git/config", big_prefix + config_with_origin("host:t/big")),
      TreeEntry::text("elsewhere/r/.git/config", config_with_origin("host:t/linked")),
      TreeEntry::symlink("main/link", "../elsewhere"),
  });
  std::vector<MainCheckout> catalogue;
  git_find_main_checkouts(catalogue, tree.path("main"), 0);
  std::vector<std::pair<std::string, std::string>> got;
  for (const MainCheckout& c : catalogue) got.emplace_back(c.path, c.origin_key);
  std::sort(got.begin(), got.end());
  // The 2 MiB configuration is read to its first MiB only: its origin lies beyond.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {tree.path("main"), "host/t/top"},
                     {tree.path("main/a"), "host/t/a"},
                     {tree.path("main/big"), ""},
                     {tree.path("main/l1/l2/l3/four"), "host/t/four"},
                     {tree.path("main/noconfig"), ""},
                 }));
  // The main root itself comes first: each folder before its sub-folders.
  ASSERT_FALSE(catalogue.empty());
  EXPECT_EQ(catalogue.front().path, tree.path("main"));
}

TEST(MainCheckoutsTest, ReadsSmallFilesToTheFirstMebibyte) {
  TempTree tree({TreeEntry::file("big", 2 * 1024 * 1024), TreeEntry::text("empty", ""),
                 TreeEntry::text("target", "x"), TreeEntry::symlink("link", "target")});
  std::optional<std::string> big = read_small_file(tree.path("big"));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->size(), 1024u * 1024u);
  EXPECT_EQ(read_small_file(tree.path("empty")), std::string());
  EXPECT_FALSE(read_small_file(tree.path("link")).has_value());
  EXPECT_FALSE(read_small_file(tree.path("missing")).has_value());
  EXPECT_EQ(dot_git_path("/a/b"), "/a/b/.git");
}

}  // namespace
}  // namespace vorpane::engine
