// vorpane-engine report: its output, exit codes and failure texts, and its groups checked against
// independent tools on a generated tree: the same sets of paths as jdupes, and every group's hash
// equal to b3sum's (sha256sum's with --sha256) for each of its files.
#include "report_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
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

// Runs report_command_to in process and parses the JSON it prints, so that groups, counts and
// hashes can be checked as values. The large test fills a folder from generated_tree, takes the
// expected sets from jdupes through command_output, and then holds each run's groups against those
// sets and against a hasher's digests. have_tool comes first there, since a missing tool skips the
// test. The smaller tests use hand-written trees whose groups can be counted by eye.
Outcome run(std::vector<std::string> args) {
  return run_command(report_command_to, std::move(args));
}

// The standard output of a shell command; the arguments are generated paths without quotes.
std::string command_output(const std::string& command) {
  // The command's exit status is dropped and a failed popen gives an empty string, so callers must
  // check that the output holds what they need.
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {};
  std::string s;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) s.append(buf, n);
  pclose(p);
  return s;
}

bool have_tool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

using PathSets = std::set<std::set<std::string>>;

// Files of several sizes in five folders (hidden ones too), some of them copies, some of the same
// size and beginning that differ only at their end, and one empty pair.
std::vector<TreeEntry> generated_tree() {
  std::vector<TreeEntry> entries;
  const std::uint64_t sizes[] = {1, 100, 4096, 70'000, 300'000};
  for (int i = 0; i < 60; ++i) {
    const std::string dir = (i % 7 == 0 ? ".d" : "d") + std::to_string(i % 5);
    const std::uint64_t size = sizes[i % 5];
    // Numbers i and i + 45 get the same size and seed, hence they are copies. For 7 and 52 the
    // size is 4096 and the seeds are 1 + 49 % 9 = 5 and 1 + 364 % 9 = 5; they land in .d2/f7 and
    // d2/f52, so a hidden file pairs with a visible one.
    entries.push_back(TreeEntry::file(dir + "/f" + std::to_string(i), size, 1 + (i * 7) % 9));
  }
  std::string tail_a = vorpane::testing::seeded_bytes(3, 200'000);
  std::string tail_b = tail_a;
  // Just the last of the 200,000 bytes changes, so tail_b must stay out of the tail_a group
  // although size and beginning agree.
  tail_b.back() = static_cast<char>(tail_b.back() + 1);
  entries.push_back(TreeEntry::text("d1/tail_a", tail_a));
  entries.push_back(TreeEntry::text("d2/tail_a", tail_a));
  entries.push_back(TreeEntry::text("d3/tail_b", tail_b));
  entries.push_back(TreeEntry::file("d4/empty1", 0));
  entries.push_back(TreeEntry::file("d4/empty2", 0));
  return entries;
}

TEST(ReportCommand, GroupsMatchJdupesAndHashesMatchB3sum) {
  if (!have_tool("jdupes") || !have_tool("b3sum") || !have_tool("sha256sum")) {
    GTEST_SKIP() << "jdupes, b3sum or sha256sum is not installed";
  }
  TempTree tree;
  tree.add(generated_tree());

  PathSets expected;
  std::set<std::string> group;
  const std::string listed = command_output("jdupes -r -q " + tree.root() + " 2>/dev/null");
  std::size_t start = 0;
  // jdupes prints one path per line and separates the sets by a blank line, which closes the group
  // collected so far.
  for (std::size_t end; (end = listed.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = listed.substr(start, end - start);
    if (line.empty()) {
      if (!group.empty()) expected.insert(group);
      group.clear();
    } else {
      group.insert(line);
    }
  }
  // A last set with no blank line after it is still pending here.
  if (!group.empty()) expected.insert(group);
  // Without a minimum, an empty listing from jdupes would match an empty report and the test would
  // pass having compared nothing.
  ASSERT_GE(expected.size(), 5u);

  struct Row {
    std::vector<std::string> options;
    const char* hasher;
  };
  const Row rows[] = {{{"--threads", "1"}, "b3sum --no-names"},
                      {{"--threads", "4"}, "b3sum --no-names"},
                      {{"--sha256"}, "sha256sum"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.hasher);
    std::vector<std::string> args = row.options;
    args.push_back(tree.root());
    const Outcome o = run(args);
    ASSERT_EQ(o.code, 0) << o.err;
    const nlohmann::json report = nlohmann::json::parse(o.out);
    PathSets found;
    for (const nlohmann::json& g : report["groups"]) {
      // One hasher call per group: a line per file, each starting with the file's digest.
      std::set<std::string> paths;
      std::string command = row.hasher;
      for (const nlohmann::json& f : g["files"]) {
        paths.insert(f["path"].get<std::string>());
        command += " " + f["path"].get<std::string>();
      }
      const std::string sums = command_output(command);
      std::size_t lines = 0;
      for (std::size_t at = 0; at < sums.size(); at = sums.find('\n', at) + 1, ++lines) {
        // 64 hex digits are a 256-bit digest, which both hashers print first on a line.
        EXPECT_EQ(sums.substr(at, 64), g["hash"].get<std::string>()) << command;
        // npos + 1 wraps to 0, so a last line without a newline would send the loop back to the
        // start for ever. The break prevents that and leaves the line uncounted, so the check on
        // lines then fails.
        if (sums.find('\n', at) == std::string::npos) break;
      }
      EXPECT_EQ(lines, paths.size());
      EXPECT_EQ(paths.size(), g["count"].get<std::size_t>());
      found.insert(paths);
    }
    EXPECT_EQ(found, expected);
    // found is a set and would swallow a group reported twice, so the summary's own count is
    // compared too.
    EXPECT_EQ(report["summary"]["duplicate_groups"].get<std::size_t>(), expected.size());
  }
}

TEST(ReportCommand, OptionsAndFailures) {
  TempTree t{TreeEntry::text("a/x", "same"), TreeEntry::text("b/x", "same"),
             TreeEntry::text(".h/x", "same"), TreeEntry::file("e1", 0), TreeEntry::file("e2", 0)};
  const Outcome plain = run({t.root()});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.out.rfind("{\n  \"report_type\": \"duplicates\",\n", 0), 0u);
  EXPECT_EQ(nlohmann::json::parse(plain.out)["groups"][0]["count"], 3);
  EXPECT_EQ(plain.out.find("directories"), std::string::npos);

  const Outcome options = run({"--no-hidden", "--min-size", "0", "--analyze-dirs", "--", t.root()});
  ASSERT_EQ(options.code, 0) << options.err;
  const nlohmann::json report = nlohmann::json::parse(options.out);
  // a/x and b/x remain once .h/x is left out, and the two empty files form no group even with a
  // minimum size of 0.
  EXPECT_EQ(report["summary"]["duplicate_groups"], 1);
  EXPECT_EQ(report["groups"][0]["count"], 2);
  EXPECT_TRUE(report.contains("directories"));

  // One missing folder fails the whole report, with nothing on standard output, though the other
  // root exists.
  const Outcome missing = run({t.root(), t.path("gone")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "vorpane-engine report: " + t.path("gone") + ": no such file or folder\n");

  const Outcome relative = run({"."});
  EXPECT_EQ(relative.code, 1);
  EXPECT_EQ(relative.out, "");
  EXPECT_EQ(relative.err, "vorpane-engine report: .: path is not absolute\n");

  for (const std::vector<std::string>& bad : {std::vector<std::string>{},
                                              {"--threads", "x", t.root()},
                                              {"--min-size"},
                                              {"--bogus", t.root()},
                                              {"--sha256"}}) {
    const Outcome usage = run(bad);
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(usage.out, "");
    EXPECT_EQ(usage.err.rfind("usage: vorpane-engine report ", 0), 0u);
  }
}

// A root whose name holds "\" is that folder, not "a/b": its two copies are reported.
TEST(ReportCommand, BackslashInARootIsANameByte) {
  TempTree t{TreeEntry::text("a\\b/one", "same"), TreeEntry::text("a\\b/two", "same"),
             TreeEntry::text("a/b/other", "other")};
  const Outcome o = run({t.path("a\\b")});
  ASSERT_EQ(o.code, 0) << o.err;
  const nlohmann::json report = nlohmann::json::parse(o.out);
  // Read as a/b, the root would hold the single file other, giving 1 file scanned and no group.
  EXPECT_EQ(report["summary"]["files_scanned"], 2);
  ASSERT_EQ(report["groups"].size(), 1u);
  std::set<std::string> paths;
  for (const nlohmann::json& f : report["groups"][0]["files"]) paths.insert(f["path"]);
  EXPECT_EQ(paths, (std::set<std::string>{t.path("a\\b/one"), t.path("a\\b/two")}));
}

}  // namespace
