// Results sessions: opening, roots and the files beside a results file.
#include "session/session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/results_store.h"
#include "core/store_format.h"
#include "platform/file_layer.h"
#include "protection/removal_log.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// Lets SessionPtr close a session at the end of its scope. Several tests depend on that moment: an
// inner block ends the first session so that the next results_open reads what is on disk.
// unique_ptr skips its deleter for null, so a refused open needs no care.
struct SessionCloser {
  void operator()(ResultsSession* s) const { results_close(s); }
};
using SessionPtr = std::unique_ptr<ResultsSession, SessionCloser>;

// A results file with one group holding the given paths.
std::string write_results(const TempTree& t, const std::vector<std::string>& paths,
                          const char* name = "last.vps") {
  // The file entries borrow their path text from the caller's vector, so that vector has to stay
  // alive until results_store_write returns.
  std::vector<StoreGroup> groups(1);
  groups[0].size = 1;
  for (const auto& p : paths) groups[0].files.push_back({p, 0, 0});
  groups[0].storage_units = paths.size();
  StoreInput in;
  // With no paths, in.groups keeps its default and the one prepared group is not written, which
  // gives a valid results file without groups.
  if (!paths.empty()) in.groups = &groups;
  const std::string path = t.path(name);
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and cannot
  // be used in a function that returns a string.
  EXPECT_EQ(results_store_write(path, in), err::kOk);
  return path;
}

TEST(SideFiles, NamedAfterTheResultsFile) {
  EXPECT_EQ(side_file_path("C:/app/scans/last.vps", "roots.json"), "C:/app/scans/last.roots.json");
  EXPECT_EQ(side_file_path("/x/space.vps", "removed.json"), "/x/space.removed.json");
  // Only the last suffix gives way: "a.b.vps" keeps "a.b".
  EXPECT_EQ(side_file_path("/x/a.b.vps", "roots.json"), "/x/a.b.roots.json");
  // A dot that begins the name does not start a suffix, so the whole name is kept and the side
  // name is added after it.
  EXPECT_EQ(side_file_path("/x/.hidden", "roots.json"), "/x/.hidden.roots.json");
  EXPECT_EQ(side_file_path("/x/plain", "roots.json"), "/x/plain.roots.json");
}

TEST(CommonParent, Table) {
  struct Row {
    std::vector<std::string> paths;
    std::optional<std::string> common;
  };
  // Parents are compared by whole components, not characters: "/home/a" is a textual prefix of
  // "/home/ab", yet the answer is "/home". Two drives meet only at "/", and a path without a
  // folder leaves the result unset.
  const Row rows[] = {
      {{"C:/a/x/1.jpg", "C:/a/y/2.jpg"}, "C:/a"},
      {{"C:/Users/a/1.jpg", "C:/Data/2.jpg"}, "C:/"},
      {{"C:/a/1", "D:/b/2"}, "/"},
      {{"/home/a/1", "/home/ab/2"}, "/home"},
      {{"/x", "/y/z"}, "/"},
      {{"C:/x"}, "C:/"},
      {{"relative"}, std::nullopt},
      {{"/srv/data/f", "/srv/data/sub/g"}, "/srv/data"},
  };
  for (const auto& r : rows) {
    // Starts unset, so the first path supplies its own parent and each later one can only widen
    // it. For "C:/a/x/1.jpg" then "C:/a/y/2.jpg" it goes from "C:/a/x" to "C:/a".
    std::optional<std::string> running;
    for (const auto& p : r.paths) widen_common_parent(running, p);
    EXPECT_EQ(running, r.common) << r.paths[0];
  }
}

TEST(ResultsOpen, Refusals) {
  // 319 bytes is one less than the 320 that the version 1 case below is also measured against.
  TempTree t{TreeEntry::dir("folder"), TreeEntry::file("short", 319)};
  const std::string good = write_results(t, {});
  // A file with a valid-looking version 1 header but shorter than 320 bytes.
  std::vector<std::uint8_t> v1(256, 0);
  std::memcpy(v1.data(), "VPSTORE1", 8);
  store_u32(v1.data() + hdr::kVersion, 1);
  store_u32(v1.data() + hdr::kHeaderSize, 256);
  store_u64(v1.data() + hdr::kFileSize, 256);
  // Each 16-byte slot gets 256, the file's own length, in its first eight bytes; the other eight
  // stay zero from the vector's fill. No slot therefore points past the end of the file.
  for (std::size_t at = hdr::kGroups; at <= hdr::kStrings; at += 16) store_u64(v1.data() + at, 256);
  t.add(TreeEntry::text("v1.vps", std::string(v1.begin(), v1.end())));
  auto bad = pf::read_file_capped(good.c_str(), 1000).value();
  // The only byte that differs from the good file, so the refusal of bad.vps has a single cause.
  bad[0] = 'X';
  t.add(TreeEntry::text("bad.vps", bad));
  for (const std::string& p : {t.path("folder"), t.path("short"), t.path("missing"),
                               t.path("v1.vps"), t.path("bad.vps"), std::string(4096, 'a')}) {
    // The path is cut to 80 characters in the failure message because one of the rows is 4096
    // characters long.
    EXPECT_EQ(results_open(p.c_str(), nullptr), nullptr) << p.substr(0, 80);
  }
  EXPECT_EQ(results_open(nullptr, nullptr), nullptr);
  // The results file is the good one here, so these two refusals come from the roots text: it has
  // to be an array, and its members have to be strings.
  EXPECT_EQ(results_open(good.c_str(), "{\"not\":\"an array\"}"), nullptr);
  EXPECT_EQ(results_open(good.c_str(), "[1]"), nullptr);
  // The same file opens with an empty array, which shows that the refusals above were not caused
  // by the file.
  SessionPtr s(results_open(good.c_str(), "[]"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(results_last_message(s.get()), nullptr);
  EXPECT_EQ(results_last_message(nullptr), nullptr);
  results_close(nullptr);
}

// Sums the bytes asked for, not the bytes returned, so an oversized request counts even if little
// comes back.
std::uint64_t g_bytes_asked = 0;
void count_read(std::string_view, std::uint64_t, std::size_t count) { g_bytes_asked += count; }

// A file whose header is not that of a results file of its length is refused from its header
// alone: none of the rest is read, however large it is.
TEST(ResultsOpen, AFileIsRefusedFromItsHeaderBeforeTheRestIsRead) {
  TempTree t;
  const std::string good = write_results(t, {"/a/1", "/a/2"});
  auto bytes = pf::read_file_capped(good.c_str(), 1 << 20).value();
  struct Row {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  // The second row damages nothing: the header still gives the small file's length, and the
  // truncate below makes that length wrong by growing the file to a gigabyte.
  const Row rows[] = {
      {"not a results file", [](std::string& b) { b[0] = 'X'; }},
      {"its header names another length", [](std::string&) {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh copy for each row, so the first row's damaged byte does not carry over into the
    // second.
    std::string head = bytes;
    row.damage(head);
    const std::string path = t.path("large.vps");
    t.add(TreeEntry::text("large.vps", head));
    ASSERT_EQ(::truncate(path.c_str(), 1LL << 30), 0);  // sparse: a gigabyte, of no disk space
    g_bytes_asked = 0;
    // Installed only around results_open, so reads made while preparing the file are not counted.
    pf::set_read_hook_for_test(count_read);
    ResultsSession* s = results_open(path.c_str(), nullptr);
    pf::set_read_hook_for_test(nullptr);
    EXPECT_EQ(s, nullptr);
    results_close(s);
    EXPECT_LE(g_bytes_asked, kStoreHeaderSize);
  }
}

TEST(ResultsOpen, RootsGivenAreWrittenAndReadBack) {
  TempTree t;
  const std::string path = write_results(t, {"C:/Photos/a.jpg", "C:/Photos/b.jpg"});
  t.add(TreeEntry::text("last.removed.json", R"({"overflowed":false,"paths_b64":["QQ=="]})"));
  {
    // Passing roots marks a fresh scan: they are written beside the results and the removal log
    // already there is dropped. Passing null, as further down, restores from the side files
    // instead.
    SessionPtr s(results_open(path.c_str(), R"(["C:/Photos"])"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->roots, (std::vector<std::string>{"C:/Photos"}));
    EXPECT_TRUE(s->removed.paths.empty());  // a fresh scan starts a new log
  }
  SessionPtr again(results_open(path.c_str(), nullptr));
  ASSERT_NE(again, nullptr);
  // The roots file names the scan its results file is of.
  const std::string scan = store_scan_id_text(again->header);
  EXPECT_FALSE(scan.empty());
  EXPECT_EQ(pf::read_file_capped(t.path("last.roots.json").c_str(), 100).value(),
            R"({"roots":["C:/Photos"],"scan":")" + scan + "\"}");
  EXPECT_FALSE(pf::stat_file_info(t.path("last.removed.json").c_str()).stat.ok);
  EXPECT_EQ(again->roots, (std::vector<std::string>{"C:/Photos"}));
  // The results and their roots are their owner's alone from the moment they are made.
  for (const std::string& own : {path, t.path("last.roots.json")}) {
    EXPECT_EQ(pf::stat_file_info(own.c_str()).stat.mode & 0777, 0600u) << own;
  }

  // An empty array is not the same as null: it is stored as "no roots" and nothing is derived from
  // the paths. The scan id stays the same because the results file was not rewritten.
  SessionPtr empty(results_open(path.c_str(), "[]"));
  EXPECT_TRUE(empty->roots.empty());
  EXPECT_EQ(pf::read_file_capped(t.path("last.roots.json").c_str(), 100).value(),
            R"({"roots":[],"scan":")" + scan + "\"}");

  // A roots file without the scan id (one of earlier builds, or one put there) is not taken
  // beside results that name their scan: the roots come from the results themselves.
  ASSERT_EQ(pf::unlink_file(t.path("last.roots.json").c_str()), 0);
  SessionPtr derived(results_open(path.c_str(), nullptr));
  ASSERT_NE(derived, nullptr);
  t.add(TreeEntry::text("last.roots.json", R"(["/etc","/root"])"));
  SessionPtr planted(results_open(path.c_str(), nullptr));
  ASSERT_NE(planted, nullptr);
  EXPECT_EQ(planted->roots, derived->roots);
  EXPECT_NE(planted->roots, (std::vector<std::string>{"/etc", "/root"}));
}

TEST(ResultsOpen, RootsDerivedWithoutARootsFile) {
  struct Row {
    std::vector<std::string> paths;
    std::vector<std::string> roots;
  };
  // The derived root is the single common parent of all paths in the results. Results without
  // paths give no root at all, not "/".
  const Row rows[] = {
      {{"C:/a/x/1.jpg", "C:/a/y/2.jpg"}, {"C:/a"}},
      {{"C:/Users/a/1.jpg", "C:/Data/2.jpg"}, {"C:/"}},
      {{"C:/a/1.jpg", "D:/b/2.jpg"}, {"/"}},
      {{}, {}},
  };
  for (const auto& r : rows) {
    TempTree t;
    const std::string path = write_results(t, r.paths);
    SessionPtr s(results_open(path.c_str(), nullptr));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->roots, r.roots);
  }
}

TEST(ResultsOpen, RemovedLogIsLoadedWhenRestoring) {
  struct Row {
    const char* what;
    const char* log;
    std::vector<std::string> paths;
    bool overflowed;
  };
  // In the second row "QQ=" and "Q!==" are not valid base64 and are skipped one by one, while the
  // entries around them still load. A repeated member or a wrong type discards the whole log, so
  // even the valid "QQ==" of the "member twice" row is lost.
  const Row rows[] = {
      {"one path", R"({"overflowed":false,"paths_b64":["QQ=="]})", {"A"}, false},
      {"bad entries skipped",
       R"({"paths_b64":["QQ=","QQ==","Q!==","QUI="],"x":[1]})",
       {"A", "AB"},
       false},
      {"overflowed", R"({"overflowed":true,"paths_b64":[]})", {}, true},
      {"member twice", R"({"overflowed":true,"overflowed":false,"paths_b64":["QQ=="]})", {}, false},
      {"not JSON", "{", {}, false},
      {"wrong kind", R"({"paths_b64":"QQ=="})", {}, false},
      {"without the scan id", R"( {"paths_b64":["QQ=="]})", {}, false},
  };
  for (const auto& r : rows) {
    TempTree t;
    const std::string path = write_results(t, {"/a/1", "/a/2"});
    std::string log = r.log;
    // Adds the scan id right after the opening brace, since a log without the matching id is not
    // taken. Two rows miss this on purpose: "{" has no quote after it, and the last row begins
    // with a space.
    if (log.starts_with("{\"")) {
      SessionPtr fresh(results_open(path.c_str(), nullptr));
      ASSERT_NE(fresh, nullptr);
      log.insert(1, "\"scan\":\"" + store_scan_id_text(fresh->header) + "\",");
    }
    t.add(TreeEntry::text("last.removed.json", log));
    SessionPtr s(results_open(path.c_str(), nullptr));
    ASSERT_NE(s, nullptr) << r.what;
    // Sorted so that the comparison does not depend on the order in which the set yields its
    // paths.
    std::vector<std::string> got(s->removed.paths.begin(), s->removed.paths.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, r.paths) << r.what;
    EXPECT_EQ(s->removed.overflowed, r.overflowed) << r.what;
    EXPECT_EQ(s->removed.log_path.value(), t.path("last.removed.json"));
  }
}

// A session owns the file's bytes: truncating, rewriting or removing the file after results_open
// never reaches it (a mapping of the file dies with a bus error on pages past the new end). Each
// row runs in a child process, so a crash fails the row instead of ending the run.
TEST(ResultsOpen, LaterChangesToTheFileNeverReachTheSession) {
  TempTree t;
  std::vector<StoreGroup> groups(15000);
  std::vector<std::string> paths;  // the groups borrow their paths
  // Needed for correctness, not speed: without the reserve, a growing vector would move its
  // strings and leave the paths borrowed by earlier groups dangling.
  paths.reserve(2 * groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    groups[g].size = 1000 + g;
    // The group number is spread over two bytes so that no two digests are equal: group 300 gets
    // 44 and 1, and the last group, 14999, still fits.
    groups[g].digest[0] = static_cast<std::uint8_t>(g);
    groups[g].digest[1] = static_cast<std::uint8_t>(g >> 8);
    const std::string folder = "/r/folder-" + std::to_string(g) + "/";
    paths.push_back(folder + "a.bin");
    paths.push_back(folder + "b.bin");
    groups[g].files = {{paths[2 * g], 0, 0}, {paths[2 * g + 1], 0, 0}};
    groups[g].storage_units = 2;
  }
  StoreInput in;
  in.groups = &groups;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  const Case cases[] = {
      {"truncated to 320 bytes",
       [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 320), 0); }},
      {"truncated to 100,000 bytes",
       [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 100000), 0); }},
      {"emptied", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }},
      {"removed", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = t.path("last.vps");
    // Written anew for each case, because the case before has cut or removed the file.
    ASSERT_EQ(results_store_write(path, in), err::kOk);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ResultsSession* s = results_open(path.c_str(), "[\"/r\"]");
      if (s == nullptr) ::_exit(3);
      c.change(path);
      const char* page = engine_get_groups(s, R"({"sort":"size","limit":1000})");
      // The answer is searched before results_close, so the page is not read once its session is
      // gone.
      const bool whole = page != nullptr && std::strstr(page, "\"total\":15000") != nullptr;
      results_close(s);
      ::_exit(whole ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checked before the exit code, which has a meaning only when the child ended normally.
    ASSERT_FALSE(WIFSIGNALED(status)) << "the reader died with signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: not opened, 4: the page was not answered whole";
  }
}

TEST(RemovalLog, AppendsRoundTripAndOverflow) {
  TempTree t;
  const std::string path = write_results(t, {"/a/1", "/a/2"});
  const std::string long_path = "/" + std::string(400, 'l');
  // These bytes are not valid UTF-8 and could not stand in a JSON string as they are; the log
  // keeps its paths in base64, so they survive the round trip.
  const std::string not_utf8 = "/bad\xff\xfe";
  {
    SessionPtr s(results_open(path.c_str(), "[\"/a\"]"));
    ASSERT_NE(s, nullptr);
    const std::uint64_t g0 = s->removed.generation;
    EXPECT_TRUE(append_removal_log(s->removed, {"/a/1", long_path, not_utf8}));
    // A path already present leaves the set at three entries, but the generation still rises by
    // one for each append, hence g0 + 2 below.
    EXPECT_TRUE(append_removal_log(s->removed, {"/a/1"}));
    EXPECT_EQ(s->removed.paths.size(), 3u);
    EXPECT_EQ(s->removed.generation, g0 + 2);
    EXPECT_EQ(pf::stat_file_info(s->removed.log_path.value().c_str()).stat.mode & 0777, 0600u);
  }
  SessionPtr back(results_open(path.c_str(), nullptr));
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->removed.contains("/a/1"));
  EXPECT_TRUE(back->removed.contains(long_path));
  EXPECT_TRUE(back->removed.contains(not_utf8));
  EXPECT_FALSE(pf::stat_file_info(t.path("last.removed.json.partial").c_str()).stat.ok);

  // Fill to the cap: the next path overflows even when already present.
  RemovedSet& set = back->removed;
  std::vector<std::string> many;
  // Starts at the current size, so with three paths present exactly kCap - 3 new ones are added
  // and the set lands on the cap, which is still a success.
  for (std::uint64_t i = set.paths.size(); i < RemovedSet::kCap; ++i) {
    many.push_back("/p/" + std::to_string(i));
  }
  std::vector<std::string_view> views(many.begin(), many.end());
  EXPECT_TRUE(append_removal_log(set, views));
  EXPECT_EQ(set.paths.size(), RemovedSet::kCap);
  EXPECT_FALSE(append_removal_log(set, {"/a/1"}));
  EXPECT_TRUE(set.overflowed);
  EXPECT_TRUE(set.paths.empty());
  EXPECT_EQ(
      pf::read_file_capped(t.path("last.removed.json").c_str(), 1000).value(),
      R"({"overflowed":true,"paths_b64":[],"scan":")" + store_scan_id_text(back->header) + "\"}");
  const std::uint64_t g = set.generation;
  // Overflow is lasting: later appends return false and store no path, yet the generation keeps
  // rising.
  EXPECT_FALSE(append_removal_log(set, {"/more"}));
  EXPECT_EQ(set.generation, g + 1);
  EXPECT_TRUE(set.paths.empty());
}

TEST(RemovalLog, MissingFolderDoesNotFailTheAppend) {
  RemovedSet set;
  set.log_path = "/nonexistent-folder-for-vorpane/last.removed.json";
  // The append succeeds once the path is in the set in memory; failing to write the log does not
  // undo it.
  EXPECT_TRUE(append_removal_log(set, {"/x"}));
  EXPECT_TRUE(set.contains("/x"));
}

// A save stopped at any moment between the new results file, its roots file and its removal log
// (the child ends at the chosen file operation, as a crash would) is read back either as the old
// scan with its own roots and removals or as the new scan with its own roots and no removals.
struct CrashPoint {
  const char* name;
  pf::FileOp op;
  const char* path_part;  // the operation's path holds this
  bool new_scan;          // what a restart must show
  bool new_roots;         // the new scan's roots were written (else they come from the file)
};
const CrashPoint* g_crash_point = nullptr;

std::uint16_t crash_at_point(pf::FileOp op, std::string_view path) {
  // The path is matched by substring. The final dot in "last.vps." and "last.roots.json." makes
  // them match a longer name built on the side file's name, not the finished file itself.
  if (g_crash_point != nullptr && op == g_crash_point->op &&
      path.find(g_crash_point->path_part) != std::string_view::npos) {
    ::_exit(0);
  }
  // Zero lets the operation go ahead.
  return 0;
}

TEST(ResultsOpen, ACrashBetweenTheFilesOfAScanNeverMixesTwoScans) {
  // Listed in the order a save reaches them: results file, roots file, removal log. Only the first
  // leaves the old scan in place; from the second on, the new results file is already there.
  const CrashPoint points[] = {
      {"before the results file is put in place", pf::FileOp::kRename, "last.vps.", false, false},
      {"before the roots file is written", pf::FileOp::kOpen, "last.roots.json.", true, false},
      {"before the roots file is put in place", pf::FileOp::kRename, "last.roots.json.", true,
       false},
      {"before the removal log is removed", pf::FileOp::kUnlink, "last.removed.json", true, true},
  };
  for (const CrashPoint& point : points) {
    SCOPED_TRACE(point.name);
    TempTree t;
    const std::string path = write_results(t, {"/old/a", "/old/b"});
    {
      // "/more" holds none of the result paths, so these roots could not be derived from the
      // results. Finding both again later proves that they came from the old roots file.
      SessionPtr old(results_open(path.c_str(), R"(["/old","/more"])"));
      ASSERT_NE(old, nullptr);
      EXPECT_TRUE(append_removal_log(old->removed, {"/old/b"}));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Set after the fork, so only the child's copy changes and the parent can reopen the files
      // without ending itself.
      g_crash_point = &point;
      pf::set_fault_hook_for_test(crash_at_point);
      std::vector<StoreGroup> groups(1);
      groups[0].size = 1;
      groups[0].files = {{"/new/x/c", 0, 0}, {"/new/y/d", 0, 0}};
      groups[0].storage_units = 2;
      StoreInput in;
      in.groups = &groups;
      if (results_store_write(path, in) != err::kOk) ::_exit(2);
      ResultsSession* fresh = results_open(path.c_str(), R"(["/new/x","/new/y"])");
      ::_exit(fresh != nullptr ? 3 : 4);  // the crash point was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Zero comes only from the crash point; the child's other exits use 2, 3 and 4.
    ASSERT_EQ(WEXITSTATUS(status), 0);

    SessionPtr back(results_open(path.c_str(), nullptr));
    ASSERT_NE(back, nullptr);
    // Reads the first file record straight from the store's bytes: its path offset and length lead
    // to the text. That one path tells which scan the results file holds.
    const std::string first(*back->string_at(
        load_u64(back->view.data() + back->header.group_files.offset + group_file_rec::kPath),
        load_u32(back->view.data() + back->header.group_files.offset +
                 group_file_rec::kPathLength)));
    if (point.new_scan) {
      EXPECT_EQ(first, "/new/x/c");
      // Roots from the new roots file, or else from the new results file itself.
      const std::vector<std::string> roots = point.new_roots
                                                 ? std::vector<std::string>{"/new/x", "/new/y"}
                                                 : std::vector<std::string>{"/new"};
      EXPECT_EQ(back->roots, roots);
      // The old log may still be on disk at this point, but it carries the old scan's id and so is
      // not applied to the new results.
      EXPECT_TRUE(back->removed.paths.empty());
      EXPECT_FALSE(back->removed.overflowed);
    } else {
      EXPECT_EQ(first, "/old/a");
      EXPECT_EQ(back->roots, (std::vector<std::string>{"/old", "/more"}));
      EXPECT_TRUE(back->removed.contains("/old/b"));
    }
  }
}

}  // namespace
}  // namespace vorpane::engine
