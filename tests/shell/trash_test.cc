// The Trash callback on real files: the home Trash lives in a temporary data folder.
#include "platform/freedesktop/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/trash_home.h"
#include "support/temp_tree.h"

namespace vorpane::platform {
namespace {

using vorpane::testing::data_home;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

bool exists(const std::string& p) { return vorpane::testing::entry_exists(p); }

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

std::string read_text(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
  }
  return out;
}

// Decodes the percent-escapes of a .trashinfo Path value.
std::string percent_decode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string info_value(const std::string& info, const std::string& key) {
  const std::size_t at = info.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size() + 2;
  return info.substr(start, info.find('\n', start) - start);
}

TEST_F(TrashCallback, InfoFilesNamesOnCollisionAndLinks) {
  TempTree t{TreeEntry::text("x/same name%.txt", "1"), TreeEntry::text("y/same name%.txt", "2"),
             TreeEntry::text("target", "t"), TreeEntry::symlink("link-to-target", "target"),
             TreeEntry::text("odd\xc3(", "o")};
  const std::string a = t.path("x/same name%.txt"), b = t.path("y/same name%.txt");
  const std::string link = t.path("link-to-target"), odd = t.path("odd\xc3(");
  for (const std::string& p : {a, b, link, odd}) {
    const char* one[] = {p.c_str()};
    char err[512] = "";
    ASSERT_EQ(trash_callback(nullptr, one, 1, err, sizeof err), 0) << err;
  }
  // The second file of the same name gets a name of its own; both keep their info.
  std::vector<std::string> infos;
  for (const auto& e : std::filesystem::directory_iterator(trash_ + "/info")) {
    infos.push_back(read_text(e.path()));
  }
  std::vector<std::string> origins;
  for (const std::string& info : infos) {
    EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u);
    EXPECT_FALSE(info_value(info, "DeletionDate").empty());
    origins.push_back(percent_decode(info_value(info, "Path")));
  }
  for (const std::string& p : {a, b, odd}) {
    EXPECT_NE(std::find(origins.begin(), origins.end(), p), origins.end()) << p;
  }
  // A link goes as a link; its target stays.
  EXPECT_TRUE(exists(t.path("target")));
  struct stat st {};
  ASSERT_EQ(::lstat((trash_ + "/files/link-to-target").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(TrashCallback, AnotherFileSystemUsesItsOwnTrashOrFails) {
  struct stat shm {
  }, tmp{};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(data_home().root().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const std::string file = "/dev/shm/vorpane-trash-test-" + std::to_string(::getpid());
  {
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("x", f);
    std::fclose(f);
  }
  const char* one[] = {file.c_str()};
  char err[512] = "";
  const int32_t answer = trash_callback(nullptr, one, 1, err, sizeof err);
  const std::string name = file.substr(file.rfind('/') + 1);
  // Never copied into the home Trash: either the volume's own Trash took it, or it stayed.
  EXPECT_FALSE(exists(trash_ + "/files/" + name));
  if (answer == 0) {
    EXPECT_FALSE(exists(file));
    EXPECT_TRUE(exists("/dev/shm/.Trash-" + std::to_string(::getuid()) + "/files/" + name));
    ::unlink(("/dev/shm/.Trash-" + std::to_string(::getuid()) + "/files/" + name).c_str());
  } else {
    EXPECT_EQ(std::string(err).rfind("Error during a `trash` operation: ", 0), 0u) << err;
    EXPECT_TRUE(exists(file));
    ::unlink(file.c_str());
  }
}

TEST_F(TrashCallback, APathThatCannotBeLookedAtIsAFailureNotGone) {
  TempTree t{TreeEntry::text("locked/inside", "x")};
  ::chmod(t.path("locked").c_str(), 0700);  // root's folder: nobody cannot look inside
  const std::string inside = t.path("locked/inside");
  const int status = vorpane::testing::run_unprivileged([&] {
    const char* one[] = {inside.c_str()};
    char err[512] = "";
    if (trash_callback(nullptr, one, 1, err, sizeof err) != -1) return 1;
    if (std::string(err).rfind("Error during a `trash` operation: ", 0) != 0) return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(exists(inside));
}

}  // namespace
}  // namespace vorpane::platform
