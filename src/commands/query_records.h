// The small records with which the duplicate views describe what they want: which rows count
// (Filters), which copy survives (KeepSpec with its KeepTypeRule and KeepPin entries), the row
// orders, and what the plain-text duplicates report covers (DuplicatesReportQuery).
//
// The shell reads each record from a command's arguments, fills in a default for every key the
// caller left out and refuses what does not fit; then writes it out as one compact JSON text for
// the engine, every key present, in the record's own order. So the defaults in force for a query
// that passes through the shell are the ones below, never the engine's.
#ifndef VORPANE_SHELL_COMMANDS_QUERY_RECORDS_H_
#define VORPANE_SHELL_COMMANDS_QUERY_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/record_reader.h"
#include "lib/command.h"

// Kept apart from the records of the view and delete commands, which carry the same names.
namespace vorpane::shell::query {

enum class GroupSort { kSavings, kSize, kCount };
enum class FolderSort { kReclaim, kSize, kCount };
enum class KeepFallback { kOldest, kNewest, kShortestPath };
enum class ReportUnits { kDecimal, kBinary };

struct Filters {
  std::string text;
  uint64_t min_bytes = 0;
  bool redundant_only = false;
  std::optional<std::string> under;
  std::optional<std::string> name;
  std::optional<std::string> ext;
};

struct KeepTypeRule {
  std::string ext;  // required
  std::vector<std::string> prefer_under;
  std::vector<std::string> avoid_under;
  KeepFallback fallback = KeepFallback::kOldest;  // never taken over from the enclosing KeepSpec
};

struct KeepPin {
  std::string hash;  // required: the group's content digest
  std::string path;  // required: the file to keep
};

struct KeepSpec {
  std::vector<std::string> prefer_under;
  std::vector<std::string> avoid_under;
  KeepFallback fallback = KeepFallback::kOldest;
  std::vector<KeepTypeRule> by_type;
  std::vector<KeepPin> pins;
  std::vector<std::string> delete_only_under;
};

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

// Readers: the record with every default filled in, or ReadError with the reader's message.
Filters read_filters(const Json& v);
KeepSpec read_keep_spec(const Json& v);
GroupSort read_group_sort(const Json& v);
FolderSort read_folder_sort(const Json& v);
KeepFallback read_keep_fallback(const Json& v);
ReportUnits read_report_units(const Json& v);
DuplicatesReportQuery read_duplicates_report_query(const Json& v);

// Writers: every key, in the record's order, as a JSON value to nest or send.
Json to_json(const Filters& f);
Json to_json(const KeepSpec& k);
Json to_json(GroupSort s);
Json to_json(FolderSort s);
Json to_json(KeepFallback f);
Json to_json(ReportUnits u);
Json to_json(const DuplicatesReportQuery& q);

// The compact text the engine receives (no whitespace, standard escaping).
template <typename Record>
std::string write_record(const Record& r) {
  return compact_json(to_json(r));
}

}  // namespace vorpane::shell::query

#endif  // VORPANE_SHELL_COMMANDS_QUERY_RECORDS_H_
