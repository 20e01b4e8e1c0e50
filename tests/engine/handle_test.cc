// The scanner handle: defaults, setters, roots and never-scan lists, and NULL tolerance.
#include "core/handle.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

struct HandleDeleter {
  // Handles come from engine_handle_new and must go back through engine_handle_free. With this
  // deleter a test that stops early at an ASSERT still releases its handle.
  void operator()(EngineHandle* h) const { engine_handle_free(h); }
};
using HandlePtr = std::unique_ptr<EngineHandle, HandleDeleter>;

HandlePtr make_handle() { return HandlePtr(engine_handle_new()); }

TEST(EngineHandle, Defaults) {
  auto h = make_handle();
  ASSERT_NE(h, nullptr);
  // A reference into the handle, valid while h lives.
  const ScanConfig& c = h->config;
  EXPECT_EQ(c.min_size, 1u);
  EXPECT_EQ(c.max_size, 0u);
  EXPECT_EQ(c.quick_bytes, 4096u);
  EXPECT_EQ(c.overlap_pair_cap, 500u);
  EXPECT_EQ(c.threads, 0u);
  EXPECT_EQ(c.include_hidden, 1);
  EXPECT_EQ(c.same_volume, 1);
  EXPECT_EQ(c.skip_app_libraries, 1);
  EXPECT_EQ(c.follow_links, 0);
  EXPECT_EQ(c.use_sha256, 0);
  EXPECT_EQ(c.use_default_excludes, 0);
  EXPECT_EQ(c.analyze_dirs, 0);
  EXPECT_EQ(c.progress_board, nullptr);
  EXPECT_TRUE(c.excludes.empty());
  EXPECT_TRUE(c.exclude_paths.empty());
  EXPECT_EQ(h->scan_mode, ScanMode::kDuplicates);
  // The handle has its own flag beside the one in its config checked above. The setter writes this
  // one, and the config's copy is filled in when a run is prepared.
  EXPECT_EQ(h->use_default_excludes, 0);
  EXPECT_EQ(h->skip_credentials, 0);
  EXPECT_TRUE(h->roots.empty());
  EXPECT_EQ(engine_last_message(h.get()), nullptr);
  // Zeroed first, so the structure has a known content before the call fills it.
  EngineProgress p{};
  engine_progress(h.get(), &p);
  EXPECT_EQ(p.phase, 0u);
  // The first publish draws ticket 1.
  h->progress_board.publish_path(0, "x");
  char buf[8];
  // The call answers with the ticket of the path it read, so 1 shows that nothing had been
  // published on the fresh board before.
  EXPECT_EQ(engine_progress_path(h.get(), buf, sizeof buf, nullptr), 1u);
}

TEST(EngineHandle, SettersStoreTheirValues) {
  auto h = make_handle();
  // The values are chosen to differ from the defaults, so a setter that did nothing would be
  // noticed.
  engine_set_min_size(h.get(), 7);
  engine_set_max_size(h.get(), 9);
  engine_set_threads(h.get(), 3);
  engine_set_include_hidden(h.get(), 2);  // stored as given; lowest bit clear means false
  engine_set_analyze_dirs(h.get(), 1);
  engine_set_use_default_excludes(h.get(), 1);
  engine_set_skip_credentials(h.get(), 1);
  engine_set_same_volume(h.get(), 0);
  engine_set_skip_app_libraries(h.get(), 0);
  engine_set_use_sha256(h.get(), 1);
  EXPECT_EQ(h->config.min_size, 7u);
  EXPECT_EQ(h->config.max_size, 9u);
  EXPECT_EQ(h->config.threads, 3u);
  EXPECT_EQ(h->config.include_hidden, 2);
  // Flags are tested by their lowest bit and not against zero, so 2 is kept as it is but counts as
  // off.
  EXPECT_FALSE(flag_set(h->config.include_hidden));
  EXPECT_EQ(h->config.analyze_dirs, 1);
  EXPECT_EQ(h->use_default_excludes, 1);
  EXPECT_EQ(h->config.use_default_excludes, 0);  // written only into a run's copy
  EXPECT_EQ(h->skip_credentials, 1);
  EXPECT_EQ(h->config.same_volume, 0);
  EXPECT_EQ(h->config.skip_app_libraries, 0);
  EXPECT_EQ(h->config.use_sha256, 1);

  engine_set_mode(h.get(), 1);
  EXPECT_EQ(h->scan_mode, ScanMode::kCompare);
  // 3 names no mode. The call is ignored and the mode set before stays, with no fall back to the
  // default.
  engine_set_mode(h.get(), 3);
  EXPECT_EQ(h->scan_mode, ScanMode::kCompare);
  engine_set_mode(h.get(), 2);
  EXPECT_EQ(h->scan_mode, ScanMode::kSpace);
}

TEST(EngineHandle, NeverScanPaths) {
  struct Row {
    // The path as the caller gives it. The row also holds the answer, 0 or -1, and the text that
    // must be stored, with a null where nothing may be added.
    const char* in;
    int answer;
    const char* stored;
  };
  // A bare root is refused, be it a drive, "/" or a network share, and so is a relative path.
  // Drive and share paths get forward slashes, and the drive letter becomes a capital. After a
  // leading "/" a backslash is part of the name, so "/home/bo/a\b\/" loses just its last slash.
  const Row rows[] = {
      {"C:\\", -1, nullptr},
      {"C:/", -1, nullptr},
      {"/", -1, nullptr},
      {"Music/Old", -1, nullptr},
      {"", -1, nullptr},
      {"d:\\Music\\", 0, "D:/Music"},
      {"\\\\nas\\share\\Old", 0, "//nas/share/Old"},
      {"/home/bo/.cache/", 0, "/home/bo/.cache"},
      {"//nas/share", -1, nullptr},
      {"/home/bo/a\\b\\/", 0, "/home/bo/a\\b\\"},
      {"/\\old", 0, "/\\old"},
  };
  for (const auto& r : rows) {
    // A new handle for each row, so the list holds this row's path or nothing.
    auto h = make_handle();
    EXPECT_EQ(engine_add_never_scan_path(h.get(), r.in), r.answer) << r.in;
    if (r.stored != nullptr) {
      // Stops the test if the list is empty, as the next check reads its first entry.
      ASSERT_EQ(h->never_scan_paths.size(), 1u) << r.in;
      EXPECT_EQ(h->never_scan_paths[0], r.stored);
    } else {
      EXPECT_TRUE(h->never_scan_paths.empty()) << r.in;
    }
  }
}

TEST(EngineHandle, NeverScanNamesAndRoots) {
  auto h = make_handle();
  // A name is one path part, so a slash in it is refused. A backslash is accepted below, since it
  // can be part of a file name.
  EXPECT_EQ(engine_add_never_scan_name(h.get(), "a/b"), -1);
  EXPECT_EQ(engine_add_never_scan_name(h.get(), ""), -1);
  EXPECT_EQ(engine_add_never_scan_name(h.get(), "node_modules"), 0);
  EXPECT_EQ(engine_add_never_scan_name(h.get(), "a\\b"), 0);
  EXPECT_EQ(h->never_scan_names, (std::vector<std::string>{"node_modules", "a\\b"}));

  // Roots are tidied like the never-scan paths: drive letter in capitals, forward slashes, no
  // slash at the end.
  EXPECT_EQ(engine_add_root(h.get(), "c:\\Users\\Bo\\"), 0);
  EXPECT_EQ(engine_add_root(h.get(), "/srv/data/"), 0);
  // Never resolved against the working folder: a relative root is refused.
  EXPECT_EQ(engine_add_root(h.get(), "relative"), -1);
  EXPECT_EQ(engine_add_root(h.get(), "./x"), -1);
  EXPECT_EQ(engine_add_root(h.get(), ""), -1);
  EXPECT_EQ(engine_add_root(h.get(), "/srv/a\\b/"), 0);
  // The three accepted roots in the order they were added; the refused calls between them left
  // nothing behind.
  EXPECT_EQ(h->roots, (std::vector<std::string>{"C:/Users/Bo", "/srv/data", "/srv/a\\b"}));
}

TEST(EngineHandle, DuplicateRunConfig) {
  auto h = make_handle();
  engine_set_min_size(h.get(), 5);
  engine_set_analyze_dirs(h.get(), 1);
  ASSERT_EQ(engine_add_never_scan_name(h.get(), "mine"), 0);
  ASSERT_EQ(engine_add_never_scan_name(h.get(), "yours"), 0);
  ASSERT_EQ(engine_add_never_scan_path(h.get(), "/srv/never"), 0);
  struct Row {
    // Raw flag values, of which the lowest bit decides: 3 switches the default names on, while 2
    // leaves them off.
    std::uint8_t defaults, credentials;
    std::size_t names;
    const char* first;
  };
  // Two names are the user's own. The defaults add 20 and the credential stores 27, so the counts
  // are 2, 22, 29 and, with both, 49.
  const Row rows[] = {{0, 0, 2, "mine"},
                      {1, 0, 22, "node_modules"},
                      {0, 1, 29, ".ssh"},
                      {3, 1, 49, "node_modules"},
                      {2, 2, 2, "mine"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.names);
    engine_set_use_default_excludes(h.get(), r.defaults);
    engine_set_skip_credentials(h.get(), r.credentials);
    // The run gets a config by value, so the names gathered for one row do not pile up in the
    // handle for the next.
    const ScanConfig c = duplicate_run_config(*h);
    ASSERT_EQ(c.excludes.size(), r.names);
    EXPECT_EQ(c.excludes.front(), r.first);
    // The user's names come last, after the built-in ones, in the order they were added.
    EXPECT_EQ(c.excludes[c.excludes.size() - 2], "mine");
    EXPECT_EQ(c.excludes.back(), "yours");
    // With both lists on, the joints are checked: defaults fill positions 0 to 19, credential
    // stores 20 to 46, and the user's two names 47 and 48.
    if (r.names == 49) {
      EXPECT_EQ(c.excludes[19], "desktop.ini");
      EXPECT_EQ(c.excludes[20], ".ssh");
      EXPECT_EQ(c.excludes[46], ".bash_history");
    }
    EXPECT_EQ(c.exclude_paths, std::vector<std::string>{"/srv/never"});
    // The copy points at the board inside the handle, so the handle must outlive the run that uses
    // this config.
    EXPECT_EQ(c.progress_board, &h->progress_board);
    // Carried over unchanged, 3 staying 3, and not reduced to 0 or 1.
    EXPECT_EQ(c.use_default_excludes, r.defaults);
    EXPECT_EQ(c.min_size, 5u);
    EXPECT_EQ(c.analyze_dirs, 1);
  }
  // The handle itself keeps its settings.
  EXPECT_TRUE(h->config.excludes.empty());
  EXPECT_TRUE(h->config.exclude_paths.empty());
  EXPECT_EQ(h->config.progress_board, nullptr);
}

TEST(EngineHandle, ProtectedNamesJsonMatchesTheList) {
  std::string expected = "[";
  for (const char* name : kCredentialStoreNames) {
    // The size is above 1 once a name follows the opening bracket, which puts commas between names
    // and none before the first.
    if (expected.size() > 1) expected += ',';
    expected += std::string("\"") + name + "\"";
  }
  expected += "]";
  // One side is a std::string, so the text is compared. The next line has two C strings and needs
  // EXPECT_STREQ for the same.
  EXPECT_EQ(engine_protected_names_json(), expected);
  EXPECT_STREQ(engine_version(), "0.1.0");
}

TEST(EngineHandle, CancelSetsTheBoardsByte) {
  auto h = make_handle();
  EXPECT_FALSE(h->progress_board.cancelled());
  // The handle's own board carries the request, so whoever reads that board sees the cancel
  // without another call.
  engine_cancel(h.get());
  EXPECT_TRUE(h->progress_board.cancelled());
}

// Every C entry given NULL: no crash, nothing written, the failure value answered.
TEST(EngineHandle, EveryEntryToleratesNull) {
  struct Row {
    const char* entry;
    std::function<void()> call;
  };
  EngineProgress progress{};
  // A mark the null call must leave alone; 77 would be gone if the structure were cleared or
  // filled.
  progress.phase = 77;
  char buf[16] = "untouched";
  // Starts at 1 so that its being cleared can be seen, unlike the buffer, which must keep its
  // text.
  uint8_t truncated = 1;
  // The Trash and browser entries answer a failed system call, EINVAL, with or without the answer
  // to fill.
  const auto einval = [](int32_t (*entry)(BrowserAnswer*)) {
    BrowserAnswer answer{};
    // First without an answer to fill, then with one: the status must be the same, and the error
    // number is written where there is room for it.
    EXPECT_EQ(entry(nullptr), ENGINE_BROWSER_SYSTEM_ERROR);
    EXPECT_EQ(entry(&answer), ENGINE_BROWSER_SYSTEM_ERROR);
    EXPECT_EQ(answer.error, 22);
  };
  // Calls are wrapped and run later in the loop, so that the trace names the entry at fault.
  // Entries that answer with a pointer give null, and those that answer with a status give a
  // failure value of their own.
  const Row rows[] = {
      {"engine_handle_free", [] { engine_handle_free(nullptr); }},
      {"engine_set_min_size", [] { engine_set_min_size(nullptr, 1); }},
      {"engine_set_max_size", [] { engine_set_max_size(nullptr, 1); }},
      {"engine_set_threads", [] { engine_set_threads(nullptr, 1); }},
      {"engine_set_include_hidden", [] { engine_set_include_hidden(nullptr, 1); }},
      {"engine_set_analyze_dirs", [] { engine_set_analyze_dirs(nullptr, 1); }},
      {"engine_set_use_default_excludes", [] { engine_set_use_default_excludes(nullptr, 1); }},
      {"engine_set_skip_credentials", [] { engine_set_skip_credentials(nullptr, 1); }},
      {"engine_set_mode", [] { engine_set_mode(nullptr, 1); }},
      {"engine_set_same_volume", [] { engine_set_same_volume(nullptr, 1); }},
      {"engine_set_skip_app_libraries", [] { engine_set_skip_app_libraries(nullptr, 1); }},
      {"engine_set_use_sha256", [] { engine_set_use_sha256(nullptr, 1); }},
      {"engine_disable_identity_tracking", [] { engine_disable_identity_tracking(nullptr); }},
      {"engine_add_root", [] { EXPECT_EQ(engine_add_root(nullptr, "/x"), -1); }},
      {"engine_add_never_scan_path",
       [] { EXPECT_EQ(engine_add_never_scan_path(nullptr, "/x/y"), -1); }},
      {"engine_add_never_scan_name",
       [] { EXPECT_EQ(engine_add_never_scan_name(nullptr, "x"), -1); }},
      {"engine_last_message", [] { EXPECT_EQ(engine_last_message(nullptr), nullptr); }},
      {"engine_cancel", [] { engine_cancel(nullptr); }},
      {"engine_run", [] { EXPECT_EQ(engine_run(nullptr), nullptr); }},
      {"engine_progress", [&] { engine_progress(nullptr, &progress); }},
      {"engine_progress_path",
       [&] { EXPECT_EQ(engine_progress_path(nullptr, buf, sizeof buf, &truncated), 0u); }},
      {"engine_rename", [] { EXPECT_EQ(engine_rename(nullptr, nullptr), -1); }},
      {"engine_remove", [] { EXPECT_EQ(engine_remove(nullptr), -1); }},
      {"engine_trash_path",
       [&] {
         einval([](BrowserAnswer* a) {
           return engine_trash_path(nullptr, nullptr, nullptr, nullptr, 0, a);
         });
       }},
      {"engine_browser_source",
       [&] {
         einval(
             [](BrowserAnswer* a) { return engine_browser_source(nullptr, nullptr, nullptr, a); });
       }},
      {"engine_browser_delete",
       [&] {
         einval([](BrowserAnswer* a) {
           return engine_browser_delete(nullptr, nullptr, 1, nullptr, nullptr, nullptr, 0, a);
         });
       }},
      {"engine_browser_move",
       [&] {
         einval([](BrowserAnswer* a) { return engine_browser_move(nullptr, nullptr, nullptr, a); });
       }},
      {"engine_run_and_save", [] { EXPECT_EQ(engine_run_and_save(nullptr, "/x"), 1); }},
      {"results_open", [] { EXPECT_EQ(results_open(nullptr, nullptr), nullptr); }},
      {"results_close", [] { results_close(nullptr); }},
      {"results_last_message", [] { EXPECT_EQ(results_last_message(nullptr), nullptr); }},
      {"engine_set_protected_locations",
       [] { EXPECT_EQ(engine_set_protected_locations(nullptr, "[]"), -1); }},
      {"engine_set_home", [] { EXPECT_EQ(engine_set_home(nullptr, "/h"), -1); }},
      {"engine_protected_locations",
       [] { EXPECT_EQ(engine_protected_locations(nullptr), nullptr); }},
      {"engine_hash_file", [] { EXPECT_EQ(engine_hash_file(nullptr, 0, nullptr), -1); }},
      {"engine_get_groups", [] { EXPECT_EQ(engine_get_groups(nullptr, "{}"), nullptr); }},
      {"engine_results_summary", [] { EXPECT_EQ(engine_results_summary(nullptr), nullptr); }},
      {"engine_removed_status", [] { EXPECT_EQ(engine_removed_status(nullptr), nullptr); }},
      {"engine_space_overview", [] { EXPECT_EQ(engine_space_overview(nullptr), nullptr); }},
      {"engine_space_children", [] { EXPECT_EQ(engine_space_children(nullptr, "{}"), nullptr); }},
      {"engine_space_largest", [] { EXPECT_EQ(engine_space_largest(nullptr, "{}"), nullptr); }},
      {"engine_space_skipped", [] { EXPECT_EQ(engine_space_skipped(nullptr, "{}"), nullptr); }},
      {"engine_space_suggest", [] { EXPECT_EQ(engine_space_suggest(nullptr, "{}"), nullptr); }},
      {"engine_space_report", [] { EXPECT_EQ(engine_space_report(nullptr, "{}"), nullptr); }},
      {"engine_space_history", [] { EXPECT_EQ(engine_space_history(nullptr, "/tmp"), nullptr); }},
      {"engine_get_identical_sets",
       [] { EXPECT_EQ(engine_get_identical_sets(nullptr, "{}"), nullptr); }},
      {"engine_get_set_members", [] { EXPECT_EQ(engine_get_set_members(nullptr, 0), nullptr); }},
      {"engine_get_overlaps", [] { EXPECT_EQ(engine_get_overlaps(nullptr, "{}"), nullptr); }},
      {"engine_duplicates_report",
       [] { EXPECT_EQ(engine_duplicates_report(nullptr, "{}"), nullptr); }},
      {"export_results", [] { EXPECT_EQ(export_results(nullptr, "json", "/x"), -1); }},
      {"engine_get_facets", [] { EXPECT_EQ(engine_get_facets(nullptr, "{}"), nullptr); }},
      {"engine_bulk_summary", [] { EXPECT_EQ(engine_bulk_summary(nullptr, "{}"), nullptr); }},
      {"engine_bulk_plan", [] { EXPECT_EQ(engine_bulk_plan(nullptr, "{}"), nullptr); }},
      {"engine_delete_duplicates",
       [] { EXPECT_EQ(engine_delete_duplicates(nullptr, "{}", 0, nullptr, nullptr), nullptr); }},
      {"engine_delete_progress", [] { engine_delete_progress(nullptr, nullptr); }},
      {"engine_cancel_delete", [] { engine_cancel_delete(nullptr); }},
      {"engine_remove_folders",
       [] { EXPECT_EQ(engine_remove_folders(nullptr, "[]", 0, nullptr, nullptr), nullptr); }},
      {"engine_space_trash",
       [] { EXPECT_EQ(engine_space_trash(nullptr, "{}", nullptr, nullptr), nullptr); }},
      {"engine_clean_scan", [] { EXPECT_EQ(engine_clean_scan(nullptr, "{}"), nullptr); }},
      {"engine_clean_trash",
       [] { EXPECT_EQ(engine_clean_trash(nullptr, "{}", nullptr, nullptr), nullptr); }},
      {"engine_removal_path_refusal",
       [] { EXPECT_STREQ(engine_removal_path_refusal(nullptr), "path is not absolute"); }},
      {"engine_request_path",
       [] {
         char out[8];
         // A nonzero start shows that the failed call sets the length to 0.
         uint64_t length = 7;
         EXPECT_EQ(engine_request_path(nullptr, 0, 0, out, sizeof out, &length), -1);
         // Here the outputs are null as well, so the call has to refuse without writing through
         // them.
         EXPECT_EQ(engine_request_path("/a", 2, 0, nullptr, 0, nullptr), -1);
         EXPECT_EQ(length, 0u);
       }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.entry);
    r.call();
  }
  EXPECT_EQ(progress.phase, 77u);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(truncated, 0);  // the flag alone is written

  // A real handle with NULL second arguments.
  auto h = make_handle();
  // The handle is now good and the text is missing, which is a separate check inside each entry.
  EXPECT_EQ(engine_add_root(h.get(), nullptr), -1);
  EXPECT_EQ(engine_add_never_scan_name(h.get(), nullptr), -1);
  EXPECT_EQ(engine_add_never_scan_path(h.get(), nullptr), -1);
  engine_progress(h.get(), nullptr);
  // A null buffer with a stated size of 10 must not be written to; the answer is 0, as for a null
  // handle.
  EXPECT_EQ(engine_progress_path(h.get(), nullptr, 10, nullptr), 0u);
}

}  // namespace
}  // namespace vorpane::engine
