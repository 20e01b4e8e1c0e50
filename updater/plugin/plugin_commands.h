// The update plugin's own commands, for a caller that is granted them (this application's page
// is not): `check` keeps the offered Update in the calling web view's resource table and answers
// its metadata; `download` fetches and verifies the installer with progress on the caller's
// channel and keeps the bytes; `install` installs kept bytes and `download_and_install` fresh
// ones. Arguments are read first, in order, and a wrong one ends the call before anything else
// runs; every other failure answers the error's text. Resources are only ever added: a failed
// command leaves every id it was given usable.
#ifndef VORPANE_UPDATER_PLUGIN_PLUGIN_COMMANDS_H_
#define VORPANE_UPDATER_PLUGIN_PLUGIN_COMMANDS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/dispatcher.h"
#include "updater/plugin/plugin.h"
#include "updater/release/evaluate.h"
#include "updater/release/installer_file.h"

namespace vorpane::updater {

// The installer a `download` verified, kept in its file for a later `install`.
struct DownloadedBytes {
  std::shared_ptr<InstallerFile> file;
  std::string_view bytes() const { return file->bytes(); }
};

// The answer of `check`: `rid`, `currentVersion`, `version`, `date` (the RFC 3339 text given),
// `body`, `rawJson`, `storeUrl` and `mw` (the statement's summary), in that order.
shell::Json update_metadata(uint32_t rid, const Update& update,
                            const std::optional<std::string>& date);

// Adds the four commands, each run as an asynchronous job.
// REQUIRES: plugin.state() is not null; plugin and what surroundings points to outlive table.
void add_plugin_commands(shell::CommandTable& table, const UpdaterPlugin& plugin,
                         PluginSurroundings surroundings);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_PLUGIN_PLUGIN_COMMANDS_H_
