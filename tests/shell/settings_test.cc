// The settings record the application keeps for the page: read and written whole through the
// settings commands, a damaged record left as it is and answered as none, a link never followed,
// and the protected folders of the stored record in force from start-up.
#include "commands/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "lib/settings_file.h"
#include "platform/freedesktop/folders.h"
#include "shell/fakes.h"
#include "support/temp_tree.h"
#include "updater/env_guard.h"

namespace vorpane::shell {
namespace {

using testing::Harness;
using vorpane::testing::TempTree;

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

Reply must_call(Harness& h, const std::string& name, const Json& args = Json::object()) {
  auto reply = h.call(name, args);
  EXPECT_TRUE(reply.has_value()) << name;
  return reply.value_or(Reply{});
}

Json answer(Harness& h) {
  const Reply r = must_call(h, "settings_get");
  EXPECT_TRUE(r.ok) << r.body;
  return Json::parse(r.body);
}

// The page's record as it writes it: its keys, their values and its other versions' keys.
const Json kRecord = Json::parse(
    R"({"minSize":0,"protectedFolders":["/home/u/keep","/srv/ü"],"neverScan":[{"kind":"name",)"
    R"("value":"skipme"}],"keepAvoid":null,"keepByType":[{"ext":".iso","prefer_under":[],)"
    R"("avoid_under":[],"fallback":"newest"}],"futureKey":{"kept":[1,2.5,true]}})");

TEST(SettingsCommands, NoRecordUntilTheFirstWriteThenTheWholeRecordAsWritten) {
  TempTree t;
  Harness h;
  h.states.settings->path = t.path("settings.json");
  EXPECT_EQ(answer(h), Json::parse(R"({"stored":false,"record":null})"));

  const Reply set = must_call(h, "settings_set", {{"record", kRecord}});
  ASSERT_TRUE(set.ok) << set.body;
  EXPECT_EQ(answer(h), Json({{"stored", true}, {"record", kRecord}}));
  struct stat st {};
  ASSERT_EQ(::stat(t.path("settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::ifstream(t.path("settings.json.partial")).good());

  // A second write replaces the whole record.
  ASSERT_TRUE(must_call(h, "settings_set", {{"record", {{"minSize", 5}}}}).ok);
  EXPECT_EQ(answer(h)["record"], Json::parse(R"({"minSize":5})"));
}

TEST(SettingsCommands, RefusedWritesKeepTheRecord) {
  TempTree t;
  Harness h;
  h.states.settings->path = t.path("settings.json");
  ASSERT_TRUE(must_call(h, "settings_set", {{"record", kRecord}}).ok);
  const std::string before = file_text(t.path("settings.json"));
  struct Row {
    const char* name;
    Json args;
    std::string error;
  };
  const Row rows[] = {
      {"no record", Json::object(),
       "invalid args `record` for command `settings_set`: command "
       "settings_set missing required key record"},
      {"a list",
       {{"record", Json::array({1})}},
       "invalid args `record` for command `settings_set`: invalid type: sequence, expected a map"},
      {"null",
       {{"record", nullptr}},
       "invalid args `record` for command `settings_set`: invalid type: null, expected a map"},
      {"beyond the bound",
       {{"record", {{"big", std::string(kSettingsMaxBytes, 'x')}}}},
       "The settings are too large to keep (more than 1,048,576 bytes)."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Reply r = must_call(h, "settings_set", row.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, row.error);
    EXPECT_EQ(file_text(t.path("settings.json")), before);
  }
}

// A record that cannot be read is answered as stored without a record (the page keeps the
// defaults and carries nothing over) and left as it is until the user changes a setting.
TEST(SettingsCommands, AnUnreadableRecordIsLeftAsItIs) {
  TempTree t;
  const std::string path = t.path("settings.json");
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  for (const std::string& text : {std::string("{\"minSize\":"), std::string("[1,2]"),
                                  std::string("\"text\""), deep, std::string("")}) {
    SCOPED_TRACE(text.substr(0, 20));
    Harness h;
    h.states.settings->path = path;
    write_text(path, text);
    EXPECT_EQ(answer(h), Json::parse(R"({"stored":true,"record":null})"));
    EXPECT_EQ(file_text(path), text);
  }
  // Larger than any record may be: not read.
  write_text(path, "{\"x\":\"" + std::string(kSettingsMaxBytes, 'x') + "\"}");
  EXPECT_EQ(read_settings_record(path).kind, StoredSettings::Kind::kUnreadable);
  // The user's next change replaces it.
  Harness h;
  h.states.settings->path = path;
  ASSERT_TRUE(must_call(h, "settings_set", {{"record", kRecord}}).ok);
  EXPECT_EQ(answer(h)["record"], kRecord);
}

TEST(SettingsCommands, ALinkIsNeitherReadNorWrittenThrough) {
  TempTree t;
  const std::string elsewhere = t.path("elsewhere.json");
  write_text(elsewhere, R"({"minSize":7})");
  const std::string path = t.path("settings.json");
  ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
  Harness h;
  h.states.settings->path = path;
  EXPECT_EQ(answer(h), Json::parse(R"({"stored":true,"record":null})"));
  const Reply r = must_call(h, "settings_set", {{"record", kRecord}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.body.find("is not a regular file"), std::string::npos) << r.body;
  EXPECT_EQ(file_text(elsewhere), R"({"minSize":7})");
  char target[512] = {};
  ASSERT_GT(::readlink(path.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), elsewhere);
}

TEST(SettingsCommands, WithoutAFolderNothingIsKept) {
  Harness h;
  EXPECT_EQ(answer(h), Json::parse(R"({"stored":false,"record":null})"));
  const Reply r = must_call(h, "settings_set", {{"record", kRecord}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "The settings cannot be kept: vorpane has no folder for them.");
}

// The stored protected folders guard both scan sessions from start-up, before the page asks.
TEST(SettingsCommands, StoredProtectedFoldersAreInForceFromStartUp) {
  TempTree t;
  ManagedStates states;
  states.settings->path = t.path("settings.json");
  install_stored_settings(states);  // no record: nothing changes
  EXPECT_TRUE(states.scan->protected_paths.lock()->empty());
  write_text(states.settings->path,
             R"({"protectedFolders":["/home/u/keep","",7,"/srv/b"],"minSize":1})");
  install_stored_settings(states);
  const std::vector<std::string> expected = {"/home/u/keep", "/srv/b"};
  EXPECT_EQ(*states.scan->protected_paths.lock(), expected);
  EXPECT_EQ(*states.space->scan_state->protected_paths.lock(), expected);
}

TEST(SettingsFolder, FollowsXdgConfigHome) {
  const updater::EnvGuard guard({"XDG_CONFIG_HOME", "HOME"});
  ::setenv("HOME", "/home/u", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(platform::app_folders("a.b").config, "/home/u/.config/a.b");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(platform::app_folders("a.b").config, "/cfg/a.b");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(platform::app_folders("a.b").config, "/home/u/.config/a.b");
  // Joined as every path is: no doubled "/" after a trailing one or at the root.
  ::setenv("XDG_CONFIG_HOME", "/cfg/", 1);
  EXPECT_EQ(platform::app_folders("a.b").config, "/cfg/a.b");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "/", 1);
  EXPECT_EQ(platform::app_folders("a.b").config, "/.config/a.b");
}

}  // namespace
}  // namespace vorpane::shell
