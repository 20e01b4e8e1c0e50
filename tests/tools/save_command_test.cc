// vorpane-engine save: what it prints when a root is refused or none of them can be walked.
#include "save_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_tree.h"
#include "tools/command_outcome.h"

namespace {

using vorpane::testing::Outcome;
using vorpane::testing::run_command;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// Runs save_command_to with --space on roots that are refused, missing or partly reachable, and
// checks the exit code, the texts and whether the output file appears. The rows and the last run
// share one tree and one output path, so the failing rows must come before the run that saves.
Outcome run(std::vector<std::string> args) { return run_command(save_command_to, std::move(args)); }

TEST(SaveCommand, RefusedRootsAndRootsThatCannotBeWalked) {
  // The entry named file is a regular file, so file/inside is a path below it that cannot be
  // walked.
  TempTree t{TreeEntry::text("a/x", "same"), TreeEntry::text("file", "f")};
  // The output sits beside the folder a, outside the root that the last run scans.
  const std::string out = t.path("out.vps");
  struct Row {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err;  // what stderr starts with
  };
  const Row rows[] = {
      {"a relative root is refused in the engine's words",
       {"--space", "--out", out, "."},
       1,
       "vorpane-engine save: .: path is not absolute\n"},
      {"a disk-space scan of a missing folder fails and says why",
       {"--space", "--out", out, t.path("gone")},
       1,
       "the scan was not saved to " + out + ": nothing was scanned: " + t.path("gone") +
           " cannot be found or reached\n"},
      {"each root that cannot be walked is named",
       {"--space", "--out", out, t.path("gone"), t.path("file/inside")},
       1,
       "the scan was not saved to " + out + ": nothing was scanned: " + t.path("gone") +
           " cannot be found or reached; " + t.path("file/inside") +
           " cannot be found or reached\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome o = run(row.args);
    EXPECT_EQ(o.code, row.code);
    EXPECT_EQ(o.err, row.err);
    // Besides showing that the row saved nothing, this gives the exists check at the end its
    // meaning, since out can then come from the last run alone.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // One folder that can be walked beside a missing one is a scan, saved.
  const Outcome partial = run({"--space", "--out", out, t.path("a"), t.path("gone")});
  EXPECT_EQ(partial.code, 0) << partial.err;
  EXPECT_EQ(partial.out.rfind("status 0 (done)", 0), 0u) << partial.out;
  EXPECT_TRUE(std::filesystem::exists(out));
}

}  // namespace
