// The query records of the duplicate views and of the delete commands' selections, read from a
// command's JSON arguments and written back for the engine. Each record is read here and only
// here, with the reader of util/record_reader.h.
//
// A record is read from a JSON object (keys in any order, unknown keys skipped, absent keys
// given their defaults) or from a JSON array of its values in key order (trailing values may be
// left off unless required). Whatever does not fit is refused with a reader's message such as
// "missing field `sort`" or "invalid type: null, expected struct Filters", which the command puts
// into its invalid-arguments error. Written back, a record is one compact JSON text with every
// key present in key order, so the shell's defaults are the ones the engine sees.
#ifndef VORPANE_SHELL_COMMANDS_VIEW_RECORDS_H_
#define VORPANE_SHELL_COMMANDS_VIEW_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/common.h"
#include "lib/command.h"
#include "util/record_reader.h"

namespace vorpane::shell::views {

enum class GroupSort { kSavings, kSize, kCount };
enum class FolderSort { kReclaim, kSize, kCount };
enum class KeepFallback { kOldest, kNewest, kShortestPath };
enum class FacetKind { kGroups, kSets, kOverlaps };
enum class FacetBy { kLocation, kName, kType };

// Which rows a view or report considers.
struct Filters {
  std::string text;
  uint64_t min_bytes = 0;
  bool redundant_only = false;
  std::optional<std::string> under;
  std::optional<std::string> name;
  std::optional<std::string> ext;
};

// Keep rules for one file extension.
struct KeepTypeRule {
  std::string ext;  // required
  std::vector<std::string> prefer_under;
  std::vector<std::string> avoid_under;
  KeepFallback fallback = KeepFallback::kOldest;
};

// One file chosen by hand as the keeper of its group.
struct KeepPin {
  std::string hash;  // required
  std::string path;  // required
};

// Which copy of each duplicate survives.
struct KeepSpec {
  std::vector<std::string> prefer_under;
  std::vector<std::string> avoid_under;
  KeepFallback fallback = KeepFallback::kOldest;
  std::vector<KeepTypeRule> by_type;
  std::vector<KeepPin> pins;
  std::vector<std::string> delete_only_under;
};

// A page of duplicate groups.
struct GroupQuery {
  uint64_t offset = 0;                   // required
  uint64_t limit = 0;                    // required
  GroupSort sort = GroupSort::kSavings;  // required
  Filters filters;
  std::optional<Filters> bulk;
  KeepSpec keep;
};

// A page of identical folder sets or of overlapping folders.
struct FolderQuery {
  uint64_t offset = 0;  // required
  uint64_t limit = 0;   // required
  Filters filters;
  FolderSort sort = FolderSort::kReclaim;
};

// Facet counts of one view.
struct FacetQuery {
  FacetKind kind = FacetKind::kGroups;  // required
  FacetBy by = FacetBy::kLocation;      // required
  Filters filters;
  uint64_t limit = 0;  // required
};

// What a bulk removal by rule would take.
struct PlanQuery {
  Filters filters;  // required
  std::vector<std::string> excluded;
  KeepSpec keep;
  std::optional<std::string> under;
  uint64_t limit = 20;
};

// The sections of the plain-text duplicates report.
struct ReportGroups {
  GroupSort sort = GroupSort::kSavings;
  Filters filters;
  KeepSpec keep;
  uint64_t limit = 100;
  uint64_t files = 10;
};

struct ReportSets {
  FolderSort sort = FolderSort::kReclaim;
  Filters filters;
  uint64_t limit = 100;
  uint64_t dirs = 10;
};

struct ReportOverlaps {
  Filters filters;
  uint64_t limit = 50;
  uint64_t only = 5;
};

struct DuplicatesReportQuery {
  ReportGroups groups;
  ReportSets sets;
  ReportOverlaps overlaps;
  ReportUnits units = ReportUnits::kBinary;
  int32_t utc_offset = 0;  // the caller's local time minus UTC, in seconds
};

// The engine's report as the shell reads it.
struct DuplicatesReport {
  std::string text;       // required
  std::string file_name;  // required
};

// Readers: the record with every default filled in, or ReadError with the reader's message.
Filters read_filters(const Json& value);
KeepSpec read_keep_spec(const Json& value);
GroupSort read_group_sort(const Json& value);
FolderSort read_folder_sort(const Json& value);
GroupQuery read_group_query(const Json& value);
FolderQuery read_folder_query(const Json& value);
FacetQuery read_facet_query(const Json& value);
PlanQuery read_plan_query(const Json& value);
DuplicatesReportQuery read_duplicates_report_query(const Json& value);

// Reads the engine's report answer: a JSON object (or the two texts as an array) with nothing
// but white space around it. The message of a refusal says what is wrong and where.
DuplicatesReport read_duplicates_report(std::string_view json_text);
// The same for any text report of the engine ({"text","file_name"}); struct_name names the
// record in the refusals ("SpaceReport").
DuplicatesReport read_report_answer(std::string_view json_text, std::string_view struct_name);

// Writers: every key, in the record's order, as a JSON value to nest or send.
Json to_json(GroupSort sort);
Json to_json(FolderSort sort);
Json to_json(const Filters& record);
Json to_json(const KeepSpec& record);
Json to_json(const GroupQuery& record);
Json to_json(const FolderQuery& record);
Json to_json(const FacetQuery& record);
Json to_json(const PlanQuery& record);
Json to_json(const DuplicatesReportQuery& record);

// The compact text the engine receives (no whitespace, standard escaping).
template <typename Record>
std::string write_record(const Record& record) {
  return compact_json(to_json(record));
}

}  // namespace vorpane::shell::views

#endif  // VORPANE_SHELL_COMMANDS_VIEW_RECORDS_H_
