// vorpane-engine compare: its output, exit codes and failure texts.
#include "compare_command.h"

#include <gtest/gtest.h>

#include <cstdio>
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

// Calls compare_command_to in process through run and checks the exit code and the two caught
// streams against fixed texts. The arguments go over without a program name in front, so argc
// counts just the folders.
Outcome run(std::vector<std::string> args) {
  return run_command(compare_command_to, std::move(args));
}

TEST(CompareCommand, PrintsTheComparison) {
  TempTree a{TreeEntry::text("x", "same"), TreeEntry::file(".hidden", 0)};
  TempTree b{TreeEntry::text("x", "same"), TreeEntry::file(".hidden", 0)};
  const Outcome o = run({a.root(), b.root()});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, "");
  // rfind with position 0 can match at the start alone, so this is a prefix test; the root is
  // spliced in because each TempTree has a fresh one.
  EXPECT_EQ(o.out.rfind("{\n  \"folder_a\": \"" + a.root() + "\",\n", 0), 0u) << o.out;
  EXPECT_NE(o.out.find("\"is_identical\": true,\n"), std::string::npos);
  // Empty and hidden files count.
  EXPECT_NE(o.out.find("\"identical\": [\n    \".hidden\",\n    \"x\"\n  ],\n"), std::string::npos)
      << o.out;
}

TEST(CompareCommand, Failures) {
  TempTree a;
  const Outcome missing = run({a.root(), a.path("gone")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "vorpane-engine compare: " + a.path("gone") + ": no such file or folder\n");

  // A relative folder is refused in the engine's words, never as a lack of memory.
  const Outcome relative = run({".", a.root()});
  EXPECT_EQ(relative.code, 1);
  EXPECT_EQ(relative.err, "vorpane-engine compare: .: path is not absolute\n");

  // A single folder is a usage error, answered with 2, whereas a folder that is missing or refused
  // gives 1.
  const Outcome usage = run({a.root()});
  EXPECT_EQ(usage.code, 2);
  EXPECT_EQ(usage.err, "usage: vorpane-engine compare FOLDER_A FOLDER_B\n");
}

}  // namespace
