// The delete commands.
#include "commands/deletes.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/common.h"
#include "commands/results.h"
#include "commands/scan_session.h"
#include "commands/set_aside.h"
#include "engine/base/request_records.h"
#include "engine/base/space_requests.h"
#include "lib/query_bridge.h"
#include "lib/results_api.h"
#include "lib/runtime.h"
#include "lib/services.h"
#include "lib/states.h"

namespace vorpane::shell {

namespace {

enum class Remover { kDuplicates, kFolders, kSpaceItems };

// Calls the remover's engine entry with the request; NULL when the table has none.
const char* call_remover(const ResultsEntries& entries, ResultsSession* session, Remover remover,
                         const std::string& request, bool use_trash, TrashCallback trash) {
  // The JSON writer escapes control characters, so the request holds no NUL.
  if (remover == Remover::kSpaceItems) {
    return entries.space_trash != nullptr
               ? entries.space_trash(session, request.c_str(), trash, nullptr)
               : nullptr;
  }
  const RemoverFn fn =
      remover == Remover::kFolders ? entries.remove_folders : entries.delete_duplicates;
  return fn != nullptr ? fn(session, request.c_str(), use_trash ? 1 : 0, trash, nullptr) : nullptr;
}

// The locations the session's removers consult for this removal: the page's list together with
// the stored record's as it is now.
Result<std::vector<std::string>, Failure> removal_protections(const CallContext& c,
                                                              ScanState& session) {
  auto list = session.protected_paths.lock();
  if (list.poisoned()) return Failure{kProtectedPoisoned};
  std::vector<std::string> paths = *list;
  paths.insert(paths.end(), c.stored_protected.begin(), c.stored_protected.end());
  return paths;
}

// Runs one removal on the open results of session (the duplicate or the disk-space one) as a job
// of the blocking pool and answers the engine's removal result, or the failure text.
Reply run_removal(const CallContext& c, std::shared_ptr<ScanState> session, Remover remover,
                  std::string request, bool use_trash) {
  auto protections = removal_protections(c, *session);
  if (!protections.ok()) return Reply::error(error_message(protections.error()));
  const bool stored_protected = !c.stored_protected.empty();
  const std::shared_ptr<DeleteState> deletes = c.states->deletes;
  const TrashCallback trash = use_trash ? c.services->trash_callback() : nullptr;
  auto outcome =
      c.runtime->run_blocking([session = std::move(session), deletes, remover, trash, use_trash,
                               protections = std::move(protections).value(), stored_protected,
                               request = std::move(request)]() -> Result<std::string, Failure> {
        const RemovalJobMark running;
        // What an earlier removal left set aside goes back under its name first.
        put_back_set_aside();
        // Held until the job ends: no other engine call reaches the session meanwhile. The delete
        // slot is taken inside it, never the other way round.
        auto results = session->results.lock();
        if (results.poisoned()) return Failure{kResultsPoisoned};
        if (!results->has_value()) return Failure{kNoResultsOpen};
        const ResultsHandle& handle = **results;
        auto job = begin_delete_job(deletes, handle);
        if (!job.ok()) return job.error();
        const ResultsEntries& entries = handle.entries();
        // Replaces what an earlier removal applied, so a folder the record no longer protects is
        // free again. Entries without the setter (a test's) take no list, and no removal while
        // the record protects something.
        if (entries.set_protected_locations != nullptr || stored_protected) {
          auto applied = apply_protected_locations(entries, handle.get(), protections);
          if (!applied.ok()) return applied.error();
        }
        const char* answer =
            call_remover(entries, handle.get(), remover, request, use_trash, trash);
        // Copied while the job and the lock are held; the job slot empties before the lock goes.
        auto text = engine_answer(entries, handle.get(), answer);
        // The log tells what each removal did, whatever becomes of its answer (the process may
        // be ending).
        if (text.ok()) {
          spdlog::info("removal ended: {}", text.value());
        } else {
          spdlog::warn("removal failed: {}", error_message(text.error()));
        }
        return text;
      });
  if (!outcome.ok()) {
    return Reply::error(internal_error_text(JobKind::kDelete, outcome.error()));
  }
  return reply_from(std::move(outcome).value());
}

Reply delete_duplicates(const CallContext& c, const Args& args) {
  // The engine's request: {"rule":<the page's selection, or null>,"extra":[..]}.
  std::string request = "{\"rule\":";
  if (const Json* value = args.optional_value("selection"); value != nullptr && !value->is_null()) {
    request += record_argument<engine::BulkSelection>(args, "selection", *value);
  } else {
    request += "null";
  }
  const std::vector<std::string> extra = args.text_list("extra");
  const bool use_trash = args.boolean("useTrash");
  request.append(",\"extra\":").append(compact_json(Json(extra))).append("}");
  return run_removal(c, c.states->scan, Remover::kDuplicates, request, use_trash);
}

Reply remove_folders(const CallContext& c, const Args& args, bool use_trash) {
  const std::string items =
      record_argument<std::vector<engine::FolderDelete>>(args, "items", args.value("items"));
  return run_removal(c, c.states->scan, Remover::kFolders, items, use_trash);
}

// Disk-space items always go to the Trash.
Reply space_trash(const CallContext& c, const Args& args) {
  const std::string items =
      record_argument<std::vector<engine::SpaceTrashItem>>(args, "items", args.value("items"));
  return run_removal(c, c.states->space->scan_state, Remover::kSpaceItems,
                     "{\"items\":" + items + "}", true);
}

}  // namespace

void add_delete_commands(CommandTable& table) {
  table.add(removing({"delete_duplicates", CommandKind::kAsync, delete_duplicates}));
  table.add(removing(
      {"delete_folders_permanently", CommandKind::kAsync,
       [](const CallContext& c, const Args& args) { return remove_folders(c, args, false); }}));
  table.add(
      removing({"trash_folders", CommandKind::kAsync, [](const CallContext& c, const Args& args) {
                  return remove_folders(c, args, true);
                }}));
  table.add(removing({"space_trash", CommandKind::kAsync, space_trash}));
}

}  // namespace vorpane::shell
