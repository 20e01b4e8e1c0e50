// Removing duplicate folders: the request reader, the refusals and their texts, the proof of an
// identical keeper (a fault table where nothing is lost), links swapped in during a removal, a
// bind mount inside a folder, permissions, and cancelling between folders.
#include "removal/remove_folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/refusals.h"
#include "platform/file_layer.h"
#include "removal/batch.h"
#include "removal_answer.h"
#include "results_fixture.h"
#include "session/session.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using testing::answer;
using testing::answer_or_message;
using testing::exists;
using testing::jq;
using testing::SessionPtr;
using testing::write_bytes;
using vorpane::testing::seeded_bytes;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

constexpr const char* kNotIdentical =
    "no longer identical to a surviving copy (or it differs in files the scan ignored, such as "
    "dependency folders). Use the Trash instead.";
constexpr const char* kSameFolder =
    "is the same folder as its surviving copy, reached by another path";

std::string read_all(const std::string& p) {
  auto r = pf::read_file_capped(p.c_str(), 1 << 20);
  return r ? r.value() : "<missing>";
}

struct Item {
  std::string path;
  std::vector<std::string> keepers;
  std::uint64_t bytes = 0;
};

std::string request(const std::vector<Item>& items) {
  std::string out = "[";
  for (const Item& item : items) {
    if (out.size() > 1) out += ",";
    out += "{\"path\":" + jq(item.path) + ",\"bytes\":" + std::to_string(item.bytes) +
           ",\"keepers\":[";
    for (std::size_t i = 0; i < item.keepers.size(); ++i) {
      out += (i > 0 ? "," : "") + jq(item.keepers[i]);
    }
    out += "]}";
  }
  return out + "]";
}

// A Trash callback that removes the folders it is given (as the real one moves them away) and
// counts its calls.
struct FakeTrash {
  int calls = 0;
  std::function<void(int)> on_call;  // with the call's number, from 1
  std::string bin;                   // when set, folders are renamed into it instead
  static int32_t callback(void* user, TrashItem* items, uint64_t count, char*, uint64_t) {
    auto* self = static_cast<FakeTrash*>(user);
    ++self->calls;
    if (self->on_call) self->on_call(self->calls);
    for (uint64_t i = 0; i < count; ++i) {
      if (!self->bin.empty()) {
        const std::string to = self->bin + "/" + std::to_string(self->calls);
        if (::renameat(items[i].parent_fd, items[i].name, AT_FDCWD, to.c_str()) != 0) return -1;
        continue;
      }
      const int os =
          ::openat(items[i].parent_fd, items[i].name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (os < 0) return -1;
      const int fd = pf::fd_table_insert(os, items[i].path);
      pf::posix_dup_opendir(fd);
      pf::posix_close(fd);
      if (::unlinkat(items[i].parent_fd, items[i].name, AT_REMOVEDIR) != 0) return -1;
    }
    return 0;
  }
};

// F and K hold the same files: a, sub/b, an empty file and a hidden one.
std::vector<TreeEntry> twin_trees() {
  std::vector<TreeEntry> out;
  for (const char* side : {"F", "K"}) {
    const std::string s = side;
    out.push_back(TreeEntry::file(s + "/a", 100, 1));
    out.push_back(TreeEntry::file(s + "/sub/b", 50, 2));
    out.push_back(TreeEntry::file(s + "/sub/empty", 0));
    out.push_back(TreeEntry::file(s + "/.hidden", 10, 3));
  }
  return out;
}

// Two identical trees, F (the folder to remove) and K (its keeper), and an open results session
// kept apart from both.
struct Fixture {
  TempTree tree;
  TempTree results_dir;
  std::string root;
  SessionPtr session;

  explicit Fixture(const std::vector<TreeEntry>& entries = twin_trees()) {
    tree.add(entries);
    root = pf::realpath_alloc_z(tree.root()).value();
    session = testing::open_results(results_dir, testing::ResultsSpec{});
  }
  std::string p(const std::string& rel) const { return root + "/" + rel; }
  std::string run(const std::string& text, bool trash, FakeTrash* fake = nullptr) {
    FakeTrash local;
    if (fake == nullptr) fake = &local;
    return answer_or_message(session.get(),
                             engine_remove_folders(session.get(), text.c_str(), trash,
                                                   trash ? FakeTrash::callback : nullptr, fake));
  }
};

void expect_twin_files(const Fixture& f, const std::string& side) {
  SCOPED_TRACE(side);
  EXPECT_EQ(read_all(f.p(side + "/a")), seeded_bytes(1, 100));
  EXPECT_EQ(read_all(f.p(side + "/sub/b")), seeded_bytes(2, 50));
  EXPECT_EQ(read_all(f.p(side + "/.hidden")), seeded_bytes(3, 10));
}

// ---- The request ---------------------------------------------------------------------------

TEST(FolderList, StrictReader) {
  struct Row {
    const char* text;
    bool valid;
    std::size_t items;
  };
  const Row rows[] = {
      {"[]", true, 0},
      {" [ {\"keepers\":[\"/b\"],\"x\":{\"y\":[1,null]},\"bytes\":5,\"path\":\"/a\"},{} ] ", true,
       2},
      {"{}", false, 0},
      {"[{\"path\":\"/a\",\"path\":\"/b\"}]", false, 0},
      {"[{\"bytes\":\"5\"}]", false, 0},
      {"[{\"bytes\":-1}]", false, 0},
      {"[{\"path\":null}]", false, 0},
      {"[{\"keepers\":[1]}]", false, 0},
      {"[1]", false, 0},
      {"[[]]", true, 1},  // an item in its positional form
      {"[[7]]", false, 0},
      {"[] []", false, 0},
      {"[", false, 0},
      {"", false, 0},
  };
  for (const Row& row : rows) {
    auto list = parse_folder_list(row.text);
    ASSERT_EQ(list.ok(), row.valid) << row.text;
    if (row.valid) {
      EXPECT_EQ(list->size(), row.items) << row.text;
    }
  }
  auto list = parse_folder_list("[{\"path\":\"/a\",\"bytes\":5,\"keepers\":[\"/b\",\"/c\"]},{}]");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value()[0].path, "/a");
  EXPECT_EQ(list.value()[0].bytes, 5u);
  EXPECT_EQ(list.value()[0].keepers, (std::vector<std::string>{"/b", "/c"}));
  EXPECT_EQ(list.value()[1].path, "");
  EXPECT_EQ(list.value()[1].bytes, 0u);
  EXPECT_TRUE(list.value()[1].keepers.empty());
}

TEST(RemoveFolders, RefusedRequestsChangeNothing) {
  Fixture f;
  ResultsSession* s = f.session.get();
  EXPECT_EQ(engine_remove_folders(s, nullptr, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(results_last_message(s), nullptr);
  // The broken request is reported before the missing callback.
  EXPECT_EQ(f.run("{\"path\":" + jq(f.p("F")) + "}", true, nullptr),
            "NULL: folder list is not valid JSON");
  EXPECT_EQ(answer_or_message(s, engine_remove_folders(s, request({{f.p("F"), {}}}).c_str(), 1,
                                                       nullptr, nullptr)),
            "NULL: no Trash callback was provided");
  // Another removal on the session.
  s->delete_busy.store(1);
  EXPECT_EQ(f.run(request({{f.p("F"), {f.p("K")}}}), false), "NULL: A delete is already running");
  s->delete_busy.store(0);
  expect_twin_files(f, "F");
}

// ---- Each folder's checks and texts --------------------------------------------------------

TEST(RemoveFolders, RefusalsAndTheirTexts) {
  struct Row {
    const char* name;
    bool trash;
    std::function<std::vector<Item>(Fixture&)> items;
    std::function<std::string(Fixture&)> expected;
  };
  const std::string link_text =
      "is reached through a link (or a folder above it changed since the scan)";
  const std::string protected_text = "is, or holds, a protected location";
  const Row rows[] = {
      {"a root", false,
       [](Fixture&) {
         return std::vector<Item>{{"/", {}}};
       },
       [&](Fixture&) {
         return answer(0, 0, 0, {{"/", protected_text}});
       }},
      {"no path", true,
       [](Fixture&) {
         return std::vector<Item>{{"", {}}};
       },
       [&](Fixture&) {
         return answer(0, 0, 0, {{"", "path is not absolute"}});
       }},
      {"path too long", false,
       [](Fixture& f) {
         return std::vector<Item>{{f.p(std::string(4096, 'x')), {f.p("K")}}};
       },
       [](Fixture& f) {
         return answer(0, 0, 0, {{f.p(std::string(4096, 'x')), "path is too long"}});
       }},
      {"folder above it already gone", true,
       [](Fixture& f) {
         return std::vector<Item>{{f.p("gone/F"), {}}};
       },
       [](Fixture& f) {
         return answer(0, 0, 0, {{f.p("gone/F"), "cannot be read"}});
       }},
      {"a file where a folder on the way should be", false,
       [](Fixture& f) {
         return std::vector<Item>{{f.p("F/a/F"), {f.p("K")}}};
       },
       [](Fixture& f) {
         return answer(0, 0, 0, {{f.p("F/a/F"), "cannot be read"}});
       }},
      {"parent reached through a link", true,
       [](Fixture& f) {
         EXPECT_EQ(::symlink(f.root.c_str(), f.p("via").c_str()), 0);
         return std::vector<Item>{{f.p("via/F"), {}}};
       },
       [&](Fixture& f) {
         return answer(0, 0, 0, {{f.p("via/F"), link_text}});
       }},
      {"keeper is a link to the folder, Trash", true,
       [](Fixture& f) {
         EXPECT_EQ(::symlink(f.p("F").c_str(), f.p("L").c_str()), 0);
         return std::vector<Item>{{f.p("F"), {f.p("L")}}};
       },
       [](Fixture& f) {
         return answer(0, 0, 0, {{f.p("F"), kSameFolder}});
       }},
      {"keeper is a link to the folder, permanent", false,
       [](Fixture& f) {
         EXPECT_EQ(::symlink(f.p("F").c_str(), f.p("L").c_str()), 0);
         return std::vector<Item>{{f.p("F"), {f.p("L"), f.p("K")}}};
       },
       [](Fixture& f) {
         return answer(0, 0, 0, {{f.p("F"), kSameFolder}});
       }},
      {"keeper is the folder spelled with a trailing slash", false,
       [](Fixture& f) {
         return std::vector<Item>{{f.p("F"), {f.p("F/"), f.p("K")}}};
       },
       [](Fixture& f) {
         return answer(0, 0, 0, {{f.p("F"), kSameFolder}});
       }},
      {"missing folder, Trash", true,
       [](Fixture& f) {
         return std::vector<Item>{{f.p("gone"), {}}};
       },
       [](Fixture& f) {
         return answer(0, 0, 0, {{f.p("gone"), "cannot be read"}});
       }},
      {"missing folder without keepers, permanent", false,
       [](Fixture& f) {
         return std::vector<Item>{{f.p("gone"), {}}};
       },
       [](Fixture& f) {
         return answer(0, 0, 0, {{f.p("gone"), "cannot be read"}});
       }},
      {"no keeper named, permanent", false,
       [](Fixture& f) {
         return std::vector<Item>{{f.p("F"), {}}};
       },
       [](Fixture& f) {
         return answer(0, 0, 0, {{f.p("F"), "no surviving copy was named"}});
       }},
      {"a file", true,
       [](Fixture& f) {
         return std::vector<Item>{{f.p("F/a"), {}}};
       },
       [](Fixture& f) {
         return answer(0, 0, 0, {{f.p("F/a"), "not a real folder (a link or a file)"}});
       }},
      {"a link to a folder, with a trailing slash", false,
       [](Fixture& f) {
         EXPECT_EQ(::symlink(f.p("K").c_str(), f.p("L").c_str()), 0);
         return std::vector<Item>{{f.p("L/"), {f.p("K")}}};
       },
       [](Fixture& f) {
         return answer(0, 0, 0, {{f.p("L/"), "not a real folder (a link or a file)"}});
       }},
      {"relative path, permanent", false,
       [](Fixture&) {
         return std::vector<Item>{{"rel/F", {"rel/K"}}};
       },
       [](Fixture&) {
         return answer(0, 0, 0, {{"rel/F", "not an absolute folder path"}});
       }},
      {"no path, permanent", false,
       [](Fixture&) {
         return std::vector<Item>{{"", {"/k"}}};
       },
       [](Fixture&) {
         return answer(0, 0, 0, {{"", "not an absolute folder path"}});
       }},
      {"relative path, Trash", true,
       [](Fixture&) {
         return std::vector<Item>{{"rel/F", {}}};
       },
       [](Fixture&) {
         return answer(0, 0, 0, {{"rel/F", "path is not absolute"}});
       }},
      {"a path holding a NUL byte names no other folder", true,
       [](Fixture& f) {
         return std::vector<Item>{{f.p("F") + "\\u0000", {}}};
       },
       [](Fixture& f) {
         return answer(0, 0, 0, {{f.p("F") + "\\u0000", "cannot be read"}});
       }},
      {"Trash needs no keeper", true,
       [](Fixture& f) {
         return std::vector<Item>{{f.p("F"), {}, 7}};
       },
       [](Fixture&) { return answer(1, 7, 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    const std::vector<Item> items = row.items(f);
    EXPECT_EQ(f.run(request(items), row.trash), row.expected(f));
    expect_twin_files(f, "K");
    if (std::string(row.name) != "Trash needs no keeper") expect_twin_files(f, "F");
  }
}

TEST(RemoveFolders, PermanentDeleteUsesTheFirstIdenticalKeeperOutsideTheRequest) {
  Fixture f;
  // Keepers inside the folder, or holding another folder of the request, are passed over.
  f.tree.add({TreeEntry::file("F/inner/a", 100, 1), TreeEntry::file("K/inner/a", 100, 1),
              TreeEntry::file("G/x", 5, 9)});
  const std::string text =
      request({{f.p("F"), {f.p("F/inner"), f.p("F/sub"), f.root, f.p("G"), f.p("K")}, 1000},
               {f.p("G"), {f.p("F")}, 5}});
  EXPECT_EQ(f.run(text, false), answer(1, 1000, 1, {{f.p("G"), kNotIdentical}}));
  EXPECT_FALSE(exists(f.p("F")));
  expect_twin_files(f, "K");
  EXPECT_EQ(read_all(f.p("G/x")), seeded_bytes(9, 5));
  // The removal is logged: the views leave the folder out from now on.
  EXPECT_EQ(std::string(engine_removed_status(f.session.get())),
            "{\"count\":1,\"needs_rescan\":false}");
  EXPECT_TRUE(f.session->removed.contains(f.p("F")));
}

// ---- The fault table -----------------------------------------------------------------------

TEST(RemoveFolders, FaultTableNothingIsLost) {
  struct Row {
    const char* name;
    std::function<void(Fixture&)> change;  // what happens on disk after the scan
  };
  const Row rows[] = {
      {"file added to the folder", [](Fixture& f) { write_bytes(f.p("F/new"), "new"); }},
      {"empty file added to the folder", [](Fixture& f) { write_bytes(f.p("F/sub/zero"), ""); }},
      {"hidden file added to the folder", [](Fixture& f) { write_bytes(f.p("F/sub/.dot"), "x"); }},
      {"file changed in the folder, same size",
       [](Fixture& f) { write_bytes(f.p("F/a"), seeded_bytes(77, 100)); }},
      {"file removed from the folder", [](Fixture& f) { ::unlink(f.p("F/sub/b").c_str()); }},
      {"file added to the keeper", [](Fixture& f) { write_bytes(f.p("K/new"), "new"); }},
      {"file changed in the keeper, same size",
       [](Fixture& f) { write_bytes(f.p("K/sub/b"), seeded_bytes(77, 50)); }},
      {"file removed from the keeper", [](Fixture& f) { ::unlink(f.p("K/a").c_str()); }},
      {"dependency folder only in the folder",
       [](Fixture& f) { f.tree.add(TreeEntry::file("F/node_modules/lib/index.js", 20, 5)); }},
      {"keeper's file replaced by a link to the folder's",
       [](Fixture& f) {
         ::unlink(f.p("K/a").c_str());
         ASSERT_EQ(::symlink(f.p("F/a").c_str(), f.p("K/a").c_str()), 0);
       }},
      {"keeper reached through a link",
       [](Fixture& f) {
         ASSERT_EQ(::rename(f.p("K").c_str(), f.p("K2").c_str()), 0);
         ASSERT_EQ(::symlink(f.p("K2").c_str(), f.p("K").c_str()), 0);
       }},
      {"keeper gone",
       [](Fixture& f) { ASSERT_EQ(::rename(f.p("K").c_str(), f.p("K2").c_str()), 0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    row.change(f);
    EXPECT_EQ(f.run(request({{f.p("F"), {f.p("K")}, 160}}), false),
              answer(0, 0, 1, {{f.p("F"), kNotIdentical}}));
    EXPECT_TRUE(pf::posix_stat(f.p("F").c_str(), false).is_dir());
    EXPECT_TRUE(exists(f.p("F/sub/empty")));
    EXPECT_TRUE(exists(f.p("F/.hidden")));
  }
  // And with nothing changed the folder goes.
  Fixture f;
  EXPECT_EQ(f.run(request({{f.p("F"), {f.p("K")}, 160}}), false), answer(1, 160, 0));
  EXPECT_FALSE(exists(f.p("F")));
  expect_twin_files(f, "K");

  // Every path form that does not name the folder plainly, against a protected folder and its
  // parent, in both modes: refused, nothing touched.
  const std::string not_clean = R"(path has an empty, \".\" or \"..\" component)";  // as JSON
  const std::string holds_protected = "is, or holds, a protected location";
  for (const bool trash : {false, true}) {
    SCOPED_TRACE(trash ? "path forms, Trash" : "path forms, permanent");
    Fixture p;
    p.tree.add({TreeEntry::file("Photos/Important/a", 30, 7), TreeEntry::file("Photos/b", 20, 8)});
    ASSERT_EQ(engine_set_protected_locations(p.session.get(),
                                             ("[" + jq(p.p("Photos/Important")) + "]").c_str()),
              0);
    const std::vector<std::string> forms = {p.p("Photos/."),
                                            p.p("Photos/Important/.."),
                                            p.p("Photos/Important/./"),
                                            "/.",
                                            "Photos",
                                            p.root + "//Photos",
                                            p.p("Photos/"),
                                            p.p("Photos"),
                                            p.p("Photos/Important")};
    std::vector<Item> items;
    for (const std::string& form : forms) items.push_back({form, {p.p("K")}});
    FakeTrash fake;
    fake.bin = p.p("bin");
    EXPECT_EQ(p.run(request(items), trash, &fake),
              answer(0, 0, 0,
                     {{forms[0], not_clean},
                      {forms[1], not_clean},
                      {forms[2], not_clean},
                      {forms[3], not_clean},
                      {forms[4], trash ? "path is not absolute" : "not an absolute folder path"},
                      {forms[5], not_clean},
                      {forms[6], holds_protected},
                      {forms[7], holds_protected},
                      {forms[8], holds_protected}}));
    EXPECT_EQ(fake.calls, 0);
    EXPECT_EQ(read_all(p.p("Photos/Important/a")), seeded_bytes(7, 30));
    EXPECT_EQ(read_all(p.p("Photos/b")), seeded_bytes(8, 20));
    expect_twin_files(p, "F");
  }
}

TEST(RemoveFolders, FaultTableFolderSwappedForALinkAfterItsChecks) {
  for (const char* to : {"U", "K", "P"}) {
    for (const bool trash : {false, true}) {
      SCOPED_TRACE(std::string("F swapped for a link to ") + to + (trash ? ", Trash" : ""));
      Fixture f;
      f.tree.add({TreeEntry::file("U/a", 100, 5), TreeEntry::file("P/a", 100, 6)});
      ASSERT_EQ(engine_set_protected_locations(f.session.get(), ("[" + jq(f.p("P")) + "]").c_str()),
                0);
      testing::race_change() = [&] {
        ASSERT_EQ(::rename(f.p("F").c_str(), f.p("F.moved").c_str()), 0);
        ASSERT_EQ(::symlink(f.p(to).c_str(), f.p("F").c_str()), 0);
      };
      FakeTrash fake;
      fake.bin = f.p("bin");
      ASSERT_EQ(::mkdir(fake.bin.c_str(), 0755), 0);
      set_removal_hook_for_test(testing::race_hook);
      const std::string got = f.run(request({{f.p("F"), {f.p("K")}, 160}}), trash, &fake);
      set_removal_hook_for_test(nullptr);
      EXPECT_FALSE(testing::race_change());
      // Not the folder that was checked: skipped as changed, nothing removed or moved.
      EXPECT_EQ(got, answer(0, 0, 1));
      EXPECT_EQ(fake.calls, 0);
      expect_twin_files(f, "F.moved");
      expect_twin_files(f, "K");
      EXPECT_TRUE(exists(f.p("K/sub/empty")));
      EXPECT_EQ(read_all(f.p("U/a")), seeded_bytes(5, 100));
      EXPECT_EQ(read_all(f.p("P/a")), seeded_bytes(6, 100));
    }
  }
}

// The keeper changes at the moment the folder goes: the folder, set aside by then, is compared
// with the keeper as it now is (or examined against it for the Trash), so it is put back under
// its name and nothing of it is removed or moved.
TEST(RemoveFolders, KeeperChangedAsTheFolderGoesBringsTheFolderBack) {
  const std::string same_folder(refusal_reason(Refusal::kSameFolder));
  struct Row {
    const char* name;
    bool trash;
    std::function<void(Fixture&)> change;
    bool keeper_gone;  // else a file of the keeper was rewritten
  };
  const Row rows[] = {
      {"a keeper's file rewritten", false,
       [](Fixture& f) { write_bytes(f.p("K/a"), seeded_bytes(9, 100)); }, false},
      {"the keeper moved away", false,
       [](Fixture& f) { ASSERT_EQ(::rename(f.p("K").c_str(), f.p("K.moved").c_str()), 0); }, true},
      {"the keeper moved away, Trash", true,
       [](Fixture& f) { ASSERT_EQ(::rename(f.p("K").c_str(), f.p("K.moved").c_str()), 0); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    FakeTrash fake;
    fake.bin = f.p("bin");
    ASSERT_EQ(::mkdir(fake.bin.c_str(), 0755), 0);
    testing::race_change() = [&] { row.change(f); };
    set_removal_hook_for_test(testing::race_hook);
    const std::string got = f.run(request({{f.p("F"), {f.p("K")}}}), row.trash, &fake);
    set_removal_hook_for_test(nullptr);
    EXPECT_FALSE(testing::race_change());
    EXPECT_EQ(got, row.keeper_gone ? answer(0, 0, 0, {{f.p("F"), same_folder}})
                                   : answer(0, 0, 1, {{f.p("F"), kNotIdentical}}));
    expect_twin_files(f, "F");
    EXPECT_TRUE(exists(f.p("F/sub/empty")));
    EXPECT_EQ(fake.calls, 0);
    // Nothing is left under the name it was set aside as.
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(f.root)) {
      entries += e.path().filename().string().starts_with(".vorpane-aside-");
    }
    EXPECT_EQ(entries, 0u);
  }
}

// The fault hook runs at each folder the removal opens; a row swaps a link in for one of them
// after the comparison proved the trees identical. The folder is removed under the name it was
// set aside as, in its own folder, so the folder to swap is named by what follows that name.
struct Swap {
  // The removal opens this folder (the folder's and the keeper's parent) a third time only once
  // the comparison is done (first for the folder, then for the keeper's check before the
  // comparison, then for the keeper's while entries go): swap from then on.
  static inline std::string arm;
  static inline int arm_opens = 0;
  static inline std::string aside;   // the prefix of the aside name
  static inline std::string at;      // what follows the aside name in the folder to swap
  static inline std::string keep;    // where the real folder goes
  static inline std::string target;  // what the link points to
  static inline bool done = false;
  static std::uint16_t hook(pf::FileOp op, std::string_view path) {
    if (op == pf::FileOp::kOpen && path == arm) ++arm_opens;
    if (op != pf::FileOp::kOpen || arm_opens < 3 || done || !path.starts_with(aside)) return 0;
    const std::size_t end = path.find('/', aside.size());
    if (path.substr(end == std::string_view::npos ? path.size() : end) != at) return 0;
    done = true;
    const std::string swapped(path);
    if (::rename(swapped.c_str(), keep.c_str()) != 0 ||
        ::symlink(target.c_str(), swapped.c_str()) != 0) {
      return pf::errnum::kEIO;
    }
    return 0;
  }
};

TEST(RemoveFolders, LinkSwappedInDuringTheRemovalIsNeverFollowed) {
  for (const char* swapped : {"F/sub", "F"}) {
    SCOPED_TRACE(swapped);
    Fixture f;
    Swap::arm = f.root;
    Swap::arm_opens = 0;
    Swap::aside = f.p(".vorpane-aside-");
    Swap::at = std::string(swapped) == "F" ? "" : "/sub";
    Swap::keep = f.p("moved");
    Swap::target = f.p("K");
    Swap::done = false;
    pf::set_fault_hook_for_test(Swap::hook);
    const std::string got = f.run(request({{f.p("F"), {f.p("K")}}}), false);
    pf::set_fault_hook_for_test(nullptr);
    EXPECT_TRUE(Swap::done);
    // The folder itself swapped before anything in it was touched: changed, nothing removed.
    // A folder inside it swapped: the removal stops there, a failure.
    EXPECT_EQ(got, std::string(swapped) == "F"
                       ? answer(0, 0, 1)
                       : answer(0, 0, 0, {{f.p("F"), "could not be deleted"}}));
    expect_twin_files(f, "K");
    EXPECT_TRUE(exists(f.p("K/sub/empty")));
    // The real folder, moved aside, lost nothing: the removal never reached it.
    if (std::string(swapped) == "F") {
      expect_twin_files(f, "moved");
    } else {
      EXPECT_EQ(read_all(f.p("moved/b")), seeded_bytes(2, 50));
      EXPECT_TRUE(exists(f.p("moved/empty")));
    }
  }
}

// Mounts a folder of the same volume over F/sub in a private mount namespace of a child process,
// and removes F there. The files under the mount belong to another place and must survive.
TEST(RemoveFolders, BindMountInsideTheFolderIsNeverEntered) {
  Fixture f;
  f.tree.add({TreeEntry::file("X/b", 50, 2), TreeEntry::file("X/empty", 0)});
  const std::string text = request({{f.p("F"), {f.p("K")}}});
  constexpr int kCannotMount = 77;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(f.p("X").c_str(), f.p("F/sub").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(kCannotMount);
    }
    // The comparison would see X's files under F/sub, identical to K/sub: the folder holds a
    // mount point, so nothing of it is removed.
    const std::string got = f.run(text, false);
    if (got != answer(0, 0, 0, {{f.p("F"), std::string(refusal_reason(Refusal::kMount))}})) {
      std::fprintf(stderr, "answer: %s\n", got.c_str());
      ::_exit(1);
    }
    ::_exit(exists(f.p("F/sub/b")) && exists(f.p("F/a")) ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotMount) {
    GTEST_SKIP() << "this process may not mount (needs root with CAP_SYS_ADMIN)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_all(f.p("X/b")), seeded_bytes(2, 50));
  EXPECT_TRUE(exists(f.p("X/empty")));
  expect_twin_files(f, "K");
}

TEST(RemoveFolders, PermissionFailureAsAnUnprivilegedUser) {
  Fixture f;
  // Everyone may change F, but F/sub only its owner, root.
  for (const std::string& p : {f.root, f.p("F")}) ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(f.p("F/sub").c_str(), 0755), 0);
  const std::string text = request({{f.p("F"), {f.p("K")}}});
  ResultsSession* s = f.session.get();
  const int status = vorpane::testing::run_unprivileged([&] {
    const char* got = engine_remove_folders(s, text.c_str(), 0, nullptr, nullptr);
    if (got == nullptr) return 1;
    if (std::string(got) != answer(0, 0, 0, {{f.p("F"), "permission denied"}})) return 2;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_all(f.p("F/sub/b")), seeded_bytes(2, 50));
  expect_twin_files(f, "K");
}

TEST(RemoveFolders, CancelStopsBetweenFolders) {
  Fixture f(std::vector<TreeEntry>{});
  std::vector<Item> items;
  for (int i = 1; i <= 5; ++i) {
    f.tree.add(TreeEntry::file("D" + std::to_string(i) + "/x", 10, i));
    items.push_back({f.p("D" + std::to_string(i)), {}, 10});
  }
  FakeTrash trash;
  trash.on_call = [&](int call) {
    if (call == 3) engine_cancel_delete(f.session.get());
  };
  EXPECT_EQ(f.run(request(items), true, &trash), answer(3, 30, 0, {}, true));
  EXPECT_EQ(trash.calls, 3);
  DeleteProgress p{9, 9, 9};
  engine_delete_progress(f.session.get(), &p);
  EXPECT_EQ(p.running, 0);
  EXPECT_EQ(p.done, 3u);
  EXPECT_EQ(p.total, 5u);
  EXPECT_FALSE(exists(f.p("D3")));
  EXPECT_TRUE(exists(f.p("D4/x")));
  EXPECT_TRUE(exists(f.p("D5/x")));
  // The cancel was used up: the next removal runs.
  EXPECT_EQ(f.run(request({items[3]}), true), answer(1, 10, 0));
}

TEST(RemoveFolders, TrashRefusalCarriesTheCallbacksText) {
  Fixture f;
  auto refuse = [](void*, TrashItem*, uint64_t, char* err, uint64_t len) -> int32_t {
    std::snprintf(err, len, "%s", "Error during a `trash` operation: no Trash here");
    return -1;
  };
  auto silent = [](void*, TrashItem*, uint64_t, char*, uint64_t) -> int32_t { return -1; };
  ResultsSession* s = f.session.get();
  const std::string text = request({{f.p("F"), {}}});
  EXPECT_EQ(answer_or_message(s, engine_remove_folders(s, text.c_str(), 1, refuse, nullptr)),
            answer(0, 0, 0, {{f.p("F"), "Error during a `trash` operation: no Trash here"}}));
  EXPECT_EQ(answer_or_message(s, engine_remove_folders(s, text.c_str(), 1, silent, nullptr)),
            answer(0, 0, 0, {{f.p("F"), "could not be moved to the Trash"}}));
  expect_twin_files(f, "F");
}

}  // namespace
}  // namespace vorpane::engine
