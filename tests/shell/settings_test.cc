// The settings record the application keeps for the page: read and written whole through the
// settings commands, a damaged record left as it is and answered as none, a link never followed,
// and the protected folders of the stored record in force from start-up.
#include "commands/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/settings_file.h"
#include "platform/freedesktop/folders.h"
#include "shell/fakes.h"
#include "support/temp_tree.h"
#include "updater/env_guard.h"

namespace vorpane::shell {
namespace {

using testing::Harness;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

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
  EXPECT_EQ(answer(h),
            Json::parse(R"({"stored":false,"record":null,"revision":"none","problem":null})"));

  const Reply set = must_call(h, "settings_set", {{"record", kRecord}});
  ASSERT_TRUE(set.ok) << set.body;
  const Json first = answer(h);
  EXPECT_EQ(first["record"], kRecord);
  EXPECT_EQ(Json::parse(set.body)["revision"], first["revision"]);
  for (const char* name : {"settings.json", "settings.json.good"}) {
    struct stat st {};
    ASSERT_EQ(::stat(t.path(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  EXPECT_EQ(file_text(t.path("settings.json.good")), file_text(t.path("settings.json")));

  // A second write, based on what is stored, replaces the whole record.
  ASSERT_TRUE(
      must_call(h, "settings_set", {{"record", {{"minSize", 5}}}, {"base", first["revision"]}}).ok);
  EXPECT_EQ(answer(h)["record"], Json::parse(R"({"minSize":5})"));
}

// Two pages (or two instances) read the record; the one that writes second, with the record it
// read, is refused and nothing of the first one's change is lost; it reads again and succeeds.
TEST(SettingsCommands, AWriteBasedOnAnOlderRecordIsRefused) {
  TempTree t;
  Harness first;
  Harness second;
  first.states.settings->path = second.states.settings->path = t.path("settings.json");
  ASSERT_TRUE(must_call(first, "settings_set", {{"record", {{"analyzeDirs", false}}}}).ok);
  const Json read_by_second = answer(second);
  const Json read_by_first = answer(first);
  const Json protecting = {{"analyzeDirs", false}, {"protectedFolders", {"/srv/keep"}}};
  ASSERT_TRUE(must_call(first, "settings_set",
                        {{"record", protecting}, {"base", read_by_first["revision"]}})
                  .ok);
  const Reply stale =
      must_call(second, "settings_set",
                {{"record", {{"analyzeDirs", true}}}, {"base", read_by_second["revision"]}});
  ASSERT_TRUE(stale.ok) << stale.body;
  EXPECT_FALSE(Json::parse(stale.body)["saved"].get<bool>());
  EXPECT_EQ(answer(second)["record"], protecting);
  // No base at all: taken only while nothing is stored.
  EXPECT_FALSE(
      Json::parse(must_call(second, "settings_set", {{"record", Json::object()}}).body)["saved"]
          .get<bool>());
  Json again = answer(second);
  Json changed = again["record"];
  changed["analyzeDirs"] = true;
  const Reply saved =
      must_call(second, "settings_set", {{"record", changed}, {"base", again["revision"]}});
  EXPECT_TRUE(Json::parse(saved.body)["saved"].get<bool>()) << saved.body;
  EXPECT_EQ(answer(first)["record"]["protectedFolders"], Json({"/srv/keep"}));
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
      {"protected folders that are not a list",
       {{"record", {{"protectedFolders", "/home/u/P"}}}},
       "The settings were not saved: protectedFolders is not a list of folders."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Reply r = must_call(h, "settings_set", row.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, row.error);
    EXPECT_EQ(file_text(t.path("settings.json")), before);
  }
}

// A file that cannot be read never turns protection off: without a good record kept beside it,
// every removal is refused and the page is told what is wrong and where; the file is moved
// aside, never written over, and only once the user decides.
TEST(SettingsCommands, AnUnreadableFileWithoutAGoodRecordHoldsEveryRemoval) {
  TempTree t;
  const std::string path = t.path("settings.json");
  const std::string elsewhere = t.path("elsewhere.json");
  write_text(elsewhere, R"({"minSize":7})");
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  struct Row {
    const char* name;
    std::function<void()> make;
    const char* reason;
  };
  const Row rows[] = {
      {"truncated", [&] { write_text(path, "{\"minSize\":"); }, "does not hold a settings"},
      {"a list", [&] { write_text(path, "[1,2]"); }, "does not hold a settings"},
      {"too deep", [&] { write_text(path, deep); }, "does not hold a settings"},
      {"empty", [&] { write_text(path, ""); }, "does not hold a settings"},
      {"too large",
       [&] { write_text(path, "{\"x\":\"" + std::string(kSettingsMaxBytes, 'x') + "\"}"); },
       "larger than"},
      {"a link", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0); }, "a link"},
      {"a folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, "not a regular file"},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"a hard link", [&] { ASSERT_EQ(::link(elsewhere.c_str(), path.c_str()), 0); },
       "other names"},
      // Which folders the user protected is not known: no protection is dropped in silence.
      {"protected folders as a text",
       [&] { write_text(path, R"({"protectedFolders":"/home/u/P","minSize":1})"); },
       "protectedFolders is not a list"},
      {"protected folders as an object",
       [&] { write_text(path, R"({"protectedFolders":{"0":"/home/u/P"}})"); },
       "protectedFolders is not a list"},
      {"protected folders null", [&] { write_text(path, R"({"protectedFolders":null})"); },
       "protectedFolders is not a list"},
  };
  std::vector<Row> all(std::begin(rows), std::end(rows));
  // Another user's file may say anything (only root can make one here).
  if (::geteuid() == 0) {
    all.push_back({"another user's",
                   [&] {
                     write_text(path, R"({"protectedFolders":[]})");
                     ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                   },
                   "belongs to another user"});
  }
  for (const Row& row : all) {
    SCOPED_TRACE(row.name);
    TempTree fresh;
    Harness h;
    h.states.settings->path = path;
    row.make();
    install_stored_settings(h.states);
    const Json got = answer(h);
    EXPECT_TRUE(got["record"].is_null());
    ASSERT_TRUE(got["problem"].is_object()) << got.dump();
    EXPECT_EQ(got["problem"]["path"], path);
    EXPECT_NE(got["problem"]["reason"].get<std::string>().find(row.reason), std::string::npos)
        << got.dump();
    EXPECT_TRUE(got["problem"]["removalsRefused"].get<bool>());
    // A permanent delete is refused, the file to delete stays.
    write_text(fresh.path("victim"), "kept");
    const Reply del =
        must_call(h, "delete_files", {{"paths", {fresh.path("victim")}}, {"useTrash", false}});
    EXPECT_FALSE(del.ok);
    EXPECT_NE(del.body.find("Open Settings"), std::string::npos) << del.body;
    EXPECT_EQ(file_text(fresh.path("victim")), "kept");
    // A change without the user's decision is refused and leaves the file where it is.
    const Reply change = must_call(
        h, "settings_set", {{"record", {{"analyzeDirs", true}}}, {"base", got["revision"]}});
    EXPECT_FALSE(change.ok);
    struct stat still {};
    EXPECT_EQ(::lstat(path.c_str(), &still), 0);
    // The decision moves it aside under the name answered, then the removals go on.
    const Reply decided = must_call(
        h, "settings_set",
        {{"record", {{"analyzeDirs", true}}}, {"base", got["revision"]}, {"replaceDamaged", true}});
    ASSERT_TRUE(decided.ok) << decided.body;
    const std::string kept = Json::parse(decided.body)["keptAs"].get<std::string>();
    struct stat st {};
    EXPECT_EQ(::lstat(kept.c_str(), &st), 0) << kept;
    EXPECT_EQ(answer(h)["record"], Json::parse(R"({"analyzeDirs":true})"));
    EXPECT_TRUE(
        must_call(h, "delete_files", {{"paths", {fresh.path("victim")}}, {"useTrash", false}}).ok);
    ::unlink(t.path("settings.json.good").c_str());
    if (S_ISDIR(st.st_mode)) {
      ::rmdir(kept.c_str());
    } else {
      ::unlink(kept.c_str());
    }
    ::unlink(path.c_str());
  }
  EXPECT_EQ(file_text(elsewhere), R"({"minSize":7})");
}

// With a good record kept by the last save, a file damaged since leaves that record in force: its
// protected folders guard the sessions from start-up, and the next change is based on it.
TEST(SettingsCommands, TheLastGoodRecordStaysInForceWhileTheFileIsDamaged) {
  TempTree t;
  const std::string path = t.path("settings.json");
  Harness h;
  h.states.settings->path = path;
  ASSERT_TRUE(must_call(h, "settings_set", {{"record", kRecord}}).ok);
  write_text(path, "{\"protectedFolders\":[");
  Harness started;
  started.states.settings->path = path;
  install_stored_settings(started.states);
  EXPECT_EQ(*started.states.scan->protected_paths.lock(),
            std::vector<std::string>({"/home/u/keep", "/srv/ü"}));
  EXPECT_FALSE(started.states.settings->removals_refused.load());
  const Json got = answer(started);
  EXPECT_EQ(got["record"], kRecord);
  EXPECT_TRUE(got["problem"]["lastGoodInForce"].get<bool>());
  Json changed = kRecord;
  changed["minSize"] = 9;
  const Reply saved =
      must_call(started, "settings_set", {{"record", changed}, {"base", got["revision"]}});
  ASSERT_TRUE(saved.ok) << saved.body;
  const std::string kept = Json::parse(saved.body)["keptAs"].get<std::string>();
  EXPECT_EQ(file_text(kept), "{\"protectedFolders\":[");
  EXPECT_EQ(answer(started)["record"], changed);
  EXPECT_TRUE(answer(started)["problem"].is_null());
}

// The files a removal might take, in a protected folder P and a free one Q.
std::vector<TreeEntry> removal_fixture() {
  return {TreeEntry::text("P/f0", "p0"), TreeEntry::text("P/f1", "p1"),
          TreeEntry::text("Q/f1", "q1"), TreeEntry::text("Q/f2", "q2")};
}

Reply delete_permanently(Harness& h, const std::string& path) {
  return must_call(h, "delete_files", {{"paths", {path}}, {"useTrash", false}});
}

bool removed(const Reply& r) { return r.ok && Json::parse(r.body)["success"].get<bool>(); }

// A record whose protected folders are not a list is damaged like any other: the last good
// record stays in force, and the page is told what and where.
TEST(SettingsCommands, ProtectedFoldersThatAreNotAListLeaveTheLastGoodRecordInForce) {
  TempTree t;
  t.add(removal_fixture());
  const std::string path = t.path("settings.json");
  Harness h;
  h.states.settings->path = path;
  const Json good = {{"protectedFolders", {t.path("P")}}};
  ASSERT_TRUE(must_call(h, "settings_set", {{"record", good}}).ok);
  for (const Json& field : {Json(t.path("P")), Json({{"0", t.path("P")}})}) {
    SCOPED_TRACE(field.dump());
    write_text(path, Json({{"protectedFolders", field}, {"minSize", 1}}).dump());
    const Json got = answer(h);
    EXPECT_EQ(got["record"], good);
    ASSERT_TRUE(got["problem"].is_object()) << got.dump();
    EXPECT_EQ(got["problem"]["path"], path);
    EXPECT_NE(got["problem"]["reason"].get<std::string>().find("protectedFolders is not a list"),
              std::string::npos);
    EXPECT_TRUE(got["problem"]["lastGoodInForce"].get<bool>());
    EXPECT_FALSE(removed(delete_permanently(h, t.path("P/f0"))));
    EXPECT_EQ(file_text(t.path("P/f0")), "p0");
  }
}

// One gate refuses every command that deletes, moves, renames or writes over the user's files
// while removals are held; the others are never held.
TEST(RemovalGate, CoversEveryCommandThatRemovesOrReplacesFiles) {
  Harness h;
  const std::set<std::string> gated = {"batch_copy",   "batch_move",
                                       "clean_trash",  "delete_duplicates",
                                       "delete_files", "delete_folders_permanently",
                                       "move_files",   "rename_file",
                                       "space_trash",  "trash_folders"};
  for (const std::string& name : h.table.names()) {
    EXPECT_EQ(h.table.find(name)->removes, gated.contains(name)) << name;
  }
  for (const std::string& name : gated) EXPECT_NE(h.table.find(name), nullptr) << name;

  // Held: the settings file cannot be read and no good record is kept.
  TempTree t;
  t.add(removal_fixture());
  h.states.settings->path = t.path("settings.json");
  write_text(h.states.settings->path, "{");
  const auto pair = [&](const char* from, const char* to) {
    return Json::array({Json::array({t.path(from), t.path(to)})});
  };
  const std::pair<const char*, Json> calls[] = {
      {"delete_files", {{"paths", {t.path("P/f0")}}, {"useTrash", false}}},
      {"move_files", {{"moves", pair("Q/f1", "P/f1")}}},
      {"batch_move", {{"operations", pair("P/f0", "Q/moved")}}},
      {"batch_copy", {{"operations", pair("Q/f2", "P/copied")}}},
      {"rename_file", {{"src", t.path("P/f0")}, {"dst", t.path("P/renamed")}}},
      {"delete_duplicates",
       {{"selection", nullptr}, {"extra", {t.path("P/f0")}}, {"useTrash", false}}},
      {"delete_folders_permanently",
       {{"items", {{{"path", t.path("P")}, {"keepers", {t.path("Q")}}}}}}},
      {"trash_folders", {{"items", {{{"path", t.path("P")}, {"keepers", {t.path("Q")}}}}}}},
      {"space_trash", {{"items", Json::array()}}},
      {"clean_trash", {{"paths", {t.path("P")}}}},
  };
  ASSERT_EQ(std::size(calls), gated.size());
  for (const auto& [name, args] : calls) {
    const Reply r = must_call(h, name, args);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.body, removals_refused_text(h.states.settings->path)) << name;
  }
  EXPECT_EQ(file_text(t.path("P/f0")), "p0");
  EXPECT_EQ(file_text(t.path("P/f1")), "p1");
  EXPECT_EQ(file_text(t.path("Q/f1")), "q1");
  for (const char* never : {"Q/moved", "P/copied", "P/renamed"}) {
    struct stat st {};
    EXPECT_NE(::lstat(t.path(never).c_str(), &st), 0) << never;
  }
  // What only reads or makes something new is not held.
  EXPECT_TRUE(must_call(h, "create_directory", {{"path", t.path("Q/new")}}).ok);
}

// Each removal applies the stored record as it is when it starts: another instance's save and a
// hand edit are in force at the next removal, without the page sending its list again.
TEST(RemovalGate, TheStoredRecordAsItIsNowProtects) {
  TempTree t;
  t.add(removal_fixture());
  const std::string path = t.path("settings.json");
  Harness first;
  Harness second;
  first.states.settings->path = second.states.settings->path = path;
  install_stored_settings(second.states);  // nothing stored yet when the second one started
  ASSERT_TRUE(
      must_call(first, "settings_set", {{"record", {{"protectedFolders", {t.path("P")}}}}}).ok);
  EXPECT_FALSE(removed(delete_permanently(second, t.path("P/f0"))));
  const auto pair = [&](const char* from, const char* to) {
    return Json::array({Json::array({t.path(from), t.path(to)})});
  };
  const Reply replaced = must_call(second, "move_files", {{"moves", pair("Q/f1", "P/f1")}});
  EXPECT_FALSE(removed(replaced)) << replaced.body;
  const Reply moved_out = must_call(second, "batch_move", {{"operations", pair("P/f0", "Q/out")}});
  EXPECT_FALSE(removed(moved_out)) << moved_out.body;
  EXPECT_EQ(file_text(t.path("P/f0")), "p0");
  EXPECT_EQ(file_text(t.path("P/f1")), "p1");
  // A hand edit while both run: Q protected instead of P.
  write_text(path, Json({{"protectedFolders", {t.path("Q")}}}).dump());
  EXPECT_FALSE(removed(delete_permanently(second, t.path("Q/f2"))));
  EXPECT_EQ(file_text(t.path("Q/f2")), "q2");
  EXPECT_TRUE(removed(delete_permanently(first, t.path("P/f0"))));
  // What the page set stays in force with the record's.
  *second.states.scan->protected_paths.lock() = {t.path("P")};
  EXPECT_FALSE(removed(delete_permanently(second, t.path("P/f1"))));
  EXPECT_EQ(file_text(t.path("P/f1")), "p1");
}

// A save is answered as saved only once both the record and its last good copy are written; a
// last good copy that is not a regular file of the user's own is never written through or over.
TEST(SettingsCommands, ASaveIsSavedOnlyWithItsLastGoodCopy) {
  TempTree t;
  const std::string path = t.path("settings.json");
  const std::string good = path + kLastGoodSuffix;
  const std::string elsewhere = t.path("elsewhere.json");
  struct Row {
    const char* name;
    std::function<void()> make;
  };
  std::vector<Row> rows = {
      {"a folder", [&] { ASSERT_EQ(::mkdir(good.c_str(), 0700), 0); }},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(good.c_str(), 0600), 0); }},
      {"a link", [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), good.c_str()), 0); }},
      {"a hard link", [&] { ASSERT_EQ(::link(elsewhere.c_str(), good.c_str()), 0); }},
  };
  if (::geteuid() == 0) {
    rows.push_back({"another user's", [&] {
                      write_text(good, "{}");
                      ASSERT_EQ(::chown(good.c_str(), 65534, 65534), 0);
                    }});
  }
  const Json before = {{"protectedFolders", {"/srv/P"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    write_text(elsewhere, "{\"minSize\":7}");
    Harness h;
    h.states.settings->path = path;
    ASSERT_TRUE(must_call(h, "settings_set", {{"record", before}}).ok);
    const std::string revision = answer(h)["revision"];
    ASSERT_EQ(::unlink(good.c_str()), 0);
    row.make();
    struct stat made {};
    ASSERT_EQ(::lstat(good.c_str(), &made), 0);
    const Reply r =
        must_call(h, "settings_set",
                  {{"record", {{"protectedFolders", {"/srv/P", "/srv/P2"}}}}, {"base", revision}});
    EXPECT_FALSE(r.ok) << r.body;
    EXPECT_NE(r.body.find("The settings were not saved"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find(good), std::string::npos) << r.body;
    EXPECT_EQ(answer(h)["record"], before);
    struct stat still {};
    ASSERT_EQ(::lstat(good.c_str(), &still), 0);
    EXPECT_EQ(still.st_ino, made.st_ino);
    EXPECT_EQ(file_text(elsewhere), "{\"minSize\":7}");
    if (S_ISDIR(still.st_mode)) {
      ::rmdir(good.c_str());
    } else {
      ::unlink(good.c_str());
    }
    ::unlink(path.c_str());
  }
}

// On a full disk the save is refused and the record in force stays the one saved before, in the
// file and in its last good copy (a small file system of its own, mounted where root may).
TEST(SettingsCommands, AFullDiskLeavesTheEarlierRecordInForce) {
  TempTree t{TreeEntry::dir("vol")};
  const std::string top = t.path("vol");
  const int status = vorpane::testing::run_on_own_tmpfs(top, "size=64k,mode=0700", [&] {
    SettingsState state;
    state.path = top + "/settings.json";
    const Json first = {{"protectedFolders", {"/srv/P"}}};
    auto saved = save_settings(state, first, std::nullopt, false);
    if (!saved.ok() || saved.value().stale) return 2;
    {
      std::ofstream fill(top + "/fill", std::ios::binary);
      const std::string block(4096, 'x');
      while (fill.write(block.data(), block.size()) && fill.flush()) {
      }
    }
    auto full = save_settings(state, {{"protectedFolders", {"/srv/P", "/srv/P2"}}},
                              saved.value().revision, false);
    if (full.ok()) return 3;
    if (error_message(full.error()).find("No space left") == std::string::npos) return 4;
    if (settings_in_force(state.path).record != first) return 5;
    // The file damaged later: its last good copy is the record saved before.
    write_text(state.path, "{");
    const SettingsInForce damaged = settings_in_force(state.path);
    return damaged.last_good && damaged.record == first ? 0 : 6;
  });
  if (status == vorpane::testing::kNoPrivateMount) {
    GTEST_SKIP() << "no file system of its own can be mounted here";
  }
  EXPECT_EQ(status, 0);
}

TEST(SettingsCommands, WithoutAFolderNothingIsKept) {
  Harness h;
  EXPECT_EQ(answer(h),
            Json::parse(R"({"stored":false,"record":null,"revision":"none","problem":null})"));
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

// Without a home folder the application's folders are not put anywhere else (a shared folder
// another user may have made first): start-up stops with the reason.
TEST(SettingsFolder, NoHomeFolderNamesNoFolder) {
  const updater::EnvGuard guard(
      {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME", "USERPROFILE"});
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("XDG_DATA_HOME", "/data", 1);
  ::setenv("XDG_CACHE_HOME", "/cache", 1);
  const platform::AppFolders all_given = platform::app_folders("a.b");
  EXPECT_TRUE(all_given.no_home.empty());
  EXPECT_EQ(all_given.cache, "/cache/a.b");
  if (platform::home_folder()) GTEST_SKIP() << "this user has a home folder in the passwords";
  ::unsetenv("XDG_CACHE_HOME");
  const platform::AppFolders f = platform::app_folders("a.b");
  EXPECT_NE(f.no_home.find("there is no home folder"), std::string::npos);
  EXPECT_TRUE(f.config.empty() && f.data.empty() && f.cache.empty() && f.logs.empty());
}

// Folders and files that earlier versions left open to others are made owner-only at start.
TEST(SettingsFolder, OwnFoldersAndFilesAreTightenedAtStart) {
  TempTree t;
  platform::AppFolders f;
  f.config = t.path("config");
  f.data = t.path("data");
  f.cache = t.path("cache");
  f.logs = t.path("data/logs");
  f.set_aside = t.path("data/set-aside");
  for (const char* folder :
       {"config", "data", "cache", "cache/scans", "data/space-history", "data/set-aside"}) {
    ASSERT_EQ(::mkdir(t.path(folder).c_str(), 0755), 0);
    ASSERT_EQ(::chmod(t.path(folder).c_str(), 0755), 0);
  }
  const char* files[] = {"config/settings.json",
                         "cache/scans/last.vps",
                         "cache/scans/last.roots.json",
                         "cache/scans/last.removed.json",
                         "data/space-history/space-history-0011223344556677.json",
                         "data/set-aside/vorpane-aside-0123456789abcdef.journal"};
  for (const char* file : files) {
    write_text(t.path(file), "{}");
    ASSERT_EQ(::chmod(t.path(file).c_str(), 0644), 0);
  }
  // A file with another name (here the log, linked to a file of the user's elsewhere) is not
  // the program's own: neither it nor the other file changes.
  ASSERT_EQ(::mkdir(t.path("data/logs").c_str(), 0755), 0);
  write_text(t.path("mine"), "mine");
  ASSERT_EQ(::chmod(t.path("mine").c_str(), 0644), 0);
  ASSERT_EQ(::link(t.path("mine").c_str(), t.path("data/logs/vorpane.log").c_str()), 0);
  EXPECT_TRUE(platform::tighten_own_files(f).empty());
  struct stat linked {};
  ASSERT_EQ(::stat(t.path("mine").c_str(), &linked), 0);
  EXPECT_EQ(linked.st_mode & 0777, 0644u);
  EXPECT_EQ(file_text(t.path("mine")), "mine");
  for (const char* folder :
       {"config", "data", "cache", "cache/scans", "data/space-history", "data/set-aside"}) {
    struct stat st {};
    ASSERT_EQ(::stat(t.path(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  for (const char* file : files) {
    struct stat st {};
    ASSERT_EQ(::stat(t.path(file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
  // A new folder is made private as it is created, its missing parents too.
  ASSERT_TRUE(platform::make_folders(t.path("new/below")));
  struct stat st {};
  ASSERT_EQ(::stat(t.path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace vorpane::shell
