// The Disk Space Report: its query, the model taken from the rows of the page's four answers,
// the text, and the entry.
#include "space/space_report.h"

#include <algorithm>
#include <iterator>

#include "base/c_guard.h"
#include "base/json.h"
#include "base/report_text.h"
#include "base/utf8.h"
#include "core/file_types.h"
#include "core/skip_rules.h"
#include "session/session.h"
#include "session/space_index.h"
#include "space/space_children.h"
#include "space/space_largest.h"
#include "space/space_overview.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

constexpr std::uint64_t kContentsCap = 500;
constexpr std::uint64_t kFoldersCap = 200;
constexpr std::uint64_t kFilesCap = 200;

constexpr std::string_view kTypeDisplayNames[kTypeCategoryCount] = {
    "Media", "Documents", "Code", "Archives", "Applications", "System", "Other"};

// ---- The model from the gathered rows -------------------------------------------------------

ReportNode report_node(const SpaceNodeRow& row) {
  ReportNode n;
  n.kind = space_node_kind_name(row.kind);
  // The model holds names as the text shows them.
  n.name = report_name(row.name);
  n.path = report_name(row.path);
  n.bytes = row.bytes;
  n.logical = row.logical;
  n.files = row.files;
  n.dirs = row.dirs;
  return n;
}

std::vector<ReportNode> report_nodes(const std::vector<SpaceNodeRow>& rows) {
  std::vector<ReportNode> nodes;
  nodes.reserve(rows.size());
  for (const SpaceNodeRow& row : rows) nodes.push_back(report_node(row));
  return nodes;
}

void take_overview(SpaceReportModel& m, const SpaceOverview& o) {
  for (const std::string& root : o.roots) m.roots.push_back(report_name(root));
  m.generated_at = o.generated_at;
  m.mount = report_name(o.mount);
  m.total = o.volume_total;
  m.free = o.volume_free;
  m.available = o.volume_available;
  m.scan_files = o.totals.files;
  m.scan_dirs = o.totals.dirs;
  m.scan_bytes = o.totals.bytes;
  m.dataless_files = o.totals.dataless;
  m.dataless_logical = o.dataless_logical;
  m.hard_links = o.hard_links;
  m.incomplete_dirs = o.incomplete_dirs;
  m.removed_count = o.removed_count;
  m.removed_bytes = o.removed_bytes;
  m.recorded = o.recorded;
  const auto skipped = [&](SkipReason r) { return o.skipped[static_cast<std::size_t>(r)]; };
  m.unreadable = skipped(SkipReason::kUnreadable);
  m.denied = skipped(SkipReason::kDenied);
  m.privacy = skipped(SkipReason::kPrivacy);
  m.partial = skipped(SkipReason::kPartial);
  m.other_volume = skipped(SkipReason::kOtherVolume);
  m.app_library = skipped(SkipReason::kAppLibrary);
  m.credentials = skipped(SkipReason::kCredentials);
  m.excluded = skipped(SkipReason::kExcluded);
  m.trash = skipped(SkipReason::kTrash);
}

void take_contents(SpaceReportModel& m, const SpaceChildrenRows& c) {
  m.node = report_node(c.node);
  for (std::size_t k = 0; k < kTypeCategoryCount; ++k) {
    m.types.push_back({c.listed.totals.type_bytes[k], static_cast<std::uint8_t>(k)});
  }
  m.groups.push_back({report_nodes(c.items), c.rest});
}

// ---- Writing the text --------------------------------------------------------------------------

constexpr std::string_view kNoteIndent = "          ";

std::string_view size_text(const SpaceReportModel& m, std::uint64_t bytes, char (&buf)[32]) {
  return write_size_text(bytes, m.units == ReportUnits::kBinary, buf);
}

void write_size(std::string& out, const SpaceReportModel& m, std::uint64_t bytes) {
  char buf[32];
  out.append(size_text(m, bytes, buf));
}

void write_report_label(std::string& out, std::string_view label) {
  out.append(label);
  if (label.size() < 10) out.append(10 - label.size(), ' ');
}

// The size text right-aligned in width characters.
void write_padded_size(std::string& out, const SpaceReportModel& m, std::uint64_t bytes,
                       std::size_t width) {
  char buf[32];
  const std::string_view size = size_text(m, bytes, buf);
  if (size.size() < width) out.append(width - size.size(), ' ');
  out.append(size);
}

void write_size_line(std::string& out, const SpaceReportModel& m, std::uint64_t bytes,
                     std::size_t width, std::string_view text) {
  out.append("  ");
  write_padded_size(out, m, bytes, width);
  out.append("  ").append(text);
}

std::size_t size_width(const SpaceReportModel& m, std::uint64_t bytes) {
  char buf[32];
  return size_text(m, bytes, buf).size();
}

void write_size_list(std::string& out, const SpaceReportModel& m,
                     const std::vector<ReportNode>& list, std::string_view empty) {
  if (list.empty()) {
    out.append("  ").append(empty).push_back('\n');
    return;
  }
  std::size_t width = 0;
  for (const ReportNode& n : list) width = std::max(width, size_width(m, n.bytes));
  for (const ReportNode& n : list) {
    write_size_line(out, m, n.bytes, width, n.path);
    out.push_back('\n');
  }
}

void write_notes(std::string& out, const SpaceReportModel& m) {
  if (m.recorded) {
    const std::uint64_t a = sat_add(sat_add(m.unreadable, m.denied), sat_add(m.privacy, m.partial));
    const std::uint64_t b =
        sat_add(sat_add(m.other_volume, m.app_library), sat_add(m.credentials, m.excluded));
    if (a > 0 || b > 0 || m.trash > 0) {
      out.append(kNoteIndent);
      if (a > 0) {
        write_count_noun(out, a, "item", "items");
        out.append(" could not be read.");
      }
      if (a > 0 && b > 0) out.push_back(' ');
      if (b > 0) {
        write_count_noun(out, b, "item", "items");
        out.append(" excluded.");
      }
      if (m.trash > 0)
        out.append(a > 0 || b > 0 ? " The Trash is not counted." : "The Trash is not counted.");
      out.push_back('\n');
    }
  } else if (m.incomplete_dirs > 0) {
    out.append(kNoteIndent);
    write_count_noun(out, m.incomplete_dirs, "folder", "folders");
    out.append(" could not be read in full (permission, or only in iCloud).\n");
  }
  if (m.dataless_files > 0) {
    out.append(kNoteIndent);
    write_count_noun(out, m.dataless_files, "file", "files");
    out.append(m.dataless_files == 1 ? " is" : " are").append(" only in iCloud (");
    write_size(out, m, m.dataless_logical);
    out.append(" not on this disk).\n");
  }
  if (m.hard_links > 0) {
    out.append(kNoteIndent);
    write_count_noun(out, m.hard_links, "extra hard link", "extra hard links");
    out.append(" counted once.\n");
  }
  if (m.removed_count > 0) {
    out.append(kNoteIndent);
    write_count_noun(out, m.removed_count, "item", "items");
    out.append(" (");
    write_size(out, m, m.removed_bytes);
    out.append(") moved to the Trash since the scan.\n");
  }
}

void write_by_type(std::string& out, const SpaceReportModel& m) {
  out.append("\nBy Type\n");
  std::vector<TypeBytes> kept(m.types);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const TypeBytes& a, const TypeBytes& b) { return a.bytes > b.bytes; });
  kept.erase(
      std::remove_if(kept.begin(), kept.end(), [](const TypeBytes& t) { return t.bytes == 0; }),
      kept.end());
  if (kept.empty()) {
    out.append("  No files here.\n");
    return;
  }
  u128 total = 0;
  std::size_t name_width = 0, width = 0;
  for (const TypeBytes& t : kept) {
    total += t.bytes;
    name_width = std::max(name_width, kTypeDisplayNames[std::min<std::size_t>(t.type, 6)].size());
    width = std::max(width, size_width(m, t.bytes));
  }
  for (const TypeBytes& t : kept) {
    const std::string_view name = kTypeDisplayNames[std::min<std::size_t>(t.type, 6)];
    out.append("  ").append(name).append(name_width - name.size(), ' ').append("  ");
    write_padded_size(out, m, t.bytes, width);
    const u128 share = (200 * static_cast<u128>(t.bytes) + total) / (2 * total);
    if (share == 0) {
      out.append("   <1%");
    } else {
      out.append("  ");
      write_decimal_u128(out, 3, ' ', share);
      out.push_back('%');
    }
    out.push_back('\n');
  }
}

void write_contents(std::string& out, const SpaceReportModel& m) {
  out.append("\nContents\n");
  static const ContentsGroup kNone;
  const ContentsGroup& g = m.groups.empty() ? kNone : m.groups.front();
  std::size_t width = 0;
  for (const ReportNode& n : g.items) width = std::max(width, size_width(m, n.bytes));
  if (g.rest.count > 0) width = std::max(width, size_width(m, g.rest.bytes));
  std::string name;
  for (const ReportNode& n : g.items) {
    name = n.name;
    if (n.kind != "file" && (name.empty() || name.back() != '/')) name.push_back('/');
    write_size_line(out, m, n.bytes, width, name);
    out.push_back('\n');
  }
  if (g.items.empty()) out.append("  Empty folder.\n");
  if (g.rest.count > 0) {
    std::string more;
    write_count_noun(more, g.rest.count, "more item", "more items");
    write_size_line(out, m, g.rest.bytes, width, more);
    out.push_back('\n');
  }
}

// The offset of local time in seconds: a number, or a string of its digits.

}  // namespace

Result<SpaceReportQuery> parse_space_report_query(std::string_view text) {
  return read_query<SpaceReportQuery>(text);
}

void render_space_report(std::string& out, const SpaceReportModel& m) {
  out.append("Disk Space Report\n\n");
  write_report_label(out, "Folder:");
  out.append(m.node.kind == "all" ? std::string_view("Whole scan") : std::string_view(m.node.path));
  out.push_back('\n');

  write_report_label(out, "Size:");
  write_size(out, m, m.node.bytes);
  out.append(" on disk");
  if (m.node.logical != m.node.bytes) {
    out.append(", ");
    write_size(out, m, m.node.logical);
    out.append(" apparent");
  }
  out.append(", ");
  write_count_noun(out, m.node.files, "file", "files");
  out.append(", ");
  write_count_noun(out, m.node.dirs, "folder", "folders");
  out.push_back('\n');

  write_report_label(out, "Disk:");
  if (m.volume_name) {
    out.append(*m.volume_name).append(" (").append(m.mount).append(")");
  } else {
    out.append(m.mount);
  }
  out.append(", ");
  write_size(out, m, m.total - std::min(m.free, m.total));
  out.append(" used of ");
  write_size(out, m, m.total);
  out.append(", ");
  write_size(out, m, m.available);
  out.append(" available\n");

  write_report_label(out, "Scanned:");
  for (std::size_t i = 0; i < m.roots.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(m.roots[i]);
  }
  out.append(" on ");
  write_report_date(out, m.generated_at, m.utc_offset);
  out.append(" at ");
  write_time_of_day(out, m.generated_at, m.utc_offset);
  out.append(", ");
  write_size(out, m, m.scan_bytes);
  out.append(" in ");
  write_count_noun(out, m.scan_files, "file", "files");
  out.append(", ");
  write_count_noun(out, m.scan_dirs, "folder", "folders");
  out.push_back('\n');
  write_notes(out, m);

  write_by_type(out, m);
  write_contents(out, m);
  out.append("\nLargest Folders\n");
  write_size_list(out, m, m.folders, "No folders below this one.");
  out.append("\nTop ").append(std::to_string(m.files.size())).append(" Files");
  if (m.type) {
    out.append(" (").append(kTypeDisplayNames[std::min<std::size_t>(*m.type, 6)]).append(")");
  }
  out.push_back('\n');
  write_size_list(out, m, m.files, "No files here.");
}

const char* build_space_report(ResultsSession& s, std::string_view text) {
  s.begin_call();
  auto q = parse_space_report_query(text);
  if (!q) {
    set_report_query_error(s.message, q.code());
    return nullptr;
  }
  std::optional<SpaceView> view = space_index_get(s);
  if (!view) return nullptr;

  // The rows of the four answers the page receives for this folder.
  auto overview = gather_space_overview(
      *view, s.roots, seconds_to_ms_clamped(s.header.generated_at), s.header.scan_time_ns);
  if (!overview) return finish_space_query(s, overview.code());
  SpaceChildrenQuery cq;
  cq.node = q->node;
  cq.path = q->path;
  cq.by = ChildrenGrouping::kFolder;
  cq.depth = 1;
  cq.limit = std::min(q->contents, kContentsCap);
  cq.per_group = 40;
  cq.nested_limit = 16;
  cq.offset = 0;
  auto contents = gather_space_children(*view, cq);
  if (!contents) return finish_space_query(s, contents.code());
  std::vector<SpaceNodeRow> largest[2];  // folders, files
  for (const bool want_files : {false, true}) {
    SpaceLargestQuery lq;
    lq.node = q->node;
    lq.path = q->path;
    lq.kind = want_files ? LargestKind::kFiles : LargestKind::kFolders;
    lq.limit = std::min(want_files ? q->files : q->folders, want_files ? kFilesCap : kFoldersCap);
    if (want_files) lq.type = q->type;
    auto items = gather_space_largest(*view, lq);
    if (!items) return finish_space_query(s, items.code());
    largest[want_files] = std::move(items.value());
  }

  SpaceReportModel m;
  m.path = q->path;
  m.contents = q->contents;
  m.folders_asked = q->folders;
  m.files_asked = q->files;
  if (q->volume_name) m.volume_name = report_name(*q->volume_name);
  m.node_id = q->node;
  m.utc_offset = q->utc_offset;
  m.type = q->type;
  m.units = q->units;
  take_overview(m, overview.value());
  take_contents(m, contents.value());
  m.folders = report_nodes(largest[0]);
  m.files = report_nodes(largest[1]);

  std::string report;
  render_space_report(report, m);
  std::optional<std::string_view> label;
  if (m.node.kind != "all") label = m.node.path;
  const std::string name = report_file_name("disk-space", label, m.generated_at, m.utc_offset);
  s.answer.clear();
  write_report_result(s.answer, report, name);
  return s.finish_answer();
}

}  // namespace vorpane::engine

extern "C" {

const char* engine_space_report(ResultsSession* session, const char* query) {
  if (session == nullptr || query == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(nullptr, &session->message, [&] {
    return vorpane::engine::build_space_report(*session, query);
  });
}

}  // extern "C"
