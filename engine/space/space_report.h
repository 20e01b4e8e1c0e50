// The plain-text Disk Space Report of one folder of a disk-space scan, or of the whole scan.
// The report is not computed from the section: it gathers the same rows that the four answers of
// the Disk Space page (overview, folder contents, largest folders, largest files) are written
// from, and takes its model from them, so the report always shows what the page shows.
#ifndef VORPANE_ENGINE_SPACE_SPACE_REPORT_H_
#define VORPANE_ENGINE_SPACE_SPACE_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "base/space_requests.h"
#include "session/query_records.h"
#include "space/space_records.h"

struct ResultsSession;

namespace vorpane::engine {

// Reads the whole query text; any refusal is a JSON reading code.
[[nodiscard]] Result<SpaceReportQuery> parse_space_report_query(std::string_view text);

// One node as the report shows it: name and path repaired to valid UTF-8.
struct ReportNode {
  std::string kind;  // "dir", "file" or "all"
  std::string name;
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t logical = 0;
  std::uint64_t files = 0;
  std::uint64_t dirs = 0;
};

struct TypeBytes {
  std::uint64_t bytes = 0;
  std::uint8_t type = 0;
};

struct ContentsGroup {
  std::vector<ReportNode> items;
  CountBytes rest;
};

struct SpaceReportModel {
  // From the query.
  std::optional<std::string> path;
  std::uint64_t contents = 0;
  std::uint64_t folders_asked = 0;
  std::uint64_t files_asked = 0;
  std::optional<std::string> volume_name;
  std::optional<std::uint32_t> node_id;
  std::int32_t utc_offset = 0;
  std::optional<std::uint8_t> type;
  ReportUnits units = ReportUnits::kBinary;
  // From the overview.
  std::vector<std::string> roots;
  std::int64_t generated_at = 0;  // milliseconds
  std::string mount;
  std::uint64_t total = 0, free = 0, available = 0;
  std::uint64_t scan_files = 0, scan_dirs = 0, scan_bytes = 0;
  std::uint64_t dataless_files = 0, dataless_logical = 0, hard_links = 0, incomplete_dirs = 0;
  std::uint64_t removed_count = 0, removed_bytes = 0;
  std::uint64_t unreadable = 0, denied = 0, privacy = 0, partial = 0;
  std::uint64_t other_volume = 0, app_library = 0, credentials = 0, excluded = 0, trash = 0;
  bool recorded = false;
  // From the folder contents.
  ReportNode node;
  std::vector<TypeBytes> types;
  std::vector<ContentsGroup> groups;
  // From the largest items.
  std::vector<ReportNode> folders;
  std::vector<ReportNode> files;
};

// Appends the whole report text of the model.
void render_space_report(std::string& out, const SpaceReportModel& m);

// The report's answer {"text","file_name"} for the session, or NULL with its last message set.
const char* build_space_report(ResultsSession& s, std::string_view query);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_SPACE_SPACE_REPORT_H_
