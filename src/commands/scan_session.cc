// The duplicate-scan session commands and the helpers they share with the disk-space session.
#include "commands/scan_session.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <system_error>

#include "commands/common.h"
#include "commands/oneshot.h"
#include "commands/set_aside.h"
#include "engine/base/refusals.h"
#include "engine/platform/file_layer.h"
#include "engine/platform/os_error.h"
#include "engine/platform/private_files.h"
#include "lib/query_bridge.h"
#include "lib/results_api.h"
#include "lib/runtime.h"
#include "lib/services.h"
#include "lib/states.h"
#include "util/record_reader.h"
#include "util/utf8.h"

namespace vorpane::shell {

namespace {

// start_scan saves under this name and restore_last_scan looks for the same one, so renaming it
// leaves the results saved before out of reach of a restore.
constexpr const char* kLastScanFile = "last.vps";

// The repaired copy equals the input only when there was nothing to repair.
bool valid_utf8(const std::string& text) { return repair_utf8(text) == text; }

// Why a root cannot be scanned, in the page's words, or "" when it can be walked. A file root is
// scanned as itself, so only a folder is opened.
std::string root_failure(const std::string& root) {
  namespace fs = std::filesystem;
  // The reasons carry no path, since nothing_to_scan_text puts the root in front of them. The
  // comparison is with portable conditions, so it holds whatever the platform's own error numbers
  // are.
  auto reason = [](const std::error_code& ec) -> std::string {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      return "does not exist";
    }
    using engine::Refusal;
    // Denied access has fixed words here; other errors below carry the system's text.
    if (ec == std::errc::permission_denied) {
      return engine::refusal_reason(Refusal::kCannotBeRead, "permission denied");
    }
    return engine::refusal_reason(Refusal::kCannotBeRead, platform::os_error_text(ec.value()));
  };
  std::error_code ec;
  const fs::file_status status = fs::status(root, ec);
  if (ec) return reason(ec);
  if (!fs::is_directory(status)) return {};
  // A folder's status can be read even when its listing is denied, so the folder is opened to find
  // out. Only the root's own listing is tried: a subfolder that cannot be read does not make the
  // root fail.
  const fs::directory_iterator opened(root, ec);
  return ec ? reason(ec) : std::string();
}

// The roots that cannot be scanned, each as {"path", "reason"}.
Json failed_roots(const std::vector<std::string>& roots) {
  Json out = Json::array();
  // Each failing entry adds one element, duplicates included and in the order given, so the count
  // can be compared with roots.size() in scan_walkable_roots.
  for (const std::string& root : roots) {
    if (std::string why = root_failure(root); !why.empty()) {
      out.push_back(Json{{"path", root}, {"reason", std::move(why)}});
    }
  }
  return out;
}

// The refusal of a scan none of whose roots can be walked, naming each root and why.
std::string nothing_to_scan_text(const Json& failed) {
  std::string text = "Nothing was scanned: ";
  for (size_t i = 0; i < failed.size(); ++i) {
    // The separator goes before each entry but the first: two missing roots give "Nothing was
    // scanned: /a does not exist; /b does not exist."
    if (i > 0) text += "; ";
    text += failed[i]["path"].get<std::string>() + " " + failed[i]["reason"].get<std::string>();
  }
  return text + ".";
}

// The scan's answer with the roots that could not be scanned added to its overview.
std::string with_failed_roots(std::string answer, const Json& failed) {
  if (failed.empty()) return answer;
  // With exceptions turned off, text that is not JSON comes back as a discarded value, and the
  // answer is then returned as it was.
  Json parsed = Json::parse(answer, nullptr, false);
  // A cancelled scan answers {"status":"cancelled"} without an overview, so it passes through here
  // unchanged and its failed roots are not told.
  if (parsed.is_discarded() || !parsed.contains("overview") || !parsed["overview"].is_object()) {
    return answer;
  }
  parsed["overview"]["failed_roots"] = failed;
  return compact_json(parsed);
}

// The summary of a session through the bridge's answer steps.
Result<std::string, Failure> session_summary(const ResultsEntries& entries, ResultsSession* session,
                                             SummaryFn summary) {
  // A summary entry that is absent is not called; engine_answer gets null in its place and settles
  // the result.
  return engine_answer(entries, session, summary != nullptr ? summary(session) : nullptr);
}

// Applies the state's protected locations to a fresh session; on failure closes it.
Result<Done, Failure> protect_results(ScanState& state, const ResultsEntries& entries,
                                      ResultsSession* session) {
  // Both failure paths below close the session, so a caller that gets a failure from here must not
  // close it again.
  auto close = [&] {
    if (entries.close != nullptr) entries.close(session);
  };
  std::vector<std::string> protected_paths;
  {
    // The list is copied under its lock and the lock let go before the engine is called, so a slow
    // engine call does not hold up others who need the list. A poisoned list fails the session
    // instead of opening it unprotected.
    auto list = state.protected_paths.lock();
    if (list.poisoned()) {
      close();
      return Failure{kProtectedPoisoned};
    }
    protected_paths = *list;
  }
  auto applied = apply_protected_locations(entries, session, protected_paths);
  // Closing has to come last: apply_protected_locations reads its error text from the session.
  if (!applied.ok()) close();
  return applied;
}

// Puts a fresh session in the results slot, releasing the one that was there.
Result<Done, Failure> publish_results(ScanState& state, const ResultsEntries& entries,
                                      ResultsSession* session) {
  // From here the handle owns the session, so callers must not close it, whether publishing
  // succeeds or fails.
  ResultsHandle handle(session, &entries);
  // Declared outside the inner block so that it outlives the lock. Inside the block, the old
  // session could be closed with the slot still locked.
  std::optional<ResultsHandle> previous;
  {
    auto results = state.results.lock();
    if (results.poisoned()) return Failure{kResultsPoisoned};  // the new handle closes it
    previous.swap(*results);
    *results = std::move(handle);
  }
  // The old session closes here, outside the lock, unless a delete job still holds it.
  return Done{};
}

// The summary of a fresh session, taken with the protected locations applied so that what it
// counts as deletable is what a delete would be allowed to remove. On failure closes it.
Result<std::string, Failure> open_protected_summary(ScanState& state, const ResultsEntries& entries,
                                                    ResultsSession* session, SummaryFn summary) {
  if (auto applied = protect_results(state, entries, session); !applied.ok()) {
    return applied.error();
  }
  Result<std::string, Failure> answer = session_summary(entries, session, summary);
  // Only a failed summary is closed here, because protect_results has already closed the session
  // on its own failure. On success the session stays open and is the caller's to publish or close.
  if (!answer.ok() && entries.close != nullptr) entries.close(session);
  return answer;
}

Reply start_scan(const CallContext& c, const Args& args) {
  ScanOptions options = scan_options_argument(args);
  // The path is settled before the job starts, so a cache folder that cannot be found or created
  // is answered without touching the scanner.
  auto path = scans_file_path(*c.services, kLastScanFile);
  if (!path.ok()) return Reply::error(error_message(path.error()));
  std::shared_ptr<ScanState> state = c.states->scan;
  const ResultsEntries* entries = c.results_entries;
  auto outcome =
      c.runtime->run_blocking([state, entries, options = std::move(options),
                               file = std::move(path).value()]() -> Result<std::string, Failure> {
        // What a removal that did not finish left set aside is back under its name first.
        put_back_set_aside();
        // Options are checked before the roots, so a bad option is the failure reported even when
        // none of the roots can be walked.
        auto configured = configure_scanner(options);
        if (!configured.ok()) return configured.error();
        // The callback moves the configured handle out, so it may run only once;
        // scan_walkable_roots calls it at most once.
        return scan_walkable_roots(options.paths, [&] {
          return run_session_scan(state, *entries, std::move(configured).value(), file,
                                  options.paths, entries->summary, kScanAlreadyRunning);
        });
      });
  // There are two layers of result: the outer one fails when the job itself broke down, the inner
  // one holds the scan's own answer or refusal.
  if (!outcome.ok()) return Reply::error(internal_error_text(JobKind::kScan, outcome.error()));
  return reply_from(std::move(outcome).value());
}

}  // namespace

Result<std::string, Failure> scan_walkable_roots(
    const std::vector<std::string>& roots,
    const std::function<Result<std::string, Failure>()>& run) {
  const Json failed = failed_roots(roots);
  // Without the first test an empty root list would be refused, as 0 equals 0; it goes on to the
  // scan instead. With one missing root out of three, 1 differs from 3 and the scan runs.
  if (!failed.empty() && failed.size() == roots.size()) {
    return Failure{nothing_to_scan_text(failed)};
  }
  // The scan still gets its full root list, the failed ones included; only its answer is amended
  // afterwards.
  auto ran = run();
  if (!ran.ok()) return ran;
  return with_failed_roots(std::move(ran).value(), failed);
}

Result<std::string, Failure> scans_folder_path(PlatformServices& services) {
  return app_subfolder(services.app_cache_folder(), "cache", "scans");
}

Result<std::string, Failure> app_subfolder(const PlatformServices::FolderLookup& base,
                                           const char* what, const char* name) {
  // The lookup's text has two meanings: the folder's path when ok, the reason it is not known
  // otherwise.
  if (!base.ok) return Failure{std::string("Could not find the ") + what + " folder: " + base.text};
  const std::string folder = (std::filesystem::path(base.text) / name).string();
  if (platform::make_private_folder(folder) != 0) {
    return Failure{"Could not create " + folder + ": " +
                   platform::os_error_text(platform::last_errno())};
  }
  return folder;
}

std::uint64_t remove_stale_saves(PlatformServices& services) {
  std::uint64_t removed = 0;
  const std::pair<PlatformServices::FolderLookup, const char*> folders[] = {
      {services.app_cache_folder(), "scans"}, {services.app_data_folder(), "space-history"}};
  for (const auto& [base, name] : folders) {
    // An unknown base folder is passed over silently, and the other folder is still cleaned.
    if (!base.ok) continue;
    // Joined directly, because app_subfolder would create the folder just to look for leftovers in
    // it.
    const std::string folder = (std::filesystem::path(base.text) / name).string();
    // A count of zero logs nothing. Two leftovers in "scans" and none in "space-history" give one
    // log line and the answer 2.
    if (const std::uint64_t n = engine_remove_stale_partials(folder.c_str())) {
      spdlog::info("removed {} temporary file(s) that unfinished saves left in {}", n, folder);
      removed += n;
    }
  }
  return removed;
}

Result<std::string, Failure> scans_file_path(PlatformServices& services, const char* name) {
  // Asking for a file path creates the folder as a side effect, even for a restore before the
  // first scan. The file itself is not checked.
  auto folder = scans_folder_path(services);
  if (!folder.ok()) return folder;
  return (std::filesystem::path(folder.value()) / name).string();
}

Result<ScanEnd, Failure> run_scan_to_file(EngineHandle* handle, const std::string& path) {
  // Checked before the engine starts, so a long scan is not run for a path that would then be
  // refused.
  if (!valid_utf8(path)) return Failure{"The results file path is not valid UTF-8."};
  switch (engine_run_and_save(handle, path.c_str())) {
    case ENGINE_RUN_SAVED:
      return ScanEnd::kCompleted;
    // Cancelling is an ordinary end and not a failure, which lets run_session_scan answer it as a
    // status.
    case ENGINE_RUN_CANCELLED:
      return ScanEnd::kCancelled;
    case ENGINE_RUN_NOT_SAVABLE:
      return Failure{"This scan mode cannot save its results."};
    default:
      return Failure{"Could not complete the scan."};
  }
}

Result<ResultsSession*, Failure> open_results_file(const ResultsEntries& entries,
                                                   const std::string& path,
                                                   const std::vector<std::string>* roots) {
  if (!valid_utf8(path)) return Failure{"The results file path is not valid UTF-8."};
  // Declared at this level because the engine is given a pointer into it, which must stay valid
  // during the open call.
  std::string roots_text;
  // A null pointer and an empty list differ: null passes no roots text, while an empty list passes
  // "[]".
  if (roots != nullptr) {
    Json list = Json::array();
    for (const std::string& root : *roots) list.push_back(display_path(root));
    roots_text = compact_json(list);
  }
  ResultsSession* session =
      entries.open != nullptr
          ? entries.open(path.c_str(), roots != nullptr ? roots_text.c_str() : nullptr)
          : nullptr;
  if (session == nullptr) return Failure{"Could not read the results in " + path + "."};
  return session;
}

Result<Done, Failure> apply_protected_locations(const ResultsEntries& entries,
                                                ResultsSession* session,
                                                const std::vector<std::string>& paths) {
  const std::string text = compact_json(Json(paths));
  // An engine without this entry counts as a failure, so a session does not go on without its
  // protection. An empty list is still handed over, as "[]". The session is left open for the
  // caller to close.
  if (entries.set_protected_locations == nullptr ||
      entries.set_protected_locations(session, text.c_str()) != 0) {
    return Failure{engine_last_error_text(entries, session)};
  }
  return Done{};
}

Result<Done, Failure> install_results(ScanState& state, const ResultsEntries& entries,
                                      ResultsSession* session) {
  // Protection comes before publishing, so the slot does not show a session that lacks it.
  if (auto applied = protect_results(state, entries, session); !applied.ok()) return applied;
  return publish_results(state, entries, session);
}

Reply restore_session(const CallContext& c, ScanState& state, const char* file_name,
                      SummaryFn summary) {
  const ResultsEntries& entries = *c.results_entries;
  {
    // The lock is held while the summary is taken, so that publish_results cannot replace and
    // close this session meanwhile. It must be released before the file is reopened, since
    // publish_results takes the same lock.
    auto results = state.results.lock();
    // A poisoned slot is not refused yet: the file is tried, and publish_results reports the
    // poisoning if the file opens and can be summarised.
    if (!results.poisoned() && results->has_value()) {
      auto open = session_summary(entries, (*results)->get(), summary);
      if (open.ok()) return Reply::json_text(std::move(open).value());
    }
  }
  auto path = scans_file_path(*c.services, file_name);
  if (!path.ok()) return Reply::error(error_message(path.error()));
  const std::string& file = path.value();
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) return Reply::value(nullptr);
  auto opened = open_results_file(entries, file, nullptr);
  if (!opened.ok()) return Reply::value(nullptr);
  ResultsSession* session = opened.value();
  // The summary is taken with the protected locations applied, so that what it counts as
  // deletable is what a delete would be allowed to remove.
  if (auto applied = protect_results(state, entries, session); !applied.ok()) {
    return Reply::error(error_message(applied.error()));
  }
  // Summarised before publishing, so a file whose summary fails does not push out the session in
  // the slot.
  auto answer = session_summary(entries, session, summary);
  if (!answer.ok()) {
    // No handle owns the session yet, so it is closed by hand; after publish_results that would
    // close it twice.
    if (entries.close != nullptr) entries.close(session);
    return Reply::value(nullptr);
  }
  if (auto published = publish_results(state, entries, session); !published.ok()) {
    return Reply::error(error_message(published.error()));
  }
  return Reply::json_text(std::move(answer).value());
}

Result<std::string, Failure> run_session_scan(const std::shared_ptr<ScanState>& state,
                                              const ResultsEntries& entries,
                                              OwnedEngineHandle handle, const std::string& path,
                                              const std::vector<std::string>& roots,
                                              SummaryFn summary, const char* busy) {
  // Ownership moves out of the argument. A copy goes into the slot for others to reach, while this
  // one keeps the handle for the run.
  const ScannerHandle scanner(handle.release());
  {
    auto slot = state->scanner.lock();
    if (slot.poisoned()) return Failure{kScannerPoisoned};
    // Testing and filling the slot under one lock keeps two starts from both finding it empty.
    if (slot->has_value()) return Failure{busy};
    *slot = scanner;
  }
  // Created only once the slot is taken: a job refused as busy must not empty the slot of the scan
  // that is running.
  const RunningScanner running(state->scanner, scanner.get());

  auto ended = run_scan_to_file(scanner.get(), path);
  if (!ended.ok()) return ended.error();
  // Nothing was opened, so the results slot keeps the session it had before this scan.
  if (ended.value() == ScanEnd::kCancelled) return std::string(R"({"status":"cancelled"})");

  auto opened = open_results_file(entries, path, &roots);
  if (!opened.ok()) return opened.error();
  ResultsSession* session = opened.value();
  auto overview = open_protected_summary(*state, entries, session, summary);
  // No close is needed on this or the next failure: open_protected_summary and publish_results
  // each close the session when they fail.
  if (!overview.ok()) return overview;
  if (auto published = publish_results(*state, entries, session); !published.ok()) {
    return published.error();
  }
  // The summary is JSON text already and is inserted unquoted: {"n":1} gives
  // {"status":"completed","overview":{"n":1}}, the object that with_failed_roots adds to.
  return R"({"status":"completed","overview":)" + overview.value() + "}";
}

void add_scan_commands(CommandTable& table) {
  table.add({"start_scan", CommandKind::kAsync, start_scan});
  table.add({"restore_last_scan", CommandKind::kAsync, [](const CallContext& c, const Args&) {
               return restore_session(c, *c.states->scan, kLastScanFile,
                                      c.results_entries->summary);
             }});
}

}  // namespace vorpane::shell
