// The disk-space commands: the disk-space session (start_space_scan, restore_last_space_scan,
// space_overview), its queries (space_children, space_largest, space_suggest, space_skipped,
// space_history) and the Disk Space Report (space_report_copy, space_report_save,
// space_report_text), which is put on the clipboard or saved through the save dialog after the
// results lock has been released, or handed to a page in a browser with its file name.
// The progress poll and cancel are with the other polls (commands/progress.cc), the removal to
// the Trash with the other removals (commands/deletes.cc).
//
// The session is a ScanState of its own (SpaceState) and takes the duplicate session's road:
// the scan runs in mode 2 into "space.vps" of the "scans" cache folder and is answered with the
// engine's disk-space overview. Every engine call on the open disk-space results holds that
// session's `results` lock until the answer has been copied, so the queries wait while a
// disk-space removal (which holds it throughout) runs. Arguments are read before any state is
// looked at; engine answers are passed on as they are, never parsed.
#include "commands/space.h"

#include <memory>
#include <string>
#include <utility>

#include "commands/common.h"
#include "commands/results.h"
#include "commands/scan_options.h"
#include "commands/scan_session.h"
#include "commands/set_aside.h"
#include "engine/base/space_requests.h"
#include "lib/query_bridge.h"
#include "lib/results_api.h"
#include "lib/runtime.h"
#include "lib/services.h"
#include "lib/states.h"

namespace vorpane::shell {

namespace {

constexpr const char* kSpaceScanFile = "space.vps";
constexpr const char* kSpaceScanAlreadyRunning =
    "A disk space scan is already running. Wait for it to finish or cancel it.";

ScanState& space_session(const CallContext& c) { return *c.states->space->scan_state; }

Reply start_space_scan(const CallContext& c, const Args& args) {
  ScanOptions options = scan_options_argument(args);
  auto path = scans_file_path(*c.services, kSpaceScanFile);
  if (!path.ok()) return Reply::error(error_message(path.error()));
  std::shared_ptr<ScanState> state = c.states->space->scan_state;
  const ResultsEntries* entries = c.results_entries;
  auto outcome =
      c.runtime->run_blocking([state, entries, options = std::move(options),
                               file = std::move(path).value()]() -> Result<std::string, Failure> {
        put_back_set_aside();
        auto configured = configure_space_scanner(options);
        if (!configured.ok()) return configured.error();
        return scan_walkable_roots(options.paths, [&] {
          return run_session_scan(state, *entries, std::move(configured).value(), file,
                                  options.paths, engine_space_overview, kSpaceScanAlreadyRunning);
        });
      });
  if (!outcome.ok()) return Reply::error(internal_error_text(JobKind::kScan, outcome.error()));
  return reply_from(std::move(outcome).value());
}

Reply space_overview(const CallContext& c) {
  return with_open_results(space_session(c), [](const ResultsHandle& results) {
    return reply_from(
        engine_answer(results.entries(), results.get(), engine_space_overview(results.get())));
  });
}

// A query command: its record read from `query`, then handed as it is to entry on the open
// disk-space results.
template <typename Record>
CommandBody space_query(EngineQueryFn entry) {
  return [entry](const CallContext& c, const Args& args) {
    const std::string query = record_argument<Record>(args, "query");
    return query_open_results(space_session(c), query, entry);
  };
}

// Records the open scan in its volume's history file inside "space-history" of the data folder
// (created first, even with no results open) and answers the comparison with the previous scan.
Reply space_history(const CallContext& c) {
  auto folder = app_subfolder(c.services->app_data_folder(), "data", "space-history");
  if (!folder.ok()) return Reply::error(error_message(folder.error()));
  const std::string& path = folder.value();
  if (auto nul = refuse_nul(path); !nul.ok()) return Reply::error(error_message(nul.error()));
  return with_open_results(space_session(c), [&path](const ResultsHandle& results) {
    return reply_from(engine_answer(results.entries(), results.get(),
                                    engine_space_history(results.get(), path.c_str())));
  });
}

// The Disk Space Report's query of a report command's "query" argument, read (or refused) before
// anything else, as the engine is sent it: always in binary units and without a volume name,
// whatever the page asked for (`units` and `volume_name` are the record's seventh and ninth
// fields).
std::string space_report_query(const Args& args) {
  (void)record_argument<engine::SpaceReportQuery>(args, "query");
  return compact_json(with_member(with_member(args.value("query"), "units", 6, "binary"),
                                  "volume_name", 8, nullptr));
}

// The Disk Space Report of the open disk-space results for a query text.
Result<TextReport, Failure> fetch_space_report(const CallContext& c, std::string_view query) {
  return fetch_text_report(space_session(c), query, engine_space_report, "SpaceReport");
}

}  // namespace

void add_space_commands(CommandTable& table) {
  auto async = [&table](const char* name, CommandBody body) {
    table.add({name, CommandKind::kAsync, std::move(body)});
  };
  async("start_space_scan", start_space_scan);
  async("restore_last_space_scan", [](const CallContext& c, const Args&) {
    return restore_session(c, space_session(c), kSpaceScanFile, engine_space_overview);
  });
  async("space_overview", [](const CallContext& c, const Args&) { return space_overview(c); });
  async("space_children", space_query<engine::SpaceChildrenQuery>(engine_space_children));
  async("space_largest", space_query<engine::SpaceLargestQuery>(engine_space_largest));
  async("space_suggest", space_query<engine::SpaceSuggestQuery>(engine_space_suggest));
  async("space_skipped", space_query<engine::SpaceSkippedQuery>(engine_space_skipped));
  async("space_history", [](const CallContext& c, const Args&) { return space_history(c); });
  async("space_report_copy", [](const CallContext& c, const Args& args) {
    const std::string query = space_report_query(args);
    return copy_report(c, fetch_space_report(c, query));
  });
  async("space_report_text", [](const CallContext& c, const Args& args) {
    const std::string query = space_report_query(args);
    return report_text(fetch_space_report(c, query));
  });
  async("space_report_save", [](const CallContext& c, const Args& args) {
    if (!c.window) return Reply::error(kNotFromAWindow);
    const std::string query = space_report_query(args);
    return save_report(c, fetch_space_report(c, query), SavedAnswer::kName);
  });
}

}  // namespace vorpane::shell
