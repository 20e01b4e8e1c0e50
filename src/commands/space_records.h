// The query records of the disk-space commands (the folder listing, the largest items, the
// clean-up suggestions, the skipped places and the Disk Space Report) and the items of a
// disk-space removal, read from a command's JSON arguments and written back for the engine.
//
// A record is read from a JSON object (keys in any order, unknown keys skipped, absent keys given
// their defaults) or from a JSON array of its values in key order. Whatever does not fit is
// refused with the reader's message, which the command puts into its invalid-arguments error.
// Written back, a record is one compact JSON text with its keys in table order; `node`, `path`,
// `type` and `reason` are written as null when absent, and only the listing's `offset` (when not
// 0) and `group`, and the suggestions' `now`, are left out when they are not given.
#ifndef VORPANE_SHELL_COMMANDS_SPACE_RECORDS_H_
#define VORPANE_SHELL_COMMANDS_SPACE_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/common.h"
#include "lib/command.h"
#include "util/record_reader.h"

namespace vorpane::shell::views {

// The units of the Disk Space Report.
enum class ReportUnits { kDecimal, kBinary };

// How a folder's contents are grouped.
enum class ChildrenBy { kFolder, kType, kSize };
// Whether the largest files or the largest folders are listed.
enum class LargestKind { kFiles, kFolders };
// The engine's file types, in their order.
enum class TypeCategory { kMedia, kDocuments, kCode, kArchives, kApplications, kSystem, kOther };
// Why the scan skipped a place, in the engine's order.
enum class SkipReason {
  kUnreadable,
  kDenied,
  kPrivacy,
  kPartial,
  kOtherVolume,
  kAppLibrary,
  kCredentials,
  kExcluded,
  kTrash
};

struct SpaceChildrenQuery {
  std::optional<uint64_t> node;
  std::optional<std::string> path;
  ChildrenBy by = ChildrenBy::kFolder;
  uint64_t limit = 150;
  uint64_t per_group = 40;
  uint8_t depth = 1;
  uint64_t nested_limit = 16;
  uint64_t offset = 0;               // written only when not 0
  std::optional<std::string> group;  // written only when given
};

struct SpaceLargestQuery {
  std::optional<uint64_t> node;
  std::optional<std::string> path;
  LargestKind kind = LargestKind::kFiles;
  std::optional<TypeCategory> type;
  uint64_t limit = 100;
};

struct SpaceSuggestQuery {
  std::optional<uint64_t> node;
  std::optional<std::string> path;
  uint64_t limit = 50;
  uint32_t stale_days = 365;
  uint64_t stale_min_bytes = 104857600;
  std::optional<int64_t> now;  // seconds since 1970 UTC; written only when given
};

struct SpaceSkippedQuery {
  std::optional<uint64_t> node;
  std::optional<std::string> path;
  std::optional<SkipReason> reason;
  uint64_t limit = 100;
  uint64_t offset = 0;  // always written
};

// The Disk Space Report's query. The commands always send `units` "binary" and `volume_name`
// null, whatever was asked for.
struct SpaceReportQuery {
  std::optional<uint64_t> node;
  std::optional<std::string> path;
  std::optional<TypeCategory> type;
  uint64_t contents = 50;
  uint64_t folders = 50;
  uint64_t files = 100;
  ReportUnits units = ReportUnits::kBinary;
  int32_t utc_offset = 0;  // read from a number or a string of its digits, written as a number
  std::optional<std::string> volume_name;
};

// One file or folder of the disk-space results to move to the Trash.
struct SpaceItem {
  bool folder = false;  // `kind` "dir"; else "file"
  uint64_t id = 0;
};

SpaceChildrenQuery read_space_children_query(const Json& value);
SpaceLargestQuery read_space_largest_query(const Json& value);
SpaceSuggestQuery read_space_suggest_query(const Json& value);
SpaceSkippedQuery read_space_skipped_query(const Json& value);
SpaceReportQuery read_space_report_query(const Json& value);
// The `items` argument of space_trash: a list of {"kind","id"} records.
std::vector<SpaceItem> read_space_items(const Json& value);

Json to_json(const SpaceChildrenQuery& record);
Json to_json(const SpaceLargestQuery& record);
Json to_json(const SpaceSuggestQuery& record);
Json to_json(const SpaceSkippedQuery& record);
Json to_json(const SpaceReportQuery& record);

// The compact text the engine receives.
template <typename Record>
std::string write_record(const Record& record) {
  return compact_json(to_json(record));
}

// The engine's removal request: {"items":[{"kind":"dir"|"file","id":N},...]}.
std::string space_trash_request(const std::vector<SpaceItem>& items);

}  // namespace vorpane::shell::views

#endif  // VORPANE_SHELL_COMMANDS_SPACE_RECORDS_H_
