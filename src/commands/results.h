// The commands that read the open results of the duplicate session: the pages of groups,
// identical folder sets and overlapping folders, facets, set members, the removed-paths status,
// the bulk plan and summary, the protected locations, and the plain-text duplicates report.
//
// Each reads its arguments before it looks at any state, then calls the engine on the worker
// thread that runs it while it holds the session's `results` lock, from before the engine call
// until the engine's answer has been copied; so on one session these commands run one at a
// time, and a query sent during a delete (which holds that lock for its whole run) is answered
// when the delete has ended. Engine answers are passed on as they are, never parsed.
#ifndef VORPANE_SHELL_COMMANDS_RESULTS_H_
#define VORPANE_SHELL_COMMANDS_RESULTS_H_

#include <string>

#include "commands/record_reader.h"
#include "commands/view_records.h"
#include "lib/command.h"
#include "lib/dispatcher.h"
#include "lib/query_bridge.h"

namespace vorpane::shell {

// Runs fn(const ResultsHandle&) on the open results of state while holding its `results` lock;
// answers the poisoned or "No scan results are open." text instead when it cannot.
template <typename Fn>
Reply with_open_results(ScanState& state, Fn&& fn) {
  auto results = state.results.lock();
  if (results.poisoned()) return Reply::error(kResultsPoisoned);
  if (!results->has_value()) return Reply::error(kNoResultsOpen);
  return fn(**results);
}

// The duplicates report of the open results of state for query (its units set to "binary"),
// or the failure. Holds the `results` lock only for the engine call.
Outcome<views::DuplicatesReport> fetch_duplicates_report(ScanState& state,
                                                         views::DuplicatesReportQuery query);

void add_result_commands(CommandTable& table);
void add_bulk_commands(CommandTable& table);
void add_report_commands(CommandTable& table);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_RESULTS_H_
