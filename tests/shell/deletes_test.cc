// The delete commands through the dispatcher with the real engine on generated trees: the
// argument records, the three commands with a fake and with the real
// Trash (in a temporary data folder), and the job control: progress and cancel while a delete
// runs, a second delete waiting, the one delete slot of the application, and a failed job.
#include "commands/deletes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "commands/set_aside.h"
#include "lib/dispatcher.h"
#include "lib/runtime.h"
#include "platform/freedesktop/trash.h"
#include "shell/lock_waiter.h"
#include "shell/null_services.h"
#include "shell/trash_home.h"
#include "support/temp_tree.h"
#include "util/utf8.h"
#include "vorpane/engine.h"

namespace vorpane::shell {
namespace {

using vorpane::testing::data_home;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

bool exists(const std::string& p) { return vorpane::testing::entry_exists(p); }

const ResultsEntries kEngineEntries{
    .last_message = results_last_message,
    .close = results_close,
    .delete_progress = engine_delete_progress,
    .cancel_delete = engine_cancel_delete,
    .delete_duplicates = engine_delete_duplicates,
    .remove_folders = engine_remove_folders,
};

class Services : public testing::NullServices {
 public:
  TrashCallback trash = nullptr;
  TrashCallback trash_callback() override { return trash; }
};

// A Trash callback that removes what it is given; the first call may be held until released.
struct HeldTrash {
  static inline std::promise<void>* entered = nullptr;
  static inline std::shared_future<void> release;
  static int32_t callback(void*, TrashItem* items, uint64_t count, char*, uint64_t) {
    if (entered != nullptr) {
      std::promise<void>* first = entered;
      entered = nullptr;
      first->set_value();
      release.wait();
    }
    for (uint64_t i = 0; i < count; ++i) std::filesystem::remove_all(items[i].path);
    return 0;
  }
};

// A tree with duplicate pairs (a/x and b/x, c/y and d/y) and two identical folders (F, K), and
// a folder G like neither, scanned by the
// engine; the results are opened and put into the duplicate ScanState's results slot.
class DeleteCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    data_home();
    tree_.add({TreeEntry::file("a/x", 100, 1), TreeEntry::file("b/x", 100, 1),
               TreeEntry::file("F/f", 40, 2), TreeEntry::file("F/sub/g", 30, 3),
               TreeEntry::file("K/f", 40, 2), TreeEntry::file("K/sub/g", 30, 3),
               TreeEntry::file("G/f", 40, 4), TreeEntry::file("c/y", 60, 5),
               TreeEntry::file("d/y", 60, 5)});
    char real[4096];
    ASSERT_NE(::realpath(tree_.root().c_str(), real), nullptr);
    root_ = real;
    context_.states = &states_;
    context_.services = &services_;
    context_.runtime = &runtime_;
    context_.results_entries = &kEngineEntries;
  }

  std::string p(const std::string& rel) const { return root_ + "/" + rel; }

  void open_results(const ResultsEntries& entries = kEngineEntries) {
    const std::string file = results_dir_.path("last.vps");
    EngineHandle* h = engine_handle_new();
    ASSERT_EQ(engine_add_root(h, root_.c_str()), 0);
    ASSERT_EQ(engine_run_and_save(h, file.c_str()), 0);
    engine_handle_free(h);
    ResultsSession* s = results_open(file.c_str(), ("[\"" + root_ + "\"]").c_str());
    ASSERT_NE(s, nullptr);
    *states_.scan->results.lock() = ResultsHandle(s, &entries);
  }

  std::future<Reply> start(const std::string& name, const Json& args) {
    auto answered = std::make_shared<std::promise<Reply>>();
    auto future = answered->get_future();
    EXPECT_TRUE(table_.dispatch(context_, name, args,
                                [answered](Reply r) { answered->set_value(std::move(r)); }));
    return future;
  }
  Reply call(const std::string& name, const Json& args = Json::object()) {
    return start(name, args).get();
  }
  bool job_slot_empty() { return !states_.deletes->job.lock()->has_value(); }

  TempTree tree_;
  TempTree results_dir_;
  std::string root_;
  ManagedStates states_;
  Services services_;
  Runtime runtime_;
  CommandTable table_ = build_command_table();
  CallContext context_;
};

std::string removal(int deleted, int freed, int skipped, const std::string& failed = "[]",
                    int failed_count = 0, bool cancelled = false) {
  return "{\"deleted\":" + std::to_string(deleted) + ",\"freed_bytes\":" + std::to_string(freed) +
         ",\"skipped_changed\":" + std::to_string(skipped) +
         ",\"failed_count\":" + std::to_string(failed_count) + ",\"failed\":" + failed +
         ",\"cancelled\":" + (cancelled ? "true" : "false") + ",\"needs_rescan\":false}";
}

TEST_F(DeleteCommands, ArgumentErrorsComeBeforeAnythingElse) {
  struct Row {
    const char* command;
    const char* args;
    const char* error;
  };
  const Row rows[] = {
      {"delete_duplicates", "{\"useTrash\":false}",
       "invalid args `extra` for command `delete_duplicates`: command delete_duplicates missing "
       "required key extra"},
      {"delete_duplicates", "{\"extra\":[]}",
       "invalid args `useTrash` for command `delete_duplicates`: command delete_duplicates "
       "missing required key useTrash"},
      {"delete_duplicates", "{\"selection\":{},\"extra\":[],\"useTrash\":true}",
       "invalid args `selection` for command `delete_duplicates`: missing field `filters`"},
      {"delete_duplicates", "{\"selection\":[],\"extra\":[],\"useTrash\":true}",
       "invalid args `selection` for command `delete_duplicates`: invalid length 0, expected "
       "struct BulkSelection with 3 elements"},
      {"delete_duplicates", "{\"selection\":[{},[],{},1],\"extra\":[],\"useTrash\":true}",
       "invalid args `selection` for command `delete_duplicates`: invalid length 4, expected "
       "fewer elements in array"},
      {"delete_duplicates", "{\"selection\":5,\"extra\":[],\"useTrash\":true}",
       "invalid args `selection` for command `delete_duplicates`: invalid type: integer `5`, "
       "expected struct BulkSelection"},
      {"delete_duplicates", "{\"selection\":{\"filters\":{\"text\":null}}}",
       "invalid args `selection` for command `delete_duplicates`: invalid type: null, expected a "
       "string"},
      {"delete_duplicates", "{\"selection\":{\"filters\":null}}",
       "invalid args `selection` for command `delete_duplicates`: invalid type: null, expected "
       "struct Filters"},
      {"delete_duplicates", "{\"selection\":{\"filters\":{\"min_bytes\":-1}}}",
       "invalid args `selection` for command `delete_duplicates`: invalid value: integer `-1`, "
       "expected u64"},
      {"delete_duplicates", "{\"selection\":{\"filters\":{},\"keep\":{\"fallback\":\"Newest\"}}}",
       "invalid args `selection` for command `delete_duplicates`: unknown variant `Newest`, "
       "expected one of `oldest`, `newest`, `shortest_path`"},
      {"delete_duplicates",
       "{\"selection\":{\"filters\":{},\"keep\":{\"pins\":[{\"path\":\"/"
       "p\"}]}}}",
       "invalid args `selection` for command `delete_duplicates`: missing field `hash`"},
      {"delete_duplicates", "{\"selection\":null,\"extra\":[1],\"useTrash\":true}",
       "invalid args `extra` for command `delete_duplicates`: invalid type: integer `1`, expected "
       "a string"},
      {"trash_folders", "{}",
       "invalid args `items` for command `trash_folders`: command trash_folders missing required "
       "key items"},
      {"trash_folders", "{\"items\":{\"path\":\"/f\",\"keepers\":[]}}",
       "invalid args `items` for command `trash_folders`: invalid type: map, expected a sequence"},
      {"delete_folders_permanently", "{\"items\":[{\"path\":\"/f\"}]}",
       "invalid args `items` for command `delete_folders_permanently`: missing field `keepers`"},
      {"delete_folders_permanently", "{\"items\":[[\"/f\"]]}",
       "invalid args `items` for command `delete_folders_permanently`: invalid length 1, "
       "expected struct FolderDelete with 3 elements"},
      {"delete_folders_permanently", "{\"items\":[{\"path\":\"/f\",\"keepers\":[],\"bytes\":1.5}]}",
       "invalid args `items` for command `delete_folders_permanently`: invalid type: floating "
       "point `1.5`, expected u64"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const Reply r = call(row.command, Json::parse(row.args));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, row.error);
  }
  // With arguments that read, the missing results are the failure.
  const Reply r = call("trash_folders", Json::parse("{\"items\":[]}"));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, kNoResultsOpen);
  EXPECT_TRUE(job_slot_empty());
}

// ---- The commands on real results ---------------------------------------------------------

Json list(std::initializer_list<std::string> items) {
  Json out = Json::array();
  for (const std::string& item : items) out.push_back(item);
  return out;
}

Json folder(const std::string& path, Json keepers) {
  return Json{{"path", path}, {"keepers", std::move(keepers)}};
}

Json by_extra(const std::string& path, bool use_trash) {
  return Json{{"selection", nullptr}, {"extra", list({path})}, {"useTrash", use_trash}};
}

TEST_F(DeleteCommands, EachCommandAnswersTheEnginesRemovalResult) {
  open_results();
  Reply r = call("delete_duplicates", by_extra(p("b/x"), false));
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, removal(1, 100, 0));
  EXPECT_FALSE(exists(p("b/x")));
  EXPECT_TRUE(exists(p("a/x")));
  // The last copy of a group stays.
  r = call("delete_duplicates", by_extra(p("a/x"), false));
  EXPECT_EQ(r.body, removal(0, 0, 1));
  EXPECT_TRUE(exists(p("a/x")));

  // A permanent delete proves the keeper first: G differs and stays.
  Json items = Json::array({folder(p("F"), list({p("K")})), Json::array({p("G"), list({p("K")})})});
  items[0]["bytes"] = 70;
  r = call("delete_folders_permanently", Json{{"items", items}});
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body,
            removal(1, 70, 1,
                    "[[\"" + p("G") +
                        "\",\"no longer identical to a surviving copy (or it differs in files "
                        "the scan ignored, such as dependency folders). Use the Trash instead.\"]]",
                    1));
  EXPECT_FALSE(exists(p("F")));
  EXPECT_TRUE(exists(p("K/sub/g")));
  EXPECT_TRUE(exists(p("G/f")));

  // Without a Trash the engine refuses, and its message is the answer.
  const Json trash_g{{"items", Json::array({folder(p("G"), Json::array())})}};
  r = call("trash_folders", trash_g);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, "no Trash callback was provided");
  EXPECT_TRUE(exists(p("G/f")));

  // The real Trash, in the temporary data folder.
  services_.trash = &vorpane::platform::trash_callback;
  r = call("trash_folders", trash_g);
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, removal(1, 0, 0));
  EXPECT_FALSE(exists(p("G")));
  EXPECT_TRUE(exists(data_home().path("Trash/files/G/f")));
  r = call("delete_duplicates", by_extra(p("d/y"), true));
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, removal(1, 60, 0));
  EXPECT_FALSE(exists(p("d/y")));
  EXPECT_TRUE(exists(data_home().path("Trash/files/y")));

  EXPECT_TRUE(job_slot_empty());
  EXPECT_TRUE(states_.scan->results.lock()->has_value());
  EXPECT_EQ(call("delete_progress").body, "{\"running\":false,\"done\":0,\"total\":0}");
}

// Each removal applies the stored settings record's protected folders as the record is when it
// starts, with the page's: what another instance or a hand edit protects stays, and a folder no
// longer protected is free again.
TEST_F(DeleteCommands, TheStoredRecordsProtectedFoldersGuardEachRemoval) {
  ResultsEntries entries = kEngineEntries;
  entries.set_protected_locations = engine_set_protected_locations;
  open_results(entries);
  TempTree config;
  states_.settings->path = config.path("settings.json");
  const auto store = [&](const Json& folders) {
    std::ofstream(states_.settings->path, std::ios::trunc) << Json{{"protectedFolders", folders}};
  };
  store({p("b")});
  Reply r = call("delete_duplicates", by_extra(p("b/x"), false));
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_NE(r.body, removal(1, 100, 0));
  EXPECT_TRUE(exists(p("b/x")));
  // The page's own list stays in force beside the record's.
  *states_.scan->protected_paths.lock() = {p("d")};
  store(Json::array());
  r = call("delete_duplicates", by_extra(p("d/y"), false));
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_TRUE(exists(p("d/y")));
  r = call("delete_duplicates", by_extra(p("b/x"), false));
  ASSERT_TRUE(r.ok) << r.body;
  EXPECT_EQ(r.body, removal(1, 100, 0));
  EXPECT_FALSE(exists(p("b/x")));
}

// Names that are not valid UTF-8 beside a real U+FFFD: each removal takes an exact form to that
// very file or folder, takes a text that one name shows as to that one, and refuses a text that
// two show as, removing nothing.
TEST_F(DeleteCommands, ExactFormsNameTheItemAndASharedTextIsRefused) {
  tree_.add(
      {TreeEntry::file("odd/bad\xff.txt", 80, 9), TreeEntry::file("odd/bad\xef\xbf\xbd.txt", 80, 9),
       TreeEntry::file("odd/\x80lone", 80, 9), TreeEntry::file("e/keep", 80, 9),
       TreeEntry::file("H\xff/f", 40, 2), TreeEntry::file("H\xff/sub/g", 30, 3),
       TreeEntry::file("H\xef\xbf\xbd/f", 40, 2), TreeEntry::file("H\xef\xbf\xbd/sub/g", 30, 3)});
  open_results();
  const std::string refusal =
      "\",\"names more than one item (names that are not valid UTF-8 show as the same text); "
      "choose it again from a fresh listing\"]]";
  const std::string shared = repair_utf8(p("odd/bad\xff.txt"));
  Reply r = call("delete_duplicates", by_extra(shared, false));
  EXPECT_EQ(r.body, removal(0, 0, 0, "[[\"" + shared + refusal, 1));
  EXPECT_TRUE(exists(p("odd/bad\xff.txt")) && exists(p("odd/bad\xef\xbf\xbd.txt")));
  r = call("delete_duplicates", by_extra(p("odd/bad") + '\0' + "ff.txt", false));
  EXPECT_EQ(r.body, removal(1, 80, 0));
  EXPECT_FALSE(exists(p("odd/bad\xff.txt")));
  EXPECT_TRUE(exists(p("odd/bad\xef\xbf\xbd.txt")));
  r = call("delete_duplicates", by_extra(repair_utf8(p("odd/\x80lone")), false));
  EXPECT_EQ(r.body, removal(1, 80, 0));
  EXPECT_FALSE(exists(p("odd/\x80lone")));

  const std::string shared_folder = repair_utf8(p("H\xff"));
  r = call("delete_folders_permanently",
           Json{{"items", Json::array({folder(shared_folder, list({p("K")}))})}});
  EXPECT_EQ(r.body, removal(0, 0, 0, "[[\"" + shared_folder + refusal, 1));
  Json items = Json::array({folder(p("H") + '\0' + "ff", list({p("K")}))});
  items[0]["bytes"] = 70;
  r = call("delete_folders_permanently", Json{{"items", items}});
  EXPECT_EQ(r.body, removal(1, 70, 0));
  EXPECT_FALSE(exists(p("H\xff")));
  EXPECT_TRUE(exists(p("H\xef\xbf\xbd/sub/g")));
  services_.trash = HeldTrash::callback;
  r = call(
      "trash_folders",
      Json{{"items",
            Json::array({folder(p("H") + '\0' + "ef" + '\0' + "bf" + '\0' + "bd", list({}))})}});
  EXPECT_EQ(r.body, removal(1, 0, 0));
  EXPECT_FALSE(exists(p("H\xef\xbf\xbd")));
  EXPECT_TRUE(exists(p("K/sub/g")));
}

TEST_F(DeleteCommands, ConcurrentProgressAndCancelWhileADeleteRunsAndASecondOneWaits) {
  open_results();
  services_.trash = HeldTrash::callback;
  std::promise<void> entered;
  std::promise<void> release;
  HeldTrash::entered = &entered;
  HeldTrash::release = release.get_future().share();

  const ResultsHandle other = **states_.scan->results.lock();
  const Json two_folders{
      {"items", Json::array({folder(p("F"), Json::array()), folder(p("G"), Json::array())})}};
  auto first = start("trash_folders", two_folders);
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // The job holds the results: a second delete waits for them.
  auto second = start("delete_duplicates", by_extra(p("b/x"), true));
  ASSERT_TRUE(testing::caller_waits_at(states_.scan->results));
  EXPECT_EQ(second.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(call("delete_progress").body, "{\"running\":true,\"done\":1,\"total\":2}");
  // A removal of another kind (the disk-space removal takes the same slot) is refused at once.
  auto refused = begin_delete_job(states_.deletes, other);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(error_message(refused.error()), kDeleteAlreadyRunning);
  EXPECT_EQ(call("cancel_delete").body, "true");
  release.set_value();

  const Reply one = first.get();
  ASSERT_TRUE(one.ok) << one.body;
  EXPECT_EQ(one.body, removal(1, 0, 0, "[]", 0, true));
  EXPECT_FALSE(exists(p("F")));
  EXPECT_TRUE(exists(p("G/f")));
  // The second ran after the first, on the session as it left it, and was not cancelled.
  const Reply two = second.get();
  ASSERT_TRUE(two.ok) << two.body;
  EXPECT_EQ(two.body, removal(1, 100, 0));
  EXPECT_EQ(call("delete_progress").body, "{\"running\":false,\"done\":0,\"total\":0}");
  EXPECT_TRUE(job_slot_empty());
}

TEST_F(DeleteCommands, OneDeleteSlotForTheWholeApplication) {
  open_results();
  // Another removal (the disk-space one) holds the slot: a delete fails at once, and both slots
  // are as they were.
  const ResultsHandle other = **states_.scan->results.lock();
  auto held = begin_delete_job(states_.deletes, other);
  ASSERT_TRUE(held.ok());
  Reply r = call("delete_duplicates", by_extra(p("b/x"), false));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body, kDeleteAlreadyRunning);
  EXPECT_TRUE(exists(p("b/x")));
  EXPECT_TRUE(states_.scan->results.lock()->has_value());
  held = Failure{};  // the other removal ends
  EXPECT_TRUE(job_slot_empty());
  r = call("delete_duplicates", by_extra(p("b/x"), false));
  EXPECT_EQ(r.body, removal(1, 100, 0));
}

TEST_F(DeleteCommands, AJobThatFailsInsideAnswersTheDeleteTextAndFreesTheSlot) {
  static const ResultsEntries kThrowing = [] {
    ResultsEntries e = kEngineEntries;
    e.remove_folders = [](ResultsSession*, const char*, uint32_t, TrashCallback,
                          void*) -> const char* { throw std::runtime_error("boom"); };
    return e;
  }();
  open_results(kThrowing);
  const Reply r = call("delete_folders_permanently", Json{{"items", Json::array()}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body.rfind("The delete stopped after an internal error: task ", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("panicked with message \"boom\""), std::string::npos) << r.body;
  EXPECT_TRUE(job_slot_empty());
  EXPECT_EQ(call("delete_progress").body, "{\"running\":false,\"done\":0,\"total\":0}");
  // The results the job held may be half-changed: later commands on them say so.
  const Reply after = call("delete_duplicates", by_extra(p("b/x"), false));
  EXPECT_EQ(after.body, kResultsPoisoned);
}

// ---- What stays set aside ---------------------------------------------------------------------

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(kDigits[(n >> 18) & 63]);
    out.push_back(kDigits[(n >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kDigits[n & 63] : '=');
  }
  return out;
}

// The page is told each entry that stays set aside (its name taken, or its folder out of reach)
// and each record that could not be read, until the entry is back; a record is left as it is.
TEST_F(DeleteCommands, SetAsideLeftTellsWhatStaysAndWhy) {
  const std::string journal = results_dir_.path("set-aside");
  ASSERT_EQ(::mkdir(journal.c_str(), 0700), 0);
  engine_set_aside_journal(journal.c_str());
  const std::string aside = ".vorpane-aside-0123456789abcdef";
  // a/x is set aside while a new a/x took its name; a folder that cannot be reached holds t.
  std::filesystem::copy_file(p("a/x"), p("a/" + aside));
  auto line = [&](const std::string& folder, const std::string& name) {
    return base64(folder) + " " + base64(name) + " " + aside + " -\n";
  };
  std::ofstream(journal + "/taken.journal") << line(p("a"), "x");
  std::ofstream(journal + "/away.journal") << line("/vorpane-test-no-such-volume/f", "t");
  ASSERT_EQ(::mkfifo((journal + "/fifo.journal").c_str(), 0600), 0);

  auto told = [&] {
    const Reply r = call("set_aside_left");
    EXPECT_TRUE(r.ok) << r.body;
    Json j = Json::parse(r.body);
    std::vector<std::string> out;
    for (const Json& e : j["left"]) {
      out.push_back(e["why"].get<std::string>() + " " + e["path"].get<std::string>() + " at " +
                    e["aside"].get<std::string>());
    }
    std::sort(out.begin(), out.end());
    for (const Json& e : j["unreadable"]) out.push_back("unreadable " + e.get<std::string>());
    return out;
  };
  const std::vector<std::string> both = {
      "away /vorpane-test-no-such-volume/f/t at /vorpane-test-no-such-volume/f/" + aside,
      "taken " + p("a/x") + " at " + p("a/" + aside), "unreadable " + journal + "/fifo.journal"};
  for (int start = 0; start < 2; ++start) {
    put_back_set_aside();
    EXPECT_EQ(told(), both);
  }
  // The name free again: a/x is back, and no longer told; the rest stays as it was.
  std::filesystem::remove(p("a/x"));
  put_back_set_aside();
  EXPECT_EQ(told(), (std::vector<std::string>{both[0], both[2]}));
  EXPECT_TRUE(exists(p("a/x")));
  EXPECT_FALSE(exists(journal + "/taken.journal"));
  EXPECT_TRUE(exists(journal + "/away.journal"));
  EXPECT_TRUE(exists(journal + "/fifo.journal"));
  engine_set_aside_journal("");
}

}  // namespace
}  // namespace vorpane::shell
