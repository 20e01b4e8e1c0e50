// The one-shot run: the JSON folder comparison's layout against golden texts (each block, empty
// and filled lists, escapes, names that are not UTF-8), and engine_run's life on a handle:
// progress, the retained answer, refusals, cancellation.
#include "core/oneshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/handle.h"
#include "core/json.h"
#include "core/utf8.h"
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

}  // namespace
}  // namespace vorpane::engine
