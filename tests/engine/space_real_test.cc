// Disk-space and duplicate scans of real files, checked against what the system's own tools
// say: a sparse file counts the blocks it holds, as du counts them; a volume with blocks kept
// back for root shows df's "Used" and "Avail" (a small ext4 image mounted in a private mount
// namespace, where the machine allows it); and the user's Trash is never walked, only listed as
// a skipped place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/report_text.h"
#include "core/skip_rules.h"
#include "engine/space_results_support.h"
#include "platform/volume.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

using nlohmann::json;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

constexpr std::uint64_t kGiB = 1ull << 30;

// A space scan of root saved to results, reopened with its roots.
SessionPtr space_scan_of(const std::string& root, const std::string& results) {
  EngineHandle* h = engine_handle_new();
  engine_set_mode(h, ENGINE_MODE_SPACE);
  EXPECT_EQ(engine_add_root(h, root.c_str()), 0);
  const int32_t rc = engine_run_and_save(h, results.c_str());
  EXPECT_EQ(rc, 0) << engine_last_message(h);
  engine_handle_free(h);
  if (rc != 0) return nullptr;
  const std::string roots = json::array({root}).dump();
  return SessionPtr(results_open(results.c_str(), roots.c_str()));
}

json answer(const char* text, ResultsSession* s) {
  EXPECT_NE(text, nullptr) << (results_last_message(s) ? results_last_message(s) : "");
  return text == nullptr ? json() : json::parse(text);
}

std::uint64_t blocks_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// `du -s -B1` of path: every folder's own blocks and each file once.
std::uint64_t du_bytes(const std::string& path) {
  unsigned long long n = 0;
  if (FILE* p = ::popen(("du -s -B1 '" + path + "'").c_str(), "r")) {
    EXPECT_EQ(std::fscanf(p, "%llu", &n), 1);
    ::pclose(p);
  }
  return n;
}

std::string size_text(std::uint64_t bytes) {
  char buf[32];
  return std::string(write_size_text(bytes, true, buf));
}

std::string line_starting(const std::string& text, std::string_view lead) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(lead)) return line;
  }
  return "";
}

TEST(SpaceOnRealFiles, ASparseFileCountsTheBlocksItHoldsAsDuDoes) {
  TempTree t({TreeEntry::file("home/photos/a.jpg", 300000, 1),
              TreeEntry::file("home/downloads/notes.txt", 5000, 2)});
  // A 2 GiB disk image with nothing written, and one with a single written block.
  const std::string empty = t.path("home/downloads/disk.img");
  const std::string touched = t.path("home/downloads/touched.img");
  for (const std::string& p : {empty, touched}) {
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(2 * kGiB)), 0);
    if (p == touched) {
      ASSERT_EQ(::pwrite(fd, "x", 1, static_cast<off_t>(kGiB)), 1);
    }
    ::close(fd);
  }
  if (blocks_of(empty) != 0) {
    GTEST_SKIP() << "this file system allocates sparse files";
  }

  const std::vector<std::string> files = {t.path("home/photos/a.jpg"),
                                          t.path("home/downloads/notes.txt"), empty, touched};
  const std::uint64_t du = du_bytes(t.path("home"));
  const std::uint64_t downloads_du = du_bytes(t.path("home/downloads"));
  const std::uint64_t logical = 300000 + 5000 + 4 * kGiB;

  SessionPtr s = space_scan_of(t.path("home"), t.path("space.vps"));
  ASSERT_TRUE(s);
  const json o = answer(engine_space_overview(s.get()), s.get());
  EXPECT_EQ(o["bytes"], du);
  EXPECT_EQ(o["logical"], logical);

  const json c = answer(
      engine_space_children(s.get(), json({{"path", t.path("home/downloads")}}).dump().c_str()),
      s.get());
  EXPECT_EQ(c["node"]["bytes"], downloads_du);
  std::map<std::string, std::uint64_t> bytes;
  for (const json& i : c["groups"][0]["items"]) bytes[i["name"]] = i["bytes"];
  EXPECT_EQ(bytes["disk.img"], 0u);
  EXPECT_EQ(bytes["touched.img"], blocks_of(touched));
  EXPECT_EQ(bytes["notes.txt"], blocks_of(files[1]));

  // The largest files lead with what takes room, not with the empty image.
  const json largest =
      answer(engine_space_largest(s.get(), R"({"kind":"files","limit":1})"), s.get());
  ASSERT_FALSE(largest["items"].empty()) << largest.dump();
  EXPECT_NE(largest["items"][0]["name"], "disk.img");

  const json report = answer(engine_space_report(s.get(), "{}"), s.get());
  EXPECT_EQ(line_starting(report["text"], "Size:"), "Size:     " + size_text(du) + " on disk, " +
                                                        size_text(logical) +
                                                        " apparent, 4 files, 2 folders")
      << report["text"];
}

// A tree of many folders, nested and empty ones among them, with hard links inside it and to a
// file outside it: the scan's bytes are du's for the whole tree and for a folder inside it.
TEST(SpaceOnRealFiles, ATreeOfManyFoldersMeasuresAsDuSB1) {
  TempTree t;
  std::vector<TreeEntry> entries;
  for (int i = 0; i < 60; ++i) {
    const std::string top = "home/p" + std::to_string(i);
    for (int j = 0; j < 6; ++j) {
      const std::string sub = top + "/s" + std::to_string(j);
      entries.push_back(TreeEntry::dir(sub + "/empty"));
      entries.push_back(TreeEntry::file(sub + "/f", static_cast<std::uint64_t>(i * 977 + j * 131),
                                        static_cast<std::uint64_t>(i * 10 + j)));
    }
  }
  // A folder of 600 entries takes more than one block of its own.
  for (int k = 0; k < 600; ++k) {
    entries.push_back(TreeEntry::file("home/wide/file-with-a-long-name-" + std::to_string(k), 10));
  }
  entries.push_back(TreeEntry::file("outside/big", 90000, 3));
  entries.push_back(TreeEntry::hardlink("home/p1/link-to-outside", "outside/big"));
  entries.push_back(TreeEntry::hardlink("home/p2/link-inside", "home/p1/s1/f"));
  t.add(entries);

  SessionPtr s = space_scan_of(t.path("home"), t.path("space.vps"));
  ASSERT_TRUE(s);
  const json o = answer(engine_space_overview(s.get()), s.get());
  EXPECT_EQ(o["bytes"], du_bytes(t.path("home")));
  std::uint64_t by_type = 0;
  for (const json& ty : o["types"]) by_type += ty["bytes"].get<std::uint64_t>();
  EXPECT_EQ(by_type, o["bytes"].get<std::uint64_t>()) << "the types add up to the total";
  for (const char* folder : {"home/wide", "home/p1"}) {
    const json c = answer(
        engine_space_children(s.get(), json({{"path", t.path(folder)}}).dump().c_str()), s.get());
    EXPECT_EQ(c["node"]["bytes"], du_bytes(t.path(folder))) << folder;
  }
}

// Runs fn in a child with a mount namespace of its own, where the ext4 image is mounted at mnt;
// the child's standard output comes back. Empty when the machine does not allow it.
std::string in_private_mount(const std::string& image, const std::string& mnt,
                             const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(77);
    }
    const std::string cmd = "mount -o loop '" + image + "' '" + mnt + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) ::_exit(77);
    const std::string out = fn();
    std::size_t at = 0;
    while (at < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    (void)std::system(("umount '" + mnt + "' >/dev/null 2>&1").c_str());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

TEST(SpaceOnRealFiles, FreeAndUsedAgreeWithDfWhereBlocksAreKeptForRoot) {
  TempTree t;
  t.add(TreeEntry::dir("mnt"));
  const std::string image = t.path("disk.img");
  const std::string mnt = t.path("mnt");
  const std::string mkfs =
      "truncate -s 64M '" + image + "' && mkfs.ext4 -q -F -m 50 '" + image + "' >/dev/null 2>&1";
  if (std::system(mkfs.c_str()) != 0) {
    GTEST_SKIP() << "mkfs.ext4 is not available";
  }

  const std::string out = in_private_mount(image, mnt, [&]() -> std::string {
    const std::string data = mnt + "/data.bin";
    const std::string bytes(3 << 20, 'v');
    const int fd = ::open(data.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      return "";
    }
    ::fsync(fd);
    ::close(fd);
    json j;
    // df's own figures, in bytes.
    if (FILE* p =
            ::popen(("df -B1 --output=size,used,avail '" + mnt + "' | tail -1").c_str(), "r")) {
      unsigned long long size = 0, used = 0, avail = 0;
      if (std::fscanf(p, "%llu %llu %llu", &size, &used, &avail) == 3) {
        j["df"] = {size, used, avail};
      }
      ::pclose(p);
    }
    struct statvfs vs {};
    ::statvfs(mnt.c_str(), &vs);
    j["reserved"] = (vs.f_bfree - vs.f_bavail) * vs.f_frsize;
    SessionPtr s = space_scan_of(mnt, t.path("space.vps"));
    if (!s) return "";
    j["overview"] = json::parse(engine_space_overview(s.get()));
    j["report"] = json::parse(engine_space_report(s.get(), "{}"))["text"];
    return j.dump();
  });
  if (out.empty()) {
    GTEST_SKIP() << "no private mount namespace with a loop device here";
  }

  const json j = json::parse(out);
  ASSERT_EQ(j["df"].size(), 3u) << out;
  const std::uint64_t df_size = j["df"][0], df_used = j["df"][1], df_avail = j["df"][2];
  ASSERT_GT(j["reserved"].get<std::uint64_t>(), 16u << 20) << "mkfs -m 50 kept nothing back";
  const json& v = j["overview"]["volume"];
  EXPECT_EQ(v["mount"], mnt);
  // The volume's size, its free blocks (the reserve included) and what the user may fill.
  EXPECT_EQ(v["total"], df_size);
  EXPECT_EQ(v["free"], df_avail + j["reserved"].get<std::uint64_t>());
  EXPECT_EQ(v["available"], df_avail);
  EXPECT_EQ(v["total"].get<std::uint64_t>() - v["free"].get<std::uint64_t>(), df_used);
  EXPECT_EQ(line_starting(j["report"], "Disk:"), "Disk:     " + mnt + ", " + size_text(df_used) +
                                                     " used of " + size_text(df_size) + ", " +
                                                     size_text(df_avail) + " available")
      << j["report"].get<std::string>();
}

// A home whose Trash holds a copy of a photo and of a whole folder, as a file manager leaves it.
class TrashInHome : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string photo = testing::seeded_bytes(7, 40000);
    const std::string song = testing::seeded_bytes(8, 30000);
    t.add({TreeEntry::text("home/photos/summer/beach.jpg", photo),
           TreeEntry::text("home/photos/summer/song.ogg", song),
           TreeEntry::text("home/.local/share/Trash/files/summer/beach.jpg", photo),
           TreeEntry::text("home/.local/share/Trash/files/summer/song.ogg", song),
           TreeEntry::text("home/.local/share/Trash/info/summer.trashinfo", "[Trash Info]\n"),
           TreeEntry::text("home/.local/share/notes.txt", "kept")});
    save_env("HOME");
    save_env("XDG_DATA_HOME");
    ::setenv("HOME", t.path("home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void save_env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }

  TempTree t;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(TrashInHome, DuplicateAndFolderScansLeaveTheTrashOut) {
  EngineHandle* h = engine_handle_new();
  engine_set_analyze_dirs(h, 1);
  ASSERT_EQ(engine_add_root(h, t.path("home").c_str()), 0);
  const std::string results = t.path("last.vps");
  ASSERT_EQ(engine_run_and_save(h, results.c_str()), 0) << engine_last_message(h);
  engine_handle_free(h);
  SessionPtr s(results_open(results.c_str(), json::array({t.path("home")}).dump().c_str()));
  ASSERT_TRUE(s);
  const json summary = answer(engine_results_summary(s.get()), s.get());
  EXPECT_EQ(summary["duplicate_groups"], 0) << summary.dump();
  EXPECT_EQ(summary["identical_sets"], 0) << summary.dump();
  EXPECT_EQ(summary["files_scanned"], 3) << summary.dump();  // the photo, the song, the notes
}

TEST_F(TrashInHome, TheDiskSpaceScanListsTheTrashAsSkipped) {
  SessionPtr s = space_scan_of(t.path("home"), t.path("space.vps"));
  ASSERT_TRUE(s);
  const json o = answer(engine_space_overview(s.get()), s.get());
  EXPECT_EQ(o["files"], 3);
  EXPECT_EQ(o["skipped"]["trash"], 1);
  const json skipped = answer(engine_space_skipped(s.get(), R"({"reason":"trash"})"), s.get());
  ASSERT_EQ(skipped["items"].size(), 1u) << skipped.dump();
  EXPECT_EQ(skipped["items"][0]["path"], t.path("home/.local/share/Trash"));
  EXPECT_EQ(skipped["items"][0]["dir"], true);
  const json report = answer(engine_space_report(s.get(), "{}"), s.get());
  EXPECT_NE(report["text"].get<std::string>().find("The Trash is not counted."), std::string::npos)
      << report["text"];

  // A scan of the Trash itself still walks it.
  SessionPtr inside = space_scan_of(t.path("home/.local/share/Trash"), t.path("trash-space.vps"));
  ASSERT_TRUE(inside);
  EXPECT_EQ(answer(engine_space_overview(inside.get()), inside.get())["files"], 3);
}

TEST_F(TrashInHome, TheTrashFoldersOfEveryVolume) {
  const std::string uid = std::to_string(::getuid());
  std::vector<std::string> list = platform::trash_folders();
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  auto has = [&](const std::string& p) { return std::binary_search(list.begin(), list.end(), p); };
  EXPECT_TRUE(has(t.path("home/.local/share/Trash")));
  EXPECT_TRUE(has("/.Trash-" + uid));
  EXPECT_TRUE(has("/.Trash/" + uid));
  ::setenv("XDG_DATA_HOME", t.path("data").c_str(), 1);
  list = platform::trash_folders();
  EXPECT_TRUE(has(t.path("data/Trash")));
  EXPECT_FALSE(has(t.path("home/.local/share/Trash")));
  ::setenv("XDG_DATA_HOME", "/", 1);
  list = platform::trash_folders();
  EXPECT_TRUE(has("/Trash"));

  // Only those very folders: the same names elsewhere are walked.
  const std::vector<std::string> sorted = {"/home/bo/.local/share/Trash", "/media/usb/.Trash-1000",
                                           "/media/usb/.Trash/1000"};
  const struct {
    const char* path;
    bool trash;
  } cases[] = {
      {"/home/bo/.local/share/Trash", true},
      {"/media/usb/.Trash-1000", true},
      {"/media/usb/.Trash/1000", true},
      {"/media/usb/photos/.Trash-1000", false},
      {"/media/usb/.Trash-1001", false},
      {"/media/usb/.Trash", false},
      {"/home/bo/Trash", false},
      {"/home/bo/.local/share/Trash/files", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_trash_folder(sorted, c.path), c.trash) << c.path;
}

}  // namespace
}  // namespace vorpane::engine
