// Installer file names and the clean-up of stale installers, in a real private folder.
#include "updater/install/cleanup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_tree.h"
#include "updater/env_guard.h"

namespace vorpane::updater {
namespace {

namespace fs = std::filesystem;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

TEST(InstallerFiles, PrefixReplacesEachOtherCharacterByOneUnderscore) {
  EXPECT_EQ(installer_file_prefix("Disk Tool 2"), "mw_update_Disk_Tool_2_");
  EXPECT_EQ(installer_file_prefix("com.marrowind.vorpane"), "mw_update_com.marrowind.vorpane_");
  EXPECT_EQ(installer_file_prefix("\xc3\xbc-x\xe2\x82\xac/"), "mw_update__-x___");
  EXPECT_EQ(installer_file_prefix(""), "mw_update__");
}

TEST(InstallerFiles, FolderIsPrivateToTheUser) {
  // In the cache folder, which has room for a large installer (the runtime folder is often a
  // small memory-backed one).
  EnvGuard env({"XDG_CACHE_HOME", "HOME", "XDG_RUNTIME_DIR", "TMPDIR"});
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  ::setenv("XDG_CACHE_HOME", "/home/u/.cache-here", 1);
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(installer_folder(), "/home/u/.cache-here/mw-updater");
  ::setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(installer_folder(), "/home/u/.cache/mw-updater");
  const std::string uid = std::to_string(::geteuid());
  ::unsetenv("XDG_CACHE_HOME");
  ::setenv("HOME", "relative", 1);
  ::setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(installer_folder(), "/var/tmp/mw-updater-" + uid);
  ::unsetenv("HOME");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(installer_folder(), "/tmp/mw-updater-" + uid);

  TempTree tree;
  const std::string folder = tree.path("made");
  auto opened = open_installer_folder(folder, true);
  ASSERT_TRUE(opened) << error_message(opened.error());
  ::close(opened.value());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_TRUE(open_installer_folder(tree.path("absent"), false).error().missing);
}

class StaleInstallers : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.add({TreeEntry::dir("mw-updater"), TreeEntry::text("outside/kept.exe", "target")});
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  }
  bool exists(const std::string& name) {
    std::error_code ec;
    return fs::symlink_status(folder + "/" + name, ec).type() != fs::file_type::not_found;
  }

  TempTree tree;
  std::string folder = tree.path("mw-updater");
};

TEST_F(StaleInstallers, RemovesOnlyPlainFilesNamedLikeThisApplicationsInstallers) {
  struct Case {
    const char* name;
    bool removed;
  };
  const Case files[] = {
      {"mw_update_Disk_Tool_2_Ab3xY9.exe", true},
      {"mw_update_Disk_Tool_2_.msi", true},
      {"mw_updateAb3xY9.msi", true},  // 19 characters: any application's
      {"mw_updateZz0aa1.exe", true},
      {"mw_updateAb3xY.msi", false},   // 18 characters
      {"mw_updateAb3x-9.msi", false},  // not a letter or digit
      {"mw_update_Disk_Tool_2_Ab3xY9.EXE", false},
      {"mw_update_Other_App_Ab3xY9.exe", false},
      {"mw_update_Disk_Tool_2_Ab3xY9.exe.part", false},
      {"mw_update_Disk_Tool_2_\xff.exe", false},  // not UTF-8
      {"x.exe", false},
  };
  for (const Case& f : files) tree.add(TreeEntry::text(std::string("mw-updater/") + f.name, "x"));
  tree.add({TreeEntry::dir("mw-updater/mw_update_Disk_Tool_2_dir.exe"),
            TreeEntry::symlink("mw-updater/mw_update_Disk_Tool_2_link.exe",
                               tree.path("outside/kept.exe"))});

  cleanup_stale_installer_in(folder, "Disk Tool 2");

  for (const Case& f : files) EXPECT_EQ(exists(f.name), !f.removed) << f.name;
  EXPECT_TRUE(exists("mw_update_Disk_Tool_2_dir.exe"));
  EXPECT_TRUE(exists("mw_update_Disk_Tool_2_link.exe"));
  EXPECT_TRUE(fs::exists(tree.path("outside/kept.exe")));
}

TEST_F(StaleInstallers, LeavesTheFilesThisProcessStillHolds) {
  // A download kept for a later install is no earlier update's: it stays until it is let go.
  auto held = InstallerFile::create(folder, "Disk Tool 2", ".deb");
  ASSERT_TRUE(held.ok());
  const std::string name = held->name();
  ASSERT_TRUE(held->append("!<arch>\n").ok());
  held->close_for_writing();
  cleanup_stale_installer_in(folder, "Disk Tool 2");
  EXPECT_TRUE(exists(name));
  EXPECT_EQ(held->bytes(), "!<arch>\n");  // still readable after the writing ended

  // Kept (an installer started from it), it outlives the object, and the next clean-up takes it.
  held->keep();
  { const InstallerFile gone = std::move(held).value(); }
  EXPECT_TRUE(exists(name));
  cleanup_stale_installer_in(folder, "Disk Tool 2");
  EXPECT_FALSE(exists(name));
}

TEST_F(StaleInstallers, UsesTheFolderOnlyWhenItIsOurs) {
  // A missing folder is silent.
  cleanup_stale_installer_in(tree.path("absent"), "Disk Tool 2");

  // A link in place of the folder is refused, not followed.
  tree.add({TreeEntry::text("outside/mw_update_Disk_Tool_2_A.exe", "x"),
            TreeEntry::symlink("linked", tree.path("outside"))});
  cleanup_stale_installer_in(tree.path("linked"), "Disk Tool 2");
  EXPECT_TRUE(fs::exists(tree.path("outside/mw_update_Disk_Tool_2_A.exe")));
  EXPECT_FALSE(open_installer_folder(tree.path("linked"), true));

  // A folder of another user is refused.
  if (!vorpane::testing::running_as_root()) GTEST_SKIP() << "handing a folder over needs root";
  tree.add(TreeEntry::text("mw-updater/mw_update_Disk_Tool_2_B.exe", "x"));
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  cleanup_stale_installer_in(folder, "Disk Tool 2");
  EXPECT_TRUE(exists("mw_update_Disk_Tool_2_B.exe"));
  auto refused = open_installer_folder(folder, false);
  ASSERT_FALSE(refused);
  EXPECT_NE(error_message(refused.error()).find("belongs to another user"), std::string::npos);
}

}  // namespace
}  // namespace vorpane::updater
