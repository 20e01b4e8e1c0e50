// The Trash callback on real files: the home Trash lives in a temporary data folder. Items are
// handed over as the engine does: the parent folder opened, the entry's identity noted.
#include "platform/freedesktop/trash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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

// Paths handed over as the engine hands them: each parent opened, each entry's dev and ino.
class Handed {
 public:
  explicit Handed(const std::vector<std::string>& paths) : paths_(paths) {
    for (const std::string& p : paths_) {
      const std::size_t slash = p.rfind('/');
      names_.push_back(p.substr(slash + 1));
      fds_.push_back(::open(p.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      struct stat st {};
      ::fstatat(fds_[i], names_[i].c_str(), &st, AT_SYMLINK_NOFOLLOW);
      items_.push_back({paths_[i].c_str(), fds_[i], names_[i].c_str(),
                        static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 0});
    }
  }
  ~Handed() {
    for (const int fd : fds_) ::close(fd);
  }
  TrashItem* items() { return items_.data(); }
  uint64_t count() const { return items_.size(); }
  TrashItem& operator[](std::size_t i) { return items_[i]; }

 private:
  std::vector<std::string> paths_, names_;
  std::vector<int> fds_;
  std::vector<TrashItem> items_;
};

int32_t trash(Handed& h, char* err, uint64_t err_len) {
  return trash_callback(nullptr, h.items(), h.count(), err, err_len);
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
  Handed h({one, two, odd});
  char err[512] = "untouched";
  ASSERT_EQ(trash(h, err, sizeof err), 0) << err;
  EXPECT_STREQ(err, "untouched");
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(h[i].moved, 1) << i;
  for (const std::string& p : {one, two, odd}) EXPECT_FALSE(exists(p)) << p;
  EXPECT_TRUE(exists(trash_ + "/files/one.txt"));
  EXPECT_TRUE(exists(trash_ + "/info/one.txt.trashinfo"));
  EXPECT_TRUE(exists(trash_ + "/files/odd\xff\xfe"));
}

// An item that is gone was not moved, and one that is no longer the checked entry stays.
TEST_F(TrashCallback, AnItemGoneOrReplacedIsNotMoved) {
  TempTree t{TreeEntry::text("swapped", "old")};
  const std::string gone = t.path("gone"), swapped = t.path("swapped");
  Handed lone({gone});
  char err[512] = "";
  EXPECT_EQ(trash(lone, err, sizeof err), -1);
  EXPECT_EQ(lone[0].moved, 0);
  Handed h({swapped});
  // Replaced while the old file still exists, so the new one cannot reuse its inode number.
  t.add(TreeEntry::text("swapped.new", "new"));
  ASSERT_EQ(::rename(t.path("swapped.new").c_str(), swapped.c_str()), 0);
  EXPECT_EQ(trash(h, err, sizeof err), -1);
  EXPECT_NE(std::string(err).find("changed since it was checked"), std::string::npos) << err;
  EXPECT_TRUE(exists(swapped));
  EXPECT_FALSE(exists(trash_ + "/files/swapped"));
  EXPECT_FALSE(exists(trash_ + "/info/swapped.trashinfo"));
}

TEST_F(TrashCallback, ABatchWithAMissingPathMovesNothing) {
  TempTree t{TreeEntry::text("stays.txt", "s")};
  const std::string stays = t.path("stays.txt"), gone = t.path("gone");
  Handed h({stays, gone});
  char err[512] = "";
  EXPECT_EQ(trash(h, err, sizeof err), -1);
  EXPECT_EQ(std::string(err),
            "Error during a `trash` operation: No such file or directory (os error 2): " + gone);
  EXPECT_TRUE(exists(stays));
  EXPECT_EQ(h[0].moved, 0);

  char small[10];
  EXPECT_EQ(trash(h, small, sizeof small), -1);
  EXPECT_STREQ(small, "Error dur");
  EXPECT_EQ(trash(h, nullptr, 0), -1);
  char one[1] = {'x'};
  EXPECT_EQ(trash(h, one, 1), -1);
  EXPECT_EQ(one[0], 'x');
}

using vorpane::testing::file_contents;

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
    Handed one({p});
    char err[512] = "";
    ASSERT_EQ(trash(one, err, sizeof err), 0) << err;
  }
  // The second file of the same name gets a name of its own; both keep their info.
  std::vector<std::string> infos;
  for (const auto& e : std::filesystem::directory_iterator(trash_ + "/info")) {
    infos.push_back(file_contents(e.path()));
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
  Handed one({file});
  char err[512] = "";
  const int32_t answer = trash(one, err, sizeof err);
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
    Handed one({inside});
    char err[512] = "";
    if (trash(one, err, sizeof err) != -1) return 1;
    if (std::string(err) !=
        "Error during a `trash` operation: Permission denied (os error 13): " + inside) {
      return 2;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(exists(inside));
}

// A folder at top + rel owned by uid with the given mode (made as root).
void make_owned(const std::string& top, const std::string& rel, uid_t uid, mode_t mode) {
  const std::string path = top + "/" + rel;
  ::mkdir(path.c_str(), 0700);
  static_cast<void>(::chown(path.c_str(), uid, uid));
  ::chmod(path.c_str(), mode);
}

// The Trash of a volume other users reach too (a 1777 tmpfs, in a mount namespace of the test's
// own) takes an item of the user's only when it is the user's own: $top/.Trash/$uid in a sticky
// $top/.Trash, else $top/.Trash-$uid, a real folder of the user's open to no one else, as are its
// files/ and info/. Otherwise the item stays where it is, with a text that says why.
TEST_F(TrashCallback, AVolumesTrashIsUsedOnlyWhenItIsTheUsersOwn) {
  if (!vorpane::testing::running_as_root())
    GTEST_SKIP() << "needs root to make other users' folders";
  constexpr uid_t kMe = 65534;  // the user run_unprivileged runs as
  constexpr uid_t kOther = 4242;
  const std::string mine = ".Trash-" + std::to_string(kMe);
  const std::string shared_mine = ".Trash/" + std::to_string(kMe);
  struct Row {
    const char* name;
    std::function<void(const std::string&)> setup;
    std::string used;  // the Trash folder that takes the item; empty: refused
    const char* why;   // part of the refusal's text
  };
  const Row rows[] = {
      {"nothing there: a folder of the user's own is made", [](const std::string&) {}, mine,
       nullptr},
      {"another user's folder open to all",
       [&](const std::string& top) {
         make_owned(top, mine, kOther, 0777);
         make_owned(top, mine + "/files", kOther, 0777);
         make_owned(top, mine + "/info", kOther, 0777);
       },
       "", "belongs to user 4242, not to this user"},
      {"the user's folder open to others",
       [&](const std::string& top) { make_owned(top, mine, kMe, 0777); }, "",
       "is open to other users (mode 0777)"},
      {"the user's folder whose files/ is open to others",
       [&](const std::string& top) {
         make_owned(top, mine, kMe, 0700);
         make_owned(top, mine + "/files", kMe, 0777);
       },
       "", "/files is open to other users (mode 0777)"},
      {"a link in place of the folder",
       [&](const std::string& top) {
         make_owned(top, "elsewhere", kMe, 0700);
         static_cast<void>(::symlink("elsewhere", (top + "/" + mine).c_str()));
       },
       "", "is a link, not a Trash folder of the user's own"},
      {"the user's folder in a sticky .Trash",
       [&](const std::string& top) {
         make_owned(top, ".Trash", 0, 01777);
         make_owned(top, shared_mine, kMe, 0700);
       },
       shared_mine, nullptr},
      {"a .Trash that is not sticky",
       [&](const std::string& top) {
         make_owned(top, ".Trash", 0, 0777);
         make_owned(top, shared_mine, kMe, 0700);
       },
       mine, nullptr},
      {"another user's folder in a sticky .Trash",
       [&](const std::string& top) {
         make_owned(top, ".Trash", 0, 01777);
         make_owned(top, shared_mine, kOther, 0700);
       },
       mine, nullptr},
  };
  for (const Row& row : rows) {
    TempTree t{TreeEntry::dir("vol")};
    const std::string top = t.path("vol");
    const int status = vorpane::testing::run_on_own_tmpfs(top, "size=1m,mode=1777", [&] {
      row.setup(top);
      make_owned(top, "mine", kMe, 0700);
      const std::string secret = top + "/mine/secret";
      {
        FILE* f = std::fopen(secret.c_str(), "w");
        if (f == nullptr) ::_exit(10);
        std::fputs("secret", f);
        std::fclose(f);
      }
      static_cast<void>(::chown(secret.c_str(), kMe, kMe));
      const int moved = vorpane::testing::run_unprivileged([&] {
        Handed one({secret});
        char err[1024] = "";
        if (trash(one, err, sizeof err) == 0) return row.used.empty() ? 11 : 0;
        if (!row.used.empty()) return 12;
        return row.why != nullptr && std::strstr(err, row.why) != nullptr &&
                       std::strstr(err, "nothing was moved, copied or deleted") != nullptr
                   ? 0
                   : 13;
      });
      if (moved != 0) ::_exit(moved);
      if (row.used.empty()) {
        // Refused: the item is where it was, and no Trash holds it.
        if (!exists(secret)) ::_exit(14);
        if (exists(top + "/" + mine + "/files/secret")) ::_exit(15);
        ::_exit(0);
      }
      struct stat st {};
      if (exists(secret) || file_contents(top + "/" + row.used + "/files/secret") != "secret") {
        ::_exit(16);
      }
      for (const char* sub : {"", "/files", "/info"}) {
        if (::lstat((top + "/" + row.used + sub).c_str(), &st) != 0 || st.st_uid != kMe ||
            (st.st_mode & 077) != 0) {
          ::_exit(17);
        }
      }
      return 0;
    });
    if (status == vorpane::testing::kNoPrivateMount) {
      GTEST_SKIP() << "this process may not make a mount namespace";
    }
    EXPECT_EQ(status, 0) << row.name;
  }
}

}  // namespace
}  // namespace vorpane::platform
