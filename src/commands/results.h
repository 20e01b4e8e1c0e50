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
#include <string_view>

#include "commands/common.h"
#include "lib/command.h"
#include "lib/dispatcher.h"
#include "lib/query_bridge.h"
#include "lib/states.h"
#include "util/record_reader.h"

namespace vorpane::shell {

// A text report as the engine answers it.
struct TextReport {
  std::string text;
  std::string file_name;
};

// Reads the engine's answer of a text report: a JSON object {"text","file_name"} (or the two
// texts as an array) with nothing but white space around it; struct_name names the record in the
// refusals ("SpaceReport"). The message of a refusal says what is wrong and where.
TextReport read_report_answer(std::string_view json_text, std::string_view struct_name);

// Runs fn(const ResultsHandle&) on the open results of state while holding its `results` lock;
// answers the poisoned or "No scan results are open." text instead when it cannot.
template <typename Fn>
Reply with_open_results(ScanState& state, Fn&& fn) {
  auto results = state.results.lock();
  if (results.poisoned()) return Reply::error(kResultsPoisoned);
  if (!results->has_value()) return Reply::error(kNoResultsOpen);
  return fn(**results);
}

// Sends a written query to a JSON query entry of the open results of state and answers the
// engine's JSON as it is, or the failure text.
Reply query_open_results(ScanState& state, std::string_view query, EngineQueryFn entry);

// The duplicates report query of a report command's "query" argument, read (or refused) before
// anything else, as the engine is sent it: in binary units, whatever the page asked for.
std::string duplicates_report_query(const Args& args);

// The duplicates report of the open results of state for a query text, or the failure. Holds the
// `results` lock only for the engine call.
Result<TextReport, Failure> fetch_duplicates_report(ScanState& state, std::string_view query);

// The text report (an answer {"text","file_name"}) that entry writes for query on the open
// results of state, or the failure; "The report is not valid: ..." names struct_name when the
// answer is not such a record. Holds the `results` lock only for the engine call.
Result<TextReport, Failure> fetch_text_report(ScanState& state, std::string_view query,
                                              EngineQueryFn entry, std::string_view struct_name);

// The refusal of a save command that did not come from a window.
inline constexpr const char* kNotFromAWindow = "the call did not come from a window";

// Puts a fetched report's text on the clipboard: null, or the failure's or clipboard's text.
Reply copy_report(const CallContext& c, const Result<TextReport, Failure>& report);

// A fetched report as the page takes it out itself (served to a browser, where the clipboard and
// the save dialog are the page's): {"text","file_name"}, or the failure's text.
Reply report_text(const Result<TextReport, Failure>& report);

// What a save command answers for the saved file: the path the dialog gave (the duplicates
// report) or the file's name (the Disk Space Report).
enum class SavedAnswer { kPath, kName };

// Saves a fetched report's text through the save dialog of the calling window (no dialog when
// the report failed): the saved file as answer says, null when cancelled, or the error text.
// REQUIRES: no slot lock is held.
Reply save_report(const CallContext& c, const Result<TextReport, Failure>& report,
                  SavedAnswer answer);

void add_result_commands(CommandTable& table);
void add_bulk_commands(CommandTable& table);
void add_report_commands(CommandTable& table);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_RESULTS_H_
