// The plain-text duplicates report: its query, its model and every block of its text.
#include "results/duplicates_report.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/results_fixture.h"
#include "protection/removal_log.h"
#include "results/export.h"
#include "support/golden.h"

namespace vorpane::engine {
namespace {

using testing::answer_or_message;
using testing::FileSpec;
using testing::FolderSpec;
using testing::GroupSpec;
using testing::open_results;
using testing::ResultsSpec;
using testing::SetSpec;
using vorpane::testing::golden_mismatch;
using vorpane::testing::TempTree;

// In seconds, like the modification times and `generated_at`.
constexpr std::int64_t kDay = 86400;
// 2024-12-31 23:30:00 UTC.
constexpr std::int64_t kNewYearsEve = 1735687800;

// The report's text and file name from the entry's answer.
struct Report {
  // Exactly one side is filled: after a refusal `text` and `file_name` stay empty, and after a
  // success `failure` does, which is why tests check `failure` first.
  std::string text, file_name, failure;
};

// Calls the entry point as a page would and takes its JSON answer apart. A null answer is turned
// into the session's message, which the tests expect with "NULL: " in front.
Report run_report(ResultsSession* s, const char* query) {
  Report out;
  const char* answer = engine_duplicates_report(s, query);
  if (answer == nullptr) {
    out.failure = answer_or_message(s, answer);
    return out;
  }
  JsonReader r(answer);
  MemberReader members[] = {
      {"text", read_string_member, &out.text, true},
      {"file_name", read_string_member, &out.file_name, true},
  };
  // ASSERT_* cannot be used here, because it returns without a value and this function returns a
  // Report. A malformed answer therefore fails the test but still yields what was read.
  EXPECT_EQ(read_object(r, members, std::size(members)), err::kOk) << answer;
  return out;
}

// `digest` gives each group a content identity of its own; the tests pass different values so that
// groups in one file are not taken for the same content.
GroupSpec group(std::uint64_t size, std::vector<FileSpec> files, std::uint8_t digest) {
  GroupSpec g;
  g.size = size;
  g.files = std::move(files);
  g.digest_byte = digest;
  return g;
}

// Twelve copies, three hard links of one file, a file with links outside the scan, a protected
// folder, sets with shared storage and overlaps of every relation.
ResultsSpec full_spec() {
  // The counters are typed in and not summed up from the groups that follow, so a change to a
  // group leaves them as they are. Two golden files are compared with texts made from this data,
  // so nearly any edit here changes both.
  ResultsSpec spec;
  spec.generated_at = kNewYearsEve;
  spec.counters.files_scanned = 123456;
  spec.counters.bytes_scanned = 5ull << 30;
  spec.counters.duplicate_groups = 3;
  spec.counters.duplicate_files = 19;
  spec.counters.space_savings = 6303000;
  // 7,260 seconds, which is two hours and one minute, given in nanoseconds.
  spec.counters.scan_time_ns = 7260ull * 1000000000;
  spec.counters.dataless_skipped = 1;
  spec.counters.dataless_bytes = 4096;
  spec.failed_paths = 2;
  spec.dirs_analyzed = 1500;
  spec.dirs_incomplete = 3;
  spec.pair_limit_hit = true;
  std::vector<FileSpec> many;
  for (int i = 0; i < 12; ++i) {
    // copy0 is the oldest, twelve days before the scan, and copy11 the youngest, one day before.
    // Twelve is more than the ten files a group shows by default.
    many.push_back({"/r/many/copy" + std::to_string(i), kNewYearsEve - (12 - i) * kDay, 0});
  }
  spec.groups.push_back(group(1000, many, 1));
  // The third value of a file is its link key. The three names with 7 are one storage, 0 shares
  // with nobody, and 9 carries the bit for a link outside the scan: five names but three storages
  // of 3 MiB each.
  spec.groups.push_back(group(3u << 20,
                              {{"/r/a/link1", 1000, 7},
                               {"/r/a/link2", 1000, 7},
                               {"/r/a/link3", 1000, 7},
                               {"/r/keep/orig", 2000, 0},
                               {"/r/b/out", 3000, 9 | group_file_rec::kLinkedOutsideBit}},
                              2));
  spec.groups.push_back(group(10, {{"/r/gone/x", 0, 0}, {"/r/gone/y", 0, 0}}, 3));
  SetSpec photos;
  photos.bytes = 2000000;
  photos.file_count = 40;
  photos.digest_byte = 4;
  // Covers the edges of path output: one path ends in a slash and one is the root of a drive. The
  // path under /r/keep is there for the test that protects that folder.
  photos.folders = {{"/r/photos/2019/", 1, 0, kNewYearsEve},
                    {"/r/backup/2019", 1, 0, 0},
                    {"/r/keep/2019", 0, 0, kDay},
                    {"C:/", 0, 0, 0}};
  spec.sets.push_back(photos);
  SetSpec big;
  big.bytes = 10;
  big.file_count = 1;
  big.digest_byte = 5;
  // Twelve folders exceed both the eight members the set view delivers and the ten a report shows
  // by default, so members have to be fetched separately and then cut.
  for (int i = 0; i < 12; ++i) big.folders.push_back({"/r/big/d" + std::to_string(i)});
  spec.sets.push_back(big);
  StoreOverlap same;
  same.relation = 0;
  same.a = {"/r/o/a", 10, 1000, 0, 0,
            3,        8,  900,  9, {"/r/o/a/1", "/r/o/a/2", "/r/o/a/3", "/r/o/a/4", "/r/o/a/5"},
            true};
  same.b = {"/r/o/b", 8, 900, 0, 0, 1, 8, 900, 0, {}, false};
  spec.overlaps.push_back(same);
  // Each copy of `same` changes the relation, gives side A its own path so that the entries can be
  // told apart in the text, and marks side B complete, which it is not for relation 0.
  for (std::uint32_t rel = 1; rel <= 3; ++rel) {
    StoreOverlap o = same;
    o.relation = rel;
    o.a.path = rel == 1 ? "/r/p1" : rel == 2 ? "/r/p2" : "/r/p3";
    o.b.complete = true;
    spec.overlaps.push_back(o);
  }
  return spec;
}

TEST(DuplicatesReport, FullReportMatchesGolden) {
  TempTree t;
  auto s = open_results(t, full_spec());
  // Protection and the removal log belong to the session and not to the stored results, so both
  // are set up after opening and before the report is made.
  ASSERT_EQ(engine_set_protected_locations(s.get(), "[\"/r/keep\"]"), 0);
  ASSERT_TRUE(append_removal_log(s->removed, {"/r/gone/y"}));
  // The query also carries a member the report does not know, `extra`, holding an array with a
  // nested object; it must be passed over without failing the query. The `keep` rule prefers
  // copy11, the youngest of its group.
  const Report r = run_report(
      s.get(), R"({"utc_offset":3600,"groups":{"keep":{"prefer_under":["/r/many/copy11"]}},)"
               R"("overlaps":{"only":3},"extra":[1,{"x":null}]})");
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(golden_mismatch("duplicates_report_full.txt", r.text), "");
  // The scan ended at 23:30 UTC. The offset of 3,600 seconds moves that to 00:30 on the next day,
  // so the file name carries the new year.
  EXPECT_EQ(r.file_name, "duplicates-r-2025-01-01.txt");
}

// A crafted name can neither forge a line of the report nor hide text: every place a name is
// written (a file, a set's folders and its title, an overlap's sides and their own files, the
// scanned roots, the filters) shows its controls escaped.
TEST(DuplicatesReport, NamesCannotForgeLinesOrHideText) {
  // The line break is followed by text laid out like a line of the report itself. Printed raw, it
  // would look like a real entry telling the reader to keep /r/forged.
  const std::string forged = "x\n   keep /r/forged  (modified 2025-01-01)";
  // U+202E turns the direction of the text that follows, so many viewers would show the name as if
  // it ended in .txt while it ends in .exe.
  const std::string hidden = "evil\u202Etxt.exe";
  TempTree t;
  ResultsSpec spec;
  spec.folder_analysis = true;
  // In a raw string the backslashes reach the JSON reader, which turns them into a line feed and
  // the line separator U+2028. The stored list of roots is therefore valid JSON, and the control
  // characters appear only once it is decoded.
  spec.roots = R"(["/r\n/s\u2028"])";
  spec.groups.push_back(group(4096, {{"/r/" + forged, 0, 0}, {"/r/" + hidden, 0, 0}}, 1));
  SetSpec set;
  set.bytes = 10;
  set.file_count = 1;
  set.digest_byte = 2;
  set.folders = {{"/r/a/" + forged}, {"/r/b/" + forged}};
  spec.sets.push_back(set);
  const std::string only_a = "/r/o\ra/" + forged;  // the overlap's sides hold views
  StoreOverlap o;
  o.relation = 1;
  o.a = {"/r/o\ra", 10, 1000, 0, 0, 1, 8, 900, 1, {only_a}, true};
  // The escape character followed by [2J clears the screen of a terminal that interprets it.
  o.b = {"/r/o/b\x1b[2J", 8, 900, 0, 0, 1, 8, 900, 0, {}, true};
  spec.overlaps.push_back(o);
  auto s = open_results(t, spec);
  const Report r = run_report(s.get(), "{}");
  ASSERT_EQ(r.failure, "");
  // Looks for the forged line at the start of a line. The same words may well appear in the text,
  // but only behind an escaped break.
  EXPECT_EQ(r.text.find("\n   keep /r/forged"), std::string::npos) << r.text;
  for (const char c : {'\r', '\x1b'}) EXPECT_EQ(r.text.find(c), std::string::npos) << r.text;
  for (const char* hides : {"\u202E", "\u2028", "\u0085"}) {
    EXPECT_EQ(r.text.find(hides), std::string::npos) << hides;
  }
  for (const char* shown :
       {"/r/x\\x0A   keep /r/forged  (modified 2025-01-01)  (modified", "/r/evil\\u202Etxt.exe",
        "\n   /r/a/x\\x0A   keep", "A: /r/o\\x0Da\n", "only here: /r/o\\x0Da/x\\x0A",
        "B: /r/o/b\\x1B[2J\n", "Scanned:  /r\\x0A/s\\u2028 on"}) {
    EXPECT_NE(r.text.find(shown), std::string::npos) << shown << "\n" << r.text;
  }
  // The filters the page typed are shown by the same rule.
  Filters f;
  f.under = "/r\r";
  f.name = "a\nb";
  f.ext = ".t\u202Ext";
  f.text = "c\u0085d";
  std::string summary;
  // Without a sort label the "sorted by" part is left out. One result with a limit of one uses the
  // singular and counts as complete, hence "All of them".
  write_section_summary(summary, 1, "group", "groups", std::nullopt, f, ReportUnits::kBinary, 1,
                        false);
  EXPECT_EQ(summary,
            "1 group \xC2\xB7 in /r\\x0D \xC2\xB7 named a\\x0Ab \xC2\xB7 .t\\u202Ext \xC2\xB7 path "
            "contains \"c\\u0085d\". All of them:\n");
}

TEST(DuplicatesReport, DecimalUnitsFiltersAndCapsMatchGolden) {
  TempTree t;
  ResultsSpec spec = full_spec();
  spec.roots = R"(["/r","/s"])";
  auto s = open_results(t, spec);
  // Caps every section below what the data holds and filters each in its own way, so the golden
  // text shows both the shortened lists and the wording of the filters. An empty `ext` and spaces
  // around the search text are part of the query.
  const Report r = run_report(
      s.get(),
      R"({"units":"decimal","utc_offset":-2147483648,)"
      R"("groups":{"limit":1,"files":2,"sort":"count","filters":{"text":"  COPY ","min_bytes":500,"ext":""}},)"
      R"("sets":{"limit":1,"dirs":5,"sort":"size","filters":{"under":"/r","name":"2019"}},)"
      R"("overlaps":{"limit":2,"only":0,"filters":{"redundant_only":true}}})");
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(golden_mismatch("duplicates_report_filters.txt", r.text), "");
  // The offset is the lowest 32-bit value. Added to the scan's time it gives 1,735,687,800 -
  // 2,147,483,648, which is below zero, and a time before the epoch is shown as 1970-01-01.
  EXPECT_EQ(r.file_name, "duplicates-1970-01-01.txt");  // two roots: no label
}

TEST(DuplicatesReport, WithoutFolderAnalysisAndWithNothingFound) {
  TempTree t;
  ResultsSpec spec;
  spec.generated_at = kNewYearsEve;
  // 59.99 seconds, just short of a minute, where rounding could carry the duration into the next
  // unit.
  spec.counters.scan_time_ns = 59990000000;
  spec.groups.push_back(group(5, {{"/r/x", 0, 0}, {"/r/y", 0, 0}}, 1));
  auto s = open_results(t, spec);
  // Limits are given for sets and overlaps although the results hold no folder analysis; the
  // golden text fixes what the report says in that case.
  const Report r = run_report(s.get(), R"({"sets":{"limit":5},"overlaps":{"limit":5}})");
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(golden_mismatch("duplicates_report_no_folders.txt", r.text), "");

  ResultsSpec empty;
  empty.folder_analysis = true;
  // Needs a file name of its own, since `s` is still open on a results file in the same tree and
  // is used again below.
  auto e = open_results(t, empty, "empty.vps");
  const Report none = run_report(e.get(), "{}");
  ASSERT_EQ(none.failure, "");
  EXPECT_EQ(golden_mismatch("duplicates_report_empty.txt", none.text), "");

  // A limit of 0 switches a section off altogether, heading included. The figures of the scan
  // stay, with the sentence that says where they come from.
  const Report sections_off =
      run_report(s.get(), R"({"groups":{"limit":0},"sets":{"limit":0},"overlaps":{"limit":0}})");
  EXPECT_EQ(sections_off.text.find("Duplicate Files"), std::string::npos);
  EXPECT_NE(sections_off.text.find("These figures are the scan's.\n"), std::string::npos);
}

TEST(DuplicatesReport, QueryDefaultsAndRefusals) {
  // An empty object must be accepted and filled with these defaults. They shape each report whose
  // query leaves a member out, so changing one changes existing output.
  auto q = parse_duplicates_report_query("{}");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->units, ReportUnits::kBinary);
  EXPECT_EQ(q->utc_offset, 0);
  EXPECT_EQ(q->groups.limit, 100u);
  EXPECT_EQ(q->groups.files, 10u);
  EXPECT_EQ(q->groups.sort, GroupSort::kSavings);
  EXPECT_EQ(q->sets.limit, 100u);
  EXPECT_EQ(q->sets.dirs, 10u);
  EXPECT_EQ(q->sets.sort, FolderSort::kReclaim);
  EXPECT_EQ(q->overlaps.limit, 50u);
  EXPECT_EQ(q->overlaps.only, 5u);
  EXPECT_TRUE(parse_duplicates_report_query("[]"));  // the positional form of {}
  // The same settings in their numeric form: 0 stands for decimal units, 2 for sorting groups by
  // count, 1 for sorting sets by size. A number in quotes is accepted as well, so "7" gives a
  // limit of 7.
  auto tags = parse_duplicates_report_query(
      R"({"units":0,"utc_offset":-3600,"groups":{"sort":2,"limit":"7"},"sets":{"sort":1}})");
  ASSERT_TRUE(tags);
  EXPECT_EQ(tags->units, ReportUnits::kDecimal);
  EXPECT_EQ(tags->utc_offset, -3600);
  EXPECT_EQ(tags->groups.sort, GroupSort::kCount);
  EXPECT_EQ(tags->groups.limit, 7u);
  EXPECT_EQ(tags->sets.sort, FolderSort::kSize);

  TempTree t;
  auto s = open_results(t, ResultsSpec{});
  // Among the refusals are a member given twice, at the top and inside a section, null in place of
  // a record, a fraction where a whole number belongs, an unknown name for a choice and anything
  // after the first value. None of them falls back to a default.
  for (const char* bad : {R"({"groups":null})", R"({"groups":{"limit":1,"limit":2}})",
                          R"({"groups":{"sort":"name"}})", R"({"utc_offset":1.5})", "[null]",
                          "{} {}", "{", R"({"units":"metric"})", R"({"units":1,"units":1})"}) {
    SCOPED_TRACE(bad);
    // Checks the parser alone and then the entry point, so a refusal is known to reach the caller
    // as a message and not as a report made with defaults.
    EXPECT_FALSE(parse_duplicates_report_query(bad));
    EXPECT_EQ(run_report(s.get(), bad).failure, "NULL: report query is not valid JSON");
  }
  // A number beyond its member's range, at the top or inside a nested record, is named.
  const std::pair<const char*, const char*> beyond[] = {
      {R"({"utc_offset":2147483648})",
       "NULL: `utc_offset` must be a whole number from -2147483648 to 2147483647"},
      {R"({"groups":{"limit":18446744073709551616}})",
       "NULL: `limit` must be a whole number from 0 to 18446744073709551615"},
  };
  // Both values are one past the end of their range, 2^31 and 2^64. They are well-formed JSON, so
  // the message names the member and its limits. For the nested one only the inner name `limit` is
  // given.
  for (const auto& [bad, sentence] : beyond) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_duplicates_report_query(bad));
    EXPECT_EQ(run_report(s.get(), bad).failure, sentence);
  }
}

TEST(DuplicatesReport, DiskSpaceResultsAreRefusedFirst) {
  TempTree t;
  auto s = open_results(t, ResultsSpec{});
  s->has_space_section = true;
  // The unreadable query gets the same answer as the valid one, which shows that the kind of
  // results is checked before the query is parsed.
  for (const char* query : {"{}", "not json"}) {
    EXPECT_EQ(run_report(s.get(), query).failure,
              "NULL: these results are a disk-space scan; use the disk-space report");
  }
}

TEST(DuplicatesReport, ModelPagesAndFetchesMembers) {
  TempTree t;
  ResultsSpec spec;
  // Sizes run from 100 to 1,199, and a pair saves one copy, so savings equal the size and no two
  // groups tie. The digest byte wraps after 255 and repeats, which does no harm because the sizes
  // differ.
  for (int i = 0; i < 1100; ++i) {
    spec.groups.push_back(
        group(100 + i,
              {{"/r/" + std::to_string(i) + "/a", 0, 0}, {"/r/" + std::to_string(i) + "/b", 0, 0}},
              static_cast<std::uint8_t>(i)));
  }
  SetSpec set;
  set.bytes = 1;
  for (int i = 0; i < 250; ++i) set.folders.push_back({"/r/s/" + std::to_string(i)});
  spec.sets.push_back(set);
  auto s = open_results(t, spec);
  // Asks for more than the report gives in all three places, to show that the values are lowered
  // to the caps and not refused.
  auto q =
      parse_duplicates_report_query(R"({"groups":{"limit":5000,"files":80},"sets":{"dirs":500}})");
  ASSERT_TRUE(q);
  auto m = build_report_model(*s, q.value());
  ASSERT_TRUE(m) << m.code();
  EXPECT_EQ(m->groups.total, 1100u);
  // `total` still counts all 1,100 groups while the rows stop at 1,000. From 1,199 downwards the
  // thousandth has a size of 1,199 - 999 = 200.
  ASSERT_EQ(m->groups.rows.size(), 1000u);
  EXPECT_EQ(m->groups.rows.front().size, 1199u);  // largest savings first
  EXPECT_EQ(m->groups.rows.back().size, 200u);
  EXPECT_EQ(m->groups.files_cap, 50u);
  EXPECT_EQ(m->sets.dirs_cap, 200u);
  ASSERT_EQ(m->sets.rows.size(), 1u);
  // 250 folders exist and 500 were asked for; the cap of 200 decides. The last index is checked by
  // path to show that the fetched members follow on in stored order with no gap.
  EXPECT_EQ(m->sets.rows[0].members.size(), 200u);
  EXPECT_EQ(m->sets.rows[0].members[199].path, "/r/s/199");

  // With few members wanted the set view's eight stay as they are.
  auto few = parse_duplicates_report_query(R"({"sets":{"dirs":5}})");
  auto m2 = build_report_model(*s, few.value());
  ASSERT_TRUE(m2);
  // Five were asked for, but the model keeps all eight the view delivered. Members are fetched
  // only to get more, so the rows can hold more than the wanted number.
  EXPECT_EQ(m2->sets.rows[0].members.size(), 8u);
}

TEST(DuplicatesReport, DamagedMemberRangeFailsTheWholeReport) {
  TempTree t;
  ResultsSpec spec;
  SetSpec set;
  // With twelve folders and the default of ten, the report has to fetch members beyond the first
  // eight.
  for (int i = 0; i < 12; ++i) set.folders.push_back({"/r/s/" + std::to_string(i)});
  spec.sets.push_back(set);
  auto s = open_results(t, spec);
  // Reads past the member table once the set view's eight are not enough.
  s->header.folders.count = 9;
  // The count is lowered after opening, when the checks made on opening are past. The set still
  // claims twelve members while the table ends after nine, so fetching the tenth fails, and the
  // caller gets an error and no shortened report.
  EXPECT_EQ(run_report(s.get(), "{}").failure, "NULL: scan results file is corrupted");
}

TEST(DuplicatesReport, TextPieces) {
  struct Case {
    // `d` is what can be deleted and `r` the full reclaimable amount, protected part included; the
    // text shows their difference.
    std::uint64_t d, r;
    const char* want;
  };
  // For 1,024 and 3,072 the remark names 3,072 - 1,024 = 2,048 bytes, or 2.00 KB. With nothing
  // deletable the wording changes altogether, and with both at zero the remark is dropped.
  for (const Case& c : {Case{0, 2ull << 30,
                             "nothing to reclaim (2.00 GB is kept by protected "
                             "locations)"},
                        Case{0, 0, "0 B to reclaim"},
                        Case{1024, 3072,
                             "1.00 KB to reclaim (2.00 KB more is kept by protected "
                             "locations)"}}) {
    std::string out;
    write_reclaim_text(out, c.d, c.r, "", ReportUnits::kBinary);
    EXPECT_EQ(out, c.want) << c.d;
  }
  std::string out;
  write_reclaim_text(out, 0, 0, "", ReportUnits::kDecimal);
  // Zero is worded differently in the two systems: "Zero KB" in decimal units and "0 B" in binary
  // ones.
  EXPECT_EQ(out, "Zero KB to reclaim");
  // The write functions append and never clear their target, so the buffer is emptied between
  // checks.
  out.clear();
  write_grouped_count(out, 1234567);
  out.push_back(' ');
  write_grouped_count(out, 999);
  EXPECT_EQ(out, "1,234,567 999");
  out.clear();
  // The time is in milliseconds and the offset in seconds. Five seconds before the epoch would be
  // a day in 1969 and is shown as the first day of 1970.
  write_report_date(out, -5000, 0);
  out.push_back(' ');
  // Half an hour on top of 23:30 lands exactly on midnight, the first moment that belongs to the
  // new day.
  write_report_date(out, kNewYearsEve * 1000, 1800);
  out.push_back(' ');
  write_report_date(out, 951782400000, 0);  // 2000-02-29
  EXPECT_EQ(out, "1970-01-01 2025-01-01 2000-02-29");
  Filters f;
  out.clear();
  // 1,234 results exceed the limit of 50, so the sentence announces the first 50. With no filter
  // set, nothing stands between the count and the sort order.
  write_section_summary(out, 1234, "group", "groups", "space to reclaim", f, ReportUnits::kBinary,
                        50, false);
  EXPECT_EQ(out, "1,234 groups \xC2\xB7 sorted by space to reclaim. The first 50:\n");
  out.clear();
  // Only this filter is set, and it adds one phrase: 1,500,000,000 bytes read as 1.5 GB in decimal
  // units. The 30 results fit into the limit of 50, so the ending changes to "All of them".
  f.min_bytes = 1500000000;
  write_section_summary(out, 30, "group", "groups", std::nullopt, f, ReportUnits::kDecimal, 50,
                        false);
  EXPECT_EQ(out, "30 groups \xC2\xB7 1.5 GB or more. All of them:\n");
}

}  // namespace
}  // namespace vorpane::engine
