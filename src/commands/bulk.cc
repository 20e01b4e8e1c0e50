// The bulk selection commands: what a removal by rule would take, before anything is removed.
#include "commands/results.h"
#include "engine/base/request_records.h"
#include "lib/states.h"

namespace vorpane::shell {

// Registers two asynchronous commands that put a rule to the open scan results through the engine.
// One hands its query to the engine's plan entry, the other its filters to the summary entry, and
// both reach the results through the scan state of the call.
void add_bulk_commands(CommandTable& table) {
  auto async = [&table](const char* name, CommandBody body) {
    table.add({name, CommandKind::kAsync, std::move(body)});
  };
  async("bulk_plan", [](const CallContext& c, const Args& args) {
    const std::string query = record_argument<engine::PlanQuery>(args, "query");
    return query_open_results(*c.states->scan, query, engine_bulk_plan);
  });
  async("bulk_summary", [](const CallContext& c, const Args& args) {
    const std::string filters = record_argument<engine::Filters>(args, "filters");
    return with_open_results(*c.states->scan, [&](const ResultsHandle& results) {
      // The engine call stays inside the callback because the results handle is only passed in
      // there.
      return reply_from(
          engine_query(results.entries(), results.get(), engine_bulk_summary, filters));
    });
  });
}

}  // namespace vorpane::shell
