// The application's update commands over the plugin's steps.
#include "app/app_update.h"

#include "updater/config/rfc3339.h"
#include "updater/install/package_install.h"
#include "updater/release/check.h"
#include "updater/release/download.h"

namespace vorpane::updater {

// Lets a page find, describe and install an update through the shell's command table. A check
// builds an updater from the plugin, turns a found Update into JSON for the page and parks the
// Update itself in the slot; a later install takes it out, downloads its artifact and hands the
// bytes to install_update. The slot is what the two share: its running flag admits one operation
// at a time, and its pending lock guards the parked pointer. An install therefore needs a
// successful check before it, and another one after any attempt that has taken the Update out.
shell::Json update_summary(const Update& update) {
  shell::Json out = shell::Json::object();
  out["version"] = update.version;
  out["current"] = update.current_version;
  out["notes"] = update.body ? shell::Json(*update.body) : shell::Json(nullptr);
  std::optional<std::string> date;
  if (update.date) date = rfc3339_format(*update.date);
  out["date"] = date ? shell::Json(*date) : shell::Json(nullptr);
  return out;
}

namespace {

// Holds the one update operation that may run, when no other runs.
class UpdateOperation {
 public:
  // The exchange returns the former value: false means the slot was free and is now held by this
  // object, true means another operation holds it and the flag simply stays true.
  explicit UpdateOperation(shell::UpdateState& slot)
      // acq_rel: an operation sees what the one before it left in the slot.
      : slot_(slot), held_(!slot.running.exchange(true, std::memory_order_acq_rel)) {}
  ~UpdateOperation() {
    // Only the holder clears the flag. If a refused object cleared it too, a third operation could
    // start beside the one still running.
    if (held_) slot_.running.store(false, std::memory_order_release);
  }
  // A copy would clear the flag a second time, possibly while a later operation holds it.
  UpdateOperation(const UpdateOperation&) = delete;
  UpdateOperation& operator=(const UpdateOperation&) = delete;
  bool held() const { return held_; }

 private:
  shell::UpdateState& slot_;
  bool held_;
};

}  // namespace

Result<shell::Json, Failure> app_update_check(const UpdaterPlugin& plugin,
                                              shell::UpdateState& slot) {
  const UpdateOperation operation(slot);
  if (!operation.held()) return Failure{kUpdateBusyText};
  auto updater = updater_builder_build(updater_builder_for_check(plugin), plugin.app());
  if (!updater) return Failure{error_message(updater.error())};
  auto found = updater_check(*updater);
  if (!found) return Failure{error_message(found.error())};
  // Built before the Update is moved into the slot below, since the move may leave its strings
  // empty.
  shell::Json answer = *found ? update_summary(**found) : shell::Json(nullptr);
  // Locked only once the check has finished, so the lock is not held during it. A check that finds
  // nothing still replaces an Update found earlier with null.
  auto held = slot.pending.lock();
  if (held.poisoned()) return Failure{shell::kUpdatePoisoned};
  *held = *found ? std::make_shared<const Update>(std::move(**found)) : nullptr;
  return answer;
}

Result<Done, Failure> app_update_install(shell::UpdateState& slot, const ProgressSink& progress,
                                         const InstallEnvironment& environment,
                                         const PromptSink& prompt) {
  const UpdateOperation operation(slot);
  if (!operation.held()) return Failure{kUpdateBusyText};
  std::shared_ptr<const Update> update;
  {
    // The inner scope drops the lock before the download starts; the running flag alone keeps
    // other operations out from then on.
    auto held = slot.pending.lock();
    if (held.poisoned()) return Failure{shell::kUpdatePoisoned};
    // Any return after this exchange leaves the slot empty, so a second attempt is told to check
    // first.
    update = std::exchange(*held, nullptr);
  }
  if (!update) return Failure{"no update has been found. Check for updates first."};
  // A build from source installs nothing: refused before any request.
  if (environment.kind == InstallerKind::kUnknown) return Failure{kSourceBuildText};
  // Nor does a machine that cannot ask for the permission: refused before the download.
  if (environment.kind == InstallerKind::kDeb) {
    if (auto unavailable = install_unavailable_reason(environment)) return Failure{*unavailable};
  }
  uint64_t downloaded = 0;
  auto bytes = download_artifact(
      *update,
      [&](size_t length, std::optional<uint64_t> total) {
        // Chunks of 400 and 600 bytes with a total of 1000 report 400, then 1000. The sum is kept
        // here because the callback gets the length of one chunk, not the position.
        downloaded += length;
        if (!progress) return;
        shell::Json payload = shell::Json::object();
        payload["downloaded"] = downloaded;
        payload["total"] = total ? shell::Json(*total) : shell::Json(nullptr);
        try {
          progress(payload);
        } catch (...) {
          // An event that cannot be sent does not stop the download.
        }
      },
      nullptr, InstallerPlace{environment.folder, installer_extension(environment.kind)});
  // Both branches below overwrite this, so a failed download and a failed install reach the same
  // error handling.
  Result<Done, UpdaterError> installed = Done{};
  if (!bytes) {
    installed = std::move(bytes).error();
  } else {
    // The environment is const, so the prompt callback goes into a copy. It borrows prompt by
    // reference, which outlives the copy. Without a prompt, an on_prompt already in the
    // environment stays.
    InstallEnvironment told = environment;
    if (prompt) {
      told.on_prompt = [&prompt](const std::string& text) {
        try {
          prompt(text);
        } catch (...) {
          // An event that cannot be sent does not stop the install.
        }
      };
    }
    installed = install_update(*update, *bytes, told);
  }
  if (installed.ok()) return Done{};
  // An InstallFailed without detail has nothing to tell the user, so a fixed sentence stands in
  // for it. For other kinds of error get_if gives null, and they keep their own text.
  if (const auto* failed = std::get_if<UpdaterError::InstallFailed>(&installed.error().value);
      failed != nullptr && failed->detail.empty()) {
    return Failure{
        "the system's permission prompt was closed or refused, or the installer could not run."};
  }
  return Failure{error_message(installed.error())};
}

// The environment is captured by reference, and for a served run, run() sets its relaunch and exit
// only after this call; a copy made here would miss them.
void add_update_commands(shell::CommandTable& table, const UpdaterPlugin& plugin, EventSender send,
                         const InstallEnvironment& environment) {
  using shell::Reply;
  table.add({"update_check", shell::CommandKind::kAsync,
             [&plugin](const shell::CallContext& context, const shell::Args&) {
               auto answer = app_update_check(plugin, *context.states->update);
               return answer ? Reply::value(*answer) : Reply::error(error_message(answer.error()));
             }});
  table.add({"update_availability", shell::CommandKind::kSync,
             [&plugin, &environment](const shell::CallContext&, const shell::Args&) {
               const UpdaterState* state = plugin.state();
               const auto unavailable = install_unavailable_reason(environment);
               shell::Json answer = shell::Json::object();
               // A plugin without state answers false here rather than being dereferenced.
               answer["checks"] = state != nullptr && !state->config.endpoints.empty();
               answer["installs"] = !unavailable;
               answer["reason"] = unavailable ? shell::Json(*unavailable) : shell::Json(nullptr);
               return Reply::value(answer);
             }});
  // This closure takes send over by move, so no command added after it can use the parameter.
  table.add({"update_install", shell::CommandKind::kAsync,
             [send = std::move(send), &environment](const shell::CallContext& context,
                                                    const shell::Args&) {
               auto installed = app_update_install(
                   *context.states->update,
                   [&send](const shell::Json& payload) {
                     if (send) send("update-progress", payload);
                   },
                   environment,
                   [&send](const std::string& text) {
                     if (send) send("update-permission", shell::Json{{"text", text}});
                   });
               // Only a test's exit returns after a launch; the page then sees null.
               return installed.ok() ? Reply::value(nullptr)
                                     : Reply::error(error_message(installed.error()));
             }});
}

}  // namespace vorpane::updater
