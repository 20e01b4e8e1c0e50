// The bodies of the application's own update commands, `update_check` and `update_install`:
// a check built from the plugin's state whose Update is kept in one slot, and an install that
// takes the kept Update out, downloads it while it reports `update-progress`, verifies it and
// starts it. The slot is the shell's UpdateState.
#ifndef VORPANE_APP_APP_UPDATE_H_
#define VORPANE_APP_APP_UPDATE_H_

#include <functional>
#include <optional>
#include <string>

#include "engine/platform/errors.h"
#include "lib/command.h"
#include "lib/dispatcher.h"
#include "lib/states.h"
#include "updater/install/launch.h"
#include "updater/plugin/plugin.h"
#include "updater/release/evaluate.h"

namespace vorpane::updater {

using platform::Done;
using platform::Failure;
using platform::Result;

// What an update command answers while another update operation runs.
inline constexpr const char* kUpdateBusyText =
    "another update check or install is still running; try again when it has finished.";

// `version`, `current`, `notes` and `date` (RFC 3339, null when none or not writable).
shell::Json update_summary(const Update& update);

// `update_check`: null when nothing is offered, else the summary; the slot then holds the found
// Update, or nothing. A failure is the error's text and leaves the slot as it was. Refused with
// kUpdateBusyText while another check or install of the slot runs.
// REQUIRES: plugin.state() is not null.
Result<shell::Json, Failure> app_update_check(const UpdaterPlugin& plugin,
                                              shell::UpdateState& slot);

// The payload of `update-progress`: `downloaded` so far and the announced `total` (or null).
using ProgressSink = std::function<void(const shell::Json& payload)>;

// Told, as text for people, where the permission prompt shows while it is open.
using PromptSink = std::function<void(const std::string& text)>;

// `update_install`: refuses in a build from source (kind unknown) before anything else; else takes
// the kept Update out, downloads and verifies it, sending one progress payload per accepted chunk,
// and installs it, telling prompt where the permission is asked. Answers only with the failure's
// text (the environment's exit may return in tests, which answers nothing). Refused with
// kUpdateBusyText, the slot untouched, while another check or install of the slot runs.
Result<Done, Failure> app_update_install(shell::UpdateState& slot, const ProgressSink& progress,
                                         const InstallEnvironment& environment,
                                         const PromptSink& prompt = nullptr);

// Sends an event to the page.
using EventSender = std::function<void(const std::string& event, const shell::Json& payload)>;

// Adds `update_check` and `update_install` (asynchronous, no arguments) to the table; they keep
// the Update in the call's UpdateState and send `update-progress` through send, and
// `update-permission` ({"text": where the permission prompt is and how long it stays}) once the
// permission is asked for. Adds `update_availability`: {"checks": whether an endpoint is
// configured, "installs": whether this build installs updates on this machine (the Debian
// package's does where pkexec is and an authentication agent can be reached; one built from
// source does not), "reason": why it does not, or null}.
// REQUIRES: plugin and environment outlive the table.
void add_update_commands(shell::CommandTable& table, const UpdaterPlugin& plugin, EventSender send,
                         const InstallEnvironment& environment);

}  // namespace vorpane::updater

#endif  // VORPANE_APP_APP_UPDATE_H_
