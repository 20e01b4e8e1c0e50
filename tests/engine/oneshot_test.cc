// The one-shot run: the JSON folder comparison's and the duplicates report's layouts against
// golden texts (each block, empty and filled lists, escapes, names that are not UTF-8), and
// engine_run's life on a handle: progress, the retained answer, refusals, cancellation.
#include "core/oneshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "core/handle.h"
#include "support/golden.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

using vorpane::testing::golden_mismatch;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

struct HandleDeleter {
  void operator()(EngineHandle* h) const { engine_handle_free(h); }
};
using HandlePtr = std::unique_ptr<EngineHandle, HandleDeleter>;

// The text is one JSON value, in valid UTF-8.
void expect_valid_json(const std::string& text) {
  EXPECT_TRUE(is_valid_utf8(text));
  JsonReader reader(text);
  ASSERT_TRUE(reader.skip_value() == err::kOk) << text;
  EXPECT_EQ(reader.expect_end(), err::kOk);
}

TEST(OneShotJson, FolderComparisonLayout) {
  struct Row {
    const char* golden;
    FolderCompareResult result;
  };
  const Row rows[] = {
      {"oneshot_compare_empty.json", {"/data/a", "/data/b", {}, {}, {}, {}}},
      {"oneshot_compare_identical.json",
       {"/data/a", "/data/b", {"one.txt", "sub/two.txt"}, {}, {}, {}}},
      {"oneshot_compare_lists.json",
       {"/data/a", "/data/b", {}, {"only/a"}, {"b1", "b2"}, {"changed.bin"}}},
      // Quote, backslash, tab and the other control bytes escaped; "/", DEL and non-ASCII text
      // copied; each ill-formed UTF-8 sequence written as U+FFFD.
      {"oneshot_compare_escapes.json",
       {"/data/\"quoted\"",
        "C:\\data\\b",
        {"tab\there", "bell\x07 nl\n cr\r ff\f bs\b us\x1f", "caf\xc3\xa9/\xe6\x97\xa5.txt"},
        {"del\x7f/slash"},
        {"bad\xff", "cut\xe6\x97", "lone\x80\x80 end"},
        {"back\\slash"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.golden);
    std::string out;
    write_folder_compare_json(out, row.result);
    EXPECT_EQ(golden_mismatch(row.golden, out), "");
    expect_valid_json(out);
  }
}

GroupMember member(std::string_view path, std::int64_t mtime) {
  return {path.data(), mtime, static_cast<std::uint32_t>(path.size()), 0};
}

void fill_digest(std::uint8_t (&digest)[kDigestBytes], std::uint8_t first, std::uint8_t step) {
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    digest[i] = static_cast<std::uint8_t>(first + i * step);
  }
}

OverlapSide side(std::string_view path, bool complete, std::vector<std::string_view> only) {
  OverlapSide s;
  s.path = path;
  s.files = 4;
  s.bytes = 2048;
  s.newest_mtime = 951'829'509;
  s.skipped_entries = 1;
  s.complete = complete;
  s.identical_copies = 2;
  s.shared_files = 3;
  s.shared_bytes = 1536;
  s.only_count = only.size() + 1;  // one more than kept
  s.only_paths = std::move(only);
  return s;
}

TEST(OneShotJson, DuplicatesReportLayout) {
  // Every counter a different value, one at the top of the range; a scan time that rounds down.
  ScanSummary counted{12,   5'368'709'120,
                      2,    3,
                      4608, 1'234'999'999,
                      4,    1,
                      5,    6,
                      7,    8,
                      9,    10,
                      11,   std::numeric_limits<std::uint64_t>::max(),
                      13};
  ScanSummary quick;
  quick.scan_time_ns = 999'999;

  std::vector<DuplicateGroup> groups(2);
  groups[0].size = 1536;
  groups[0].bytes_freed = 3072;
  fill_digest(groups[0].digest, 0, 1);
  groups[0].members = {member("/data/a/x.bin", 1'700'000'000),
                       member("/data/b/\"q\"\\x.bin", -5),  // before 1970: second 0
                       member("/data/caf\xc3\xa9/\xff\tx.bin", 951'829'509)};
  groups[1].size = 10;  // no files at all: an empty list
  fill_digest(groups[1].digest, 0xff, 0);

  FolderAnalysis no_folders;
  no_folders.dirs_analyzed = 3;
  no_folders.dirs_incomplete = 1;

  FolderAnalysis folders;
  folders.dirs_analyzed = 9;
  folders.dirs_incomplete = 2;
  folders.sets.resize(2);
  folders.sets[0].files = 2;
  folders.sets[0].bytes = 3072;
  folders.sets[0].reclaimable = 3072;
  folders.sets[0].members = {{"/data/a", 1'700'000'000, 0, 0, 0}, {"/data/b\tc", -1, 2, 0, 0}};
  fill_digest(folders.sets[0].digest, 0xab, 0);
  folders.sets[1].files = 1;
  folders.sets[1].bytes = 5;
  folders.sets[1].members = {{"/data/x", 0, 0, 0, 0}, {"/data/y\xfe", 7, 0, 0, 0}};
  fill_digest(folders.sets[1].digest, 1, 2);
  const OverlapRelation relations[] = {OverlapRelation::kSameContent, OverlapRelation::kAInB,
                                       OverlapRelation::kBInA, OverlapRelation::kOverlap};
  for (const OverlapRelation r : relations) {
    FolderOverlap pair;
    pair.relation = r;
    pair.a = side("/data/a", true, {});
    pair.b = side("/data/\"b\"", false, {"only/one", "two\\\xc3"});
    folders.overlaps.push_back(std::move(pair));
  }

  struct Row {
    const char* golden;
    std::span<const DuplicateGroup> groups;
    const ScanSummary& summary;
    const FolderAnalysis* folders;
    std::int64_t generated_at;
  };
  const Row rows[] = {
      {"oneshot_dupes_empty.json", {}, quick, nullptr, -5},
      {"oneshot_dupes_groups.json", groups, counted, nullptr, 1'700'000'000},
      {"oneshot_dupes_dirs_empty.json", {}, quick, &no_folders, 0},
      {"oneshot_dupes_dirs.json", groups, counted, &folders, 1'700'000'000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.golden);
    std::string out;
    write_duplicates_report(out, row.groups, row.summary, row.folders, row.generated_at);
    EXPECT_EQ(golden_mismatch(row.golden, out), "");
    expect_valid_json(out);
  }
}

// Groups whose paths take several of the blocks the report reads its groups from: every path is
// written once, in order, and the text was allocated once, at its exact size.
TEST(OneShotJson, DuplicatesReportOfManyLongPaths) {
  std::vector<std::string> paths;
  for (int i = 0; i < 800; ++i) {
    paths.push_back("/data/" + std::string(4000, static_cast<char>('a' + i % 26)) + "/" +
                    std::to_string(i) + (i % 7 == 0 ? "\t\"q\"" : ""));
  }
  std::vector<DuplicateGroup> groups(paths.size() / 4);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    groups[g].size = g + 1;
    for (std::size_t k = 0; k < 4; ++k) {
      groups[g].members.push_back(member(paths[4 * g + k], static_cast<std::int64_t>(k)));
    }
  }
  ScanSummary summary;
  summary.duplicate_groups = groups.size();
  FolderAnalysis folders;
  folders.overlaps.resize(1);
  folders.overlaps[0].a = side(paths[0], true, {paths[1], paths[2]});
  folders.overlaps[0].b = side(paths[3], false, {});
  for (const FolderAnalysis* f : {static_cast<const FolderAnalysis*>(nullptr),
                                  static_cast<const FolderAnalysis*>(&folders)}) {
    std::string out;
    write_duplicates_report(out, groups, summary, f, 1'700'000'000);
    EXPECT_EQ(out.capacity(), out.size());
    expect_valid_json(out);
    std::size_t at = 0;
    for (const std::string& path : paths) {
      std::string quoted;
      json_append_string(quoted, path);
      at = out.find("\"path\": " + quoted, at);
      ASSERT_NE(at, std::string::npos) << path.substr(path.size() - 8);
    }
  }
}

// A tree pair with every kind of list entry and a name that is not UTF-8.
struct ComparedTrees {
  TempTree a{TreeEntry::text("same.txt", "same"), TreeEntry::text("changed.txt", "one"),
             TreeEntry::text("only_a.txt", "a"), TreeEntry::file("sub/caf\xe9", 20, 4),
             TreeEntry::file("empty", 0)};
  TempTree b{TreeEntry::text("same.txt", "same"), TreeEntry::text("changed.txt", "two"),
             TreeEntry::text("sub/only \"b\".txt", "b"), TreeEntry::file("sub/caf\xe9", 20, 4),
             TreeEntry::file("empty", 0)};
};

HandlePtr compare_handle(const ComparedTrees& t) {
  HandlePtr h(engine_handle_new());
  engine_set_mode(h.get(), ENGINE_MODE_COMPARE);
  engine_set_min_size(h.get(), 0);
  EXPECT_EQ(engine_add_root(h.get(), t.a.root().c_str()), 0);
  EXPECT_EQ(engine_add_root(h.get(), t.b.root().c_str()), 0);
  return h;
}

// The answer with the two temporary roots named by fixed words, so it can be a golden text.
std::string with_fixed_roots(std::string text, const ComparedTrees& t) {
  for (const auto& [root, word] : {std::pair{t.a.root(), "ROOT_A"}, {t.b.root(), "ROOT_B"}}) {
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root)) {
      text.replace(at, root.size(), word);
    }
  }
  return text;
}

TEST(EngineRun, ComparesTwoFolders) {
  ComparedTrees t;
  HandlePtr h = compare_handle(t);
  h->progress_board.files_found.store(99);
  const char* answer = engine_run(h.get());
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(golden_mismatch("engine_run_compare.json", with_fixed_roots(answer, t)), "");
  expect_valid_json(answer);
  EXPECT_EQ(h->run_report->size(), std::strlen(answer));

  EngineProgress p{};
  engine_progress(h.get(), &p);
  EXPECT_EQ(p.phase, static_cast<std::uint32_t>(ENGINE_PHASE_DONE));
  EXPECT_EQ(p.files_found, 10u);  // counted afresh by the walks, then kept
  EXPECT_EQ(p.done + p.total + p.bytes_done + p.bytes_total, 0u);
  EXPECT_EQ(engine_last_message(h.get()), nullptr);

  // Further roots are ignored.
  TempTree third{TreeEntry::text("x", "x")};
  ASSERT_EQ(engine_add_root(h.get(), third.root().c_str()), 0);
  const char* again = engine_run(h.get());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(golden_mismatch("engine_run_compare.json", with_fixed_roots(again, t)), "");
}

TEST(EngineRun, RefusedRunsLeaveTheBoardAlone) {
  ComparedTrees t;
  struct Row {
    const char* name;
    std::uint32_t mode;
    int roots;
  };
  const Row rows[] = {
      {"compare with one root", ENGINE_MODE_COMPARE, 1},
      {"compare without roots", ENGINE_MODE_COMPARE, 0},
      {"disk space", ENGINE_MODE_SPACE, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HandlePtr h(engine_handle_new());
    engine_set_mode(h.get(), row.mode);
    if (row.roots > 0) engine_add_root(h.get(), t.a.root().c_str());
    if (row.roots > 1) engine_add_root(h.get(), t.b.root().c_str());
    h->progress_board.phase.store(3);
    h->progress_board.done.store(5);
    engine_cancel(h.get());
    EXPECT_EQ(engine_run(h.get()), nullptr);
    EXPECT_EQ(h->progress_board.phase.load(), 3u);
    EXPECT_EQ(h->progress_board.done.load(), 5u);
    EXPECT_TRUE(h->progress_board.cancelled());
  }
}

TEST(EngineRun, FailuresFreeTheLastAnswerAndClearTheCancel) {
  ComparedTrees t;
  HandlePtr h = compare_handle(t);
  ASSERT_NE(engine_run(h.get()), nullptr);
  ASSERT_NE(h->run_report, nullptr);

  // A cancel asked for before the run stops it, and is cleared afterwards.
  engine_cancel(h.get());
  EXPECT_EQ(engine_run(h.get()), nullptr);
  EXPECT_EQ(h->run_report, nullptr);
  EXPECT_FALSE(h->progress_board.cancelled());

  // A root that cannot be walked.
  ASSERT_NE(engine_run(h.get()), nullptr);
  h->roots[1] = t.b.path("missing");
  EXPECT_EQ(engine_run(h.get()), nullptr);
  EXPECT_EQ(h->run_report, nullptr);
  EXPECT_EQ(engine_last_message(h.get()), nullptr);

  // Refused runs free the last answer too.
  h->roots[1] = t.b.root();
  ASSERT_NE(engine_run(h.get()), nullptr);
  engine_set_mode(h.get(), ENGINE_MODE_SPACE);
  EXPECT_EQ(engine_run(h.get()), nullptr);
  EXPECT_EQ(h->run_report, nullptr);
}

// A tree with copies in two folders (one name not UTF-8), an identical sub-folder pair, a file of
// its own, an empty file, and copies in places the handle's lists exclude. Every file has the same
// fixed modification time, so the report can be a golden text.
struct DuplicateTree {
  TempTree t{TreeEntry::file("a/one.bin", 3000, 1),
             TreeEntry::file("b/one.bin", 3000, 1),
             TreeEntry::file("b/caf\xe9.bin", 3000, 1),
             TreeEntry::text("a/sub/two.txt", "hello"),
             TreeEntry::text("b/sub/two.txt", "hello"),
             TreeEntry::text("a/unique.txt", "unique"),
             TreeEntry::file("a/empty", 0),
             TreeEntry::file("node_modules/dep.bin", 3000, 1),
             TreeEntry::file(".ssh/key", 3000, 1),
             TreeEntry::file("b/skipme/x.bin", 3000, 1),
             TreeEntry::file("never/x.bin", 3000, 1)};

  DuplicateTree() {
    const auto when = std::filesystem::file_time_type::clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(1'700'000'000)));
    for (const auto& e : std::filesystem::recursive_directory_iterator(t.root())) {
      if (e.is_regular_file()) std::filesystem::last_write_time(e.path(), when);
    }
  }

  HandlePtr handle() const {
    HandlePtr h(engine_handle_new());
    engine_set_mode(h.get(), ENGINE_MODE_DUPLICATES);
    engine_set_use_default_excludes(h.get(), 1);
    engine_set_skip_credentials(h.get(), 1);
    EXPECT_EQ(engine_add_never_scan_name(h.get(), "skipme"), 0);
    EXPECT_EQ(engine_add_never_scan_path(h.get(), t.path("never").c_str()), 0);
    EXPECT_EQ(engine_add_root(h.get(), t.root().c_str()), 0);
    return h;
  }

  // The answer with the root, the time of writing and the duration replaced by fixed words.
  std::string fixed(std::string text) const {
    for (std::size_t at = text.find(t.root()); at != std::string::npos; at = text.find(t.root())) {
      text.replace(at, t.root().size(), "ROOT");
    }
    text = std::regex_replace(text, std::regex("\"generated_at\": \"[^\"]*\""),
                              "\"generated_at\": \"NOW\"");
    return std::regex_replace(text, std::regex("\"scan_duration_ms\": [0-9]+"),
                              "\"scan_duration_ms\": DURATION");
  }
};

TEST(EngineRun, ReportsDuplicates) {
  DuplicateTree tree;
  for (const bool analyze : {false, true}) {
    SCOPED_TRACE(analyze);
    HandlePtr h = tree.handle();
    engine_set_analyze_dirs(h.get(), analyze ? 1 : 0);
    const char* answer = engine_run(h.get());
    ASSERT_NE(answer, nullptr);
    expect_valid_json(answer);
    EXPECT_EQ(golden_mismatch(analyze ? "engine_run_dupes_dirs.json" : "engine_run_dupes.json",
                              tree.fixed(answer)),
              "");
    EXPECT_EQ(h->run_report->size(), std::strlen(answer));
    EXPECT_EQ(h->run_report->capacity(), h->run_report->size());  // written once, no regrowth
    EngineProgress p{};
    engine_progress(h.get(), &p);
    EXPECT_EQ(p.phase, static_cast<std::uint32_t>(ENGINE_PHASE_DONE));
    EXPECT_EQ(p.done + p.total + p.bytes_done + p.bytes_total, 0u);
    EXPECT_GT(p.files_found, 0u);
    EXPECT_EQ(engine_last_message(h.get()), nullptr);
    // The run changed none of the handle's settings.
    EXPECT_TRUE(h->config.excludes.empty());
    EXPECT_EQ(h->never_scan_names.size(), 1u);
  }
}

// The streamed report is the text engine_run answers when its groups are written in pieces on
// several workers: every group once, in order, with one "," between two, and with more pieces
// than the workers hold at once (14 pieces of 3 groups, 8 held).
TEST(EngineRun, ReportStreamedInParallelPiecesIsTheAnsweredText) {
  TempTree t;
  for (int g = 0; g < 40; ++g) {
    for (int c = 0; c < 2 + g % 3; ++c) {
      t.add(TreeEntry::file("d" + std::to_string(c) + "/g" + std::to_string(g), 100 + g, g + 1));
    }
  }
  t.add(TreeEntry::file("d0/unique", 99, 7));
  const auto fixed = [](std::string text) {
    text = std::regex_replace(text, std::regex("\"generated_at\": \"[^\"]*\""), "");
    return std::regex_replace(text, std::regex("\"scan_duration_ms\": [0-9]+"), "");
  };
  for (const bool analyze : {false, true}) {
    SCOPED_TRACE(analyze);
    HandlePtr h(engine_handle_new());
    engine_set_mode(h.get(), ENGINE_MODE_DUPLICATES);
    engine_set_threads(h.get(), 4);
    engine_set_analyze_dirs(h.get(), analyze ? 1 : 0);
    ASSERT_EQ(engine_add_root(h.get(), t.root().c_str()), 0);
    const char* answer = engine_run(h.get());
    ASSERT_NE(answer, nullptr);
    const std::string answered = fixed(answer);
    ASSERT_NE(answered.find("g39"), std::string::npos);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // Written on the workers, in pieces of 3 groups.
    ASSERT_TRUE(
        write_duplicates_report_to(*h, out, {.groups_in_pieces = 2, .groups_per_piece = 3}));
    std::string streamed(static_cast<std::size_t>(std::ftell(out)), '\0');
    std::rewind(out);
    ASSERT_EQ(std::fread(streamed.data(), 1, streamed.size(), out), streamed.size());
    std::fclose(out);
    EXPECT_EQ(fixed(streamed), answered);
  }
}

// A never-scan path that holds "\" skips the folder of that name, and the folder "a/b" is
// scanned as before.
TEST(EngineRun, NeverScanPathWithABackslashSkipsThatFolderOnly) {
  TempTree t{TreeEntry::text("a\\b/x", "same"), TreeEntry::text("a/b/x", "same"),
             TreeEntry::text("c/x", "same")};
  HandlePtr h(engine_handle_new());
  engine_set_mode(h.get(), ENGINE_MODE_DUPLICATES);
  ASSERT_EQ(engine_add_never_scan_path(h.get(), t.path("a\\b").c_str()), 0);
  ASSERT_EQ(engine_add_root(h.get(), t.root().c_str()), 0);
  const char* answer = engine_run(h.get());
  ASSERT_NE(answer, nullptr);
  const std::string text = answer;
  EXPECT_NE(text.find("\"files_scanned\": 2,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"count\": 2,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"path\": \"" + t.path("a/b/x") + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"path\": \"" + t.path("c/x") + "\""), std::string::npos) << text;
  EXPECT_EQ(text.find("a\\\\b"), std::string::npos) << text;  // JSON writes "\" as "\\"
}

TEST(EngineRun, DuplicateScanFailures) {
  DuplicateTree tree;
  HandlePtr h = tree.handle();
  ASSERT_NE(engine_run(h.get()), nullptr);

  // A cancel asked for before the run stops it, frees the last answer and is cleared.
  engine_cancel(h.get());
  EXPECT_EQ(engine_run(h.get()), nullptr);
  EXPECT_EQ(h->run_report, nullptr);
  EXPECT_FALSE(h->progress_board.cancelled());
  EXPECT_EQ(engine_last_message(h.get()), nullptr);

  // A root that cannot be walked is not a failure; the report just has nothing from it.
  HandlePtr missing(engine_handle_new());
  ASSERT_EQ(engine_add_root(missing.get(), tree.t.path("gone").c_str()), 0);
  const char* answer = engine_run(missing.get());
  ASSERT_NE(answer, nullptr);
  EXPECT_NE(std::string(answer).find("\"files_scanned\": 0,\n"), std::string::npos);
  EXPECT_NE(std::string(answer).find("\"groups\": [\n  ]\n}\n"), std::string::npos);
}

}  // namespace
}  // namespace vorpane::engine
