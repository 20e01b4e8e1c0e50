// The per-volume history of disk-space scans: the file's name (wyhash of the mount text), what a
// scan records and when it writes, the comparison with the previous scan of the same roots, and
// the history file's faults, none of which may lose a readable file.
#include "space/space_history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/replace_file.h"
#include "base/wyhash.h"
#include "core/store_format.h"
#include "engine/space_results_support.h"
#include "engine/space_test_support.h"
#include "platform/file_layer.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using nlohmann::json;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

constexpr std::uint64_t kMiB = 1048576;
// The results files of these tests record no volume, so the history file is the empty mount's.
constexpr const char* kEmptyMountFile = "space-history-0409638ee2bde459.json";

TEST(Wyhash, PublishedVectorsOfFinalVersionFour) {
  struct Case {
    const char* text;
    std::uint64_t seed;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"", 0, 0x0409638ee2bde459},
      {"a", 1, 0xa8412d091b5fe0a9},
      {"abc", 2, 0x32dd92e4b2915153},
      {"message digest", 3, 0x8619124089a3a16b},
      {"abcdefghijklmnopqrstuvwxyz", 4, 0x7a43afb61d7f5f40},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 5, 0xff42329b90e50d58},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       6, 0xc39cab13b115aad3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wyhash64(c.text, c.seed), c.digest);
  }
}

TEST(SpaceHistory, FileNameHashesTheRepairedMountAndDropsTrailingSlashes) {
  EXPECT_EQ(history_file_path("/data///", ""), std::string("/data/") + kEmptyMountFile);
  // "//" begins a share's root, which is kept whole: "///" names the same folder as "/".
  EXPECT_EQ(history_file_path("///", ""), std::string("///") + kEmptyMountFile);
  EXPECT_EQ(history_file_path("/", ""), std::string("/") + kEmptyMountFile);
  EXPECT_EQ(history_file_path("C:/", ""), std::string("C:/") + kEmptyMountFile);
  // The caller hashes the repaired text: an invalid byte and U+FFFD name the same file.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx",
                static_cast<unsigned long long>(wyhash64("/mnt/\xEF\xBF\xBD", 0)));
  EXPECT_EQ(history_file_path("/h", "/mnt/\xEF\xBF\xBD"),
            std::string("/h/space-history-") + hex + ".json");
}

// A root /r whose folders hold the given bytes (one file each), at the scan time given.
struct Scan {
  std::vector<std::pair<std::string, std::uint64_t>> files;  // path below /r, bytes
  std::string root = "/r";
};

class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() { t.add(TreeEntry::dir("h")); }

  // The scan written as a results file stamped with the time in seconds, reopened.
  SessionPtr open(const Scan& scan, std::int64_t seconds) {
    FakeWalk w;
    w.folder(scan.root);
    std::vector<std::string> made;
    for (const auto& [rel, bytes] : scan.files) {
      std::string dir = scan.root;
      const std::string full = scan.root + "/" + rel;
      for (std::size_t at = full.find('/', scan.root.size() + 1); at != std::string::npos;
           at = full.find('/', at + 1)) {
        dir = full.substr(0, at);
        if (std::find(made.begin(), made.end(), dir) == made.end()) {
          made.push_back(dir);
          w.folder(dir);
        }
      }
      w.file(full, bytes);
    }
    const std::string path = t.path("s" + std::to_string(++files_) + ".vps");
    SessionPtr first = write_space_results(w, path);
    if (!first) return nullptr;
    first.reset();
    std::string bytes = read_whole(path);
    store_i64(reinterpret_cast<std::uint8_t*>(bytes.data()) + hdr::kGeneratedAt, seconds);
    write_whole(path, bytes);
    return SessionPtr(results_open(path.c_str(), nullptr));
  }

  json history(ResultsSession* s, const std::string& folder) {
    const char* a = engine_space_history(s, folder.c_str());
    if (a == nullptr) {
      ADD_FAILURE() << results_last_message(s);
      return json();
    }
    return json::parse(a);
  }
  json history(ResultsSession* s) { return history(s, t.path("h")); }

  std::string file_path() const { return t.path(std::string("h/") + kEmptyMountFile); }

  TempTree t;
  int files_ = 0;
};

std::vector<std::int64_t> times_of(const json& entries) {
  std::vector<std::int64_t> out;
  for (const json& e : entries) out.push_back(e["generated_at"].get<std::int64_t>());
  return out;
}

TEST_F(HistoryTest, FirstScanIsRecordedOnceAndARepeatWritesNothing) {
  SessionPtr s = open({{{"a/f", 3 * kMiB}}}, 1000);
  ASSERT_TRUE(s);
  const json first = history(s.get(), t.path("h") + "//");
  EXPECT_EQ(first["mount"], "");
  EXPECT_EQ(first["current"], 1000000);
  EXPECT_TRUE(first["previous"].is_null());
  EXPECT_EQ(first["entries"].size(), 1u);
  EXPECT_EQ(first["entries"][0]["roots"], json({"/r"}));
  EXPECT_EQ(first["entries"][0]["bytes"], 3 * kMiB);
  EXPECT_EQ(first["entries"][0]["files"], 1);
  EXPECT_EQ(first["entries"][0]["same_roots"], true);
  EXPECT_EQ(first["growth"], json::array());
  EXPECT_EQ(first["shrink"], json::array());

  const std::string bytes = read_whole(file_path());
  const json file = json::parse(bytes);
  EXPECT_EQ(file["version"], 1);
  EXPECT_EQ(file["entries"][0]["types"].size(), 7u);
  EXPECT_EQ(file["entries"][0]["folders"],
            json::parse(R"([{"path":"/r","bytes":3145728},{"path":"/r/a","bytes":3145728}])"));
  struct stat before {};
  ASSERT_EQ(::stat(file_path().c_str(), &before), 0);
  EXPECT_EQ(before.st_mode & 0777, 0600u) << "the history is its owner's alone";
  ::usleep(20000);

  const json again = history(s.get());
  EXPECT_EQ(again, first);
  struct stat after {};
  ASSERT_EQ(::stat(file_path().c_str(), &after), 0);
  EXPECT_EQ(read_whole(file_path()), bytes);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(::access((file_path() + ".partial").c_str(), F_OK), -1);
}

TEST_F(HistoryTest, RefusesARelativeFolder) {
  SessionPtr s = open({{{"f", 1}}}, 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(engine_space_history(s.get(), "data"), nullptr);
  EXPECT_STREQ(results_last_message(s.get()), "history folder \"data\" is not an absolute path");
  EXPECT_EQ(engine_space_history(s.get(), nullptr), nullptr);
}

TEST_F(HistoryTest, KeepsTheNewestThirtyAndSortsAnOlderScanIn) {
  for (int i = 1; i <= 31; ++i) {
    SessionPtr s = open({{{"f", 1}}}, 100 * i);
    ASSERT_TRUE(s);
    const json a = history(s.get());
    EXPECT_EQ(a["entries"].size(), static_cast<std::size_t>(std::min(i, 30)));
    if (i > 1) {
      EXPECT_EQ(a["previous"], 100000 * (i - 1));
    }
  }
  std::vector<std::int64_t> expected;
  for (int i = 2; i <= 31; ++i) expected.push_back(100000 * i);
  const std::string kept = read_whole(file_path());
  EXPECT_EQ(times_of(json::parse(kept)["entries"]), expected);

  // A results file older than every kept scan is sorted in first and dropped again.
  SessionPtr old = open({{{"f", 1}}}, 50);
  ASSERT_TRUE(old);
  const json a = history(old.get());
  EXPECT_EQ(a["current"], 50000);
  EXPECT_TRUE(a["previous"].is_null());
  EXPECT_EQ(times_of(a["entries"]), expected);
  EXPECT_EQ(read_whole(file_path()), kept);
}

TEST_F(HistoryTest, OtherRootsOnTheSameVolumeAreNeverThePreviousScan) {
  SessionPtr other = open({{{"f", 5 * kMiB}}, "/other"}, 10);
  ASSERT_TRUE(other);
  history(other.get());
  SessionPtr s = open({{{"f", 2 * kMiB}}}, 20);
  ASSERT_TRUE(s);
  const json a = history(s.get());
  EXPECT_TRUE(a["previous"].is_null());
  ASSERT_EQ(a["entries"].size(), 2u);
  EXPECT_EQ(a["entries"][0]["same_roots"], false);
  EXPECT_EQ(a["entries"][1]["same_roots"], true);
  EXPECT_EQ(a["growth"], json::array());
}

TEST_F(HistoryTest, RecordsFoldersDownToThreeLevelsAboveTheThreshold) {
  struct Case {
    const char* name;
    std::uint64_t total;
    std::uint64_t threshold;
  };
  const Case cases[] = {
      {"10 GB", 10000000000ull, 5000000},
      {"1 GB", 1000000000ull, 1048576},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // /r/bulk brings the roots' bytes to the total.
    const std::uint64_t bulk = c.total - c.threshold - (c.threshold - 1) - 200 * kMiB;
    t.add(TreeEntry::dir(std::string("h-") + c.name));
    SessionPtr s = open({{{"bulk/f", bulk},
                          {"at/f", c.threshold},
                          {"below/f", c.threshold - 1},
                          {"d1/d2/d3/d4/f", 200 * kMiB}}},
                        1);
    ASSERT_TRUE(s);
    history(s.get(), t.path(std::string("h-") + c.name));
    const json file =
        json::parse(read_whole(t.path(std::string("h-") + c.name + "/" + kEmptyMountFile)));
    std::vector<std::string> paths;
    for (const json& f : file["entries"][0]["folders"]) paths.push_back(f["path"]);
    EXPECT_EQ(file["entries"][0]["bytes"], c.total);
    EXPECT_EQ(paths, (std::vector<std::string>{"/r", "/r/bulk", "/r/d1", "/r/d1/d2", "/r/d1/d2/d3",
                                               "/r/at"}));
  }
}

TEST_F(HistoryTest, ChangesSinceThePreviousScan) {
  Scan before, after;
  // 32 folders grow by the same amount: growth keeps 30, equal deltas by path.
  for (int i = 0; i < 32; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "g%02d/f", i);
    before.files.push_back({name, 2 * kMiB});
    after.files.push_back({name, 3 * kMiB});
  }
  // 16 folders shrink by one MiB each, and one by more; shrink keeps 15, largest first.
  for (int i = 0; i < 16; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "s%02d/f", i);
    before.files.push_back({name, 4 * kMiB});
    after.files.push_back({name, 3 * kMiB});
  }
  before.files.push_back({"fell/f", 9 * kMiB});  // below the threshold afterwards
  after.files.push_back({"fell/f", kMiB - 1});
  after.files.push_back({"new/f", 40 * kMiB});  // recorded only afterwards
  before.files.push_back({"same/f", 5 * kMiB});
  after.files.push_back({"same/f", 5 * kMiB});

  SessionPtr s1 = open(before, 100);
  ASSERT_TRUE(s1);
  history(s1.get());
  SessionPtr s2 = open(after, 200);
  ASSERT_TRUE(s2);
  const json a = history(s2.get());
  EXPECT_EQ(a["previous"], 100000);

  const json& growth = a["growth"];
  ASSERT_EQ(growth.size(), 30u);
  // /r itself grew by 40 MiB + 32 MiB - 16 MiB - 9 MiB + (1 MiB - 1).
  EXPECT_EQ(growth[0]["path"], "/r");
  EXPECT_EQ(growth[0]["delta"], 48 * kMiB - 1);
  EXPECT_EQ(growth[1]["path"], "/r/new");
  EXPECT_TRUE(growth[1]["before"].is_null());
  EXPECT_EQ(growth[1]["under"], kMiB);  // left out before only when under the first floor
  EXPECT_EQ(growth[1]["now"], 40 * kMiB);
  EXPECT_EQ(growth[1]["delta"], 40 * kMiB);
  EXPECT_TRUE(growth[1]["id"].is_number());
  EXPECT_EQ(growth[2]["path"], "/r/g00");
  EXPECT_EQ(growth[2]["before"], 2 * kMiB);
  EXPECT_EQ(growth[2]["now"], 3 * kMiB);
  EXPECT_EQ(growth[29]["path"], "/r/g27");

  const json& shrink = a["shrink"];
  ASSERT_EQ(shrink.size(), 15u);
  // Below the threshold now, so not recorded: its bytes come from the open scan.
  EXPECT_EQ(shrink[0]["path"], "/r/fell");
  EXPECT_EQ(shrink[0]["before"], 9 * kMiB);
  EXPECT_EQ(shrink[0]["now"], kMiB - 1);
  EXPECT_EQ(shrink[0]["delta"], -static_cast<std::int64_t>(8 * kMiB + 1));
  EXPECT_FALSE(shrink[0].contains("under"));
  EXPECT_TRUE(shrink[0]["id"].is_number());  // still in the scan, though not recorded
  // Equal shrinkage: paths descending, so the last of the sixteen goes first.
  EXPECT_EQ(shrink[1]["path"], "/r/s15");
  EXPECT_EQ(shrink[14]["path"], "/r/s02");
  for (const json& c : growth) EXPECT_NE(c["path"], "/r/same");
}

// A folder under the recording floor of the first scan is not recorded there; the second scan
// must not call it new, nor call a folder gone that only fell under its own floor.
TEST_F(HistoryTest, FoldersUnderTheFloorAreNeitherNewNorGone) {
  // 4 GB in the roots: the floor is 2,147,483 bytes, so docs (1.5 MiB) is left out at first.
  const std::uint64_t bulk = 4294967296ull;
  SessionPtr s1 =
      open({{{"bulk/f", bulk}, {"docs/f", kMiB + kMiB / 2}, {"cache/f", 3 * kMiB}}}, 100);
  ASSERT_TRUE(s1);
  history(s1.get());
  const json file = json::parse(read_whole(file_path()));
  EXPECT_EQ(file["entries"][0]["floor"], (bulk + 4 * kMiB + kMiB / 2) / 2000);

  SessionPtr s2 = open({{{"bulk/f", bulk}, {"docs/f", 16 * kMiB}, {"cache/f", 2 * kMiB}}}, 200);
  ASSERT_TRUE(s2);
  const json a = history(s2.get());
  ASSERT_EQ(a["previous"], 100000);
  json docs, cache;
  for (const json& c : a["growth"]) {
    if (c["path"] == "/r/docs") docs = c;
  }
  for (const json& c : a["shrink"]) {
    if (c["path"] == "/r/cache") cache = c;
  }
  ASSERT_FALSE(docs.is_null()) << a.dump();
  EXPECT_TRUE(docs["before"].is_null());
  EXPECT_EQ(docs["under"], file["entries"][0]["floor"]);
  EXPECT_EQ(docs["now"], 16 * kMiB);
  ASSERT_FALSE(cache.is_null()) << a.dump();
  EXPECT_EQ(cache["before"], 3 * kMiB);
  EXPECT_EQ(cache["now"], 2 * kMiB);  // under the floor now, yet still there
  EXPECT_EQ(cache["delta"], -static_cast<std::int64_t>(kMiB));

  // A file written before the floor was kept: the floor is worked out from the entry's bytes.
  HistoryEntry old;
  old.bytes = 10000000000ull;
  EXPECT_EQ(history_floor(old), 5000000u);
  old.folders.assign(kHistoryFolders, HistoryFolder{"/r/x", 7000000});
  EXPECT_EQ(history_floor(old), 7000001u);
  old.floor = 42;
  EXPECT_EQ(history_floor(old), 42u);
}

TEST_F(HistoryTest, UsedIsZeroWhenFreeExceedsTotal) {
  write_whole(file_path(), R"({"version":1,"mount":"","entries":[{"generated_at":5,"roots":["/x"],)"
                           R"("total":5,"free":9,"unknown":[1,{"a":null}]}],"extra":{}})");
  SessionPtr s = open({{{"f", 1}}}, 1);
  ASSERT_TRUE(s);
  const json a = history(s.get());
  ASSERT_EQ(a["entries"].size(), 2u);
  EXPECT_EQ(a["entries"][0]["used"], 0);
  EXPECT_EQ(a["entries"][1]["generated_at"], 1000);  // sorted by time
}

// What the history file held and must hold afterwards.
// A file that is not a history is never written over: it is moved aside under a name of its own
// beside it, and a new history begins with the open scan.
TEST_F(HistoryTest, AMalformedFileIsSetAsideAndANewOneBegins) {
  const char* malformed[] = {
      "{\"entries\":[",
      R"({"entries":[{"generated_at":1,"roots":[],"types":[1,2,3,4,5,6]}]})",
      R"({"entries":[{"generated_at":1}]})",
      R"({"entries":[{"generated_at":1,"roots":[],"total":1,"total":2}]})",
      R"({"entries":[{"generated_at":1,"roots":null}]})",
      R"({"entries":[{"generated_at":1,"roots":[],"folders":[{"path":"/a"}]}]})",
      R"({"version":4294967296})",
      R"({"entries":[]} x)",
  };
  SessionPtr s = open({{{"f", 1}}}, 1);
  ASSERT_TRUE(s);
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    write_whole(file_path(), text);
    const json a = history(s.get());
    EXPECT_EQ(a["entries"].size(), 1u);
    const json file = json::parse(read_whole(file_path()));
    EXPECT_EQ(times_of(file["entries"]), std::vector<std::int64_t>{1000});
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(t.path("h"))) {
      const std::string name = e.path().filename().string();
      if (name.find(".json.unreadable-") != std::string::npos) aside.push_back(e.path().string());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_whole(aside[0]), text);
    std::filesystem::remove(aside[0]);
  }
}

std::string g_fault_path;
pf::FileOp g_fault_op = pf::FileOp::kOpen;

std::uint16_t fail_chosen(pf::FileOp op, std::string_view path) {
  if (op != g_fault_op) return 0;
  // A path ending in "." stands for the writer's own temporary files of that target.
  const bool picked =
      g_fault_path.ends_with('.')
          ? path.starts_with(g_fault_path) && own_partial_name(path.substr(path.rfind('/') + 1))
          : path == g_fault_path;
  if (op == pf::FileOp::kWrite || picked) return pf::errnum::kEIO;
  return 0;
}

TEST_F(HistoryTest, AFileThatCannotBeReadOrWrittenKeepsItsBytes) {
  const std::string kept =
      R"({"version":1,"mount":"","entries":[{"generated_at":5,"roots":["/r"]}]})";
  SessionPtr s = open({{{"f", 1}}}, 1);
  ASSERT_TRUE(s);
  struct Fault {
    const char* name;
    pf::FileOp op;
    std::string path;
    bool answers_previous;  // the file was read, only the write failed
  };
  const Fault faults[] = {
      {"read fails", pf::FileOp::kOpen, file_path(), false},
      {"write fails", pf::FileOp::kWrite, "", true},
      {"rename fails", pf::FileOp::kRename, file_path() + ".", true},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    write_whole(file_path(), kept);
    g_fault_op = f.op;
    g_fault_path = f.path;
    pf::set_fault_hook_for_test(fail_chosen);
    const char* a = engine_space_history(s.get(), t.path("h").c_str());
    pf::set_fault_hook_for_test(nullptr);
    ASSERT_NE(a, nullptr);
    const json answer = json::parse(a);
    if (f.answers_previous) {
      EXPECT_EQ(answer["previous"], 5);
      EXPECT_EQ(answer["entries"].size(), 2u);
    } else {
      EXPECT_TRUE(answer["previous"].is_null());
      EXPECT_EQ(times_of(answer["entries"]), std::vector<std::int64_t>{1000});
    }
    EXPECT_EQ(read_whole(file_path()), kept);
    EXPECT_EQ(::access((file_path() + ".partial").c_str(), F_OK), -1);
  }

  // A file this user may not read: only an unprivileged process is refused.
  write_whole(file_path(), kept);
  ASSERT_EQ(::chmod(file_path().c_str(), 0600), 0);
  ASSERT_EQ(::chmod(t.root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(t.path("h").c_str(), 0777), 0);
  const std::string folder = t.path("h");
  const int status = vorpane::testing::run_unprivileged([&] {
    const char* a = engine_space_history(s.get(), folder.c_str());
    if (a == nullptr) return 1;
    const json answer = json::parse(a);
    if (!answer["previous"].is_null()) return 2;
    return answer["entries"].size() == 1 ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_whole(file_path()), kept);
}

TEST_F(HistoryTest, NotADiskSpaceScan) {
  TempTree other;
  std::vector<StoreGroup> groups;
  StoreInput in;
  in.groups = &groups;
  const std::string path = other.path("d.vps");
  ASSERT_EQ(results_store_write(path, in), err::kOk);
  SessionPtr s(results_open(path.c_str(), nullptr));
  ASSERT_TRUE(s);
  EXPECT_EQ(engine_space_history(s.get(), t.path("h").c_str()), nullptr);
  EXPECT_STREQ(results_last_message(s.get()), "these results are not a disk-space scan");
}

}  // namespace
}  // namespace vorpane::engine
