// The updater's state files, byte for byte, and how each fault in them is worked around.
#include "updater/statement/state_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_tree.h"
#include "updater/log_capture.h"

namespace vorpane::updater {
namespace {

using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

using vorpane::testing::file_contents;

// A recording's refusal; empty when it was recorded.
std::string refusal_of(const Result<Done, Failure>& recorded) {
  return recorded.ok() ? std::string() : error_message(recorded.error());
}

// regex_match must cover the whole string, so 32 lower-case hex digits pass, while upper case,
// blanks around them or a final line break fail.
bool is_install_id(const std::string& id) {
  return std::regex_match(id, std::regex("[0-9a-f]{32}"));
}

// Each test gets a new fixture, and with it its own folder and log capture. The fallback id is
// different: it belongs to the process and outlives a test, so it is compared with a second call,
// not with a fixed text.
class StateFiles : public ::testing::Test {
 protected:
  std::string file(const char* name) const { return tree.path(name); }
  StateFolder folder() const { return tree.root(); }

  TempTree tree;
  LogCapture log;
};

TEST_F(StateFiles, MakesTheInstallIdOnceAndReadsItBack) {
  const std::string id = load_install_id(folder());
  EXPECT_TRUE(is_install_id(id)) << id;
  EXPECT_EQ(file_contents(file("install-id")), id);  // no line break
  EXPECT_EQ(load_install_id(folder()), id);
  EXPECT_FALSE(std::filesystem::exists(file("install-id.tmp")));
  EXPECT_EQ(log.text(), "");
}

TEST_F(StateFiles, TrimsTheInstallIdAndReplacesABlankOne) {
  tree.add(TreeEntry::text("install-id", "  Some-Id\t\r\n"));
  // "Some-Id" would fail is_install_id, yet it is returned: stored text is trimmed but not held to
  // the form of generated ids.
  EXPECT_EQ(load_install_id(folder()), "Some-Id");
  // Blank text counts as no id, and the new id must also reach the disk. Adding the file again at
  // the top of the loop removes the id that the previous round stored.
  for (const char* blank : {"", " \n\t "}) {
    tree.add(TreeEntry::text("install-id", blank));
    const std::string id = load_install_id(folder());
    EXPECT_TRUE(is_install_id(id)) << id;
    EXPECT_EQ(file_contents(file("install-id")), id);
  }
}

TEST_F(StateFiles, UsesOneIdPerProcessWhenTheFolderCannotBeWritten) {
  // A regular file where the folder should be makes the write fail whatever rights the test runs
  // with; permission bits would not stop root.
  tree.add(TreeEntry::text("state", "a file, not a folder"));
  const StateFolder unusable = tree.path("state");
  const std::string first = load_install_id(unusable);
  EXPECT_TRUE(is_install_id(first)) << first;
  EXPECT_NE(log.text().find("warning: could not persist the updater install id at " +
                            tree.path("state/install-id") + ": "),
            std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("; using a per-process id, so staged-rollout buckets will not be "
                            "stable across launches"),
            std::string::npos);
  // The fallback is made once and kept: the same id comes back for the unusable folder and for no
  // folder at all.
  EXPECT_EQ(load_install_id(unusable), first);
  EXPECT_EQ(load_install_id(std::nullopt), first);
  EXPECT_EQ(file_contents(tree.path("state")), "a file, not a folder");
}

TEST_F(StateFiles, TouchesNothingWithoutAStateFolder) {
  EXPECT_TRUE(is_install_id(load_install_id(std::nullopt)));
  (void)record_sequence(std::nullopt, "app", "stable", 3);
  // Having no folder is a permitted setup, so the recording is dropped without the warning that an
  // unusable folder causes.
  EXPECT_EQ(accepted_sequence(std::nullopt, "app", "stable"), std::nullopt);
  EXPECT_EQ(log.text(), "");
}

TEST_F(StateFiles, WritesTheSequenceHistorySortedAndKeepsForeignMembers) {
  EXPECT_EQ(accepted_sequence(folder(), "app", "stable"), std::nullopt);
  (void)record_sequence(folder(), "app", "stable", 7);
  // The key joins app and channel with "|". The comparison also fixes the two-space indent and the
  // missing final line break.
  EXPECT_EQ(file_contents(file("sequences.json")), "{\n  \"app|stable\": 7\n}");
  EXPECT_EQ(accepted_sequence(folder(), "app", "stable"), 7u);
  EXPECT_EQ(accepted_sequence(folder(), "app", "beta"), std::nullopt);

  tree.add(TreeEntry::text("sequences.json",
                           R"({"z|x": "keep", "app|stable": 7, "App|b": [1], "\u00e9|c": 2.5})"));
  (void)record_sequence(folder(), "app", "beta", 18446744073709551615u);
  EXPECT_EQ(file_contents(file("sequences.json")),
            "{\n  \"App|b\": [\n    1\n  ],\n  \"app|beta\": 18446744073709551615,\n"
            "  \"app|stable\": 7,\n  \"z|x\": \"keep\",\n  \"\xC3\xA9|c\": 2.5\n}");
  EXPECT_EQ(log.text(), "");
}

TEST_F(StateFiles, RaisesTheStoredSequenceOnly) {
  // The compact form serves as a marker: the writer indents its output, so unchanged bytes prove
  // that recording 6 and 7 over a stored 7 wrote nothing.
  const std::string compact = R"({"app|stable":7})";
  tree.add(TreeEntry::text("sequences.json", compact));
  (void)record_sequence(folder(), "app", "stable", 6);
  (void)record_sequence(folder(), "app", "stable", 7);
  EXPECT_EQ(file_contents(file("sequences.json")), compact);  // not rewritten
  (void)record_sequence(folder(), "app", "stable", 8);
  EXPECT_EQ(file_contents(file("sequences.json")), "{\n  \"app|stable\": 8\n}");
}

TEST_F(StateFiles, CountsAnUnusableValueAsNone) {
  // None of these is an unsigned integer. The entry then counts as absent, so recording 2 succeeds
  // even where the text shows a 7, and the log stays empty because the file itself could be read.
  for (const char* value : {"\"7\"", "-1", "7.5", "null", "{}"}) {
    tree.add(TreeEntry::text("sequences.json", std::string(R"({"app|stable": )") + value + "}"));
    EXPECT_EQ(accepted_sequence(folder(), "app", "stable"), std::nullopt) << value;
    (void)record_sequence(folder(), "app", "stable", 2);
    EXPECT_EQ(file_contents(file("sequences.json")), "{\n  \"app|stable\": 2\n}") << value;
  }
  EXPECT_EQ(log.text(), "");
}

TEST_F(StateFiles, WarnsAboutAnUnreadableHistoryAndReplacesIt) {
  // In turn: valid JSON that is not an object, an object cut off before its closing brace, and a
  // byte that is not UTF-8.
  for (const char* text : {"[]", "{\"app|stable\": 9", "\xff"}) {
    tree.add(TreeEntry::text("sequences.json", text));
    log.clear();
    // Nothing is salvaged from the cut-off text: its 9 is not reported, and the 1 recorded below
    // is not held back by it.
    EXPECT_EQ(accepted_sequence(folder(), "app", "stable"), std::nullopt) << text;
    if (std::string(text) != "\xff") {  // not UTF-8 counts as unreadable, without a word
      // rfind with position 0 can only match at the start, so this checks that the log begins with
      // the warning.
      EXPECT_EQ(log.text().rfind("warning: ignoring unreadable updater sequence history at " +
                                     file("sequences.json") + ": ",
                                 0),
                0u)
          << log.text();
    } else {
      EXPECT_EQ(log.text(), "");
    }
    (void)record_sequence(folder(), "app", "stable", 1);
    EXPECT_EQ(file_contents(file("sequences.json")), "{\n  \"app|stable\": 1\n}") << text;
  }
}

TEST_F(StateFiles, WritesThroughTheTemporaryNamesWithTheExtensionReplaced) {
  // A folder in the way of the temporary file makes the write fail, leaving the target alone.
  tree.add({TreeEntry::dir("sequences.tmp"), TreeEntry::text("sequences.json", "{\"app|s\":1}")});
  // The refusal reaches the caller as the result and is logged as well. The name is sequences.tmp,
  // not sequences.json.tmp, since the extension is replaced.
  EXPECT_EQ(refusal_of(record_sequence(folder(), "app", "s", 2)),
            file("sequences.tmp") + " is not a regular file; it was left as it was");
  EXPECT_EQ(file_contents(file("sequences.json")), "{\"app|s\":1}");
  EXPECT_NE(log.text().find("warning: could not persist the updater sequence history at " +
                            file("sequences.json") + ": "),
            std::string::npos)
      << log.text();

  // A temporary file left behind by an earlier failure is simply overwritten.
  std::filesystem::remove(file("sequences.tmp"));
  tree.add(TreeEntry::text("sequences.tmp", "left over"));
  (void)record_sequence(folder(), "app", "s", 2);
  EXPECT_EQ(file_contents(file("sequences.json")), "{\n  \"app|s\": 2\n}");
  EXPECT_FALSE(std::filesystem::exists(file("sequences.tmp")));

  // "install-id" has no extension to replace, so ".tmp" is simply added. The same obstacle now
  // blocks the id, which falls back to the one kept for the process.
  tree.add(TreeEntry::dir("install-id.tmp"));
  log.clear();
  const std::string id = load_install_id(folder());
  EXPECT_FALSE(std::filesystem::exists(file("install-id")));
  EXPECT_NE(log.text().find("could not persist the updater install id at " + file("install-id")),
            std::string::npos);
  EXPECT_EQ(id, load_install_id(std::nullopt));
}

// A link planted in the state folder is never followed: neither read through nor written
// through, and what it points to keeps its content.
TEST_F(StateFiles, RefusesLinksPlantedInTheFolder) {
  // The contents are chosen to give a followed link away: reading through it would return 90 or
  // "planted-id", and writing through it would change the victim.
  TempTree elsewhere{TreeEntry::text("victim", "{\"app|s\":90}"),
                     TreeEntry::text("id", "planted-id")};
  const struct {
    const char* name;
    const char* link;
  } cases[] = {{"the history", "sequences.json"}, {"its temporary file", "sequences.tmp"}};
  for (const auto& c : cases) {
    tree.add(TreeEntry::symlink(c.link, elsewhere.path("victim")));
    EXPECT_EQ(accepted_sequence(folder(), "app", "s"), std::nullopt) << c.name;
    EXPECT_EQ(refusal_of(record_sequence(folder(), "app", "s", 3)),
              file(c.link) + " is a link; it was left as it was")
        << c.name;
    EXPECT_EQ(file_contents(elsewhere.path("victim")), "{\"app|s\":90}") << c.name;
    // remove deletes the link and not its target, so the next round starts with one link only.
    std::filesystem::remove(file(c.link));
  }
  tree.add(TreeEntry::symlink("install-id", elsewhere.path("id")));
  const std::string id = load_install_id(folder());
  EXPECT_TRUE(is_install_id(id)) << id;
  EXPECT_EQ(file_contents(elsewhere.path("id")), "planted-id");
  // The link is not replaced either, so the id returned above was not stored under this name.
  EXPECT_TRUE(std::filesystem::is_symlink(file("install-id")));
}

TEST_F(StateFiles, CreatesMissingFolders) {
  const StateFolder deep = tree.path("a/b/mw-updater");
  (void)record_sequence(deep, "app", "stable", 4);
  EXPECT_EQ(file_contents(tree.path("a/b/mw-updater/sequences.json")), "{\n  \"app|stable\": 4\n}");
}

TEST_F(StateFiles, KeepsEveryChannelWhenChecksRecordTogether) {
  std::vector<std::thread> checks;
  for (int i = 0; i < 8; ++i) {
    // Each thread records its own channel in the same file. Were the reading, merging and writing
    // of two calls to interleave, the later write would drop the other's entry. The index is
    // captured by value because the loop goes on changing it.
    checks.emplace_back(
        [this, i] { (void)record_sequence(folder(), "app", "c" + std::to_string(i), 1); });
  }
  // Joining comes first so that the reads below see finished recordings; destroying a thread that
  // is still joinable would end the process.
  for (auto& t : checks) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(accepted_sequence(folder(), "app", "c" + std::to_string(i)), 1u) << i;
  }
}

}  // namespace
}  // namespace vorpane::updater
