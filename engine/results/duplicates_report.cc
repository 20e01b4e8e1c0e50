// The duplicates report: query, model and text.
#include "results/duplicates_report.h"

#include <algorithm>
#include <iterator>

#include "base/c_guard.h"
#include "base/report_text.h"
#include "base/utf8.h"
#include "platform/path_text.h"
#include "protection/protected.h"
#include "results/folder_views.h"
#include "results/group_views.h"
#include "results/summary.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

// ---- Gathering the views' rows --------------------------------------------------------------

ReportGroupRow report_row(const GroupRow& g) {
  // Builds the plain-text duplicates report in two stages: rows of the group, folder-set and
  // overlap views are copied into a ReportModel, and the model is then written out as text.
  // build_report_model takes the scan's figures first and gathers, page by page, the sections the
  // query asks for. write_text_report works from the model alone, which therefore also carries the
  // caps, filters, units and time offset. duplicates_report runs the whole path from the query
  // text to the named report in the session's answer, or to a message and null.
  const std::span<const LiveFile> live = g.files;
  const std::size_t shown = std::min(live.size(), kFilesPerGroupRow);
  ReportGroupRow row;
  // The full number of live files, although the loop below copies no more than kFilesPerGroupRow;
  // the writer gets its "and N more" from the difference.
  row.count = live.size();
  row.size = g.size;
  row.savings = g.savings;
  row.deletable = g.deletable;
  // The vectors run in parallel: index k means the same file in each of them.
  for (std::size_t k = 0; k < shown; ++k) {
    row.files.push_back(utf8_repaired(live[k].path));
    row.mtimes.push_back(seconds_to_ms(live[k].mtime));
    row.locked.push_back(g.locked[k] != 0);
    row.clones.push_back(clone_number(live, k));
    row.elsewhere.push_back(linked_elsewhere(live[k]));
  }
  // Stored as a path of its own because the keeper may lie beyond the files copied above.
  if (g.keeper) row.keeper = utf8_repaired(live[*g.keeper].path);
  return row;
}

// members caps the folders copied, while count keeps the full number for the "and N more" line.
// Protection is looked up here for each copied folder, so a higher cap costs more lookups.
ReportSetRow report_row(const SetRow& set, std::size_t members, const ProtectedContext& ctx) {
  ReportSetRow row;
  row.index = set.index;
  row.count = set.members.size();
  row.file_count = set.file_count;
  row.bytes = set.bytes;
  row.reclaimable = set.reclaimable;
  row.deletable = set.deletable;
  for (std::size_t i = 0; i < members && i < set.members.size(); ++i) {
    const FolderMember& m = set.members[i];
    row.members.push_back({utf8_repaired(m.path), seconds_to_ms(m.newest_mtime), m.storage_class,
                           classify_protected_folder(ctx, m.path)});
  }
  return row;
}

// The most rows a section can hold; a larger limit in the query is cut to this.
constexpr std::uint64_t kMaxRows = 1000;
constexpr std::uint64_t kPageRows = 200;

// Reads up to `n` rows, at most kPageRows a time: `read_page(offset, limit, got)` adds the rows
// from `offset` on and counts them in `got`. A page that adds none ends the reading.
template <typename ReadPage>
ErrorCode read_in_pages(std::uint64_t n, ReadPage&& read_page) {
  // With n at 450 and rows to spare, the pages ask for 200, 200 and 50. If the view has just 250
  // rows, the second page brings 50, the third brings none and the loop stops, so a limit above
  // the total does no harm.
  for (std::uint64_t offset = 0; offset < n;) {
    std::uint64_t got = 0;
    if (const ErrorCode e = read_page(offset, std::min(n - offset, kPageRows), got)) return e;
    if (got == 0) break;
    // Moves on by the rows received, not the rows asked for, so a short page leaves no gap.
    offset += got;
  }
  return err::kOk;
}

ErrorCode gather_groups(ResultsSession& s, const ReportGroupsQuery& q, ReportModel& m) {
  const std::uint64_t n = std::min(q.limit, kMaxRows);
  auto order = select_groups(s, q.sort, q.filters);
  if (!order) return order.code();
  // The number of groups that match, not the number listed; the section heading compares the two.
  m.groups.total = order->size();
  GroupQuery page;
  page.sort = q.sort;
  page.filters = q.filters;
  page.keep = q.keep;
  const PreparedFilters no_bulk;
  return read_in_pages(n, [&](std::uint64_t offset, std::uint64_t limit, std::uint64_t& got) {
    page.offset = offset;
    page.limit = limit;
    return visit_group_rows(s, order.value(), page, no_bulk, [&](const GroupRow& g) {
      m.groups.rows.push_back(report_row(g));
      ++got;
      return err::kOk;
    });
  });
}

ErrorCode gather_sets(ResultsSession& s, const ReportSetsQuery& q, ReportModel& m) {
  const std::uint64_t n = std::min(q.limit, kMaxRows);
  // The set view lists a few members; a report that wants more takes them all up to its cap.
  const std::size_t members = std::max<std::uint64_t>(m.sets.dirs_cap, kMembersPerSetRow);
  // Made once for the section and used for every folder in it.
  const ProtectedContext ctx = s.protected_context();
  FolderQuery fq;
  fq.filters = q.filters;
  fq.sort = q.sort;
  return read_in_pages(n, [&](std::uint64_t offset, std::uint64_t limit, std::uint64_t& got) {
    fq.offset = offset;
    fq.limit = limit;
    // Unlike gather_groups, which selects once and pages through that order, each page here makes
    // its own selection with a new offset and limit.
    auto page = select_sets(s, fq);
    if (!page) return page.code();
    m.sets.total = page->total;
    return visit_set_rows(s, page.value(), [&](const SetRow& set) {
      m.sets.rows.push_back(report_row(set, members, ctx));
      ++got;
      return err::kOk;
    });
  });
}

ErrorCode gather_overlaps(ResultsSession& s, const ReportOverlapsQuery& q, ReportModel& m) {
  const std::uint64_t n = std::min(q.limit, kMaxRows);
  FolderQuery fq;
  fq.filters = q.filters;
  // The query offers no choice of order, and write_overlaps_section prints a fixed label for it,
  // so the two have to change together.
  fq.sort = FolderSort::kReclaim;
  return read_in_pages(n, [&](std::uint64_t offset, std::uint64_t limit, std::uint64_t& got) {
    fq.offset = offset;
    fq.limit = limit;
    auto page = select_overlaps(s, fq);
    if (!page) return page.code();
    m.overlaps_section.total = page->total;
    for (const std::uint64_t index : page->indices) {
      auto o = read_overlap_row(s, index);
      if (!o) return o.code();
      m.overlaps_section.rows.push_back(std::move(o.value()));
    }
    // A row that cannot be read ends the gathering with its error, so on reaching this line each
    // index has given one row.
    got = page->indices.size();
    return err::kOk;
  });
}

// ---- Writing the text ---------------------------------------------------------------------

constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "
// Ten spaces, the width write_label pads to, so that continuation lines stand under the text after
// a label.
constexpr std::string_view kIndent = "          ";

void write_size(std::string& out, std::uint64_t size, ReportUnits units) {
  char buf[32];
  out.append(write_size_text(size, units == ReportUnits::kBinary, buf));
}

void write_label(std::string& out, std::string_view label) {
  out.append(label);
  // The test keeps the unsigned subtraction from wrapping into a huge count for a label longer
  // than ten. "Files:" has 6 characters and gets 4 spaces.
  out.append(label.size() < 10 ? 10 - label.size() : 0, ' ');
}

void write_duration(std::string& out, std::uint64_t ns) {
  const std::uint64_t s = ns / 1000000000;
  // Fractions are dropped: 59.9 s is written as "59 s". From one hour on the seconds go too, so
  // 3725 s becomes "1 h 2 min".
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
  // Zeros are stripped only after a decimal point; without this test "100 MB" would shrink to "1
  // MB". The point also stops the loop: "10.0" becomes "10.", and then loses the point, while
  // "1.50" becomes "1.5".
  if (number.find('.') != std::string_view::npos) {
    while (number.back() == '0') number.remove_suffix(1);
    if (number.back() == '.') number.remove_suffix(1);
  }
  out.append(number);
  // The rest starts at the space, so the unit keeps its distance from the number.
  if (space != std::string_view::npos) out.append(text.substr(space));
}

std::string_view group_sort_label(GroupSort sort) {
  switch (sort) {
    case GroupSort::kSize:
      return "file size";
    case GroupSort::kCount:
      return "copies";
    // Handled by the return after the switch. Without a default case, compilers that check enum
    // switches can point out a value added later.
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
  // The number of rows gathered is passed next to the total, so the heading can say whether the
  // list is complete.
  write_section_summary(out, m.sets.total, "set", "sets", set_sort_label(m.sets.sort),
                        m.sets.filters, m.units, m.sets.rows.size(), false);
  std::uint64_t number = 0;
  for (const ReportSetRow& row : m.sets.rows) {
    out.append("\n").append(std::to_string(++number)).append(". ");
    // A row without members still gets its number and figures, just no name.
    if (!row.members.empty()) {
      // The set is titled with the last path component of its first member; the other copies may
      // be named differently.
      append_report_name(out, platform::last_path_component(row.members.front().path));
    }
    out.append("\n   ");
    write_count_noun(out, row.count, "copy", "copies");
    out.append(kDot);
    write_count_noun(out, row.file_count, "file", "files");
    out.append(kDot);
    write_size(out, row.bytes, m.units);
    out.append(" each").append(kDot);
    write_reclaim_text(out, row.deletable, row.reclaimable, "", m.units);
    out.push_back('\n');
    // gather_sets may copy more members than dirs_cap, because it takes at least
    // kMembersPerSetRow, so the cap is applied again here. With 12 copies and a cap of 5, five are
    // listed and the last line says 7 more.
    const std::size_t listed = std::min<std::uint64_t>(row.members.size(), m.sets.dirs_cap);
    for (std::size_t i = 0; i < listed; ++i) {
      const ReportMember& member = row.members[i];
      out.append("   ");
      append_report_name(out, member.path);
      out.append("  (newest file ");
      write_report_date(out, member.newest_mtime, m.utc_offset);
      if (member.locked) out.append(", protected");
      // Class 0 never matches. Otherwise the first earlier member of the same class is named,
      // counting from 1: classes 5, 0, 5, 5 make the third and fourth both point to copy 1.
      // Looking back no further than i means the copy named is already on the page.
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
    // Measured against the full count, not members.size(), because the members copied into the row
    // may themselves be cut short.
    if (listed < row.count) {
      out.append("   and ");
      write_grouped_count(out, row.count - listed);
      out.append(" more\n");
    }
  }
}

void write_overlap_side(std::string& out, const ReportModel& m, char letter,
                        const OverlapSideRow& side) {
  out.append("   ").append(1, letter).append(": ");
  append_report_name(out, side.path);
  out.append("\n      ");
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
  // A side that was not fully read may have files missing from the figures printed before, hence
  // the note next to them.
  if (!side.complete) out.append(kDot).append("could not be read completely");
  // A count of one would say nothing beyond the folder already named, so the text starts at two.
  if (side.identical_copies >= 2) {
    out.append(kDot).append("stands for ");
    write_grouped_count(out, side.identical_copies);
    out.append(" identical copies");
  }
  out.push_back('\n');
  // The row may hold fewer paths than only_count says, so the list is bounded by both the paths at
  // hand and the cap of the query.
  const std::uint64_t k = std::min<std::uint64_t>(side.only.size(), m.overlaps_section.only);
  // With nothing to list, the "more only here" line is dropped too; the count already stands in
  // the line above.
  if (k == 0) return;
  for (std::uint64_t i = 0; i < k; ++i) {
    out.append("        only here: ");
    append_report_name(out, side.only[i]);
    out.push_back('\n');
  }
  // With only_count at 40, ten paths in the row and a cap of 5, five are printed and 35 are
  // reported as more.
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
  // Uses the count from the scan's summary, not the section's total, which the filters may have
  // made smaller.
  if (m.summary.overlaps_capped) {
    out.append("The scan kept the ");
    write_grouped_count(out, m.summary.overlaps);
    out.append(" largest pairs; more folders may overlap.\n");
  }
  std::uint64_t number = 0;
  for (const OverlapRow& row : m.overlaps_section.rows) {
    out.append("\n").append(std::to_string(++number)).append(". ");
    // The relation is matched by its text. Anything but these three values gets the wording of a
    // partial overlap, so a new relation needs a branch of its own.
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
  // Remembers whether the copy to keep was printed, so that the closing line can name it when the
  // cap cut it off.
  bool keeper_listed = false;
  for (std::size_t j = 0; j < listed; ++j) {
    const std::string& path = row.files[j];
    // Compared as text. The keeper and the files went through the same utf8_repaired, so one file
    // gives equal strings on both sides.
    const bool keep = row.keeper && *row.keeper == path;
    keeper_listed = keeper_listed || keep;
    // Both prefixes are 8 characters wide, which keeps the paths aligned.
    out.append(keep ? "   keep " : "        ");
    append_report_name(out, path);
    out.append("  (modified ");
    // The size tests here and below allow a row whose side vectors are shorter than files: a fact
    // that is missing is left out rather than read past the end.
    if (j < row.mtimes.size()) write_report_date(out, row.mtimes[j], m.utc_offset);
    if (j < row.locked.size() && row.locked[j]) out.append(", protected");
    // Number 0 means no clone relation. For others the first earlier file with the same number is
    // named, so the third of three clones points to copy 1, not to copy 2.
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
    // In a group of 12 with 5 listed, a keeper in position 8 has no "keep" mark above, so it is
    // named after "and 7 more" and the reader still learns which copy stays.
    if (row.keeper && !keeper_listed) {
      out.append("; keeps ");
      append_report_name(out, *row.keeper);
    }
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
    // Passes what can be deleted and what the duplicates take up in all; write_reclaim_text words
    // the difference as kept by protected locations.
    write_reclaim_text(out, row.deletable, row.savings, "", m.units);
    out.push_back('\n');
    write_group_files(out, m, row);
  }
}

const char* duplicates_report(ResultsSession& s, const char* text) {
  s.begin_call();
  // Tested before the query is read, so results of the wrong kind are reported as such even when
  // the query has an error too.
  if (s.has_space_section) {
    s.message.set("these results are a disk-space scan; use the disk-space report");
    return nullptr;
  }
  auto q = parse_duplicates_report_query(text);
  if (!q) {
    set_report_query_error(s.message, q.code());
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
  // A single scanned root lends its name to the report file; with several, the name is made
  // without one. The label is a view into model->roots, so the model has to outlive the call
  // below.
  if (model->roots.size() == 1) label = model->roots.front();
  const std::string name =
      report_file_name("duplicates", label, model->summary.generated_at, model->utc_offset);
  write_report_result(s.answer, report, name);
  return s.finish_answer();
}

}  // namespace

Result<DuplicatesReportQuery> parse_duplicates_report_query(std::string_view text) {
  return read_query<DuplicatesReportQuery>(text);
}

Result<ReportModel> build_report_model(ResultsSession& s, const DuplicatesReportQuery& q) {
  ReportModel m;
  auto figures = summary_figures(s);
  if (!figures) return Result<ReportModel>::failure(figures.code());
  m.summary = figures.value();
  for (const std::string& root : s.roots) m.roots.push_back(utf8_repaired(root));
  m.removed = s.removed.paths.size();

  // A limit of 0 turns a section off: nothing is gathered for it and no heading is written.
  m.groups.present = q.groups.limit > 0;
  // At most 50 files per group, and fewer if kFilesPerGroupRow is lower, since report_row copies
  // no more than that.
  m.groups.files_cap = std::min<std::uint64_t>(q.groups.files, 50);
  m.groups.sort = q.groups.sort;
  m.groups.filters = q.groups.filters;
  if (m.groups.present) {
    if (const ErrorCode e = gather_groups(s, q.groups, m)) return Result<ReportModel>::failure(e);
  }
  m.sets.present = q.sets.limit > 0;
  // Has to be set before gather_sets runs, which reads it to decide how many members to copy.
  m.sets.dirs_cap = std::min<std::uint64_t>(q.sets.dirs, 200);
  m.sets.sort = q.sets.sort;
  m.sets.filters = q.sets.filters;
  if (m.sets.present) {
    if (const ErrorCode e = gather_sets(s, q.sets, m)) return Result<ReportModel>::failure(e);
  }
  m.overlaps_section.present = q.overlaps.limit > 0;
  // Taken over without a cap; write_overlap_side limits it to the paths each row holds.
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
    // A comma goes in where the digits left are a multiple of three: 1234567 gets one before the 2
    // (6 left) and one before the 5 (3 left), giving 1,234,567. The i > 0 test spares 123456 a
    // leading comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
}

void write_reclaim_text(std::string& out, std::uint64_t deletable, std::uint64_t reclaimable,
                        std::string_view suffix, ReportUnits units) {
  // Covers the case where protection holds everything back. When both figures are 0 the code goes
  // on to the plain wording with a size of zero.
  if (deletable == 0 && reclaimable > 0) {
    out.append("nothing to reclaim").append(suffix).append(" (");
    write_size(out, reclaimable, units);
    out.append(" is kept by protected locations)");
    return;
  }
  write_size(out, deletable, units);
  out.append(" to reclaim").append(suffix);
  // With 3 MB deletable out of 5 MB, the text says 3 MB to reclaim and 2 MB more kept. The
  // comparison also guards the unsigned subtraction against wrapping.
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
  // redundant_only is mentioned for folder pairs alone; the other sections pass overlaps as false.
  if (overlaps && filters.redundant_only) out.append(kDot).append("partial overlaps hidden");
  // The separator and "in " are appended while the argument is evaluated, before
  // append_report_name runs, so they land ahead of the name.
  if (filters.under) append_report_name(out.append(kDot).append("in "), *filters.under);
  if (filters.name) append_report_name(out.append(kDot).append("named "), *filters.name);
  if (filters.ext) {
    // A filter that is present but empty selects files without an extension, which differs from
    // having no extension filter, where nothing is printed.
    if (filters.ext->empty()) {
      out.append(kDot).append("no extension");
    } else {
      append_report_name(out.append(kDot), *filters.ext);
    }
  }
  // Blanks at both ends are trimmed from this view, so a search text of nothing but spaces and
  // tabs is not mentioned.
  std::string_view text = filters.text;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty()) {
    append_report_name(out.append(kDot).append("path contains \""), text);
    out.push_back('"');
  }
  if (filters.min_bytes > 0) {
    out.append(kDot);
    // The short form suits a threshold someone picked: "10 MB or more" rather than "10.0 MB or
    // more".
    write_short_size(out, filters.min_bytes, units);
    out.append(" or more");
  }
  // Has to come first: with a total of 0 the next test, 0 >= 0, would also hold and announce "All
  // of them" above an empty list. A total of 250 with 100 rows gathered ends in "The first 100:".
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
    append_report_name(out, m.roots[i]);
  }
  out.append(" on ");
  write_report_date(out, m.summary.generated_at, m.utc_offset);
  out.append(" at ");
  write_time_of_day(out, m.summary.generated_at, m.utc_offset);
  out.append(", ");
  write_count_noun(out, m.summary.files_scanned, "file", "files");
  out.append(" (");
  write_size(out, m.summary.bytes_scanned, m.units);
  out.append(") in ");
  write_duration(out, m.summary.scan_time_ns);
  out.push_back('\n');

  write_label(out, "Files:");
  write_count_noun(out, m.summary.duplicate_files, "duplicate file", "duplicate files");
  out.append(" in ");
  write_count_noun(out, m.summary.duplicate_groups, "group", "groups");
  out.append(", ");
  // These totals come from the scan's summary and cover all its groups, whatever the filters of
  // the sections below.
  write_reclaim_text(out, m.summary.deletable_savings, m.summary.space_savings, "", m.units);
  out.push_back('\n');

  // Without a folder analysis there are no figures for sets and overlaps, so the block is skipped
  // instead of printing zeros.
  if (m.summary.has_directories) {
    write_label(out, "Folders:");
    write_count_noun(out, m.summary.identical_sets, "identical folder set",
                     "identical folder sets");
    out.append(", ");
    write_reclaim_text(out, m.summary.deletable_reclaimable, m.summary.reclaimable,
                       " as whole folders", m.units);
    out.push_back('\n');
    out.append(kIndent);
    // When the scan stopped at a cap the number is a limit and not a full count, so the wording
    // changes to "the N largest".
    if (m.summary.overlaps_capped) {
      out.append("the ");
      write_grouped_count(out, m.summary.overlaps);
      out.append(" largest overlapping pairs");
    } else {
      write_count_noun(out, m.summary.overlaps, "overlapping pair", "overlapping pairs");
    }
    out.append(", ");
    write_grouped_count(out, m.summary.redundant_pairs);
    out.append(" where one folder holds all of the other\n");
    out.append(kIndent);
    write_count_noun(out, m.summary.dirs_analyzed, "folder", "folders");
    out.append(" compared");
    if (m.summary.dirs_incomplete > 0) {
      out.append(", ");
      write_grouped_count(out, m.summary.dirs_incomplete);
      out.append(" could not be read completely and are not offered for deletion");
    }
    out.push_back('\n');
  }
  if (m.summary.failed_paths > 0) {
    out.append(kIndent);
    write_count_noun(out, m.summary.failed_paths, "folder", "folders");
    out.append(" given to the scan could not be read.\n");
  }
  // These files had no content on the disk to compare, so the report says how many were passed
  // over and how large they are.
  if (m.summary.dataless_skipped > 0) {
    out.append(kIndent);
    write_count_noun(out, m.summary.dataless_skipped, "file", "files");
    out.append(" only in iCloud ").append(m.summary.dataless_skipped == 1 ? "was" : "were");
    out.append(" not compared (");
    write_size(out, m.summary.dataless_bytes, m.units);
    out.append(" not on this disk).\n");
  }
  out.append(kIndent).append("These figures are the scan's.");
  // Removals change the lists but not the scan's figures, so the totals above can be higher than
  // what the sections add up to; this sentence tells the reader why.
  if (m.removed > 0) {
    out.push_back(' ');
    write_count_noun(out, m.removed, "item", "items");
    out.append(" deleted since are left out of the lists below.");
  }
  out.push_back('\n');

  // Both folder sections also need the folder analysis. If a query asks for them over results
  // without one, they are left out together with their headings, while the groups section has no
  // such condition.
  if (m.sets.present && m.summary.has_directories) write_sets_section(out, m);
  if (m.overlaps_section.present && m.summary.has_directories) write_overlaps_section(out, m);
  if (m.groups.present) write_groups_section(out, m);
}

}  // namespace vorpane::engine

extern "C" {

const char* engine_duplicates_report(ResultsSession* session, const char* query) {
  // Without a session there is nowhere to leave a message, and a null query gets the same silent
  // null.
  if (session == nullptr || query == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(nullptr, &session->message, [&] {
    return vorpane::engine::duplicates_report(*session, query);
  });
}

}  // extern "C"
