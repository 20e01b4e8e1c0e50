// The result query commands and the protected-location commands.
#include "commands/results.h"

#include "engine/base/request_records.h"
#include "lib/states.h"

namespace vorpane::shell {

Reply query_open_results(ScanState& state, std::string_view query, EngineQueryFn entry) {
  return with_open_results(state, [&](const ResultsHandle& results) {
    return reply_from(engine_query(results.entries(), results.get(), entry, query));
  });
}

namespace {

// The answer of a direct engine entry on the open results, or fallback whenever there is none
// (a poisoned lock, no results, an engine failure): the commands that never answer an error.
Reply answer_or(ScanState& state, const char* (*entry)(ResultsSession*), Reply fallback) {
  auto results = state.results.lock();
  if (results.poisoned() || !results->has_value()) return fallback;
  const ResultsHandle& open = **results;
  Result<std::string, Failure> answer =
      engine_answer(open.entries(), open.get(), entry(open.get()));
  return answer.ok() ? Reply::json_text(std::move(answer).value()) : fallback;
}

constexpr const char* kNothingRemoved = R"({"count":0,"needs_rescan":false})";

// Hands the user's list to the engine for one session's results, or the failure.
Result<Done, Failure> apply_protected_locations(const ResultsHandle& results,
                                                const std::vector<std::string>& paths) {
  const std::string text = compact_json(Json(paths));
  if (engine_set_protected_locations(results.get(), text.c_str()) == 0) return Done{};
  return Failure{engine_last_error_text(results.entries(), results.get())};
}

Reply set_protected_locations(const CallContext& c, const Args& args) {
  const std::vector<std::string> paths = args.text_list("paths");
  // The disk-space session first; the duplicate session's list changes only once the
  // disk-space results have taken it. The four locks are taken one after another.
  ScanState& space = *c.states->space->scan_state;
  {
    auto list = space.protected_paths.lock();
    if (list.poisoned()) return Reply::error(kProtectedPoisoned);
    *list = paths;
  }
  {
    auto results = space.results.lock();
    if (results.poisoned()) return Reply::error(kResultsPoisoned);
    if (results->has_value()) {
      if (auto applied = apply_protected_locations(**results, paths); !applied.ok()) {
        return Reply::error(error_message(applied.error()));
      }
    }
  }
  ScanState& scan = *c.states->scan;
  {
    auto list = scan.protected_paths.lock();
    if (list.poisoned()) return Reply::error(kProtectedPoisoned);
    *list = paths;
  }
  auto results = scan.results.lock();
  if (results.poisoned()) return Reply::error(kResultsPoisoned);
  if (!results->has_value()) return Reply::value(nullptr);
  const ResultsHandle& open = **results;
  if (auto applied = apply_protected_locations(open, paths); !applied.ok()) {
    return Reply::error(error_message(applied.error()));
  }
  return reply_from(
      engine_answer(open.entries(), open.get(), engine_protected_locations(open.get())));
}

}  // namespace

void add_result_commands(CommandTable& table) {
  auto async = [&table](const char* name, CommandBody body) {
    table.add({name, CommandKind::kAsync, std::move(body)});
  };
  // A view of the open results: its "query" argument read, then handed to the engine as it is.
  auto view = [&async]<typename Query>(const char* name, EngineQueryFn entry) {
    async(name, [entry](const CallContext& c, const Args& args) {
      const std::string query = record_argument<Query>(args, "query");
      return query_open_results(*c.states->scan, query, entry);
    });
  };
  view.operator()<engine::GroupQuery>("get_groups", engine_get_groups);
  view.operator()<engine::FolderQuery>("get_identical_sets", engine_get_identical_sets);
  view.operator()<engine::FolderQuery>("get_overlaps", engine_get_overlaps);
  view.operator()<engine::FacetQuery>("get_facets", engine_get_facets);
  async("get_set_members", [](const CallContext& c, const Args& args) {
    const uint64_t index = args.unsigned_integer("index");
    return with_open_results(*c.states->scan, [index](const ResultsHandle& results) {
      return reply_from(engine_answer(results.entries(), results.get(),
                                      engine_get_set_members(results.get(), index)));
    });
  });
  async("removed_status", [](const CallContext& c, const Args&) {
    // Without an answer from the engine, nothing counts as removed.
    return answer_or(*c.states->scan, engine_removed_status, Reply::json_text(kNothingRemoved));
  });
  async("protected_locations", [](const CallContext& c, const Args&) {
    return answer_or(*c.states->scan, engine_protected_locations, Reply::value(nullptr));
  });
  async("set_protected_locations", set_protected_locations);
}

}  // namespace vorpane::shell
