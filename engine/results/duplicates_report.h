// The plain-text duplicates report: its query, the model gathered from the same views that
// answer the interface (so the report shows exactly the rows, figures, keepers and flags the user
// saw), and the text written from that model.
#ifndef VORPANE_ENGINE_RESULTS_DUPLICATES_REPORT_H_
#define VORPANE_ENGINE_RESULTS_DUPLICATES_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "results/query_records.h"
#include "results/session.h"

namespace vorpane::engine {

struct ReportGroupsQuery {
  Filters filters;
  std::uint64_t limit = 50;  // 0 leaves the section out; at most 1,000 are used
  std::uint64_t files = 10;  // at most 50 are used
  GroupSort sort = GroupSort::kSavings;
  KeepSpec keep;
};

struct ReportSetsQuery {
  Filters filters;
  std::uint64_t limit = 50;
  std::uint64_t dirs = 10;  // at most 200 are used
  FolderSort sort = FolderSort::kReclaim;
};

struct ReportOverlapsQuery {
  std::uint64_t only = 5;
  std::uint64_t limit = 25;
  Filters filters;
};

struct DuplicatesReportQuery {
  ReportUnits units = ReportUnits::kBinary;
  std::int32_t utc_offset = 0;  // seconds east of UTC
  ReportGroupsQuery groups;
  ReportSetsQuery sets;
  ReportOverlapsQuery overlaps;
};

// The whole query text: one object and nothing after it. Any refusal is a JSON reading error.
[[nodiscard]] Result<DuplicatesReportQuery> parse_duplicates_report_query(std::string_view text);

struct ReportGroupRow {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t savings = 0;
  std::uint64_t deletable = 0;
  std::vector<std::string> files;
  std::vector<std::int64_t> mtimes;  // milliseconds since 1970 UTC
  std::optional<std::string> keeper;
  std::vector<bool> locked;
  std::vector<std::uint32_t> clones;
  std::vector<bool> elsewhere;
};

struct ReportMember {
  std::string path;
  std::int64_t newest_mtime = 0;  // milliseconds
  std::uint32_t storage_class = 0;
  bool locked = false;
};

struct ReportSetRow {
  std::uint64_t index = 0;
  std::uint64_t count = 0;
  std::uint64_t file_count = 0;
  std::uint64_t bytes = 0;
  std::uint64_t reclaimable = 0;
  std::uint64_t deletable = 0;
  std::vector<ReportMember> members;
};

struct ReportOverlapSide {
  std::string path;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t identical_copies = 1;
  std::uint64_t shared_files = 0;
  std::uint64_t shared_bytes = 0;
  std::uint64_t only_count = 0;
  std::vector<std::string> only;
  bool complete = true;
};

struct ReportOverlapRow {
  std::string relation;
  ReportOverlapSide a, b;
};

struct ReportModel {
  std::vector<std::string> roots;
  std::int64_t generated_at = 0;  // milliseconds since 1970 UTC
  std::uint64_t files_scanned = 0, bytes_scanned = 0, duplicate_groups = 0, duplicate_files = 0,
                space_savings = 0, deletable_savings = 0, scan_time_ns = 0, failed_paths = 0,
                dataless_skipped = 0, dataless_bytes = 0, dirs_analyzed = 0, dirs_incomplete = 0,
                identical_sets = 0, overlaps = 0, redundant_pairs = 0, reclaimable = 0,
                deletable_reclaimable = 0;
  bool has_directories = false;
  bool overlaps_capped = false;
  std::uint64_t removed = 0;

  struct {
    bool present = false;
    std::uint64_t total = 0;
    std::vector<ReportGroupRow> rows;
    std::uint64_t files_cap = 0;
    GroupSort sort = GroupSort::kSavings;
    Filters filters;
  } groups;
  struct {
    bool present = false;
    std::uint64_t total = 0;
    std::vector<ReportSetRow> rows;
    std::uint64_t dirs_cap = 0;
    FolderSort sort = FolderSort::kReclaim;
    Filters filters;
  } sets;
  struct {
    bool present = false;
    std::uint64_t total = 0;
    std::vector<ReportOverlapRow> rows;
    std::uint64_t only = 0;
    Filters filters;
  } overlaps_section;

  std::int32_t utc_offset = 0;
  ReportUnits units = ReportUnits::kBinary;
};

// Gathers the model from the summary, group, set, set-member and overlap views. 31 for a
// damaged file, or a JSON reading error; no partial model is answered.
[[nodiscard]] Result<ReportModel> build_report_model(ResultsSession& s,
                                                     const DuplicatesReportQuery& q);

// Readers of the nested view objects (a side of an overlap; an array of folder entries).
[[nodiscard]] Result<ReportOverlapSide> parse_overlap_side(JsonReader& r);
[[nodiscard]] Result<std::vector<ReportMember>> parse_folder_entries(JsonReader& r);

// The plain-text "Duplicates Report" of the model.
void write_text_report(std::string& out, const ReportModel& m);

// Pieces of the text, shared with its tests.
void write_grouped_count(std::string& out, std::uint64_t n);
void write_report_date(std::string& out, std::int64_t time_ms, std::int32_t utc_offset);
void write_reclaim_text(std::string& out, std::uint64_t deletable, std::uint64_t reclaimable,
                        std::string_view suffix, ReportUnits units);
void write_section_summary(std::string& out, std::uint64_t total, std::string_view singular,
                           std::string_view plural, std::optional<std::string_view> sort_label,
                           const Filters& filters, ReportUnits units, std::uint64_t listed,
                           bool overlaps);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_RESULTS_DUPLICATES_REPORT_H_
