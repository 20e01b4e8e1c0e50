// The bodies of the application's own update commands, `update_check` and `update_install`:
// a check built from the plugin's state whose Update is kept in one slot, and an install that
// takes the kept Update out, downloads it while it reports `update-progress`, verifies it and
// starts it. The shell's command table calls these; the slot is its UpdateState.
#ifndef VORPANE_UPDATER_LIB_APP_UPDATE_H_
#define VORPANE_UPDATER_LIB_APP_UPDATE_H_

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "lib/command.h"
#include "updater/install/launch.h"
#include "updater/lib/plugin.h"
#include "updater/updater/evaluate.h"
#include "updater/updater/result.h"

namespace vorpane::updater {

// The update the last check found. The lock is held only to replace or take the content.
class UpdateSlot {
 public:
  void put(std::optional<Update> update) {
    const std::lock_guard lock(mutex_);
    update_ = std::move(update);
  }
  std::optional<Update> take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(update_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<Update> update_;  // guarded by mutex_
};

// `version`, `current`, `notes` and `date` (RFC 3339, null when none or not writable).
shell::Json update_summary(const Update& update);

// `update_check`: null when nothing is offered, else the summary; the slot then holds the found
// Update, or nothing. A failure is the error's text and leaves the slot as it was.
// REQUIRES: plugin.state() is not null.
Result<shell::Json, std::string> app_update_check(const UpdaterPlugin& plugin, UpdateSlot& slot);

// The payload of `update-progress`: `downloaded` so far and the announced `total` (or null).
using ProgressSink = std::function<void(const shell::Json& payload)>;

// `update_install`: takes the kept Update out, downloads and verifies it, sending one progress
// payload per accepted chunk, and installs it. Answers only with the failure's text (the
// environment's exit may return in tests, which answers nothing).
std::optional<std::string> app_update_install(UpdateSlot& slot, const ProgressSink& progress,
                                              const InstallEnvironment& environment);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_LIB_APP_UPDATE_H_
