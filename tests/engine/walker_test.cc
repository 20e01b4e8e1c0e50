// The parallel directory walker on generated trees: its skip rules and records, root forms,
// long paths, unreadable places, identity merging, progress, cancellation, the kernel's virtual
// file systems, trees of different shapes and one large tree walked with one and with eight
// workers.
#include "core/walker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/roots.h"
#include "platform/clock.h"
#include "platform/file_layer.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

std::vector<std::string> entry_paths(const WalkState& s, bool include_same_file = true) {
  std::vector<std::string> out;
  for (const WalkEntry& e : s.entries) {
    if (include_same_file || !e.same_file) out.emplace_back(e.path_view());
  }
  std::sort(out.begin(), out.end());
  return out;
}

using SkipRow = std::tuple<std::string, std::string, bool>;  // path, reason key, is folder

std::vector<SkipRow> skip_rows(const WalkState& s) {
  std::vector<SkipRow> out;
  for (const WalkSkip& k : s.skips) {
    out.emplace_back(std::string(k.path_view()), std::string(skip_reason_key(k.reason)),
                     k.is_folder);
  }
  std::sort(out.begin(), out.end());
  return out;
}

const WalkFolder* find_folder(const WalkState& s, std::string_view path) {
  for (const WalkFolder& f : s.folders) {
    if (f.path_view() == path) return &f;
  }
  return nullptr;
}

// Waits up to a minute for cond: a bound against a hang, so a slow machine does not fail.
template <typename Cond>
bool eventually(Cond cond) {
  for (int i = 0; i < 6000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

TEST(WalkerRules, AnalysisRecordsSkipsFoldersLinksAndSameFiles) {
  const std::string sig = "Signature: 8a477f597d28d172789f06886806bc55";
  TempTree t{TreeEntry::file("a/f1", 10),
             TreeEntry::file("a/f2", 0),
             TreeEntry::file("a/nope.txt", 5),
             TreeEntry::file(".ssh/id_rsa", 7),
             TreeEntry::file(".SSH/kept", 2),
             TreeEntry::file("proj/node_modules/m.js", 4),
             TreeEntry::file("proj/keep.txt", 6),
             TreeEntry::file("skipme/z.txt", 1),
             TreeEntry::file("lib/steamapps/game.bin", 9),
             TreeEntry::file("Photos.PhotosLibrary/p.jpg", 3),
             TreeEntry::text("cache/CACHEDIR.TAG", sig),
             TreeEntry::file("cache/big.bin", 100),
             TreeEntry::symlink("links/to_a", "../a"),
             TreeEntry::symlink("links/dangling", "nowhere"),
             TreeEntry::fifo("pipe"),
             TreeEntry::hardlink("hl/f1link", "a/f1")};
  const std::string r = t.root();
  for (const std::uint32_t threads : {1u, 4u}) {
    WalkState s;
    s.options.threads = threads;
    s.options.excluded_names = {".ssh", "node_modules"};
    s.options.excluded_paths = {r + "/skipme", r + "/a/nope.txt"};
    s.options.skip_library_folders = true;
    s.options.skip_library_packages = true;
    s.options.skip_cache_dirs = true;
    s.options.same_volume = true;
    s.options.analysis_mode = true;
    s.options.merge_same_files = true;
    ASSERT_EQ(walk_tree(s, r), err::kOk);
    ASSERT_EQ(walk_collect(s), err::kOk);

    EXPECT_EQ(entry_paths(s), (std::vector<std::string>{r + "/.SSH/kept", r + "/a/f1", r + "/a/f2",
                                                        r + "/hl/f1link", r + "/proj/keep.txt"}));
    EXPECT_EQ(skip_rows(s), (std::vector<SkipRow>{
                                {r + "/.ssh", "credentials", true},
                                {r + "/Photos.PhotosLibrary", "app_library", true},
                                {r + "/a/nope.txt", "excluded", false},
                                {r + "/cache", "excluded", true},
                                {r + "/lib/steamapps", "app_library", true},
                                {r + "/proj/node_modules", "excluded", true},
                                {r + "/skipme", "excluded", true},
                            }));
    EXPECT_EQ(s.excluded_entries, 7u);
    EXPECT_EQ(s.unreadable_entries, 0u);
    EXPECT_EQ(s.same_file_entries, 1u);
    EXPECT_EQ(s.files, 4u);
    EXPECT_EQ(s.bytes, 10u + 0 + 6 + 2);
    // Listed: root, a, .SSH, proj, lib, links, hl.
    EXPECT_EQ(s.folders_listed, 7u);
    ASSERT_EQ(s.folders.size(), 7u);

    // Root: .ssh, skipme (parent mark), Photos.PhotosLibrary, cache (parent mark), the pipe.
    const WalkFolder* root = find_folder(s, r);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->skipped_entries, 5u);
    EXPECT_FALSE(root->incomplete);
    EXPECT_EQ(find_folder(s, r + "/a")->skipped_entries, 1u);
    EXPECT_EQ(find_folder(s, r + "/lib")->skipped_entries, 1u);
    EXPECT_EQ(find_folder(s, r + "/links")->skipped_entries, 0u);

    std::vector<std::pair<std::string, std::string>> links;
    for (const WalkLink& l : s.links) links.emplace_back(l.path_view(), l.target_view());
    std::sort(links.begin(), links.end());
    EXPECT_EQ(links, (std::vector<std::pair<std::string, std::string>>{
                         {r + "/links/dangling", "nowhere"}, {r + "/links/to_a", "../a"}}));

    // The later name of the hard-linked file points at the first.
    const auto representatives = walk_representatives(s.entries);
    EXPECT_EQ(representatives.size(), 1u);
    for (std::uint32_t i = 0; i < s.entries.size(); ++i) {
      const WalkEntry& e = s.entries[i];
      if (e.path_view() == r + "/hl/f1link") {
        ASSERT_TRUE(e.same_file);
        ASSERT_TRUE(representatives.contains(i));
        const WalkEntry& first = s.entries[representatives.at(i)];
        EXPECT_EQ(first.path_view(), r + "/a/f1");
        EXPECT_GE(first.link_count, 2u);
      } else {
        EXPECT_FALSE(e.same_file) << e.path_view();
      }
    }
  }
}

TEST(WalkerRules, RootsAreExemptFromFolderRules) {
  const std::string sig = "Signature: 8a477f597d28d172789f06886806bc55";
  TempTree t{TreeEntry::file("lib/steamapps/game.bin", 9),
             TreeEntry::text("cache/CACHEDIR.TAG", sig), TreeEntry::file("cache/big.bin", 100),
             TreeEntry::file("never/x", 1)};
  for (const char* root : {"lib/steamapps", "cache", "never"}) {
    WalkState s;
    s.options.skip_library_folders = true;
    s.options.skip_cache_dirs = true;
    s.options.excluded_paths = {t.path("never")};
    ASSERT_EQ(walk_tree(s, t.path(root)), err::kOk) << root;
    ASSERT_EQ(walk_collect(s), err::kOk);
    EXPECT_GE(s.files, 1u) << root;
    EXPECT_EQ(s.excluded_entries, 0u) << root;
  }
}

TEST(WalkerRules, HiddenNamesAreSkippedWithoutRecords) {
  TempTree t{TreeEntry::file(".git/HEAD", 3), TreeEntry::file(".hidden", 1),
             TreeEntry::file("visible/y", 2), TreeEntry::file("visible/.z", 2)};
  WalkState s;
  s.options.include_hidden = false;
  s.options.analysis_mode = true;
  ASSERT_EQ(walk_tree(s, t.root()), err::kOk);
  ASSERT_EQ(walk_collect(s), err::kOk);
  EXPECT_EQ(entry_paths(s), std::vector<std::string>{t.path("visible/y")});
  EXPECT_TRUE(s.skips.empty());
  EXPECT_EQ(s.excluded_entries, 0u);
  EXPECT_EQ(find_folder(s, t.root())->skipped_entries, 2u);
  EXPECT_EQ(find_folder(s, t.path("visible"))->skipped_entries, 1u);
}

TEST(WalkerRoots, RootForms) {
  TempTree t{TreeEntry::file("f.bin", 50), TreeEntry::file("d/g", 5), TreeEntry::fifo("pipe")};
  struct Case {
    const char* name;
    std::string root;
    std::uint64_t min_size;
    ErrorCode code;
    std::vector<std::string> paths;
    std::uint64_t found;
  };
  const std::vector<Case> cases = {
      {"file root", t.path("f.bin"), 0, err::kOk, {t.path("f.bin")}, 1},
      {"file root below min_size", t.path("f.bin"), 51, err::kOk, {}, 0},
      {"folder with trailing slash", t.path("d/"), 0, err::kOk, {t.path("d/g")}, 1},
      {"missing", t.path("missing"), 0, err::kStatFailed, {}, 0},
      {"pipe", t.path("pipe"), 0, err::kNotADirectory, {}, 0},
      {"too long", "/" + std::string(kRootTooLong - 1, 'x'), 0, err::kPathTooLong, {}, 0},
      {"longest accepted", "/" + std::string(kRootTooLong - 2, 'x'), 0, err::kStatFailed, {}, 0},
  };
  for (const Case& c : cases) {
    ProgressBoard board;
    WalkState s;
    s.options.progress = &board;
    s.options.min_size = c.min_size;
    EXPECT_EQ(walk_tree(s, c.root), c.code) << c.name;
    ASSERT_EQ(walk_collect(s), err::kOk);
    EXPECT_EQ(entry_paths(s), c.paths) << c.name;
    EXPECT_EQ(board.files_found.load(), c.found) << c.name;
  }
}

TEST(WalkerRoots, WorkerCountAndWholeFolderMap) {
  EXPECT_EQ(walk_worker_count(0), std::min<std::uint32_t>(pf::processor_count(), 64));
  EXPECT_EQ(walk_worker_count(1), 1u);
  EXPECT_EQ(walk_worker_count(200), 64u);
  EXPECT_EQ(walk_lister_count(0), std::min<std::uint32_t>(4 * pf::processor_count(), 64));
  EXPECT_EQ(walk_lister_count(3), 3u);
  EXPECT_EQ(walk_lister_count(200), 64u);

  TempTree t{TreeEntry::file("a/x/y.txt", 4), TreeEntry::file("a/z", 1),
             TreeEntry::file("a/.h", 1)};
  WalkOptions o;
  o.include_hidden = false;
  for (const std::string& root : {t.path("a"), t.path("a/")}) {
    auto map = walk_full(o, root);
    ASSERT_TRUE(map.ok());
    ASSERT_EQ(map->size(), 2u) << root;
    EXPECT_EQ(map->at("x/y.txt").path, t.path("a/x/y.txt"));
    EXPECT_EQ(map->at("x/y.txt").size, 4u);
    EXPECT_EQ(map->at("z").path, t.path("a/z"));
    path_map_deinit(map.value());
  }
  EXPECT_EQ(walk_full(o, t.path("missing")).code(), err::kStatFailed);
}

// The map's keys are relative to the root; only "/" separates, so a name that begins with "\"
// keeps it, whether the root was given with a trailing "/" or not.
TEST(WalkerRoots, WholeFolderMapKeepsALeadingBackslash) {
  TempTree t{TreeEntry::file("a/\\w", 3)};
  for (const std::string& root : {t.path("a"), t.path("a/")}) {
    auto map = walk_full(WalkOptions{}, root);
    ASSERT_TRUE(map.ok());
    ASSERT_EQ(map->size(), 1u) << root;
    EXPECT_EQ(map->count("\\w"), 1u) << root;
    path_map_deinit(map.value());
  }
}

// Makes a chain of folders below base through descriptors (the kernel refuses such long
// paths in one call) and answers the deepest one's descriptor and path.
int make_deep_chain(const std::string& base, std::size_t target_len, std::string* path) {
  int fd = ::open(base.c_str(), O_DIRECTORY | O_RDONLY);
  *path = base;
  while (path->size() + 1 + 100 <= target_len) {
    const std::string name(100, 'd');
    ::mkdirat(fd, name.c_str(), 0755);
    const int next = ::openat(fd, name.c_str(), O_DIRECTORY | O_RDONLY);
    ::close(fd);
    fd = next;
    *path += "/" + name;
  }
  return fd;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(WalkerLimits, PathsPastTheLimitAreUnreadableDeepTreesHoldFewDescriptors) {
  TempTree t;
  std::string deep;
  const int fd = make_deep_chain(t.root(), kMaxWalkPath - 101, &deep);
  ASSERT_GE(fd, 0);
  const std::size_t fits = kMaxWalkPath - deep.size() - 1;  // name length giving 8,190 bytes
  ASSERT_LT(fits + 1, 255u);
  const std::string ok_name(fits, 'o');
  const std::string long_name(fits + 1, 'l');
  ::close(::openat(fd, ok_name.c_str(), O_CREAT | O_WRONLY, 0644));
  ::close(::openat(fd, long_name.c_str(), O_CREAT | O_WRONLY, 0644));
  ::close(fd);

  const std::size_t before = open_descriptors();
  WalkState s;
  s.options.analysis_mode = true;
  s.options.threads = 4;
  ASSERT_EQ(walk_tree(s, t.root()), err::kOk);
  ASSERT_EQ(walk_collect(s), err::kOk);
  EXPECT_EQ(open_descriptors(), before);
  ASSERT_EQ(s.entries.size(), 1u);
  EXPECT_EQ(s.entries[0].path_len, kMaxWalkPath);
  EXPECT_EQ(skip_rows(s), (std::vector<SkipRow>{{deep + "/" + long_name, "unreadable", false}}));
  EXPECT_EQ(s.unreadable_entries, 1u);
  EXPECT_TRUE(find_folder(s, deep)->incomplete);
  EXPECT_FALSE(find_folder(s, t.root())->incomplete);
}

// Fault hook state: opens of one path fail with ENOENT, stats of one name with EIO.
std::string g_vanish_path;
std::string g_bad_name;
std::uint16_t vanish_hook(pf::FileOp op, std::string_view path) {
  if (op == pf::FileOp::kOpen && path == g_vanish_path) return pf::errnum::kENOENT;
  if (op == pf::FileOp::kStat && path == g_bad_name) return pf::errnum::kEIO;
  return 0;
}

TEST(WalkerFailures, VanishedFoldersAndFailedStatsAreUnreadable) {
  TempTree t{TreeEntry::file("gone/x", 1), TreeEntry::file("sub/bad.txt", 1),
             TreeEntry::file("sub/good.txt", 1)};
  g_vanish_path = t.path("gone");
  g_bad_name = "bad.txt";
  pf::set_fault_hook_for_test(vanish_hook);
  WalkState s;
  s.options.analysis_mode = true;
  const ErrorCode code = walk_tree(s, t.root());
  pf::set_fault_hook_for_test(nullptr);
  ASSERT_EQ(code, err::kOk);
  ASSERT_EQ(walk_collect(s), err::kOk);
  EXPECT_EQ(entry_paths(s), std::vector<std::string>{t.path("sub/good.txt")});
  EXPECT_EQ(skip_rows(s), (std::vector<SkipRow>{{t.path("gone"), "unreadable", true},
                                                {t.path("sub/bad.txt"), "unreadable", false}}));
  EXPECT_EQ(s.unreadable_entries, 2u);
  EXPECT_TRUE(find_folder(s, t.root())->incomplete);
  EXPECT_TRUE(find_folder(s, t.path("sub"))->incomplete);
}

TEST(WalkerConcurrent, SeveralRootsShareTheWorkersKeepTheirOrderAndTheirOwnCodes) {
  TempTree t{TreeEntry::file("a/x/1", 1), TreeEntry::file("a/x/2", 2),  TreeEntry::file("a/3", 3),
             TreeEntry::file("f", 4),     TreeEntry::file("shut/4", 5), TreeEntry::file("c/5", 6),
             TreeEntry::file("c/y/6", 7)};
  const std::vector<std::string> roots = {t.path("a"), t.path("f"), t.path("missing"),
                                          t.path("shut"), t.path("c")};
  g_vanish_path = t.path("shut");
  g_bad_name.clear();
  pf::set_fault_hook_for_test(vanish_hook);
  for (const std::uint32_t threads : {1u, 4u}) {
    WalkState s;
    s.options.analysis_mode = true;
    s.options.threads = threads;
    std::vector<ErrorCode> codes(roots.size(), 0xFFFF);
    ASSERT_EQ(walk_roots(s, roots, codes), err::kOk);
    ASSERT_EQ(walk_collect(s), err::kOk);
    EXPECT_EQ(codes, (std::vector<ErrorCode>{err::kOk, err::kOk, err::kStatFailed,
                                             err::kCannotOpenDirectory, err::kOk}));
    // Each root's files come together, in the order of the roots.
    std::vector<std::size_t> root_of;
    for (const WalkEntry& e : s.entries) {
      const std::string path(e.path_view());
      const auto it = std::find_if(roots.begin(), roots.end(), [&](const std::string& r) {
        return path == r || path.starts_with(r + "/");
      });
      root_of.push_back(static_cast<std::size_t>(it - roots.begin()));
    }
    EXPECT_TRUE(std::is_sorted(root_of.begin(), root_of.end())) << threads;
    EXPECT_EQ(entry_paths(s),
              (std::vector<std::string>{t.path("a/3"), t.path("a/x/1"), t.path("a/x/2"),
                                        t.path("c/5"), t.path("c/y/6"), t.path("f")}));
    // The root that could not be opened left nothing: no root, record or count.
    EXPECT_EQ(s.roots.size(), 2u);
    EXPECT_EQ(s.root_volumes.size(), 2u);
    EXPECT_EQ(s.roots_walked, 3u);
    EXPECT_TRUE(s.skips.empty());
    EXPECT_EQ(s.folders_listed, 4u);
    EXPECT_EQ(s.folders.size(), 4u);
    EXPECT_EQ(s.unreadable_entries, 0u);
    EXPECT_EQ(s.files, 6u);
    EXPECT_EQ(s.bytes, 1u + 2 + 3 + 4 + 6 + 7);
    walk_state_deinit(s);
  }
  pf::set_fault_hook_for_test(nullptr);
  EXPECT_TRUE(eventually([] { return walk_objects_alive_for_test() == 0; }));
}

TEST(WalkerFailures, FoldersWithoutRightsAreDenied) {
  TempTree t{TreeEntry::file("locked/secret", 1), TreeEntry::file("open/f", 1)};
  ASSERT_EQ(::chmod(t.path("locked").c_str(), 0), 0);
  const std::string r = t.root();
  const int status = vorpane::testing::run_unprivileged([&] {
    WalkState s;
    s.options.analysis_mode = true;
    s.options.threads = 2;
    if (walk_tree(s, r) != err::kOk || walk_collect(s) != err::kOk) return 1;
    if (entry_paths(s) != std::vector<std::string>{r + "/open/f"}) return 2;
    if (skip_rows(s) != std::vector<SkipRow>{{r + "/locked", "denied", true}}) return 3;
    if (s.unreadable_entries != 1 || s.excluded_entries != 0) return 4;
    const WalkFolder* root = find_folder(s, r);
    if (root == nullptr || !root->incomplete || root->skipped_entries != 0) return 5;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(WalkerIdentity, HardLinksAndOverlappingRootsMergeOnce) {
  TempTree t{TreeEntry::file("a/f", 5), TreeEntry::hardlink("b/g", "a/f"),
             TreeEntry::file("a/solo", 3), TreeEntry::file("c/other", 2)};
  const std::string r = t.root();
  {
    WalkState s;
    s.options.merge_same_files = true;
    ASSERT_EQ(walk_tree(s, r), err::kOk);
    ASSERT_EQ(walk_collect(s), err::kOk);
    EXPECT_EQ(entry_paths(s),
              (std::vector<std::string>{r + "/a/f", r + "/a/solo", r + "/c/other"}));
    EXPECT_EQ(s.same_file_entries, 1u);
    EXPECT_EQ(s.files, 3u);
    EXPECT_EQ(s.bytes, 10u);
  }
  for (const bool merge : {false, true}) {
    WalkState s;
    s.options.merge_same_files = merge;
    ASSERT_EQ(walk_tree(s, r + "/a"), err::kOk);
    ASSERT_EQ(walk_tree(s, r), err::kOk);
    EXPECT_EQ(s.entries.size(), 6u);  // the files of a/ twice before collecting
    ASSERT_EQ(walk_collect(s), err::kOk);
    ASSERT_EQ(walk_collect(s), err::kOk);  // a second call does nothing
    if (merge) {
      EXPECT_EQ(entry_paths(s),
                (std::vector<std::string>{r + "/a/f", r + "/a/solo", r + "/c/other"}));
      EXPECT_EQ(s.same_file_entries, 3u);
    } else {
      EXPECT_EQ(s.entries.size(), 6u);
      EXPECT_EQ(s.same_file_entries, 0u);
    }
  }
}

// A fault hook that holds the open of one path until released, to stand for a hung volume.
struct HeldOpen {
  std::mutex mu;
  std::condition_variable cv;
  std::string path;
  int holds_left = 0;
  bool holding = false;
  bool released = false;
};
HeldOpen g_held;

std::uint16_t hold_hook(pf::FileOp op, std::string_view path) {
  if (op != pf::FileOp::kOpen) return 0;
  std::unique_lock lock(g_held.mu);
  if (path != g_held.path || g_held.holds_left == 0) return 0;
  --g_held.holds_left;
  g_held.holding = true;
  g_held.cv.notify_all();
  g_held.cv.wait(lock, [] { return g_held.released; });
  g_held.holding = false;
  return 0;
}

void hold_next_open(const std::string& path) {
  std::lock_guard lock(g_held.mu);
  g_held.path = path;
  g_held.holds_left = 1;
  g_held.holding = false;
  g_held.released = false;
}

bool wait_until_held() {
  std::unique_lock lock(g_held.mu);
  return g_held.cv.wait_for(lock, std::chrono::seconds(10), [] { return g_held.holding; });
}

void release_held() {
  std::lock_guard lock(g_held.mu);
  g_held.released = true;
  g_held.cv.notify_all();
}

TEST(WalkerConcurrent, ProgressGrowsCurrentPathShowsAndCancelAbandonsAHungOpen) {
  TempTree t;
  std::vector<TreeEntry> entries;
  for (int d = 0; d < 6; ++d) {
    for (int f = 0; f < 30; ++f) {
      char rel[32];
      std::snprintf(rel, sizeof rel, "d%d/f%d", d, f);
      entries.push_back(TreeEntry::file(rel, 1));
    }
  }
  entries.push_back(TreeEntry::file("held/inside", 1));
  t.add(entries);
  const std::string held = t.path("held");

  ProgressBoard board;
  hold_next_open(held);
  pf::set_fault_hook_for_test(hold_hook);
  WalkState s;
  s.options.progress = &board;
  s.options.threads = 2;
  std::atomic<ErrorCode> code{0xFFFF};
  std::atomic<std::uint64_t> returned_ns{0};
  std::thread walker([&] {
    code.store(walk_tree(s, t.root()));
    returned_ns.store(pf::monotonic_ns());
  });
  ASSERT_TRUE(wait_until_held());
  // The other worker lists everything else while one is stuck; the board shows both.
  EXPECT_TRUE(eventually([&] { return board.files_found.load() == 180; }));
  char buf[kSlotPathBytes];
  EXPECT_TRUE(eventually([&] {
    const std::uint64_t n = board.read_path(buf, sizeof buf, nullptr);
    return std::string_view(buf, n) == held;
  }));
  EXPECT_EQ(code.load(), 0xFFFF);

  const std::uint64_t cancel_ns = pf::monotonic_ns();
  board.cancel.store(1);
  ASSERT_TRUE(eventually([&] { return returned_ns.load() != 0; }));
  walker.join();
  EXPECT_EQ(code.load(), err::kCancelled);
  // About 250 ms after the cancel, not when the open comes back; the bound is loose.
  EXPECT_LT(returned_ns.load() - cancel_ns, 3'000'000'000ull);
  EXPECT_EQ(board.read_path(buf, sizeof buf, nullptr), 0u);

  release_held();
  EXPECT_TRUE(eventually([] { return walk_objects_alive_for_test() == 0; }));
  pf::set_fault_hook_for_test(nullptr);
}

TEST(WalkerConcurrent, CancelWhileTheRootOpenHangs) {
  TempTree t{TreeEntry::file("f", 1)};
  ProgressBoard board;
  hold_next_open(t.root());
  pf::set_fault_hook_for_test(hold_hook);
  WalkState s;
  s.options.progress = &board;
  std::atomic<ErrorCode> code{0xFFFF};
  std::thread walker([&] { code.store(walk_tree(s, t.root())); });
  ASSERT_TRUE(wait_until_held());
  char buf[kSlotPathBytes];
  const std::uint64_t n = board.read_path(buf, sizeof buf, nullptr);
  EXPECT_EQ(std::string_view(buf, n), t.root());
  board.cancel.store(1);
  walker.join();
  EXPECT_EQ(code.load(), err::kCancelled);
  EXPECT_TRUE(s.entries.empty());
  release_held();
  EXPECT_TRUE(eventually([] { return walk_objects_alive_for_test() == 0; }));
  pf::set_fault_hook_for_test(nullptr);
}

// Opens below "/" fail, except the virtual file systems' own folders, which must be opened
// (and then passed over) but never listed.
std::atomic<int> g_virtual_entered{0};
std::uint16_t only_root_hook(pf::FileOp op, std::string_view path) {
  if (op != pf::FileOp::kOpen) return 0;
  for (const std::string_view v : {"/proc/", "/sys/", "/dev/"}) {
    if (path.starts_with(v)) g_virtual_entered.fetch_add(1);
  }
  if (path == "/" || path == "/proc" || path == "/sys" || path == "/dev") return 0;
  return pf::errnum::kEACCES;
}

TEST(WalkerVirtualFs, RootOfEverythingNeverEntersProcSysOrDev) {
  pf::set_fault_hook_for_test(only_root_hook);
  WalkState s;
  s.options.same_volume = false;
  s.options.analysis_mode = true;
  s.options.threads = 4;
  const ErrorCode code = walk_tree(s, "/");
  pf::set_fault_hook_for_test(nullptr);
  ASSERT_EQ(code, err::kOk);
  ASSERT_EQ(walk_collect(s), err::kOk);
  EXPECT_EQ(g_virtual_entered.load(), 0);
  for (const char* v : {"/proc", "/sys", "/dev"}) {
    if (!std::filesystem::is_directory(v)) continue;
    const auto rows = skip_rows(s);
    EXPECT_TRUE(std::find(rows.begin(), rows.end(), SkipRow{v, "other_volume", true}) != rows.end())
        << v;
  }
  for (const WalkEntry& e : s.entries) {
    EXPECT_EQ(std::count(e.path, e.path + e.path_len, '/'), 1) << e.path_view();
  }
}

TEST(WalkerVirtualFs, MountedKernelFileSystemsArePassedOver) {
  // Control-group file systems are mounted below /sys/fs/cgroup (v2) or in folders below it
  // (v1); each such mount point must be passed over, however the machine lays them out.
  std::vector<std::string> mounts;
  for (const char* parent : {"/sys/fs", "/sys/fs/cgroup"}) {
    struct stat parent_st {};
    if (::stat(parent, &parent_st) != 0) continue;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(parent, ec)) {
      struct statfs fs {};
      struct stat st {};
      const std::string p = e.path().string();
      if (::statfs(p.c_str(), &fs) != 0 || ::lstat(p.c_str(), &st) != 0) continue;
      const auto type = static_cast<unsigned long>(fs.f_type);
      if ((type == 0x27e0eb || type == 0x63677270) && st.st_dev != parent_st.st_dev) {
        mounts.push_back(p);
      }
    }
  }
  if (mounts.empty()) GTEST_SKIP() << "no control-group mount below /sys/fs";
  WalkState s;
  s.options.same_volume = false;
  s.options.analysis_mode = true;
  ASSERT_EQ(walk_tree(s, "/sys/fs"), err::kOk);
  ASSERT_EQ(walk_collect(s), err::kOk);
  const auto rows = skip_rows(s);
  for (const std::string& m : mounts) {
    EXPECT_TRUE(std::find(rows.begin(), rows.end(), SkipRow{m, "other_volume", true}) != rows.end())
        << m;
    for (const WalkEntry& e : s.entries) EXPECT_FALSE(e.path_view().starts_with(m + "/"));
  }
}

// ---- One large generated tree -------------------------------------------------------------
//
// 20 x 10 x 10 x 10 leaf folders of ten files each (200,000 files in 22,221 folders), with
// hidden entries, excluded names, never-scan paths, cache-tagged folders, links, hard links
// within and across folders, pipes, folders without rights, and overlapping roots. The
// generator also works out what a walk must find, so the test compares against it and against
// an independent listing by find.
// Leaves that will hold a cache tag carry "_cache" in their name, only so that find can be told
// to pass over them; the walker goes by the tag.
std::string leaf_path(const std::string& root, int k) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "/d%02d/s%d/t%d/u%d%s", k / 1000, k / 100 % 10, k / 10 % 10,
                k % 10, k % 250 == 5 ? "_cache" : "");
  return root + buf;
}

struct BigTree {
  // Removing 220,000 entries one by one through the fixture's portable code takes long; rm does
  // it at once after the rights taken away are given back.
  ~BigTree() {
    for (int k = 8; k < 20000; k += 500) ::chmod(leaf_path(tree.root(), k).c_str(), 0755);
    const std::string cmd = "rm -rf '" + tree.root() + "'";
    [[maybe_unused]] const int rc = std::system(cmd.c_str());
  }
  TempTree tree;
  std::vector<std::string> roots;       // as the user gave them, overlapping
  std::vector<std::string> never_scan;  // excluded paths
  std::vector<std::string> expected;    // files after merging same files, sorted
  std::uint64_t expected_bytes = 0;
  std::uint64_t expected_excluded = 0;
  std::uint64_t expected_denied = 0;
  std::uint64_t expected_same = 0;
};

// Creates name in the folder open on dirfd, of the given size (an empty file takes one call).
void touch_at(int dirfd, const char* name, std::uint64_t size) {
  if (size == 0) {
    ASSERT_EQ(::mknodat(dirfd, name, S_IFREG | 0644, 0), 0) << name;
    return;
  }
  const int fd = ::openat(dirfd, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << name;
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

void build_big_tree(BigTree& b) {
  const std::string r = b.tree.root();
  const std::string sig = "Signature: 8a477f597d28d172789f06886806bc55";
  const std::string never_folder = r + "/d03/s4";
  const std::string never_file = r + "/d07/s1/t1/u1/f3";
  b.never_scan = {never_folder, never_file};
  b.roots = {r + "/d05", r, r + "/d05/s5/t5", r + "/zz_alias"};
  ASSERT_EQ(::symlink(".", (r + "/zz_alias").c_str()), 0);

  constexpr int kLeaves = 20000;
  auto unreachable = [&](int k) {
    return leaf_path(r, k).starts_with(never_folder + "/") || k % 250 == 5 || k % 500 == 8;
  };
  for (int k = 0; k < kLeaves; ++k) {
    const std::string leaf = leaf_path(r, k);
    const std::size_t cut = leaf.rfind('/');
    if (k % 1000 == 0) ::mkdir(leaf.substr(0, cut - 6).c_str(), 0755);
    if (k % 100 == 0) ::mkdir(leaf.substr(0, cut - 3).c_str(), 0755);
    if (k % 10 == 0) ::mkdir(leaf.substr(0, cut).c_str(), 0755);
    ASSERT_EQ(::mkdir(leaf.c_str(), 0755), 0) << leaf;
    const int dir = ::open(leaf.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    const bool reachable = !unreachable(k);
    for (int f = 0; f < 10; ++f) {
      const char name[3] = {'f', static_cast<char>('0' + f), '\0'};
      const std::uint64_t size = f == 0 ? k % 13 : 0;
      touch_at(dir, name, size);
      std::string file = leaf + "/" + name;
      if (reachable && file != never_file) {
        b.expected.push_back(std::move(file));
        b.expected_bytes += size;
      }
    }
    switch (k % 100) {
      case 0:
        ::mkdirat(dir, ".git", 0755);
        for (const char* o : {".git/o0", ".git/o1", ".git/o2"}) touch_at(dir, o, 1);
        break;
      case 1:
        touch_at(dir, ".hidden", 1);
        break;
      case 2:
        ::mkdirat(dir, "node_modules", 0755);
        for (const char* m : {"node_modules/m0", "node_modules/m1", "node_modules/m2"}) {
          touch_at(dir, m, 1);
        }
        if (reachable) ++b.expected_excluded;
        break;
      case 6:
        ASSERT_EQ(::symlinkat("..", dir, "lnk_dir"), 0);
        ASSERT_EQ(::symlinkat("f0", dir, "lnk_file"), 0);
        break;
      default:
        break;
    }
    if (k % 1000 == 9) {
      ASSERT_EQ(::mkfifoat(dir, "pipe", 0644), 0);
    }
    if (k % 250 == 5) {
      const int tag = ::openat(dir, "CACHEDIR.TAG", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_EQ(::write(tag, sig.data(), sig.size()), static_cast<ssize_t>(sig.size()));
      ::close(tag);
      if (!leaf.starts_with(never_folder + "/")) ++b.expected_excluded;
    }
    ::close(dir);
  }
  // Hard links: within a folder (f0 and hl) and across two folders (xl and the next leaf's f1).
  for (int k = 7; k < kLeaves; k += 100) {
    const std::string leaf = leaf_path(r, k);
    const std::string next = leaf_path(r, k + 1);
    ASSERT_EQ(::link((leaf + "/f0").c_str(), (leaf + "/hl").c_str()), 0);
    ASSERT_EQ(::link((next + "/f1").c_str(), (leaf + "/xl").c_str()), 0);
    if (unreachable(k)) continue;
    ++b.expected_same;  // hl is the later name of f0
    if (unreachable(k + 1)) {
      b.expected.push_back(leaf + "/xl");  // the only name the walk can see
    } else {
      // The byte-wise smaller of the two names stands for the file.
      const std::string xl = leaf + "/xl", f1 = next + "/f1";
      ++b.expected_same;
      if (xl < f1) {
        b.expected.erase(std::find(b.expected.begin(), b.expected.end(), f1));
        b.expected.push_back(xl);
      }
    }
  }
  for (int k = 8; k < kLeaves; k += 500) {
    if (!leaf_path(r, k).starts_with(never_folder + "/")) ++b.expected_denied;
    ASSERT_EQ(::chmod(leaf_path(r, k).c_str(), 0), 0);
  }
  b.expected_excluded += 2;  // the never-scan folder and file
  std::sort(b.expected.begin(), b.expected.end());
}

// The files find lists with the same rules spelled as find expressions (no identity merging).
std::vector<std::string> find_listing(const BigTree& b) {
  std::string cmd = "find '" + b.tree.root() + "' \\( -name '.*' -o -name node_modules";
  for (const std::string& p : b.never_scan) cmd += " -o -path '" + p + "'";
  cmd += " -o -name '*_cache'";
  cmd += " \\) -prune -o -type f -print 2>/dev/null";
  std::vector<std::string> out;
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    out.push_back(std::move(s));
  }
  ::pclose(pipe);
  std::sort(out.begin(), out.end());
  return out;
}

struct WalkOutcome {
  ErrorCode code = err::kOk;
  std::vector<std::string> files;  // entries without the same-file mark, sorted
  std::uint64_t excluded = 0, unreadable = 0, same = 0, files_count = 0, bytes = 0, found = 0;
  std::uint64_t by_reason[kSkipReasonCount] = {};
  bool operator==(const WalkOutcome&) const = default;
};

WalkOutcome walk_big(const BigTree& b, const std::vector<std::string>& roots, std::uint32_t threads,
                     bool merge, bool analysis) {
  ProgressBoard board;
  WalkState s;
  s.options.progress = &board;
  s.options.threads = threads;
  s.options.include_hidden = false;
  s.options.excluded_names = {"node_modules"};
  s.options.excluded_paths = b.never_scan;
  s.options.skip_cache_dirs = true;
  s.options.skip_library_folders = true;
  s.options.skip_library_packages = true;
  s.options.same_volume = true;
  s.options.merge_same_files = merge;
  s.options.analysis_mode = analysis;
  WalkOutcome o;
  for (const std::string& root : roots) {
    o.code = walk_tree(s, root);
    if (o.code != err::kOk) return o;
  }
  o.code = walk_collect(s);
  o.files = entry_paths(s, false);
  o.excluded = s.excluded_entries;
  o.unreadable = s.unreadable_entries;
  o.same = s.same_file_entries;
  o.files_count = s.files;
  o.bytes = s.bytes;
  o.found = board.files_found.load();
  for (const WalkSkip& k : s.skips) ++o.by_reason[k.reason];
  return o;
}

// Everything a walk answers, in an order that does not depend on which worker listed what.
std::string walk_dump(const WalkState& s) {
  std::vector<std::string> rows;
  for (const WalkEntry& e : s.entries) {
    rows.push_back("file " + std::string(e.path_view()) + " " + std::to_string(e.size) + " " +
                   std::to_string(e.file_id) + " " + std::to_string(e.volume_serial) + " " +
                   std::to_string(e.mtime) + " " + std::to_string(e.alloc_size) + " " +
                   std::to_string(e.link_count) + " " + std::to_string(e.same_file));
  }
  for (const WalkFolder& f : s.folders) {
    rows.push_back("folder " + std::string(f.path_view()) + " " +
                   std::to_string(f.skipped_entries) + " " + std::to_string(f.incomplete));
  }
  for (const WalkLink& l : s.links) {
    rows.push_back("link " + std::string(l.path_view()) + " " + std::string(l.target_view()));
  }
  for (const auto& [path, reason, folder] : skip_rows(s)) {
    rows.push_back("skip " + path + " " + reason + " " + std::to_string(folder));
  }
  std::sort(rows.begin(), rows.end());
  std::string out = "listed " + std::to_string(s.folders_listed) + " unreadable " +
                    std::to_string(s.unreadable_entries) + " excluded " +
                    std::to_string(s.excluded_entries) + " same " +
                    std::to_string(s.same_file_entries) + " files " + std::to_string(s.files) +
                    " bytes " + std::to_string(s.bytes) + "\n";
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

TEST(WalkerParallel, OneEightAndManyListersAgreeWhateverTheShape) {
  struct Shape {
    const char* name;
    std::vector<TreeEntry> (*make)();
    std::uint64_t files;  // after the hard link is merged
  };
  const Shape shapes[] = {
      // One worker must go down a chain a folder at a time while the others steal the wide
      // folder's subfolders from it; links, hard links and excluded names sit at both ends.
      {"one very deep and one very wide folder",
       [] {
         std::vector<TreeEntry> tree;
         std::string deep = "deep";
         for (int level = 0; level < 300; ++level) {
           deep += "/d";
           tree.push_back(TreeEntry::file(deep + "/f", static_cast<std::uint64_t>(level % 7)));
         }
         tree.push_back(TreeEntry::symlink(deep + "/up", "../.."));
         tree.push_back(TreeEntry::file(deep + "/node_modules/x", 3));
         for (int i = 0; i < 3000; ++i) {
           tree.push_back(TreeEntry::file("wide/f" + std::to_string(i), i % 11));
         }
         for (int i = 0; i < 200; ++i) {
           const std::string sub = "wide/s" + std::to_string(i);
           tree.push_back(TreeEntry::file(sub + "/a", 5, static_cast<std::uint64_t>(i)));
           tree.push_back(TreeEntry::dir(sub + "/empty"));
         }
         tree.push_back(TreeEntry::hardlink(deep + "/same", "wide/f7"));
         return tree;
       },
       300 + 3000 - 1 + 200},  // wide/f1234 cannot be stat-ed
      // Many small folders, no chain: every worker finds work of its own.
      {"a bushy tree",
       [] {
         std::vector<TreeEntry> tree;
         for (int a = 0; a < 12; ++a) {
           for (int b = 0; b < 12; ++b) {
             for (int f = 0; f < 6; ++f) {
               tree.push_back(TreeEntry::file(
                   "t" + std::to_string(a) + "/u" + std::to_string(b) + "/f" + std::to_string(f),
                   static_cast<std::uint64_t>(a + b + f)));
             }
           }
         }
         return tree;
       },
       12 * 12 * 6},
  };
  // One file of the wide folder cannot be stat-ed: the folder is incomplete however its stats
  // were shared out.
  g_vanish_path.clear();
  g_bad_name = "f1234";
  pf::set_fault_hook_for_test(vanish_hook);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    TempTree t;
    t.add(shape.make());
    // One worker; eight; two workers that start 30 more listers as soon as the walk seems to
    // read from the disk, as a scan does from a cold cache; and eight whose listers share the
    // stats of any folder past a few entries with the others.
    std::string dumps[4];
    const std::uint32_t threads[4] = {1, 8, 2, 8};
    const std::uint32_t listers[4] = {0, 0, 32, 0};
    for (int i = 0; i < 4; ++i) {
      ProgressBoard board;
      WalkState s;
      s.options.progress = &board;
      s.options.threads = threads[i];
      s.options.listers = listers[i];
      s.options.all_listers_at_start = listers[i] != 0;
      if (i == 3) {
        // Small rounds and chunks, shared whether or not a worker is idle, and each lister lets
        // a helper come before it takes a chunk itself.
        s.options.sharing = {.after_entries = 16,
                             .check_entries = 64,
                             .round_names = 256,
                             .chunk_names = 16,
                             .without_idle_worker = true,
                             .wait_for_helper = true};
      }
      s.options.analysis_mode = true;
      s.options.merge_same_files = true;
      s.options.excluded_names = {"node_modules"};
      ASSERT_EQ(walk_tree(s, t.root()), err::kOk);
      ASSERT_EQ(walk_collect(s), err::kOk);
      // The wide folder's 3,000 files are shared in chunks, and the lister waits for a helper.
      if (i == 3 && shape.files > 2000) {
        EXPECT_GT(s.chunks_helped, 0u);
      }
      EXPECT_EQ(s.listers_started, listers[i] != 0 ? listers[i] : threads[i]);
      EXPECT_EQ(board.files_found.load(), s.entries.size());
      EXPECT_EQ(s.files, shape.files);
      dumps[i] = walk_dump(s);
    }
    EXPECT_EQ(dumps[0], dumps[1]);
    EXPECT_EQ(dumps[0], dumps[2]);
    EXPECT_EQ(dumps[0], dumps[3]);
  }
  pf::set_fault_hook_for_test(nullptr);
}

TEST(WalkerBigTree, ParallelWalkEqualsSequentialExpectedAndFind) {
  BigTree b;
  build_big_tree(b);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(b.expected.size(), 180000u);
  // Folders without rights only stop a process without the right to override them.
  const int status = vorpane::testing::run_unprivileged([&b] {
    const auto kept = prepare_roots(std::span<const std::string>(b.roots));
    if (!kept.ok() || kept->size() != 1 || b.roots.size() - kept->size() != 3) return 10;
    const std::vector<std::string> roots = kept.value();

    const WalkOutcome one = walk_big(b, roots, 1, true, false);
    if (one.code != err::kOk) return 11;
    if (one.files != b.expected) {
      std::fprintf(stderr, "walk: %zu files, expected %zu\n", one.files.size(), b.expected.size());
      return 12;
    }
    if (one.excluded != b.expected_excluded || one.unreadable != b.expected_denied ||
        one.same != b.expected_same || one.files_count != b.expected.size() ||
        one.bytes != b.expected_bytes) {
      std::fprintf(stderr,
                   "counts: excluded %lu/%lu unreadable %lu/%lu same %lu/%lu bytes %lu/%lu\n",
                   one.excluded, b.expected_excluded, one.unreadable, b.expected_denied, one.same,
                   b.expected_same, one.bytes, b.expected_bytes);
      return 13;
    }
    // files_found counts every file added, before same files are merged.
    if (one.found != b.expected.size() + b.expected_same) return 14;

    // Without merging, the walk lists exactly what find lists.
    const WalkOutcome unmerged = walk_big(b, roots, 8, false, false);
    const std::vector<std::string> found = find_listing(b);
    if (unmerged.code != err::kOk || unmerged.files != found) {
      std::fprintf(stderr, "walk %zu files, find %zu\n", unmerged.files.size(), found.size());
      return 16;
    }

    // Eight workers in analysis mode find what one found, keep same files marked instead of
    // dropping them, and record every skipped place with its reason.
    WalkOutcome analysed = walk_big(b, roots, 8, true, true);
    std::uint64_t by_reason[kSkipReasonCount];
    std::copy(std::begin(analysed.by_reason), std::end(analysed.by_reason), by_reason);
    std::fill(std::begin(analysed.by_reason), std::end(analysed.by_reason), 0);
    if (analysed != one) return 17;
    const auto reason = [&](SkipReason r) { return by_reason[static_cast<int>(r)]; };
    if (reason(SkipReason::kExcluded) != b.expected_excluded ||
        reason(SkipReason::kDenied) != b.expected_denied || reason(SkipReason::kUnreadable) != 0 ||
        reason(SkipReason::kCredentials) != 0) {
      return 18;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vorpane::engine
