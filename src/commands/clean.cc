// The build-output commands: reading the query, the engine's requests and answers, and the
// locks of CleanState around the look and the move.
#include "commands/clean.h"

#include <cstring>
#include <optional>
#include <utility>

#include "commands/common.h"
#include "lib/clean_api.h"
#include "lib/query_bridge.h"
#include "lib/runtime.h"
#include "lib/services.h"
#include "lib/states.h"
#include "util/record_reader.h"
#include "util/utf8.h"

namespace vorpane::shell {

namespace {

// Takes `busy` without waiting, or answers why not.
Result<Slot<bool>::Guard, Failure> take_busy(CleanState& state) {
  auto busy = state.busy.try_lock();
  // A poisoned `busy` turns every later job away with the same text, for the process's life.
  if (!busy || busy->poisoned()) return Failure{kCleanBusy};
  return std::move(*busy);
}

Reply clean_scan(const CallContext& c, const Args& args) {
  CleanQuery query = read_argument(args, "query", read_clean_query);
  // Before any lock, so it is the answer even while another look or move runs.
  if (query.roots.empty()) return Reply::error(kCleanNoRoots);
  std::shared_ptr<CleanState> state = c.states->clean;
  const CleanEntries* entries = c.clean_entries;
  auto outcome = c.runtime->run_blocking(
      [state, entries, request = clean_scan_request(query)]() -> Result<std::string, Failure> {
        return run_clean_scan(*state, *entries, request);
      });
  if (!outcome.ok()) return Reply::error(internal_error_text(JobKind::kScan, outcome.error()));
  return reply_from(std::move(outcome).value());
}

Reply clean_trash(const CallContext& c, const Args& args) {
  std::string request = clean_trash_request(args.text_list("paths"));
  std::shared_ptr<CleanState> state = c.states->clean;
  const CleanEntries* entries = c.clean_entries;
  const TrashCallback trash = c.services->trash_callback();
  auto outcome = c.runtime->run_blocking(
      [state, entries, trash, request = std::move(request)]() -> Result<std::string, Failure> {
        return run_clean_trash(*state, *entries, trash, request);
      });
  if (!outcome.ok()) return Reply::error(internal_error_text(JobKind::kMove, outcome.error()));
  return reply_from(std::move(outcome).value());
}

}  // namespace

bool read_members(engine::RecordReader& r, CleanQuery& q) {
  using engine::field;
  const engine::RecordField fields[] = {
      field("roots", q.roots, engine::Need::kAlways),
      field("main_roots", q.main_roots),
      field("older_s", q.older_s),
      field("threads", q.threads),
  };
  return engine::read_record(r, "CleanQuery", fields);
}

CleanQuery read_clean_query(const Json& v) { return read_shell_record<CleanQuery>(v); }

std::string clean_scan_request(const CleanQuery& query) {
  Json request = Json::object();
  request["roots"] = query.roots;
  request["main_roots"] = query.main_roots;
  request["older_s"] = query.older_s;
  request["threads"] = query.threads;
  return compact_json(request);
}

std::string clean_trash_request(const std::vector<std::string>& paths) {
  Json request = Json::object();
  request["paths"] = paths;
  return compact_json(request);
}

Result<std::string, Failure> clean_answer(const CleanEntries& entries, const EngineHandle* handle,
                                          const char* answer) {
  if (answer != nullptr) return repair_utf8(std::string_view(answer, std::strlen(answer)));
  const char* message = entries.last_message != nullptr ? entries.last_message(handle) : nullptr;
  if (message == nullptr || *message == '\0') return Failure{kCleanNoMessage};
  return Failure{upper_first_character(repair_utf8(message)) + "."};
}

Result<std::string, Failure> run_clean_scan(CleanState& state, const CleanEntries& entries,
                                            const std::string& request) {
  auto busy = take_busy(state);
  if (!busy.ok()) return busy.error();

  EngineHandle* made = entries.handle_new != nullptr ? entries.handle_new() : nullptr;
  if (made == nullptr) return Failure{kCleanNoHandle};
  const ScannerHandle look(made);
  {
    std::optional<ScannerHandle> stale;
    auto scanner = state.scanner.lock();
    if (scanner.poisoned()) return Failure{kCleanPoisoned};
    stale.swap(*scanner);
    *scanner = look;
  }
  // From here the progress poll and the cancel see this look, until the job ends.
  const RunningScanner running(state.scanner, look.get());

  if (auto nul = refuse_nul(request); !nul.ok()) return nul.error();
  Result<std::string, Failure> answer =
      clean_answer(entries, look.get(), entries.clean_scan(look.get(), request.c_str()));
  // A failed or cancelled look leaves the earlier findings usable.
  if (!answer.ok()) return answer;

  std::optional<ScannerHandle> previous;  // freed after the lock, with the findings it holds
  {
    auto findings = state.findings.lock();
    if (findings.poisoned()) return Failure{kCleanPoisoned};
    previous.swap(*findings);
    *findings = look;
  }
  return answer;
}

Result<std::string, Failure> run_clean_trash(CleanState& state, const CleanEntries& entries,
                                             TrashCallback trash, const std::string& request) {
  auto busy = take_busy(state);
  if (!busy.ok()) return busy.error();

  std::optional<ScannerHandle> found;  // this move's own reference: the handle outlives it
  {
    auto findings = state.findings.lock();
    if (findings.poisoned()) return Failure{kCleanPoisoned};
    if (!findings->has_value()) return Failure{kCleanNoFindings};
    found = *findings;
  }

  if (auto nul = refuse_nul(request); !nul.ok()) return nul.error();
  // The engine checks every folder against the findings again before it hands it to trash.
  return clean_answer(entries, found->get(),
                      entries.clean_trash(found->get(), request.c_str(), trash, nullptr));
}

void add_clean_commands(CommandTable& table) {
  table.add({"clean_scan", CommandKind::kAsync, clean_scan});
  table.add(removing({"clean_trash", CommandKind::kAsync, clean_trash}));
}

}  // namespace vorpane::shell
