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

#include "base/errors.h"
#include "base/json.h"
#include "base/report_text.h"
#include "results/folder_views.h"
#include "results/summary.h"
#include "session/query_records.h"
#include "session/session.h"

namespace vorpane::engine {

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

struct ReportModel {
  std::vector<std::string> roots;
  SummaryFigures summary;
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
    std::vector<OverlapRow> rows;  // the strings borrow the mapped results file
    std::uint64_t only = 0;
    Filters filters;
  } overlaps_section;

  std::int32_t utc_offset = 0;
  ReportUnits units = ReportUnits::kBinary;
};

// Gathers the model from the rows of the summary, group, set and overlap views. 30 or 31 for a
// damaged file; no partial model is answered.
[[nodiscard]] Result<ReportModel> build_report_model(ResultsSession& s,
                                                     const DuplicatesReportQuery& q);

// The plain-text "Duplicates Report" of the model.
void write_text_report(std::string& out, const ReportModel& m);

// Pieces of the text, shared with its tests.
void write_grouped_count(std::string& out, std::uint64_t n);
void write_reclaim_text(std::string& out, std::uint64_t deletable, std::uint64_t reclaimable,
                        std::string_view suffix, ReportUnits units);
void write_section_summary(std::string& out, std::uint64_t total, std::string_view singular,
                           std::string_view plural, std::optional<std::string_view> sort_label,
                           const Filters& filters, ReportUnits units, std::uint64_t listed,
                           bool overlaps);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_RESULTS_DUPLICATES_REPORT_H_
