// The Disk Space Report: its text from a model (goldens and the lines that must come out byte for
// byte), the model read back from the answers the page receives, the query's refusals and caps,
// and the file name.
#include "space/space_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/report_text.h"
#include "engine/space_results_support.h"
#include "engine/space_test_support.h"
#include "protection/removal_log.h"
#include "session/session.h"
#include "support/golden.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

using nlohmann::json;
using vorpane::testing::golden_mismatch;
using vorpane::testing::TempTree;

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

ReportNode node(std::string kind, std::string name, std::string path, std::uint64_t bytes) {
  ReportNode n;
  n.kind = std::move(kind);
  n.name = std::move(name);
  n.path = std::move(path);
  n.bytes = bytes;
  n.logical = bytes;
  return n;
}

// A folder of one root with two items and twelve more, three kinds of files, and the volume.
SpaceReportModel example_model() {
  SpaceReportModel m;
  m.roots = {"/home/ann"};
  m.generated_at = 1700000000000;  // 2023-11-14 22:13 UTC
  m.mount = "/home";
  m.total = 500 * kGiB;
  m.free = 120 * kGiB;
  m.available = 100 * kGiB;
  m.scan_files = 123456;
  m.scan_dirs = 7890;
  m.scan_bytes = 80 * kGiB;
  m.recorded = true;
  m.node = node("dir", "proj", "/home/ann/proj", 6464450068 + 1610612736);
  m.node.logical = 7 * kGiB;
  m.node.files = 1001;
  m.node.dirs = 1;
  m.types = {{1610612736, 0}, {0, 1}, {6463925780, 2}, {0, 3}, {0, 4}, {0, 5}, {524288, 6}};
  ContentsGroup g;
  g.items = {node("dir", "app", "/home/ann/proj/app", 5476083302),
             node("file", "notes.txt", "/home/ann/proj/notes.txt", 96 * kKiB)};
  g.rest = {12, kMiB};
  m.groups = {g};
  m.folders = {node("dir", "app", "/home/ann/proj/app", 5476083302)};
  m.files = {node("file", "big.bin", "/home/ann/proj/app/big.bin", 3 * kGiB),
             node("file", "notes.txt", "/home/ann/proj/notes.txt", 96 * kKiB)};
  return m;
}

std::string render(const SpaceReportModel& m) {
  std::string out;
  render_space_report(out, m);
  return out;
}

bool has_line(const std::string& text, std::string_view line) {
  return ("\n" + text).find("\n" + std::string(line) + "\n") != std::string::npos;
}

TEST(SpaceReportText, TheWorkedExampleLineByLine) {
  const std::string text = render(example_model());
  for (const char* line : {"  Code     6.02 GB   80%", "  Media    1.50 GB   20%",
                           "  Other  512.00 KB   <1%", "   5.10 GB  app/", "  96.00 KB  notes.txt",
                           "   1.00 MB  12 more items", "Folder:   /home/ann/proj",
                           "Size:     7.52 GB on disk, 7.00 GB apparent, 1,001 files, 1 folder",
                           "Disk:     /home, 380.00 GB used of 500.00 GB, 100.00 GB available",
                           "Scanned:  /home/ann on 2023-11-14 at 22:13, 80.00 GB in 123,456 files, "
                           "7,890 folders",
                           "Top 2 Files"}) {
    EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("Documents"), std::string::npos);
  EXPECT_EQ(text.find('\t'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_EQ(golden_mismatch("space_report_example.txt", text), "");
}

// Every note, the empty sections and decimal units, in one golden; the variants as lines.
TEST(SpaceReportText, NotesAndEmptySections) {
  SpaceReportModel m = example_model();
  m.units = ReportUnits::kDecimal;
  m.roots = {"/a", "/b"};
  m.node = node("all", "", "", 0);
  m.volume_name = "";
  m.free = m.total + 1;
  m.generated_at = -90000;
  m.unreadable = 1;
  m.partial = 2;
  m.excluded = 1200;
  m.dataless_files = 1;
  m.dataless_logical = 1500;
  m.hard_links = 1234;
  m.removed_count = 2;
  m.removed_bytes = 999999;  // rounds to 1000 KB, written as 1 MB
  for (TypeBytes& t : m.types) t.bytes = 0;
  m.groups[0].items.clear();
  m.groups[0].rest = {1234, 5000};
  m.folders.clear();
  m.files.clear();
  m.type = 2;
  const std::string text = render(m);
  EXPECT_EQ(golden_mismatch("space_report_notes_decimal.txt", text), "");
  for (const char* line :
       {"Folder:   Whole scan",
        "Disk:      (/home), Zero KB used of 536.87 GB, 107.37 GB available",
        "Scanned:  /a, /b on 1970-01-01 at 00:00, 85.9 GB in 123,456 files, 7,890 folders",
        "          3 items could not be read. 1,200 items excluded.",
        "          1 file is only in iCloud (2 KB not on this disk).",
        "          1,234 extra hard links counted once.",
        "          2 items (1 MB) moved to the Trash since the scan.", "  No files here.",
        "  Empty folder.", "  5 KB  1,234 more items", "  No folders below this one.",
        "Top 0 Files (Code)"}) {
    EXPECT_TRUE(has_line(text, line)) << line << "\n" << text;
  }
}

TEST(SpaceReportText, Variants) {
  struct Case {
    const char* name;
    void (*change)(SpaceReportModel&);
    const char* line;  // must be in the text
    const char* absent = nullptr;
  };
  const Case cases[] = {
      {"only unreadable", [](SpaceReportModel& m) { m.denied = 1; },
       "          1 item could not be read."},
      {"only excluded", [](SpaceReportModel& m) { m.credentials = 12; },
       "          12 items excluded."},
      {"recorded, no skips: no incomplete note", [](SpaceReportModel& m) { m.incomplete_dirs = 3; },
       "By Type", "could not be read"},
      {"not recorded: the incomplete note",
       [](SpaceReportModel& m) {
         m.recorded = false;
         m.incomplete_dirs = 1;
         m.unreadable = 5;
       },
       "          1 folder could not be read in full (permission, or only in iCloud).",
       "could not be read."},
      {"two files only in iCloud", [](SpaceReportModel& m) { m.dataless_files = 2; },
       "          2 files are only in iCloud (0 B not on this disk)."},
      {"free above total",
       [](SpaceReportModel& m) {
         m.free = m.total + 5;
         m.volume_name = "Data";
       },
       "Disk:     Data (/home), 0 B used of 500.00 GB, 100.00 GB available"},
      {"a volume not known at scan time",
       [](SpaceReportModel& m) {
         m.mount.clear();
         m.total = m.free = m.available = 0;
       },
       "Disk:     , 0 B used of 0 B, 0 B available"},
      {"new year's eve an hour east",
       [](SpaceReportModel& m) {
         m.generated_at = 1704065400000;  // 2023-12-31 23:30 UTC
         m.utc_offset = 3600;
       },
       "Scanned:  /home/ann on 2024-01-01 at 00:30, 80.00 GB in 123,456 files, 7,890 folders"},
      {"one type holds everything",
       [](SpaceReportModel& m) {
         for (TypeBytes& t : m.types) t.bytes = t.type == 3 ? 10 : 0;
       },
       "  Archives  10 B  100%"},
      {"logical equal to bytes", [](SpaceReportModel& m) { m.node.logical = m.node.bytes; },
       "Size:     7.52 GB on disk, 1,001 files, 1 folder"},
      {"a file among the contents and a folder named with a slash",
       [](SpaceReportModel& m) {
         m.groups[0].items = {node("dir", "", "/", 5), node("dir", "x/", "/x", 5)};
         m.groups[0].rest = {};
       },
       "  5 B  /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpaceReportModel m = example_model();
    c.change(m);
    const std::string text = render(m);
    EXPECT_TRUE(has_line(text, c.line)) << text;
    if (c.absent != nullptr) {
      EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
    }
  }
}

TEST(SpaceReportText, FileNames) {
  EXPECT_EQ(report_file_name("disk-space", "D:/", 1700000000000, 0), "disk-space-2023-11-14.txt");
  EXPECT_EQ(report_file_name("disk-space", "/", 1700000000000, 0), "disk-space-2023-11-14.txt");
  EXPECT_EQ(report_file_name("disk-space", "/home/ann/my:proj", 1700000000000, 7200),
            "disk-space-my-proj-2023-11-15.txt");
}

// ---- Through the entry, on saved results ---------------------------------------------------

FakeWalk report_walk() {
  FakeWalk w;
  w.folder("/r").folder("/r/src").folder("/r/src/deep").folder("/r/media").folder("/r/gone");
  w.file("/r/src/main.cc", 3000);
  w.file("/r/src/deep/lib.rs", 1500000);
  w.file("/r/media/film.mkv", 700 * kMiB);
  w.file("/r/media/song.mp3", 4 * kMiB);
  w.file("/r/gone/old.zip", 9 * kMiB);
  w.file("/r/readme.txt", 100);
  return w;
}

struct Answer {
  std::string text;
  std::string file_name;
  std::string refusal;
};

Answer report(ResultsSession* s, const char* query) {
  const char* a = engine_space_report(s, query);
  if (a == nullptr) {
    const char* m = results_last_message(s);
    return {"", "", m != nullptr ? m : "(none)"};
  }
  const json j = json::parse(a);
  EXPECT_EQ(j.size(), 2u);
  return {j["text"], j["file_name"], ""};
}

TEST(SpaceReportEntry, OneRootReadBackFromTheAnswers) {
  TempTree t;
  SessionPtr s = write_space_results(report_walk(), t.path("space.vps"));
  ASSERT_TRUE(s);
  const Answer a = report(s.get(), "{}");
  ASSERT_EQ(a.refusal, "");
  EXPECT_EQ(a.file_name, "disk-space-r-2023-11-14.txt");
  EXPECT_EQ(golden_mismatch("space_report_root.txt", a.text), "");

  // A removed folder leaves every section, as it leaves the page.
  ASSERT_TRUE(append_removal_log(s->removed, {"/r/gone"}));
  const Answer after = report(s.get(), R"({"units":"decimal","type":"media","node":null,)"
                                       R"("path":null,"volume_name":"Disk","x":[1,{"y":2}]})");
  ASSERT_EQ(after.refusal, "");
  EXPECT_EQ(golden_mismatch("space_report_root_removed_decimal.txt", after.text), "");
  EXPECT_EQ(after.text.find("gone"), std::string::npos);
  EXPECT_EQ(report(s.get(), R"({"path":"/r/gone"})").refusal,
            "that folder is not in these results (or was removed).");

  const Answer sub = report(s.get(), R"({"path":"/r/src","utc_offset":7200})");
  EXPECT_EQ(sub.file_name, "disk-space-src-2023-11-15.txt");
  EXPECT_TRUE(has_line(sub.text, "Folder:   /r/src")) << sub.text;
  EXPECT_TRUE(has_line(sub.text,
                       "Scanned:  /r on 2023-11-15 at 00:13, 705.43 MB in 5 files, "
                       "4 folders"))
      << sub.text;
}

// The offset of local time is read as a number or as a string of its digits, either sign.
TEST(SpaceReportEntry, UtcOffsetForms) {
  TempTree t;
  FakeWalk w;
  w.folder("/r");
  w.file("/r/f", 1000);
  SessionPtr s = write_space_results(w, t.path("space.vps"));
  ASSERT_TRUE(s);
  struct Row {
    const char* query;
    const char* same_as;
  };
  const Row rows[] = {
      {R"({"utc_offset":"7200"})", R"({"utc_offset":7200})"},
      {R"({"utc_offset":"-36000"})", R"({"utc_offset":-36000})"},
      {R"({"utc_offset":"0"})", R"({})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    const Answer given = report(s.get(), row.query);
    const Answer number = report(s.get(), row.same_as);
    ASSERT_EQ(given.refusal, "");
    EXPECT_EQ(given.text, number.text);
    EXPECT_EQ(given.file_name, number.file_name);
  }
  // The two signs give two days: the scan was at 22:13 UTC.
  EXPECT_EQ(report(s.get(), R"({"utc_offset":"7200"})").file_name, "disk-space-r-2023-11-15.txt");
  EXPECT_EQ(report(s.get(), R"({"utc_offset":"-36000"})").file_name, "disk-space-r-2023-11-14.txt");
}

TEST(SpaceReportEntry, SeveralRootsAreTheWholeScan) {
  TempTree t;
  FakeWalk w;
  w.folder("/a").folder("/b").folder("/b/c");
  w.file("/a/x.txt", 10);
  w.file("/b/c/y.txt", 20);
  SessionPtr s = write_space_results(w, t.path("space.vps"));
  ASSERT_TRUE(s);
  const Answer a = report(s.get(), "{}");
  ASSERT_EQ(a.refusal, "");
  EXPECT_EQ(a.file_name, "disk-space-2023-11-14.txt");
  EXPECT_TRUE(has_line(a.text, "Folder:   Whole scan")) << a.text;
  EXPECT_TRUE(has_line(a.text,
                       "Scanned:  /a, /b on 2023-11-14 at 22:13, 30 B in 2 files, "
                       "3 folders"))
      << a.text;
  EXPECT_TRUE(has_line(a.text, "  10 B  /a/")) << a.text;
}

TEST(SpaceReportEntry, CapsAndRefusals) {
  TempTree t;
  FakeWalk w;
  w.folder("/r");
  for (int i = 0; i < 510; ++i) {
    w.folder("/r/d" + std::to_string(i));
    w.file("/r/d" + std::to_string(i) + "/f", 1000 + i);
  }
  SessionPtr s = write_space_results(w, t.path("space.vps"));
  ASSERT_TRUE(s);
  const Answer a = report(s.get(), R"({"contents":10000,"folders":1000,"files":"1000"})");
  ASSERT_EQ(a.refusal, "");
  EXPECT_TRUE(has_line(a.text, "  9.81 KB  10 more items")) << a.text;
  EXPECT_TRUE(has_line(a.text, "Top 200 Files"));
  const std::size_t folders_at = a.text.find("Largest Folders\n");
  const std::size_t files_at = a.text.find("\nTop 200 Files");
  ASSERT_NE(folders_at, std::string::npos);
  const std::string folders = a.text.substr(folders_at, files_at - folders_at);
  EXPECT_EQ(std::count(folders.begin(), folders.end(), '\n'), 201);

  for (const char* bad :
       {R"({"units":"Decimal"})", R"({"files":-1})", R"({"files":null})",
        R"({"files":1,"files":2})", R"({"type":"pictures"})", R"({"contents":1.5})",
        R"({"utc_offset":"2h"})", R"({"utc_offset":[7200]})", "{} x", R"(["x"])", "{"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(engine_space_report(s.get(), bad), nullptr);
    EXPECT_STREQ(results_last_message(s.get()), "report query is not valid JSON");
  }
  EXPECT_EQ(engine_space_report(s.get(), nullptr), nullptr);
  EXPECT_STREQ(results_last_message(s.get()), "report query is not valid JSON");
  // A number beyond its member's range is named with that range, and the session stays usable.
  const std::pair<const char*, const char*> beyond[] = {
      {R"({"node":4294967296})", "`node` must be a whole number from 0 to 4294967295"},
      {R"({"node":18446744073709551616})", "`node` must be a whole number from 0 to 4294967295"},
      {R"({"utc_offset":2147483648})",
       "`utc_offset` must be a whole number from -2147483648 to 2147483647"},
      {R"({"utc_offset":"-2147483649"})",
       "`utc_offset` must be a whole number from -2147483648 to 2147483647"},
      {R"({"files":18446744073709551616})",
       "`files` must be a whole number from 0 to 18446744073709551615"},
  };
  for (const auto& [bad, sentence] : beyond) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(engine_space_report(s.get(), bad), nullptr);
    EXPECT_STREQ(results_last_message(s.get()), sentence);
  }
  EXPECT_NE(engine_space_report(s.get(), "{}"), nullptr);
}

// The command-line harness reaches both entries on a scan it saved.
std::string tool_output(const std::string& args) {
  std::string out;
  if (FILE* p = ::popen((std::string("'") + VORPANE_ENGINE_TOOL + "' " + args).c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (::pclose(p) != 0) out = "(failed) " + out;
  }
  return out;
}

TEST(SpaceReportEntry, CommandLine) {
  TempTree t({vorpane::testing::TreeEntry::file("scanned/a/f.txt", 5000),
              vorpane::testing::TreeEntry::dir("history")});
  const std::string results = t.path("space.vps");
  ASSERT_EQ(tool_output("save --space --out '" + results + "' '" + t.path("scanned") + "'")
                .rfind("(failed)", 0),
            std::string::npos);
  const json history =
      json::parse(tool_output("query '" + results + "' space-history '" + t.path("history") + "'"));
  EXPECT_EQ(history["entries"].size(), 1u);
  const json report =
      json::parse(tool_output("query '" + results + "' space-report '{\"units\":\"decimal\"}'"));
  EXPECT_TRUE(has_line(report["text"], "Folder:   " + t.path("scanned"))) << report["text"];
  EXPECT_EQ(report["file_name"].get<std::string>().rfind("disk-space-scanned-", 0), 0u);
}

}  // namespace
}  // namespace vorpane::engine
