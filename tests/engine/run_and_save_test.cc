// engine_run_and_save: a whole scan written to a results file, for both modes.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/handle.h"
#include "session/session.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// Runs whole scans through the public engine calls and reopens the saved file to check what was
// recorded. A handle is configured first with its mode, roots and exclusions, then run once; the
// session opened afterwards depends only on the file. The return codes checked are 0 for success,
// 1 for a null argument, 2 for a cancelled run and 3 for a mode that cannot be saved.
struct HandleFree {
  void operator()(EngineHandle* h) const { engine_handle_free(h); }
};
struct SessionClose {
  void operator()(ResultsSession* s) const { results_close(s); }
};

TEST(RunAndSave, RefusalsTouchNothing) {
  std::unique_ptr<EngineHandle, HandleFree> h(engine_handle_new());
  // A marker value: if a refused call had reset or advanced the board, it would no longer read 7.
  h->progress_board.files_found = 7;
  engine_set_mode(h.get(), 1);
  EXPECT_EQ(engine_run_and_save(h.get(), "/tmp/never-written.vps"), 3);
  EXPECT_EQ(h->progress_board.files_found.load(), 7u);
  engine_set_mode(h.get(), 0);
  EXPECT_EQ(engine_run_and_save(h.get(), nullptr), 1);
  EXPECT_EQ(engine_run_and_save(nullptr, "/tmp/x.vps"), 1);
  EXPECT_EQ(h->progress_board.files_found.load(), 7u);
  // Refusals are told by the return code alone and leave no message on the handle.
  EXPECT_EQ(engine_last_message(h.get()), nullptr);
}

TEST(RunAndSave, ExcludedNamesOfADuplicateRun) {
  std::unique_ptr<EngineHandle, HandleFree> h(engine_handle_new());
  engine_set_use_default_excludes(h.get(), 1);
  engine_set_skip_credentials(h.get(), 1);
  engine_add_never_scan_name(h.get(), "one");
  engine_add_never_scan_name(h.get(), "two");
  engine_add_never_scan_path(h.get(), "/some/where");
  const ScanConfig c = duplicate_run_config(*h);
  // The order is default names at 0 to 19, credential names from 20, and the handle's own names
  // last. With two added names at 47 and 48, that leaves 27 for credentials. Changing either
  // built-in list moves these numbers.
  ASSERT_EQ(c.excludes.size(), 49u);
  EXPECT_EQ(c.excludes.front(), "node_modules");
  EXPECT_EQ(c.excludes[19], "desktop.ini");
  EXPECT_EQ(c.excludes[20], ".ssh");
  EXPECT_EQ(c.excludes.back(), "two");
  EXPECT_EQ(c.exclude_paths, (std::vector<std::string>{"/some/where"}));
  // The config points at the handle's board and does not copy it, so it must not outlive the
  // handle.
  EXPECT_EQ(c.progress_board, &h->progress_board);
  EXPECT_EQ(c.use_default_excludes, 1);
}

TEST(RunAndSave, DuplicateScanToAFileThatReopens) {
  // All three files have the same size and only the first two share a seed, so the group has to
  // come from content, not from size.
  TempTree t{TreeEntry::file("a/one", 5000, 7), TreeEntry::file("b/one", 5000, 7),
             TreeEntry::file("b/other", 5000, 8)};
  std::unique_ptr<EngineHandle, HandleFree> h(engine_handle_new());
  engine_add_root(h.get(), t.path("a").c_str());
  engine_add_root(h.get(), t.path("b").c_str());
  // Lies beside the two roots and not inside them, so the results file cannot be counted as
  // scanned.
  const std::string out = t.path("last.vps");
  ASSERT_EQ(engine_run_and_save(h.get(), out.c_str()), 0);
  EngineProgress p{};
  engine_progress(h.get(), &p);
  EXPECT_EQ(p.phase, static_cast<std::uint32_t>(ENGINE_PHASE_DONE));
  std::unique_ptr<ResultsSession, SessionClose> s(results_open(out.c_str(), nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->header.duplicate_groups, 1u);
  EXPECT_EQ(s->header.files_scanned, 3u);
  EXPECT_EQ(s->header.group_files.count, 2u);
}

TEST(RunAndSave, MissingRootsAreFailedRootsNotAFailure) {
  TempTree t;
  std::unique_ptr<EngineHandle, HandleFree> h(engine_handle_new());
  engine_add_root(h.get(), t.path("missing-1").c_str());
  engine_add_root(h.get(), t.path("missing-2").c_str());
  const std::string out = t.path("last.vps");
  // A root that cannot be found is counted in failed_paths, and the run still succeeds and writes
  // a file without groups.
  ASSERT_EQ(engine_run_and_save(h.get(), out.c_str()), 0);
  std::unique_ptr<ResultsSession, SessionClose> s(results_open(out.c_str(), "[]"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->header.failed_paths, 2u);
  EXPECT_EQ(s->header.groups.count, 0u);
}

TEST(RunAndSave, CancelledBeforeItStartsInBothModes) {
  TempTree t{TreeEntry::file("a/one", 100, 1), TreeEntry::file("a/two", 100, 1)};
  for (std::uint32_t mode : {0u, 2u}) {
    std::unique_ptr<EngineHandle, HandleFree> h(engine_handle_new());
    engine_set_mode(h.get(), mode);
    engine_add_root(h.get(), t.path("a").c_str());
    // The request is made before the run, which must honour it and not clear it on starting.
    engine_cancel(h.get());
    const std::string out = t.path("cancelled.vps");
    EXPECT_EQ(engine_run_and_save(h.get(), out.c_str()), 2) << mode;
    // The run clears the flag on its way out, so the cancellation does not carry over to a later
    // run on this handle.
    EXPECT_EQ(h->progress_board.cancel.load(), 0) << mode;
    EXPECT_EQ(results_open(out.c_str(), nullptr), nullptr) << mode;  // nothing written
  }
}

TEST(RunAndSave, DiskSpaceScanWritesItsSection) {
  TempTree t{TreeEntry::file("d/x", 1000, 1), TreeEntry::file("d/sub/y", 3000, 2)};
  std::unique_ptr<EngineHandle, HandleFree> h(engine_handle_new());
  engine_set_mode(h.get(), 2);
  engine_add_root(h.get(), t.path("d").c_str());
  const std::string out = t.path("space.vps");
  ASSERT_EQ(engine_run_and_save(h.get(), out.c_str()), 0);
  std::unique_ptr<ResultsSession, SessionClose> s(results_open(out.c_str(), nullptr));
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->has_space_section);
  // Both files count, including the one in the subfolder.
  EXPECT_EQ(s->header.files_scanned, 2u);
  EXPECT_GE(s->header.bytes_scanned, 4000u);  // bytes on disk, whole blocks
}

}  // namespace
}  // namespace vorpane::engine
