// The records the delete commands read from their arguments (BulkSelection, FolderDelete, and
// the Filters and KeepSpec a selection carries, read as the result views read them), and the
// request texts written from them for the engine.
//
// A record is a JSON object (unknown keys skipped) or a JSON array of its values in declaration
// order. Absent keys take their defaults; the texts written for the engine carry every key, so
// the shell's defaults are the ones in force. Texts pass through unchanged. A record that cannot
// be read throws ReadError with the reader's message, such as "missing field `path`".
#ifndef VORPANE_SHELL_COMMANDS_DELETE_RECORDS_H_
#define VORPANE_SHELL_COMMANDS_DELETE_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/view_records.h"
#include "lib/command.h"
#include "util/record_reader.h"

namespace vorpane::shell {

// Which duplicate groups a rule covers, which paths it never removes, and which copy survives.
struct BulkSelection {
  views::Filters filters;
  std::vector<std::string> excluded;
  views::KeepSpec keep;
};

struct FolderDeleteRecord {
  std::string path;
  std::vector<std::string> keepers;
  uint64_t bytes = 0;
};

BulkSelection read_bulk_selection(const Json& value);
FolderDeleteRecord read_folder_delete(const Json& value);
std::vector<FolderDeleteRecord> read_folder_delete_list(const Json& value);

// {"rule":null|{"filters":..,"excluded":[..],"keep":..},"extra":[..]}
std::string delete_duplicates_request(const std::optional<BulkSelection>& selection,
                                      const std::vector<std::string>& extra);
// [{"path":..,"keepers":[..],"bytes":N},...]
std::string folder_delete_request(const std::vector<FolderDeleteRecord>& items);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_DELETE_RECORDS_H_
