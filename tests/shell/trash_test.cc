// The Trash callback on real files: the home Trash lives in a temporary data folder.
#include "platform/freedesktop/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/temp_tree.h"

namespace vorpane::platform {
namespace {

using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The data folder is read once per process by the Trash code, so every test shares one.
const TempTree& data_home() {
  static TempTree* tree = [] {
    auto* t = new TempTree;
    ::setenv("XDG_DATA_HOME", t->root().c_str(), 1);
    return t;
  }();
  return *tree;
}

class TrashCallback : public ::testing::Test {
 protected:
  void SetUp() override { trash_ = data_home().path("Trash"); }
  std::string trash_;
};

TEST_F(TrashCallback, MovesEveryPathByItsExactBytes) {
  TempTree t{TreeEntry::text("one.txt", "1"), TreeEntry::text("two.txt", "2"),
             TreeEntry::text("odd\xff\xfe", "3")};
  const std::string one = t.path("one.txt"), two = t.path("two.txt"), odd = t.path("odd\xff\xfe");
  const char* paths[] = {one.c_str(), two.c_str(), odd.c_str()};
  char err[512] = "untouched";
  ASSERT_EQ(trash_callback(nullptr, paths, 3, err, sizeof err), 0) << err;
  EXPECT_STREQ(err, "untouched");
  for (const std::string& p : {one, two, odd}) EXPECT_FALSE(exists(p)) << p;
  EXPECT_TRUE(exists(trash_ + "/files/one.txt"));
  EXPECT_TRUE(exists(trash_ + "/info/one.txt.trashinfo"));
  EXPECT_TRUE(exists(trash_ + "/files/odd\xff\xfe"));
}

TEST_F(TrashCallback, ALonePathThatIsGoneCountsAsMoved) {
  TempTree t;
  const std::string gone = t.path("gone");
  const char* paths[] = {gone.c_str()};
  char err[64] = "untouched";
  EXPECT_EQ(trash_callback(nullptr, paths, 1, err, sizeof err), 0);
  EXPECT_STREQ(err, "untouched");
}

TEST_F(TrashCallback, ABatchWithAMissingPathMovesNothing) {
  TempTree t{TreeEntry::text("stays.txt", "s")};
  const std::string stays = t.path("stays.txt"), gone = t.path("gone");
  const char* paths[] = {stays.c_str(), gone.c_str()};
  char err[512] = "";
  EXPECT_EQ(trash_callback(nullptr, paths, 2, err, sizeof err), -1);
  EXPECT_EQ(std::string(err).rfind("Error during a `trash` operation: ", 0), 0u) << err;
  EXPECT_TRUE(exists(stays));

  char small[10];
  EXPECT_EQ(trash_callback(nullptr, paths, 2, small, sizeof small), -1);
  EXPECT_STREQ(small, "Error dur");
  EXPECT_EQ(trash_callback(nullptr, paths, 2, nullptr, 0), -1);
  char one[1] = {'x'};
  EXPECT_EQ(trash_callback(nullptr, paths, 2, one, 1), -1);
  EXPECT_EQ(one[0], 'x');
}

}  // namespace
}  // namespace vorpane::platform
