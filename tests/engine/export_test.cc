// Export of duplicate groups as JSON, CSV and HTML.
#include "results/export.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/results_fixture.h"
#include "platform/file_layer.h"
#include "protection/removal_log.h"
#include "support/golden.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

using testing::FileSpec;
using testing::GroupSpec;
using testing::open_results;
using testing::ResultsSpec;
using vorpane::testing::golden_mismatch;
using vorpane::testing::TempTree;

using vorpane::testing::file_contents;

// Asks by opening for reading, so a file that is there but cannot be read also counts as absent.
bool exists(const std::string& path) { return std::ifstream(path).good(); }

// The counters are set by hand and are independent of the groups below. The six files of 1024
// bytes in the first group alone would give 5 * 1024 = 5120 bytes of savings, not 2048.
ResultsSpec export_spec() {
  ResultsSpec spec;
  spec.generated_at = 1741356309;  // 2025-03-07T14:05:09Z
  spec.counters.files_scanned = 10;
  spec.counters.bytes_scanned = 12345;
  spec.counters.duplicate_groups = 3;
  spec.counters.duplicate_files = 4;
  spec.counters.space_savings = 2048;
  GroupSpec odd;
  odd.size = 1024;
  odd.digest_byte = 0xab;
  // Each name strains some format's quoting: the comma, the quotes, the lone carriage return and
  // the line feed matter to CSV, the tag, ampersand and apostrophe to HTML, and the byte 0xff is
  // not valid UTF-8, which JSON text has to be.
  odd.files = {{"/r/a,b", 0, 0},           {"/r/say \"hi\"", 60, 0}, {"/r/cr\ronly", 120, 0},
               {"/r/<tag> & 'q'", 180, 0}, {"/r/bad\xff", 240, 0},   {"/r/line\nfeed", 300, 0}};
  GroupSpec one_left;  // two of three removed: left out
  one_left.size = 5;
  one_left.digest_byte = 1;
  one_left.files = {{"/r/x1", 0, 0}, {"/r/x2", 0, 0}, {"/r/x3", 0, 0}};
  GroupSpec two_left;  // one of three removed: two files, savings for two
  two_left.size = 7;
  two_left.digest_byte = 2;
  two_left.files = {{"/r/y1", 0, 0}, {"/r/y2", 0, 0}, {"/r/y3", 0, 0}};
  spec.groups = {odd, one_left, two_left};
  return spec;
}

TEST(Export, EveryFormatMatchesGoldenAndFollowsRemovals) {
  TempTree t;
  auto s = open_results(t, export_spec());
  // Logged after the results are opened and before the first export, so all three formats have to
  // honour removals the results file itself knows nothing of.
  ASSERT_TRUE(append_removal_log(s->removed, {"/r/x1", "/r/x2", "/r/y3"}));
  for (const char* format : {"json", "csv", "html"}) {
    SCOPED_TRACE(format);
    const std::string path = t.path(std::string("out.") + format);
    // An existing longer file leaves no trace.
    std::ofstream(path) << std::string(100000, 'z');
    ASSERT_EQ(export_results(s.get(), format, path.c_str()), 0) << results_last_message(s.get());
    // golden_mismatch answers with an empty string when the contents agree.
    EXPECT_EQ(golden_mismatch(std::string("export.") + format, file_contents(path)), "");
    EXPECT_FALSE(exists(path + ".partial"));
  }
}

TEST(Export, NoGroups) {
  TempTree t;
  ResultsSpec spec;
  auto s = open_results(t, spec);
  for (const char* format : {"json", "csv", "html"}) {
    SCOPED_TRACE(format);
    const std::string path = t.path(std::string("empty.") + format);
    ASSERT_EQ(export_results(s.get(), format, path.c_str()), 0);
    EXPECT_EQ(golden_mismatch(std::string("export_empty.") + format, file_contents(path)), "");
  }
}

TEST(Export, Refusals) {
  TempTree t;
  auto s = open_results(t, export_spec());
  const std::string ok = t.path("x.json");
  // With no results there is no message to read back, so the null cases check only the return
  // value.
  EXPECT_EQ(export_results(nullptr, "json", ok.c_str()), -1);
  EXPECT_EQ(export_results(s.get(), nullptr, ok.c_str()), -1);
  EXPECT_EQ(export_results(s.get(), "json", nullptr), -1);
  // Format names are matched with their case, and an empty name is refused like an unknown one,
  // appearing as "" in the message.
  for (const char* format : {"JSON", "Csv", "", "xml"}) {
    EXPECT_EQ(export_results(s.get(), format, ok.c_str()), -1);
    EXPECT_EQ(std::string(results_last_message(s.get())),
              std::string("unknown export format \"") + format + "\"; expected json, csv or html");
  }
  // The slash and 4095 letters make 4096 bytes, which with the terminating null no longer fits in
  // Linux's PATH_MAX of 4096.
  const std::string long_path = "/" + std::string(4095, 'a');
  EXPECT_EQ(export_results(s.get(), "csv", long_path.c_str()), -1);
  EXPECT_STREQ(results_last_message(s.get()), "export path is too long");
  // Export does not create parent folders, so a path below a missing one fails as a write error
  // that names the path.
  const std::string missing = t.path("no/such/folder/x.csv");
  EXPECT_EQ(export_results(s.get(), "csv", missing.c_str()), -1);
  EXPECT_EQ(std::string(results_last_message(s.get())), "cannot write " + missing);

  // Never over the open results file, by its own name or by another path to it.
  const std::string store = t.path("last.vps");
  const std::string before = file_contents(store);
  // The same file spelled differently, which a plain comparison of path strings would let through.
  const std::string other = t.path("./last.vps");
  for (const std::string& path : {store, other}) {
    EXPECT_EQ(export_results(s.get(), "csv", path.c_str()), -1);
    EXPECT_STREQ(results_last_message(s.get()), "cannot export over the open results file");
  }
  EXPECT_EQ(file_contents(store), before);
  EXPECT_EQ(engine_results_summary(s.get()) != nullptr, true);
}

TEST(Export, FailedWriteLeavesTheTargetUntouched) {
  TempTree t;
  auto s = open_results(t, export_spec());
  const std::string path = t.path("keep.csv");
  std::ofstream(path) << "old";
  // The hook fails each write as if the disk were full and lets the other operations pass, so the
  // export gets as far as its first write.
  platform::set_fault_hook_for_test([](platform::FileOp op, std::string_view) -> std::uint16_t {
    return op == platform::FileOp::kWrite ? platform::errnum::kENOSPC : 0;
  });
  const int rc = export_results(s.get(), "csv", path.c_str());
  // Removed before the checks, with the result kept in rc, so the fault does not reach into later
  // tests.
  platform::set_fault_hook_for_test(nullptr);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(std::string(results_last_message(s.get())), "cannot write " + path);
  EXPECT_EQ(file_contents(path), "old");
  EXPECT_FALSE(exists(path + ".partial"));
}

}  // namespace
}  // namespace vorpane::engine
