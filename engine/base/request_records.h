// The request records of the duplicate views (the group page, the identical sets and overlaps,
// the facet counts, the bulk plan and summary, the text report) and of their removals (the rule
// of a removal of duplicates, the folders of a removal of identical folders): their structs, their
// enumerations' names and their fields, each written once here. The shell reads the page's records
// with them before it calls the engine; the engine's entries read the same text with them.
// read_request<Record>(text, forms) (base/record_reader.h) reads a whole text.
#ifndef VORPANE_ENGINE_BASE_REQUEST_RECORDS_H_
#define VORPANE_ENGINE_BASE_REQUEST_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record_reader.h"

namespace vorpane::engine {

enum class Fallback : std::uint8_t { kOldest = 0, kNewest = 1, kShortestPath = 2 };
enum class FolderSort : std::uint8_t { kReclaim = 0, kSize = 1, kCount = 2 };
enum class GroupSort : std::uint8_t { kSavings = 0, kSize = 1, kCount = 2 };
enum class ReportUnits : std::uint8_t { kDecimal = 0, kBinary = 1 };
enum class FacetBy : std::uint8_t { kLocation = 0, kName = 1, kType = 2 };
enum class FacetKind : std::uint8_t { kGroups = 0, kSets = 1, kOverlaps = 2 };

// The names of each enumeration, in tag order ("decimal", "binary").
EnumNames enum_names(Fallback);
EnumNames enum_names(FolderSort);
EnumNames enum_names(GroupSort);
EnumNames enum_names(ReportUnits);
EnumNames enum_names(FacetBy);
EnumNames enum_names(FacetKind);

// The name of a value.
template <typename E>
std::string_view enum_name(E value) {
  return enum_names(E{}).names[static_cast<std::size_t>(value)];
}

// Which rows a view or report considers.
struct Filters {
  std::string text;  // case-insensitive text some path must contain
  std::uint64_t min_bytes = 0;
  bool redundant_only = false;
  std::optional<std::string> under;
  std::optional<std::string> name;
  std::optional<std::string> ext;

  friend bool operator==(const Filters&, const Filters&) = default;
};

// Keep rules for one file extension.
struct KeepTypeRule {
  std::string ext;  // with its leading dot, or empty for files without an extension
  std::vector<std::string> prefer_under;
  std::vector<std::string> avoid_under;
  Fallback fallback = Fallback::kOldest;  // not inherited from the KeepSpec

  friend bool operator==(const KeepTypeRule&, const KeepTypeRule&) = default;
};

// One file chosen by hand as the keeper of its group.
struct KeepPin {
  std::string hash;  // the group's digest as hexadecimal text
  std::string path;

  friend bool operator==(const KeepPin&, const KeepPin&) = default;
};

// Which copy of each duplicate survives.
struct KeepSpec {
  std::vector<std::string> prefer_under;
  std::vector<std::string> avoid_under;
  Fallback fallback = Fallback::kOldest;
  std::vector<KeepTypeRule> by_type;
  std::vector<KeepPin> pins;
  std::vector<std::string> delete_only_under;

  friend bool operator==(const KeepSpec&, const KeepSpec&) = default;
};

// A page of duplicate groups.
struct GroupQuery {
  std::uint64_t offset = 0;
  std::uint64_t limit = 50;
  GroupSort sort = GroupSort::kSavings;
  Filters filters;
  std::optional<Filters> bulk;
  KeepSpec keep;

  friend bool operator==(const GroupQuery&, const GroupQuery&) = default;
};

// A page of identical folder sets or of overlapping folders.
struct FolderQuery {
  std::uint64_t offset = 0;
  std::uint64_t limit = 50;
  Filters filters;
  FolderSort sort = FolderSort::kReclaim;

  friend bool operator==(const FolderQuery&, const FolderQuery&) = default;
};

// The facet counts of one view: which view, by what, under which filters, how many.
struct FacetQuery {
  FacetKind kind = FacetKind::kGroups;
  FacetBy by = FacetBy::kLocation;
  Filters filters;
  std::uint64_t limit = 50;

  friend bool operator==(const FacetQuery&, const FacetQuery&) = default;
};

// What a bulk removal by rule would take: the rule's filters, the paths it never removes, its
// keep rules, the folder the plan looks under and how many rows it lists.
struct PlanQuery {
  Filters filters;
  std::vector<std::string> excluded;
  KeepSpec keep;
  std::optional<std::string> under;
  std::uint64_t limit = 20;

  friend bool operator==(const PlanQuery&, const PlanQuery&) = default;
};

// The sections of the text report of the duplicates.
struct ReportGroupsQuery {
  GroupSort sort = GroupSort::kSavings;
  Filters filters;
  KeepSpec keep;
  std::uint64_t limit = 100;  // 0 leaves the section out; at most 1,000 are used
  std::uint64_t files = 10;   // at most 50 are used

  friend bool operator==(const ReportGroupsQuery&, const ReportGroupsQuery&) = default;
};

struct ReportSetsQuery {
  FolderSort sort = FolderSort::kReclaim;
  Filters filters;
  std::uint64_t limit = 100;
  std::uint64_t dirs = 10;  // at most 200 are used

  friend bool operator==(const ReportSetsQuery&, const ReportSetsQuery&) = default;
};

struct ReportOverlapsQuery {
  Filters filters;
  std::uint64_t limit = 50;
  std::uint64_t only = 5;

  friend bool operator==(const ReportOverlapsQuery&, const ReportOverlapsQuery&) = default;
};

struct DuplicatesReportQuery {
  ReportGroupsQuery groups;
  ReportSetsQuery sets;
  ReportOverlapsQuery overlaps;
  ReportUnits units = ReportUnits::kBinary;
  std::int32_t utc_offset = 0;  // seconds east of UTC

  friend bool operator==(const DuplicatesReportQuery&, const DuplicatesReportQuery&) = default;
};

// The rule of a removal of duplicates: which groups it covers, which paths it never removes, and
// which copy survives.
struct BulkSelection {
  Filters filters;
  std::vector<std::string> excluded;
  KeepSpec keep;

  friend bool operator==(const BulkSelection&, const BulkSelection&) = default;
};

// One folder of a removal of identical folders, and the folders that keep its copy.
struct FolderDelete {
  std::string path;                  // the folder to remove
  std::vector<std::string> keepers;  // folders holding the surviving copy, preferred first
  std::uint64_t bytes = 0;           // its size as the scan saw it; credited when removed

  friend bool operator==(const FolderDelete&, const FolderDelete&) = default;
};

// The fields of each record, read by read_record.
bool read_members(RecordReader& r, Filters& record);
bool read_members(RecordReader& r, KeepTypeRule& record);
bool read_members(RecordReader& r, KeepPin& record);
bool read_members(RecordReader& r, KeepSpec& record);
bool read_members(RecordReader& r, GroupQuery& record);
bool read_members(RecordReader& r, FolderQuery& record);
bool read_members(RecordReader& r, FacetQuery& record);
bool read_members(RecordReader& r, PlanQuery& record);
bool read_members(RecordReader& r, ReportGroupsQuery& record);
bool read_members(RecordReader& r, ReportSetsQuery& record);
bool read_members(RecordReader& r, ReportOverlapsQuery& record);
bool read_members(RecordReader& r, DuplicatesReportQuery& record);
bool read_members(RecordReader& r, BulkSelection& record);
bool read_members(RecordReader& r, FolderDelete& record);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_REQUEST_RECORDS_H_
