// One file reached two ways, with the mounts that make it so made in a private mount namespace of
// the test's own (a tmpfs, bind mounts of it, an overlay over it): the duplicate scan never lists
// a file as its own copy, a removal never takes the copy it keeps, the disk-space scan counts each
// file once as du does, the volume's figures are statvfs's, and the home Trash takes an item
// reached through a bind mount of the home's file system. Where the machine does not let the test
// mount, each case is skipped with its reason.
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
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/report_text.h"
#include "core/duplicate_scan.h"
#include "core/hashing.h"
#include "core/results_store.h"
#include "engine/results_fixture.h"
#include "platform/freedesktop/trash.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

using nlohmann::json;
using testing::answer_or_message;
using testing::SessionPtr;
using vorpane::testing::seeded_bytes;
using vorpane::testing::TempTree;

constexpr int kCannotMount = 77;

// Runs fn in a child with a mount namespace of its own, in which a fresh tmpfs is mounted at dir.
// 0 when every check of fn held, kCannotMount when the machine does not let the test mount (fn
// may answer it too, for a mount of its own), else 1. The child's failures are printed as the
// checks make them.
int in_mount_namespace(const std::string& dir, const std::function<int()>& fn) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", dir.c_str(), "tmpfs", 0, "size=64m") != 0) {
      ::_exit(kCannotMount);
    }
    const ::testing::TestResult& result =
        *::testing::UnitTest::GetInstance()->current_test_info()->result();
    const int before = result.total_part_count();
    const int code = fn();
    std::fflush(stdout);
    bool failed = false;
    for (int i = before; i < result.total_part_count(); ++i) {
      failed = failed || result.GetTestPartResult(i).failed();
    }
    ::_exit(code != 0 ? code : failed ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

void write_file(const std::string& path, const std::string& bytes) {
  const std::string parent = path.substr(0, path.rfind('/'));
  ASSERT_EQ(std::system(("mkdir -p '" + parent + "'").c_str()), 0);
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::string read_file(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<missing>";
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fd);
  return out;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

int bind_mount(const std::string& from, const std::string& to) {
  if (std::system(("mkdir -p '" + to + "'").c_str()) != 0) return -1;
  return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr);
}

int overlay(const std::string& d) {
  for (const char* sub : {"/u", "/w", "/m"}) ::mkdir((d + sub).c_str(), 0755);
  const std::string opts = "lowerdir=" + d + "/l,upperdir=" + d + "/u,workdir=" + d + "/w";
  return ::mount("overlay", (d + "/m").c_str(), "overlay", 0, opts.c_str());
}

// `du -s -B1` of path.
std::uint64_t du(const std::string& path) {
  std::uint64_t bytes = 0;
  if (FILE* p = ::popen(("du -s -B1 '" + path + "'").c_str(), "r")) {
    unsigned long long n = 0;
    if (std::fscanf(p, "%llu", &n) == 1) bytes = n;
    ::pclose(p);
  }
  return bytes;
}

// The duplicate groups of a scan of roots, each as its sorted paths.
std::vector<std::vector<std::string>> groups_of(const std::vector<std::string>& roots) {
  ScanResult r;
  r.config.threads = 2;
  EXPECT_EQ(run_duplicate_scan(r, roots), err::kOk);
  std::vector<std::vector<std::string>> out;
  for (const DuplicateGroup& g : r.groups) {
    std::vector<std::string> paths;
    for (const auto& m : g.members) paths.emplace_back(m.path_view());
    std::sort(paths.begin(), paths.end());
    out.push_back(paths);
  }
  scan_result_deinit(r);
  return out;
}

// A results file holding one group of the given files (which must hold the same bytes), with
// their real digest and times, opened as a session.
SessionPtr results_with_group(const std::string& results, const std::vector<std::string>& files) {
  const HashResult h = hash_path(nullptr, false, files[0].c_str(), files[0].size());
  EXPECT_EQ(h.status, err::kOk);
  std::vector<StoreGroup> groups(1);
  StoreGroup& g = groups[0];
  std::copy(h.digest.begin(), h.digest.end(), std::begin(g.digest));
  struct stat st {};
  EXPECT_EQ(::stat(files[0].c_str(), &st), 0);
  g.size = static_cast<std::uint64_t>(st.st_size);
  for (const std::string& f : files) {
    EXPECT_EQ(::stat(f.c_str(), &st), 0) << f;
    g.files.push_back({f, st.st_mtime, 0});
  }
  g.storage_units = files.size();
  StoreInput in;
  in.groups = &groups;
  EXPECT_EQ(results_store_write(results, in), err::kOk);
  return SessionPtr(results_open(results.c_str(), "[\"/\"]"));
}

json delete_files(ResultsSession* s, const std::vector<std::string>& extra, bool trash) {
  const std::string req = json({{"extra", extra}}).dump();
  const char* a = engine_delete_duplicates(s, req.c_str(), trash ? 1 : 0,
                                           trash ? platform::trash_callback : nullptr, nullptr);
  const std::string text = answer_or_message(s, a);
  EXPECT_NE(a, nullptr) << text;
  return a == nullptr ? json() : json::parse(text);
}

json delete_folder(ResultsSession* s, const std::string& folder, const std::string& keeper) {
  const std::string req =
      json::array({{{"path", folder}, {"bytes", 1}, {"keepers", {keeper}}}}).dump();
  const char* a = engine_remove_folders(s, req.c_str(), 0, nullptr, nullptr);
  const std::string text = answer_or_message(s, a);
  EXPECT_NE(a, nullptr) << text;
  return a == nullptr ? json() : json::parse(text);
}

// A disk-space scan of root, saved and reopened; its overview and its report's text.
json space_scan(const std::string& root, const std::string& results) {
  EngineHandle* h = engine_handle_new();
  engine_set_mode(h, ENGINE_MODE_SPACE);
  EXPECT_EQ(engine_add_root(h, root.c_str()), 0);
  const int32_t rc = engine_run_and_save(h, results.c_str());
  EXPECT_EQ(rc, 0) << engine_last_message(h);
  engine_handle_free(h);
  if (rc != 0) return json();
  SessionPtr s(results_open(results.c_str(), json::array({root}).dump().c_str()));
  if (!s) return json();
  json out;
  out["overview"] = json::parse(engine_space_overview(s.get()));
  out["report"] = json::parse(engine_space_report(s.get(), "{}"))["text"];
  return out;
}

const std::string kSameFile = "is the same file as its surviving copy, reached by another path";
const std::string kSameFolder = "is the same folder as its surviving copy, reached by another path";
const std::string kHoldsAMount =
    "is, or holds, a mount point, and nothing is taken from another mount";

struct MountCase {
  const char* name;
  std::function<int(const std::string& d)> run;  // d: the tmpfs; answers in_mount_namespace's
};

const MountCase kCases[] = {
    {"an overlay's lower folder and its merged view, given as two roots",
     [](const std::string& d) {
       write_file(d + "/l/f", seeded_bytes(1, 300000));
       write_file(d + "/l/d/g", seeded_bytes(2, 5000));
       write_file(d + "/l/d/h", seeded_bytes(3, 7000));
       if (overlay(d) != 0) return kCannotMount;
       struct stat lower {};
       struct stat merged {};
       ::stat((d + "/l/f").c_str(), &lower);
       ::stat((d + "/m/f").c_str(), &merged);
       EXPECT_NE(lower.st_dev, merged.st_dev) << "the overlay reports a device of its own";
       EXPECT_EQ(lower.st_ino, merged.st_ino);

       EXPECT_TRUE(groups_of({d + "/l", d + "/m"}).empty()) << "one file is no duplicate";

       SessionPtr s = results_with_group(d + "/r.vps", {d + "/m/f", d + "/l/f"});
       const json a = delete_files(s.get(), {d + "/l/f"}, false);
       EXPECT_EQ(a["deleted"], 0) << a.dump();
       EXPECT_EQ(a["freed_bytes"], 0);
       EXPECT_EQ(a["skipped_changed"], 0);
       EXPECT_EQ(a["failed"], json::array({{d + "/l/f", kSameFile}}));
       EXPECT_EQ(read_file(d + "/m/f"), seeded_bytes(1, 300000));

       const json f = delete_folder(s.get(), d + "/l/d", d + "/m/d");
       EXPECT_EQ(f["deleted"], 0) << f.dump();
       EXPECT_EQ(f["failed"], json::array({{d + "/l/d", kSameFolder}}));
       EXPECT_EQ(read_file(d + "/m/d/g"), seeded_bytes(2, 5000));
       return 0;
     }},
    {"a bind mount inside one root: [X, Y = X bound, Z], Z and Y deleted keeping X",
     [](const std::string& d) {
       write_file(d + "/r/X/f", seeded_bytes(4, 200000));
       write_file(d + "/r/Z/f", seeded_bytes(4, 200000));
       if (bind_mount(d + "/r/X", d + "/r/Y") != 0) return kCannotMount;

       const auto groups = groups_of({d + "/r"});
       EXPECT_EQ(groups, (std::vector<std::vector<std::string>>{{d + "/r/X/f", d + "/r/Z/f"}}));

       SessionPtr s = results_with_group(d + "/r.vps", {d + "/r/X/f", d + "/r/Y/f", d + "/r/Z/f"});
       const json a = delete_files(s.get(), {d + "/r/Z/f", d + "/r/Y/f"}, false);
       EXPECT_EQ(a["deleted"], 1) << a.dump();
       EXPECT_EQ(a["freed_bytes"], 200000);
       EXPECT_EQ(a["skipped_changed"], 0);
       EXPECT_EQ(a["failed"], json::array({{d + "/r/Y/f", kSameFile}}));
       EXPECT_EQ(read_file(d + "/r/X/f"), seeded_bytes(4, 200000));
       EXPECT_FALSE(exists(d + "/r/Z/f"));

       const json f = delete_folder(s.get(), d + "/r/Y", d + "/r/X");
       EXPECT_EQ(f["failed"], json::array({{d + "/r/Y", kSameFolder}})) << f.dump();
       EXPECT_TRUE(exists(d + "/r/X/f"));
       return 0;
     }},
    {"a duplicate folder whose subfolder is a bind mount of the keeper's is never deleted",
     [](const std::string& d) {
       write_file(d + "/K/sub/f", seeded_bytes(13, 40000));
       ::mkdir((d + "/A").c_str(), 0755);
       if (bind_mount(d + "/K/sub", d + "/A/sub") != 0) return kCannotMount;
       SessionPtr s = results_with_group(d + "/r.vps", {d + "/K/sub/f", d + "/A/sub/f"});
       const json f = delete_folder(s.get(), d + "/A", d + "/K");
       EXPECT_EQ(f["deleted"], 0) << f.dump();
       // Refused before anything is looked at inside it: it holds a mount point.
       EXPECT_EQ(f["failed"], json::array({{d + "/A", kHoldsAMount}}));
       EXPECT_EQ(read_file(d + "/K/sub/f"), seeded_bytes(13, 40000));
       return 0;
     }},
    {"the disk-space scan of a root with a bind mount inside equals du -s -B1",
     [](const std::string& d) {
       write_file(d + "/r/X/a", seeded_bytes(5, 120000));
       write_file(d + "/r/X/sub/b", seeded_bytes(6, 9000));
       write_file(d + "/r/c", seeded_bytes(7, 4000));
       ::mkdir((d + "/r/Y").c_str(), 0755);
       // Taken before the mount: du counts a file of one link as often as it meets it.
       const std::uint64_t tree = du(d + "/r");
       if (bind_mount(d + "/r/X", d + "/r/Y") != 0) return kCannotMount;
       const json j = space_scan(d + "/r", d + "/space.vps");
       EXPECT_EQ(j["overview"]["bytes"], tree) << j.dump();
       EXPECT_EQ(j["overview"]["files"], 3);
       EXPECT_EQ(j["overview"]["skipped"]["other_volume"], 1);
       return 0;
     }},
    {"a tmpfs scan: the volume's figures are statvfs's, its bytes du's, the report's disk line "
     "df's",
     [](const std::string& d) {
       write_file(d + "/a/one", seeded_bytes(8, 100000));
       write_file(d + "/a/b/two", seeded_bytes(9, 30000));
       write_file(d + "/three", seeded_bytes(10, 50000));
       const std::uint64_t tree = du(d);
       // The results and the files the engine keeps beside them go in a folder of their own,
       // off the scanned volume, removed with everything in it at the end of the case.
       const TempTree out;
       const json j = space_scan(d, out.path("space.vps"));
       struct statvfs vs {};
       EXPECT_EQ(::statvfs(d.c_str(), &vs), 0);
       const json& v = j["overview"]["volume"];
       EXPECT_EQ(v["mount"], d);
       EXPECT_EQ(v["total"], std::uint64_t{vs.f_blocks} * vs.f_frsize);
       EXPECT_EQ(v["free"], std::uint64_t{vs.f_bfree} * vs.f_frsize);
       EXPECT_EQ(v["available"], std::uint64_t{vs.f_bavail} * vs.f_frsize);
       EXPECT_EQ(j["overview"]["bytes"], tree);
       unsigned long long size = 0, used = 0, avail = 0;
       if (FILE* p =
               ::popen(("df -B1 --output=size,used,avail '" + d + "' | tail -1").c_str(), "r")) {
         EXPECT_EQ(std::fscanf(p, "%llu %llu %llu", &size, &used, &avail), 3);
         ::pclose(p);
       }
       EXPECT_EQ(v["total"], size);
       EXPECT_EQ(v["total"].get<std::uint64_t>() - v["free"].get<std::uint64_t>(), used);
       const std::string report = j["report"];
       auto text = [](std::uint64_t bytes) {
         char buf[32];
         return std::string(write_size_text(bytes, true, buf));
       };
       const std::string line = "Disk:     " + d + ", " + text(used) + " used of " + text(size) +
                                ", " + text(avail) + " available\n";
       EXPECT_NE(report.find(line), std::string::npos) << report;
       return 0;
     }},
    {"the home Trash takes an item reached through a bind mount of the home's file system",
     [](const std::string& d) {
       ::setenv("HOME", (d + "/home").c_str(), 1);
       ::unsetenv("XDG_DATA_HOME");
       write_file(d + "/home/keep/f", seeded_bytes(11, 60000));
       write_file(d + "/data/f", seeded_bytes(11, 60000));
       if (bind_mount(d + "/data", d + "/alias") != 0) return kCannotMount;
       SessionPtr s = results_with_group(d + "/r.vps", {d + "/home/keep/f", d + "/alias/f"});
       const json a = delete_files(s.get(), {d + "/alias/f"}, true);
       EXPECT_EQ(a["deleted"], 1) << a.dump();
       EXPECT_EQ(a["failed_count"], 0);
       const std::string bin = d + "/home/.local/share/Trash";
       EXPECT_EQ(read_file(bin + "/files/f"), seeded_bytes(11, 60000));
       EXPECT_NE(read_file(bin + "/info/f.trashinfo").find("Path=" + d + "/alias/f\n"),
                 std::string::npos);
       EXPECT_FALSE(exists(d + "/data/f"));
       EXPECT_TRUE(exists(d + "/home/keep/f"));
       return 0;
     }},
    {"a home on a bind mount that does not show the item: the Trash at the top of the item's "
     "own mount takes it, by rename",
     [](const std::string& d) {
       ::setenv("HOME", (d + "/home").c_str(), 1);
       ::unsetenv("XDG_DATA_HOME");
       write_file(d + "/h/notes", "n");
       write_file(d + "/keep/f", seeded_bytes(12, 50000));
       write_file(d + "/data/f", seeded_bytes(12, 50000));
       if (bind_mount(d + "/h", d + "/home") != 0) return kCannotMount;
       SessionPtr s = results_with_group(d + "/r.vps", {d + "/keep/f", d + "/data/f"});
       const json a = delete_files(s.get(), {d + "/data/f"}, true);
       EXPECT_EQ(a["deleted"], 1) << a.dump();
       const std::string bin = d + "/.Trash-" + std::to_string(::getuid());
       EXPECT_EQ(read_file(bin + "/files/f"), seeded_bytes(12, 50000));
       EXPECT_NE(read_file(bin + "/info/f.trashinfo").find("Path=data/f\n"), std::string::npos);
       EXPECT_FALSE(exists(d + "/home/.local/share/Trash/files/f"));
       return 0;
     }},
};

TEST(SameFileThroughMounts, Table) {
  for (const MountCase& c : kCases) {
    TempTree t;
    const std::string d = t.root();
    const int code = in_mount_namespace(d, [&] { return c.run(d); });
    if (code == kCannotMount) {
      std::printf("[ SKIPPED  ] %s: this machine does not let the test mount\n", c.name);
      continue;
    }
    EXPECT_EQ(code, 0) << c.name;
  }
}

}  // namespace
}  // namespace vorpane::engine
