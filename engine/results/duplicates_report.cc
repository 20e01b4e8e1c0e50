// The duplicates report: query, model and text.
#include "results/duplicates_report.h"

#include <algorithm>
#include <iterator>

#include "core/c_guard.h"
#include "core/paths.h"
#include "results/folder_views.h"
#include "results/group_views.h"
#include "results/report_text.h"
#include "results/summary.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

// ---- Reading the query --------------------------------------------------------------------

// A signed integer number (no fraction, no exponent).
Result<std::int64_t> read_i64(JsonReader& r) {
  auto t = r.next();
  if (!t) return Result<std::int64_t>::failure(t.code());
  if (t.value() != JsonToken::kNumber) return Result<std::int64_t>::failure(err::kUnexpectedToken);
  std::string_view text = r.text();
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  auto magnitude = parse_u64_text(text);
  if (!magnitude) return Result<std::int64_t>::failure(magnitude.code());
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  if (magnitude.value() > limit) return Result<std::int64_t>::failure(err::kOverflow);
  if (negative) return static_cast<std::int64_t>(0 - magnitude.value());
  return static_cast<std::int64_t>(magnitude.value());
}

ErrorCode read_i64_member(JsonReader& r, void* target) {
  auto v = read_i64(r);
  if (!v) return v.code();
  *static_cast<std::int64_t*>(target) = v.value();
  return err::kOk;
}

ErrorCode read_i32_member(JsonReader& r, void* target) {
  auto v = read_i64(r);
  if (!v) return v.code();
  if (v.value() < INT32_MIN || v.value() > INT32_MAX) return err::kOverflow;
  *static_cast<std::int32_t*>(target) = static_cast<std::int32_t>(v.value());
  return err::kOk;
}

ErrorCode read_u32_member(JsonReader& r, void* target) {
  auto v = json_read_u64(r);
  if (!v) return v.code();
  if (v.value() > UINT32_MAX) return err::kOverflow;
  *static_cast<std::uint32_t*>(target) = static_cast<std::uint32_t>(v.value());
  return err::kOk;
}

// An array whose elements each go through read_one into a list.
template <typename T, ErrorCode (*ReadOne)(JsonReader&, T&)>
ErrorCode read_list_member(JsonReader& r, void* target) {
  auto* out = static_cast<std::vector<T>*>(target);
  auto t = r.next();
  if (!t) return t.code();
  if (t.value() != JsonToken::kArrayBegin) return err::kUnexpectedToken;
  out->clear();
  for (;;) {
    auto p = r.peek();
    if (!p) return p.code();
    if (p.value() == JsonToken::kArrayEnd) return r.next().code();
    T item{};
    if (const ErrorCode e = ReadOne(r, item)) return e;
    out->push_back(std::move(item));
  }
}

ErrorCode read_one_i64(JsonReader& r, std::int64_t& out) { return read_i64_member(r, &out); }
ErrorCode read_one_u32(JsonReader& r, std::uint32_t& out) { return read_u32_member(r, &out); }

// std::vector<bool> has no element addresses: read through a byte.
ErrorCode read_bool_list_member(JsonReader& r, void* target) {
  auto* out = static_cast<std::vector<bool>*>(target);
  auto t = r.next();
  if (!t) return t.code();
  if (t.value() != JsonToken::kArrayBegin) return err::kUnexpectedToken;
  out->clear();
  for (;;) {
    auto e = r.next();
    if (!e) return e.code();
    if (e.value() == JsonToken::kArrayEnd) return err::kOk;
    if (e.value() != JsonToken::kTrue && e.value() != JsonToken::kFalse) {
      return err::kUnexpectedToken;
    }
    out->push_back(e.value() == JsonToken::kTrue);
  }
}

ErrorCode read_groups_section(JsonReader& r, void* target) {
  auto& g = *static_cast<ReportGroupsQuery*>(target);
  MemberReader members[] = {
      {"filters", read_filters_member, &g.filters},
      {"limit", read_u64_member, &g.limit},
      {"files", read_u64_member, &g.files},
      {"sort", read_enum_member<GroupSort, parse_group_sort>, &g.sort},
      {"keep", read_keep_spec_member, &g.keep},
  };
  return read_object(r, members, std::size(members));
}

ErrorCode read_sets_section(JsonReader& r, void* target) {
  auto& q = *static_cast<ReportSetsQuery*>(target);
  MemberReader members[] = {
      {"filters", read_filters_member, &q.filters},
      {"limit", read_u64_member, &q.limit},
      {"dirs", read_u64_member, &q.dirs},
      {"sort", read_enum_member<FolderSort, parse_folder_sort>, &q.sort},
  };
  return read_object(r, members, std::size(members));
}

ErrorCode read_overlaps_section(JsonReader& r, void* target) {
  auto& q = *static_cast<ReportOverlapsQuery*>(target);
  MemberReader members[] = {
      {"only", read_u64_member, &q.only},
      {"limit", read_u64_member, &q.limit},
      {"filters", read_filters_member, &q.filters},
  };
  return read_object(r, members, std::size(members));
}

// ---- Reading the views' answers back ------------------------------------------------------

ErrorCode read_group_row(JsonReader& r, ReportGroupRow& row) {
  MemberReader members[] = {
      {"count", read_u64_member, &row.count},
      {"size", read_u64_member, &row.size},
      {"savings", read_u64_member, &row.savings},
      {"deletable", read_u64_member, &row.deletable},
      {"files", read_string_list_member, &row.files},
      {"mtimes", read_list_member<std::int64_t, read_one_i64>, &row.mtimes},
      {"keeper", read_optional_string_member, &row.keeper},
      {"locked", read_bool_list_member, &row.locked},
      {"clones", read_list_member<std::uint32_t, read_one_u32>, &row.clones},
      {"elsewhere", read_bool_list_member, &row.elsewhere},
  };
  return read_object(r, members, std::size(members));
}

ErrorCode read_member(JsonReader& r, ReportMember& m) {
  MemberReader members[] = {
      {"path", read_string_member, &m.path, true},
      {"newest_mtime", read_i64_member, &m.newest_mtime},
      {"storage_class", read_u32_member, &m.storage_class},
      {"locked", read_bool_member, &m.locked},
  };
  return read_object(r, members, std::size(members));
}

ErrorCode read_folder_entries_member(JsonReader& r, void* target) {
  return read_list_member<ReportMember, read_member>(r, target);
}

ErrorCode read_set_row(JsonReader& r, ReportSetRow& row) {
  MemberReader members[] = {
      {"index", read_u64_member, &row.index},
      {"count", read_u64_member, &row.count},
      {"file_count", read_u64_member, &row.file_count},
      {"bytes", read_u64_member, &row.bytes},
      {"reclaimable", read_u64_member, &row.reclaimable},
      {"deletable", read_u64_member, &row.deletable},
      {"dirs", read_folder_entries_member, &row.members},
  };
  return read_object(r, members, std::size(members));
}

ErrorCode read_side_member(JsonReader& r, void* target) {
  auto side = parse_overlap_side(r);
  if (!side) return side.code();
  *static_cast<ReportOverlapSide*>(target) = std::move(side.value());
  return err::kOk;
}

ErrorCode read_overlap_row(JsonReader& r, ReportOverlapRow& row) {
  MemberReader members[] = {
      {"relation", read_string_member, &row.relation},
      {"a", read_side_member, &row.a},
      {"b", read_side_member, &row.b},
  };
  return read_object(r, members, std::size(members));
}

// A page answer {"rows":[...],"total":N,...}: the rows are appended to rows; answers how many.
template <typename Row, ErrorCode (*ReadRow)(JsonReader&, Row&)>
Result<std::size_t> read_page(std::string_view json, std::vector<Row>& rows, std::uint64_t& total) {
  std::vector<Row> page;
  JsonReader r(json);
  MemberReader members[] = {
      {"rows", read_list_member<Row, ReadRow>, &page},
      {"total", read_u64_member, &total},
  };
  if (const ErrorCode e = read_object(r, members, std::size(members))) {
    return Result<std::size_t>::failure(e);
  }
  const std::size_t n = page.size();
  for (Row& row : page) rows.push_back(std::move(row));
  return n;
}

ErrorCode read_summary(std::string_view json, ReportModel& m) {
  JsonReader r(json);
  MemberReader members[] = {
      {"roots", read_string_list_member, &m.roots},
      {"generated_at", read_i64_member, &m.generated_at},
      {"files_scanned", read_u64_member, &m.files_scanned},
      {"bytes_scanned", read_u64_member, &m.bytes_scanned},
      {"duplicate_groups", read_u64_member, &m.duplicate_groups},
      {"duplicate_files", read_u64_member, &m.duplicate_files},
      {"space_savings", read_u64_member, &m.space_savings},
      {"deletable_savings", read_u64_member, &m.deletable_savings},
      {"scan_time_ns", read_u64_member, &m.scan_time_ns},
      {"failed_paths", read_u64_member, &m.failed_paths},
      {"dataless_skipped", read_u64_member, &m.dataless_skipped},
      {"dataless_bytes", read_u64_member, &m.dataless_bytes},
      {"dirs_analyzed", read_u64_member, &m.dirs_analyzed},
      {"dirs_incomplete", read_u64_member, &m.dirs_incomplete},
      {"identical_sets", read_u64_member, &m.identical_sets},
      {"overlaps", read_u64_member, &m.overlaps},
      {"redundant_pairs", read_u64_member, &m.redundant_pairs},
      {"reclaimable", read_u64_member, &m.reclaimable},
      {"deletable_reclaimable", read_u64_member, &m.deletable_reclaimable},
      {"has_directories", read_bool_member, &m.has_directories},
      {"overlaps_capped", read_bool_member, &m.overlaps_capped},
  };
  return read_object(r, members, std::size(members));
}

constexpr std::uint64_t kMaxRows = 1000;
constexpr std::uint64_t kPageRows = 200;

ErrorCode gather_groups(ResultsSession& s, const ReportGroupsQuery& q, ReportModel& m) {
  const std::uint64_t n = std::min(q.limit, kMaxRows);
  auto order = select_groups(s, q.sort, q.filters);
  if (!order) return order.code();
  GroupQuery page;
  page.sort = q.sort;
  page.filters = q.filters;
  page.keep = q.keep;
  const PreparedFilters no_bulk;
  std::string json;
  for (std::uint64_t offset = 0; offset < n;) {
    page.offset = offset;
    page.limit = std::min(n - offset, kPageRows);
    json.clear();
    JsonWriter w(json);
    if (const ErrorCode e = write_groups_json(s, w, order.value(), page, no_bulk)) return e;
    auto got = read_page<ReportGroupRow, read_group_row>(json, m.groups.rows, m.groups.total);
    if (!got) return got.code();
    if (got.value() == 0) break;
    offset += got.value();
  }
  return err::kOk;
}

ErrorCode gather_sets(ResultsSession& s, const ReportSetsQuery& q, ReportModel& m) {
  const std::uint64_t n = std::min(q.limit, kMaxRows);
  const std::uint64_t cap = m.sets.dirs_cap;
  FolderQuery fq;
  fq.filters = q.filters;
  fq.sort = q.sort;
  std::string json;
  for (std::uint64_t offset = 0; offset < n;) {
    fq.offset = offset;
    fq.limit = std::min(n - offset, kPageRows);
    auto page = select_sets(s, fq);
    if (!page) return page.code();
    json.clear();
    JsonWriter w(json);
    if (const ErrorCode e = write_sets_json(s, w, page.value(), offset)) return e;
    auto got = read_page<ReportSetRow, read_set_row>(json, m.sets.rows, m.sets.total);
    if (!got) return got.code();
    if (got.value() == 0) break;
    offset += got.value();
  }
  // The set view lists a few members; a row that wants more takes them from the member list.
  for (ReportSetRow& row : m.sets.rows) {
    if (row.members.size() >= std::min(row.count, cap)) continue;
    auto set = read_set(s, row.index);
    if (!set) return set.code();
    auto live = set_live_members(s, set->first, set->count);
    if (!live) return live.code();
    json.clear();
    JsonWriter w(json);
    write_dir_entries(s, w, live.value(), std::min<std::uint64_t>(cap, live->size()));
    JsonReader r(json);
    auto members = parse_folder_entries(r);
    if (!members) return members.code();
    row.members = std::move(members.value());
  }
  return err::kOk;
}

ErrorCode gather_overlaps(ResultsSession& s, const ReportOverlapsQuery& q, ReportModel& m) {
  const std::uint64_t n = std::min(q.limit, kMaxRows);
  FolderQuery fq;
  fq.filters = q.filters;
  fq.sort = FolderSort::kReclaim;
  std::string json;
  for (std::uint64_t offset = 0; offset < n;) {
    fq.offset = offset;
    fq.limit = std::min(n - offset, kPageRows);
    auto page = select_overlaps(s, fq);
    if (!page) return page.code();
    json.clear();
    JsonWriter w(json);
    if (const ErrorCode e = write_overlaps_json(s, w, page.value(), offset)) return e;
    auto got = read_page<ReportOverlapRow, read_overlap_row>(json, m.overlaps_section.rows,
                                                             m.overlaps_section.total);
    if (!got) return got.code();
    if (got.value() == 0) break;
    offset += got.value();
  }
  return err::kOk;
}

// ---- Writing the text ---------------------------------------------------------------------

constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "
constexpr std::string_view kIndent = "          ";

void write_size(std::string& out, std::uint64_t size, ReportUnits units) {
  char buf[32];
  out.append(write_size_text(size, units == ReportUnits::kBinary, buf));
}

void write_label(std::string& out, std::string_view label) {
  out.append(label);
  out.append(label.size() < 10 ? 10 - label.size() : 0, ' ');
}

// Civil seconds of a time in milliseconds, shifted by the offset; nothing before 1970.
std::int64_t civil_seconds(std::int64_t time_ms, std::int32_t utc_offset) {
  std::int64_t s = time_ms / 1000;
  if (time_ms % 1000 < 0) --s;  // floor
  s += utc_offset;
  return s < 0 ? 0 : s;
}

void write_two_digits(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void write_time_of_day(std::string& out, std::int64_t time_ms, std::int32_t utc_offset) {
  const std::int64_t of_day = civil_seconds(time_ms, utc_offset) % 86400;
  write_two_digits(out, static_cast<int>(of_day / 3600));
  out.push_back(':');
  write_two_digits(out, static_cast<int>(of_day % 3600 / 60));
}

void write_duration(std::string& out, std::uint64_t ns) {
  const std::uint64_t s = ns / 1000000000;
  if (s < 60) {
    out.append(std::to_string(s)).append(" s");
  } else if (s < 3600) {
    out.append(std::to_string(s / 60)).append(" min ").append(std::to_string(s % 60)).append(" s");
  } else {
    out.append(std::to_string(s / 3600))
        .append(" h ")
        .append(std::to_string(s % 3600 / 60))
        .append(" min");
  }
}

// A size text whose number drops trailing zero decimals ("10.0 MB" -> "10 MB").
void write_short_size(std::string& out, std::uint64_t size, ReportUnits units) {
  char buf[32];
  std::string_view text = write_size_text(size, units == ReportUnits::kBinary, buf);
  const std::size_t space = text.find(' ');
  std::string_view number = text.substr(0, space);
  if (number.find('.') != std::string_view::npos) {
    while (number.back() == '0') number.remove_suffix(1);
    if (number.back() == '.') number.remove_suffix(1);
  }
  out.append(number);
  if (space != std::string_view::npos) out.append(text.substr(space));
}

std::string_view group_sort_label(GroupSort sort) {
  switch (sort) {
    case GroupSort::kSize:
      return "file size";
    case GroupSort::kCount:
      return "copies";
    case GroupSort::kSavings:
      break;
  }
  return "space to reclaim";
}

std::string_view set_sort_label(FolderSort sort) {
  switch (sort) {
    case FolderSort::kSize:
      return "size of one copy";
    case FolderSort::kCount:
      return "copies";
    case FolderSort::kReclaim:
      break;
  }
  return "space to reclaim";
}

void write_sets_section(std::string& out, const ReportModel& m) {
  out.append("\nIdentical Folders\n");
  write_section_summary(out, m.sets.total, "set", "sets", set_sort_label(m.sets.sort),
                        m.sets.filters, m.units, m.sets.rows.size(), false);
  std::uint64_t number = 0;
  for (const ReportSetRow& row : m.sets.rows) {
    out.append("\n").append(std::to_string(++number)).append(". ");
    if (!row.members.empty()) out.append(last_path_component(row.members.front().path));
    out.append("\n   ");
    write_count_noun(out, row.count, "copy", "copies");
    out.append(kDot);
    write_count_noun(out, row.file_count, "file", "files");
    out.append(kDot);
    write_size(out, row.bytes, m.units);
    out.append(" each").append(kDot);
    write_reclaim_text(out, row.deletable, row.reclaimable, "", m.units);
    out.push_back('\n');
    const std::size_t listed = std::min<std::uint64_t>(row.members.size(), m.sets.dirs_cap);
    for (std::size_t i = 0; i < listed; ++i) {
      const ReportMember& member = row.members[i];
      out.append("   ").append(member.path).append("  (newest file ");
      write_report_date(out, member.newest_mtime, m.utc_offset);
      if (member.locked) out.append(", protected");
      if (i > 0 && member.storage_class != 0) {
        for (std::size_t k = 0; k < i; ++k) {
          if (row.members[k].storage_class == member.storage_class) {
            out.append(", shares its storage with copy ").append(std::to_string(k + 1));
            break;
          }
        }
      }
      out.append(")\n");
    }
    if (listed < row.count) {
      out.append("   and ");
      write_grouped_count(out, row.count - listed);
      out.append(" more\n");
    }
  }
}

void write_overlap_side(std::string& out, const ReportModel& m, char letter,
                        const ReportOverlapSide& side) {
  out.append("   ").append(1, letter).append(": ").append(side.path).append("\n      ");
  write_count_noun(out, side.files, "file", "files");
  out.append(kDot);
  write_size(out, side.bytes, m.units);
  out.append(kDot).append("shares ");
  write_count_noun(out, side.shared_files, "file", "files");
  out.append(" (");
  write_size(out, side.shared_bytes, m.units);
  out.append(")");
  if (side.only_count > 0) {
    out.append(kDot);
    write_count_noun(out, side.only_count, "file", "files");
    out.append(" only here");
  } else {
    out.append(kDot).append("nothing only here");
  }
  if (!side.complete) out.append(kDot).append("could not be read completely");
  if (side.identical_copies >= 2) {
    out.append(kDot).append("stands for ");
    write_grouped_count(out, side.identical_copies);
    out.append(" identical copies");
  }
  out.push_back('\n');
  const std::uint64_t k = std::min<std::uint64_t>(side.only.size(), m.overlaps_section.only);
  if (k == 0) return;
  for (std::uint64_t i = 0; i < k; ++i) {
    out.append("        only here: ").append(side.only[i]).push_back('\n');
  }
  if (side.only_count > k) {
    out.append("        and ");
    write_grouped_count(out, side.only_count - k);
    out.append(" more only here\n");
  }
}

void write_overlaps_section(std::string& out, const ReportModel& m) {
  out.append("\nOverlapping Folders\n");
  write_section_summary(out, m.overlaps_section.total, "pair", "pairs", "shared size",
                        m.overlaps_section.filters, m.units, m.overlaps_section.rows.size(), true);
  if (m.overlaps_capped) {
    out.append("The scan kept the ");
    write_grouped_count(out, m.overlaps);
    out.append(" largest pairs; more folders may overlap.\n");
  }
  std::uint64_t number = 0;
  for (const ReportOverlapRow& row : m.overlaps_section.rows) {
    out.append("\n").append(std::to_string(++number)).append(". ");
    if (row.relation == "same_content") {
      out.append("A and B hold the same files, named or arranged differently\n");
    } else if (row.relation == "a_in_b") {
      out.append("B holds all of A\n");
    } else if (row.relation == "b_in_a") {
      out.append("A holds all of B\n");
    } else {
      out.append("Each holds files the other does not\n");
    }
    write_overlap_side(out, m, 'A', row.a);
    write_overlap_side(out, m, 'B', row.b);
  }
}

void write_group_files(std::string& out, const ReportModel& m, const ReportGroupRow& row) {
  const std::size_t listed = std::min<std::uint64_t>(row.files.size(), m.groups.files_cap);
  bool keeper_listed = false;
  for (std::size_t j = 0; j < listed; ++j) {
    const std::string& path = row.files[j];
    const bool keep = row.keeper && *row.keeper == path;
    keeper_listed = keeper_listed || keep;
    out.append(keep ? "   keep " : "        ").append(path).append("  (modified ");
    if (j < row.mtimes.size()) write_report_date(out, row.mtimes[j], m.utc_offset);
    if (j < row.locked.size() && row.locked[j]) out.append(", protected");
    if (j > 0 && j < row.clones.size() && row.clones[j] != 0) {
      for (std::size_t k = 0; k < j; ++k) {
        if (row.clones[k] == row.clones[j]) {
          out.append(", clone of copy ").append(std::to_string(k + 1));
          break;
        }
      }
    }
    if (j < row.elsewhere.size() && row.elsewhere[j]) {
      out.append(", shares its storage with a file outside the scan");
    }
    out.append(")\n");
  }
  if (listed < row.count) {
    out.append("   and ");
    write_grouped_count(out, row.count - listed);
    out.append(" more");
    if (row.keeper && !keeper_listed) out.append("; keeps ").append(*row.keeper);
    out.push_back('\n');
  }
}

void write_groups_section(std::string& out, const ReportModel& m) {
  out.append("\nDuplicate Files\n");
  write_section_summary(out, m.groups.total, "group", "groups", group_sort_label(m.groups.sort),
                        m.groups.filters, m.units, m.groups.rows.size(), false);
  std::uint64_t number = 0;
  for (const ReportGroupRow& row : m.groups.rows) {
    out.append("\n").append(std::to_string(++number)).append(". ");
    write_size(out, row.size, m.units);
    out.append(" each").append(kDot);
    write_count_noun(out, row.count, "copy", "copies");
    out.append(kDot);
    write_reclaim_text(out, row.deletable, row.savings, "", m.units);
    out.push_back('\n');
    write_group_files(out, m, row);
  }
}

const char* duplicates_report(ResultsSession& s, const char* text) {
  s.begin_call();
  if (s.has_space_section) {
    s.message.set("these results are a disk-space scan; use the disk-space report");
    return nullptr;
  }
  auto q = parse_duplicates_report_query(text);
  if (!q) {
    set_report_query_error(s.message);
    return nullptr;
  }
  auto model = build_report_model(s, q.value());
  if (!model) {
    s.message.set_from_error(model.code());
    return nullptr;
  }
  std::string report;
  write_text_report(report, model.value());
  std::optional<std::string_view> label;
  if (model->roots.size() == 1) label = model->roots.front();
  const std::string name =
      report_file_name("duplicates", label, model->generated_at, model->utc_offset);
  write_report_result(s.answer, report, name);
  return s.finish_answer();
}

}  // namespace

Result<DuplicatesReportQuery> parse_duplicates_report_query(std::string_view text) {
  DuplicatesReportQuery q;
  JsonReader r(text);
  MemberReader members[] = {
      {"units", read_enum_member<ReportUnits, parse_report_units>, &q.units},
      {"utc_offset", read_i32_member, &q.utc_offset},
      {"groups", read_groups_section, &q.groups},
      {"sets", read_sets_section, &q.sets},
      {"overlaps", read_overlaps_section, &q.overlaps},
  };
  if (const ErrorCode e = read_object(r, members, std::size(members))) {
    return Result<DuplicatesReportQuery>::failure(e);
  }
  if (const ErrorCode e = r.expect_end()) return Result<DuplicatesReportQuery>::failure(e);
  return q;
}

Result<ReportOverlapSide> parse_overlap_side(JsonReader& r) {
  ReportOverlapSide side;
  MemberReader members[] = {
      {"path", read_string_member, &side.path, true},
      {"files", read_u64_member, &side.files},
      {"bytes", read_u64_member, &side.bytes},
      {"identical_copies", read_u64_member, &side.identical_copies},
      {"shared_files", read_u64_member, &side.shared_files},
      {"shared_bytes", read_u64_member, &side.shared_bytes},
      {"only_count", read_u64_member, &side.only_count},
      {"only", read_string_list_member, &side.only},
      {"complete", read_bool_member, &side.complete},
  };
  if (const ErrorCode e = read_object(r, members, std::size(members))) {
    return Result<ReportOverlapSide>::failure(e);
  }
  return side;
}

Result<std::vector<ReportMember>> parse_folder_entries(JsonReader& r) {
  std::vector<ReportMember> out;
  if (const ErrorCode e = read_folder_entries_member(r, &out)) {
    return Result<std::vector<ReportMember>>::failure(e);
  }
  return out;
}

Result<ReportModel> build_report_model(ResultsSession& s, const DuplicatesReportQuery& q) {
  ReportModel m;
  std::string json;
  {
    JsonWriter w(json);
    if (const ErrorCode e = write_summary_json(s, w)) return Result<ReportModel>::failure(e);
  }
  if (const ErrorCode e = read_summary(json, m)) return Result<ReportModel>::failure(e);
  m.removed = s.removed.paths.size();

  m.groups.present = q.groups.limit > 0;
  m.groups.files_cap = std::min<std::uint64_t>(q.groups.files, 50);
  m.groups.sort = q.groups.sort;
  m.groups.filters = q.groups.filters;
  if (m.groups.present) {
    if (const ErrorCode e = gather_groups(s, q.groups, m)) return Result<ReportModel>::failure(e);
  }
  m.sets.present = q.sets.limit > 0;
  m.sets.dirs_cap = std::min<std::uint64_t>(q.sets.dirs, 200);
  m.sets.sort = q.sets.sort;
  m.sets.filters = q.sets.filters;
  if (m.sets.present) {
    if (const ErrorCode e = gather_sets(s, q.sets, m)) return Result<ReportModel>::failure(e);
  }
  m.overlaps_section.present = q.overlaps.limit > 0;
  m.overlaps_section.only = q.overlaps.only;
  m.overlaps_section.filters = q.overlaps.filters;
  if (m.overlaps_section.present) {
    if (const ErrorCode e = gather_overlaps(s, q.overlaps, m)) {
      return Result<ReportModel>::failure(e);
    }
  }
  m.utc_offset = q.utc_offset;
  m.units = q.units;
  return m;
}

void write_grouped_count(std::string& out, std::uint64_t n) {
  const std::string digits = std::to_string(n);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
}

void write_report_date(std::string& out, std::int64_t time_ms, std::int32_t utc_offset) {
  const CivilDate d = civil_from_days(civil_seconds(time_ms, utc_offset) / 86400);
  write_decimal_u128(out, 4, '0', static_cast<u128>(d.year));
  out.push_back('-');
  write_two_digits(out, d.month);
  out.push_back('-');
  write_two_digits(out, d.day);
}

void write_reclaim_text(std::string& out, std::uint64_t deletable, std::uint64_t reclaimable,
                        std::string_view suffix, ReportUnits units) {
  if (deletable == 0 && reclaimable > 0) {
    out.append("nothing to reclaim").append(suffix).append(" (");
    write_size(out, reclaimable, units);
    out.append(" is kept by protected locations)");
    return;
  }
  write_size(out, deletable, units);
  out.append(" to reclaim").append(suffix);
  if (deletable < reclaimable) {
    out.append(" (");
    write_size(out, reclaimable - deletable, units);
    out.append(" more is kept by protected locations)");
  }
}

void write_section_summary(std::string& out, std::uint64_t total, std::string_view singular,
                           std::string_view plural, std::optional<std::string_view> sort_label,
                           const Filters& filters, ReportUnits units, std::uint64_t listed,
                           bool overlaps) {
  write_count_noun(out, total, singular, plural);
  if (sort_label) out.append(kDot).append("sorted by ").append(*sort_label);
  if (overlaps && filters.redundant_only) out.append(kDot).append("partial overlaps hidden");
  if (filters.under) out.append(kDot).append("in ").append(*filters.under);
  if (filters.name) out.append(kDot).append("named ").append(*filters.name);
  if (filters.ext) {
    out.append(kDot).append(filters.ext->empty() ? std::string_view("no extension")
                                                 : std::string_view(*filters.ext));
  }
  std::string_view text = filters.text;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty()) out.append(kDot).append("path contains \"").append(text).append("\"");
  if (filters.min_bytes > 0) {
    out.append(kDot);
    write_short_size(out, filters.min_bytes, units);
    out.append(" or more");
  }
  if (total == 0) {
    out.append(". None match.\n");
  } else if (listed >= total) {
    out.append(". All of them:\n");
  } else {
    out.append(". The first ");
    write_grouped_count(out, listed);
    out.append(":\n");
  }
}

void write_text_report(std::string& out, const ReportModel& m) {
  out.append("Duplicates Report\n\n");
  write_label(out, "Scanned:");
  for (std::size_t i = 0; i < m.roots.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(m.roots[i]);
  }
  out.append(" on ");
  write_report_date(out, m.generated_at, m.utc_offset);
  out.append(" at ");
  write_time_of_day(out, m.generated_at, m.utc_offset);
  out.append(", ");
  write_count_noun(out, m.files_scanned, "file", "files");
  out.append(" (");
  write_size(out, m.bytes_scanned, m.units);
  out.append(") in ");
  write_duration(out, m.scan_time_ns);
  out.push_back('\n');

  write_label(out, "Files:");
  write_count_noun(out, m.duplicate_files, "duplicate file", "duplicate files");
  out.append(" in ");
  write_count_noun(out, m.duplicate_groups, "group", "groups");
  out.append(", ");
  write_reclaim_text(out, m.deletable_savings, m.space_savings, "", m.units);
  out.push_back('\n');

  if (m.has_directories) {
    write_label(out, "Folders:");
    write_count_noun(out, m.identical_sets, "identical folder set", "identical folder sets");
    out.append(", ");
    write_reclaim_text(out, m.deletable_reclaimable, m.reclaimable, " as whole folders", m.units);
    out.push_back('\n');
    out.append(kIndent);
    if (m.overlaps_capped) {
      out.append("the ");
      write_grouped_count(out, m.overlaps);
      out.append(" largest overlapping pairs");
    } else {
      write_count_noun(out, m.overlaps, "overlapping pair", "overlapping pairs");
    }
    out.append(", ");
    write_grouped_count(out, m.redundant_pairs);
    out.append(" where one folder holds all of the other\n");
    out.append(kIndent);
    write_count_noun(out, m.dirs_analyzed, "folder", "folders");
    out.append(" compared");
    if (m.dirs_incomplete > 0) {
      out.append(", ");
      write_grouped_count(out, m.dirs_incomplete);
      out.append(" could not be read completely and are not offered for deletion");
    }
    out.push_back('\n');
  }
  if (m.failed_paths > 0) {
    out.append(kIndent);
    write_count_noun(out, m.failed_paths, "folder", "folders");
    out.append(" given to the scan could not be read.\n");
  }
  if (m.dataless_skipped > 0) {
    out.append(kIndent);
    write_count_noun(out, m.dataless_skipped, "file", "files");
    out.append(" only in iCloud ").append(m.dataless_skipped == 1 ? "was" : "were");
    out.append(" not compared (");
    write_size(out, m.dataless_bytes, m.units);
    out.append(" not on this disk).\n");
  }
  out.append(kIndent).append("These figures are the scan's.");
  if (m.removed > 0) {
    out.push_back(' ');
    write_count_noun(out, m.removed, "item", "items");
    out.append(" deleted since are left out of the lists below.");
  }
  out.push_back('\n');

  if (m.sets.present && m.has_directories) write_sets_section(out, m);
  if (m.overlaps_section.present && m.has_directories) write_overlaps_section(out, m);
  if (m.groups.present) write_groups_section(out, m);
}

}  // namespace vorpane::engine

extern "C" {

const char* engine_duplicates_report(ResultsSession* session, const char* query) {
  if (session == nullptr || query == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(nullptr, &session->message, [&] {
    return vorpane::engine::duplicates_report(*session, query);
  });
}

}  // extern "C"
