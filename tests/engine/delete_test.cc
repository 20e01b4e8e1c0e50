// Deleting selected duplicates: the request reader, job control and progress, the re-checks on
// real scans of generated trees (a fault table where nothing may be lost), and the parallel
// content verification.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/duplicate_scan.h"
#include "core/results_store.h"
#include "platform/file_layer.h"
#include "protection/removal_path.h"
#include "removal/batch.h"
#include "removal/delete_duplicates.h"
#include "removal/verify.h"
#include "removal_answer.h"
#include "results_fixture.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using testing::answer;
using testing::answer_or_message;
using testing::exists;
using testing::jq;
using testing::read_bytes;
using testing::SessionPtr;
using testing::write_bytes;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

void set_mtime(const std::string& path, std::int64_t seconds) {
  const timeval tv[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), tv), 0);
}

std::int64_t mtime_of(const std::string& path) { return pf::posix_stat(path.c_str(), false).mtime; }

std::string list(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (const auto& p : paths) out += (out.size() > 1 ? "," : "") + jq(p);
  return out + "]";
}

// A Trash callback that counts its calls and takes what it is given away through the parent
// descriptor it is handed: renamed into the folder bin when one is set (as the real Trash does),
// else removed.
struct FakeTrash {
  std::vector<std::size_t> calls;
  std::function<void()> on_call;
  std::string bin;
  int moved = 0;
  static int32_t callback(void* user, TrashItem* items, uint64_t count, char*, uint64_t) {
    auto* self = static_cast<FakeTrash*>(user);
    self->calls.push_back(count);
    if (self->on_call) self->on_call();
    for (uint64_t i = 0; i < count; ++i) {
      if (self->bin.empty()) {
        ::unlinkat(items[i].parent_fd, items[i].name, 0);
      } else {
        const std::string to = self->bin + "/" + std::to_string(++self->moved);
        if (::renameat(items[i].parent_fd, items[i].name, AT_FDCWD, to.c_str()) != 0) return -1;
      }
    }
    return 0;
  }
};

// A generated tree scanned for duplicates, its results written beside it and opened.
struct Scanned {
  TempTree tree;
  std::string root;
  std::string results;
  SessionPtr session;

  explicit Scanned(std::initializer_list<TreeEntry> entries) : tree(entries) {
    root = pf::realpath_alloc_z(tree.root()).value();
    results = root + "/last.vps";
    rescan();
  }
  bool sha256 = false;  // the next rescan records SHA-256 digests
  std::string given;    // the root the next rescan is given, when not root itself
  // Scans the tree again and opens the new results (as a fresh scan).
  void rescan() {
    session.reset();
    ScanResult r;
    r.config.threads = 2;
    r.config.use_sha256 = sha256 ? 1 : 0;
    const std::string& scanned = given.empty() ? root : given;
    EXPECT_EQ(run_duplicate_scan(r, std::vector<std::string>{scanned}), err::kOk);
    auto in = store_input_from_scan(r);
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(results_store_write(results, in->input()), err::kOk);
    scan_result_deinit(r);
    session.reset(results_open(results.c_str(), ("[" + jq(scanned) + "]").c_str()));
    EXPECT_NE(session, nullptr);
  }
  std::string p(const std::string& rel) const { return root + "/" + rel; }
  std::string run(const std::string& selection, bool trash, FakeTrash* fake = nullptr) {
    FakeTrash local;
    if (fake == nullptr) fake = &local;
    return answer_or_message(session.get(),
                             engine_delete_duplicates(session.get(), selection.c_str(), trash,
                                                      trash ? FakeTrash::callback : nullptr, fake));
  }
};

// ---- The request ---------------------------------------------------------------------------

TEST(DeleteSelection, StrictReader) {
  struct Row {
    const char* text;
    bool valid;
    bool has_rule;
    std::size_t extra;
  };
  const Row rows[] = {
      {"{}", true, false, 0},
      {" {\"rule\":null,\"extra\":[]} ", true, false, 0},
      {"{\"other\":[1,{\"x\":2}],\"extra\":[]}", true, false, 0},
      {"{\"extra\":[\"/a\",\"/a\"],\"rule\":{}}", true, true, 2},
      {"{\"rule\":{\"filters\":{},\"keep\":{},\"excluded\":[\"/x\"],\"more\":1}}", true, true, 0},
      {"{\"rule\":null,\"rule\":null}", false, false, 0},
      {"{\"extra\":null}", false, false, 0},
      {"{\"extra\":[1]}", false, false, 0},
      {"{\"rule\":[]}", true, true, 0},  // a rule in its positional form
      {"{\"rule\":[null]}", false, false, 0},
      {"{\"rule\":{\"excluded\":null}}", false, false, 0},
      {"{\"rule\":{\"keep\":{},\"keep\":{}}}", false, false, 0},
      {"{} {}", false, false, 0},
      {"[]", false, false, 0},
      {"", false, false, 0},
  };
  for (const Row& row : rows) {
    auto sel = parse_delete_selection(row.text);
    ASSERT_EQ(sel.ok(), row.valid) << row.text;
    if (!row.valid) continue;
    EXPECT_EQ(sel->has_rule, row.has_rule) << row.text;
    EXPECT_EQ(sel->extra.size(), row.extra) << row.text;
  }
}

TEST(DeleteDuplicates, RefusalsAndEmptyRequests) {
  Scanned s{TreeEntry::file("a/x", 100, 1), TreeEntry::file("b/x", 100, 1)};
  ResultsSession* session = s.session.get();
  EXPECT_EQ(engine_delete_duplicates(session, nullptr, 0, nullptr, nullptr), nullptr);
  EXPECT_EQ(results_last_message(session), nullptr);
  // The broken request is reported before the missing callback.
  EXPECT_EQ(answer_or_message(session, engine_delete_duplicates(session, "{\"extra\":null}", 1,
                                                                nullptr, nullptr)),
            "NULL: selection is not valid JSON");
  EXPECT_EQ(
      answer_or_message(session, engine_delete_duplicates(session, "{}", 1, nullptr, nullptr)),
      "NULL: no Trash callback was provided");
  // Bit 0 only: 2 is a permanent delete and needs no callback.
  EXPECT_EQ(
      answer_or_message(session, engine_delete_duplicates(session, "{\"rule\":null,\"extra\":[]}",
                                                          2, nullptr, nullptr)),
      answer(0, 0, 0));
  // A cancel sent while nothing runs stops the next removal before its first group.
  engine_cancel_delete(session);
  EXPECT_EQ(s.run("{\"extra\":[" + jq(s.p("b/x")) + "]}", false), answer(0, 0, 0, {}, true));
  EXPECT_TRUE(exists(s.p("b/x")));
  DeleteProgress p{9, 9, 9};
  engine_delete_progress(session, &p);
  EXPECT_EQ(p.running, 0);
  EXPECT_EQ(p.total, 1u);
  EXPECT_EQ(p.done, 0u);
  // And the next call starts normally.
  EXPECT_EQ(s.run("{\"extra\":[" + jq(s.p("b/x")) + "]}", false), answer(1, 100, 0));
  EXPECT_FALSE(exists(s.p("b/x")));
  EXPECT_TRUE(exists(s.p("a/x")));
}

// ---- The fault table -----------------------------------------------------------------------

// One group of two copies, a/x and b/x; b/x is the target unless a row says otherwise.
struct FaultRow {
  const char* name;
  bool trash;
  std::function<void(Scanned&)> change;  // what happens on disk after the scan
  std::function<std::string(Scanned&)> selection;
  std::function<std::string(Scanned&)> expected;
  std::vector<std::string> kept;  // paths that must still exist afterwards
  std::vector<std::string> gone;
};

std::string extra_b(Scanned& s) { return "{\"extra\":[" + jq(s.p("b/x")) + "]}"; }

// The refusal of a path that is not clean, as the answer's JSON writes it.
constexpr const char* kNotClean = R"(path has an empty, \".\" or \"..\" component)";

// Every spelling of the target that is not its absolute, clean path.
std::string path_forms(Scanned& s) {
  return "{\"extra\":" +
         list({s.p("b/./x"), s.p("b/../b/x"), s.p("b//x"), "b/x", "/.", s.p("b/x/.")}) + "}";
}
std::string path_form_refusals(Scanned& s) {
  return answer(0, 0, 0,
                {{s.p("b/./x"), kNotClean},
                 {s.p("b/../b/x"), kNotClean},
                 {s.p("b//x"), kNotClean},
                 {"b/x", "path is not absolute"},
                 {"/.", kNotClean},
                 {s.p("b/x/."), kNotClean}});
}

TEST(DeleteDuplicates, FaultTableNothingIsLost) {
  const std::string other = vorpane::testing::seeded_bytes(99, 100);
  auto same_time = [](const std::string& path, const std::string& bytes) {
    const std::int64_t t = mtime_of(path);
    write_bytes(path, bytes);
    set_mtime(path, t);
  };
  const FaultRow rows[] = {
      {"every copy selected loses nothing",
       false,
       nullptr,
       [](Scanned& s) {
         return "{\"extra\":" + list({s.p("a/x"), s.p("b/x")}) + "}";
       },
       [](Scanned&) { return answer(0, 0, 2); },
       {"a/x", "b/x"},
       {}},
      {"every copy selected, Trash",
       true,
       nullptr,
       [](Scanned& s) {
         return "{\"extra\":" + list({s.p("a/x"), s.p("b/x")}) + "}";
       },
       [](Scanned&) { return answer(0, 0, 2); },
       {"a/x", "b/x"},
       {}},
      {"target's folder already gone",
       false,
       [](Scanned& s) {
         ::unlink(s.p("b/x").c_str());
         ::rmdir(s.p("b").c_str());
       },
       extra_b,
       [](Scanned& s) {
         return answer(0, 0, 0, {{s.p("b/x"), "no longer exists"}});
       },
       {"a/x"},
       {}},
      {"survivor replaced",
       false,
       [&](Scanned& s) {
         ::unlink(s.p("a/x").c_str());
         write_bytes(s.p("a/x"), other);
       },
       extra_b,
       [](Scanned&) { return answer(0, 0, 1); },
       {"a/x", "b/x"},
       {}},
      {"survivor replaced, Trash",
       true,
       [&](Scanned& s) {
         ::unlink(s.p("a/x").c_str());
         write_bytes(s.p("a/x"), other);
         set_mtime(s.p("a/x"), 1000);
       },
       extra_b,
       [](Scanned&) { return answer(0, 0, 1); },
       {"a/x", "b/x"},
       {}},
      {"survivor's content changed, time kept",
       false,
       [&](Scanned& s) { same_time(s.p("a/x"), other); },
       extra_b,
       [](Scanned&) { return answer(0, 0, 1); },
       {"a/x", "b/x"},
       {}},
      {"survivor turned into a hard link of the target: the same file, not a change",
       false,
       [](Scanned& s) {
         ::unlink(s.p("a/x").c_str());
         ASSERT_EQ(::link(s.p("b/x").c_str(), s.p("a/x").c_str()), 0);
       },
       extra_b,
       [](Scanned& s) {
         return answer(0, 0, 0, {{s.p("b/x"), std::string(refusal_reason(Refusal::kSameFile))}});
       },
       {"a/x", "b/x"},
       {}},
      {"survivor turned into a hard link of the target, Trash",
       true,
       [](Scanned& s) {
         const std::int64_t t = mtime_of(s.p("a/x"));
         ::unlink(s.p("a/x").c_str());
         ASSERT_EQ(::link(s.p("b/x").c_str(), s.p("a/x").c_str()), 0);
         set_mtime(s.p("a/x"), t);
       },
       extra_b,
       [](Scanned& s) {
         return answer(0, 0, 0, {{s.p("b/x"), std::string(refusal_reason(Refusal::kSameFile))}});
       },
       {"a/x", "b/x"},
       {}},
      {"target's time changed, Trash: kept",
       true,
       [](Scanned& s) { set_mtime(s.p("b/x"), 1000); },
       extra_b,
       [](Scanned&) { return answer(0, 0, 1); },
       {"a/x", "b/x"},
       {}},
      {"target's content changed, time kept, Trash: moved",
       true,
       [&](Scanned& s) { same_time(s.p("b/x"), other); },
       extra_b,
       [](Scanned&) { return answer(1, 100, 0); },
       {"a/x"},
       {"b/x"}},
      {"target's time changed, content kept, permanent: deleted",
       false,
       [](Scanned& s) { set_mtime(s.p("b/x"), 1000); },
       extra_b,
       [](Scanned&) { return answer(1, 100, 0); },
       {"a/x"},
       {"b/x"}},
      {"target's content changed, time kept, permanent: kept",
       false,
       [&](Scanned& s) { same_time(s.p("b/x"), other); },
       extra_b,
       [](Scanned&) { return answer(0, 0, 1); },
       {"a/x", "b/x"},
       {}},
      {"target replaced by a link to the survivor",
       false,
       [](Scanned& s) {
         ::unlink(s.p("b/x").c_str());
         ASSERT_EQ(::symlink(s.p("a/x").c_str(), s.p("b/x").c_str()), 0);
       },
       extra_b,
       [](Scanned&) { return answer(0, 0, 1); },
       {"a/x", "b/x"},
       {}},
      {"target reached through a linked folder",
       true,
       [](Scanned& s) {
         ASSERT_EQ(::rename(s.p("b").c_str(), s.p("c").c_str()), 0);
         ASSERT_EQ(::symlink(s.p("c").c_str(), s.p("b").c_str()), 0);
       },
       extra_b,
       [](Scanned& s) {
         return answer(0, 0, 0,
                       {{s.p("b/x"),
                         "is reached through a link (or a folder above it changed since "
                         "the scan)"}});
       },
       {"a/x", "c/x"},
       {}},
      {"protected target",
       false,
       [](Scanned& s) {
         ASSERT_EQ(engine_set_protected_locations(s.session.get(), list({s.p("b")}).c_str()), 0);
       },
       extra_b,
       [](Scanned& s) {
         return answer(0, 0, 0, {{s.p("b/x"), "is in a protected location"}});
       },
       {"a/x", "b/x"},
       {}},
      {"extra given twice is removed once",
       false,
       nullptr,
       [](Scanned& s) {
         return "{\"extra\":" + list({s.p("b/x"), s.p("b/x")}) + "}";
       },
       [](Scanned&) { return answer(1, 100, 0); },
       {"a/x"},
       {"b/x"}},
      {"extra that is not a duplicate",
       true,
       nullptr,
       [](Scanned& s) {
         return "{\"extra\":" + list({s.p("single"), s.p("b/x")}) + "}";
       },
       [](Scanned& s) {
         return answer(1, 100, 0, {{s.p("single"), "not a duplicate in the current results"}});
       },
       {"a/x", "single"},
       {"b/x"}},
      {"extra that the rule excludes",
       false,
       nullptr,
       [](Scanned& s) {
         return "{\"rule\":{\"keep\":{\"prefer_under\":" + list({s.p("a")}) +
                "},\"excluded\":" + list({s.p("b/x")}) + "},\"extra\":" + list({s.p("b/x")}) + "}";
       },
       [](Scanned&) { return answer(1, 100, 0); },
       {"a/x"},
       {"b/x"}},
      {"extra that is the keeper",
       false,
       nullptr,
       [](Scanned& s) {
         return "{\"rule\":{\"keep\":{\"prefer_under\":" + list({s.p("a")}) +
                "},\"excluded\":" + list({s.p("b/x")}) + "},\"extra\":" + list({s.p("a/x")}) + "}";
       },
       [](Scanned&) { return answer(1, 100, 0); },
       {"b/x"},
       {"a/x"}},
      {"path forms that do not name the entry plainly are refused, permanent",
       false,
       nullptr,
       path_forms,
       path_form_refusals,
       {"a/x", "b/x"},
       {}},
      {"path forms that do not name the entry plainly are refused, Trash",
       true,
       nullptr,
       path_forms,
       path_form_refusals,
       {"a/x", "b/x"},
       {}},
      {"trailing slash on a target in a protected folder",
       true,
       [](Scanned& s) {
         ASSERT_EQ(engine_set_protected_locations(s.session.get(), list({s.p("b")}).c_str()), 0);
       },
       [](Scanned& s) { return "{\"extra\":" + list({s.p("b/x/")}) + "}"; },
       [](Scanned& s) {
         return answer(0, 0, 0, {{s.p("b/x"), "is in a protected location"}});
       },
       {"a/x", "b/x"},
       {}},
      {"an excluded path that is not clean leaves the rule's choice out",
       false,
       nullptr,
       [](Scanned& s) {
         return "{\"rule\":{\"keep\":{\"prefer_under\":" + list({s.p("a")}) +
                "},\"excluded\":" + list({s.p("b/./x")}) + "}}";
       },
       [](Scanned& s) {
         return answer(0, 0, 0, {{s.p("b/./x"), kNotClean}});
       },
       {"a/x", "b/x"},
       {}},
      {"rule alone removes every copy but the keeper",
       true,
       nullptr,
       [](Scanned& s) {
         return "{\"rule\":{\"keep\":{\"prefer_under\":" + list({s.p("b")}) + "}}}";
       },
       [](Scanned&) { return answer(1, 100, 0); },
       {"b/x"},
       {"a/x"}},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    Scanned s{TreeEntry::file("a/x", 100, 1), TreeEntry::file("b/x", 100, 1),
              TreeEntry::file("single", 100, 2)};
    // The scan's times lie in the past, so a rewrite within the same second still differs.
    if (row.change) row.change(s);
    const std::string selection = row.selection(s);
    EXPECT_EQ(s.run(selection, row.trash), row.expected(s));
    for (const auto& k : row.kept) EXPECT_TRUE(exists(s.p(k))) << k;
    for (const auto& g : row.gone) EXPECT_FALSE(exists(s.p(g))) << g;
    DeleteProgress p{1, 0, 0};
    engine_delete_progress(s.session.get(), &p);
    EXPECT_EQ(p.running, 0);
    EXPECT_EQ(p.done, p.total);
  }

  // Races: the change comes after every check, just before the removal. b/x is the target, a/x
  // its kept copy, u/x a unique file and p a protected folder holding a unique file.
  struct RaceRow {
    const char* name;
    std::function<void(Scanned&)> race;
    std::string permanent;  // the answer of a permanent delete
    std::string trash;      // and of a move to the Trash
    // What is on disk afterwards (path -> bytes, "" for nothing there), per mode.
    std::vector<std::pair<std::string, std::string>> permanent_disk, trash_disk;
    std::vector<std::string> in_trash;  // the bytes of everything moved to the Trash
  };
  const std::string one = vorpane::testing::seeded_bytes(1, 100);
  const std::string unique = vorpane::testing::seeded_bytes(3, 100);
  const std::string guarded = vorpane::testing::seeded_bytes(4, 100);
  auto folder_swapped_for_link_to = [](const std::string& to) {
    return [to](Scanned& s) {
      ASSERT_EQ(::rename(s.p("b").c_str(), s.p("b.moved").c_str()), 0);
      ASSERT_EQ(::symlink(s.p(to).c_str(), s.p("b").c_str()), 0);
    };
  };
  // Through the parent opened before the swap, the permanent delete removes the very file that
  // was checked, where it now lies; the move to the Trash finds a link on the way and skips it.
  const std::vector<std::pair<std::string, std::string>> moved_target_removed = {
      {"a/x", one}, {"u/x", unique}, {"p/x", guarded}, {"b.moved/x", ""}};
  const std::vector<std::pair<std::string, std::string>> nothing_removed = {
      {"a/x", one}, {"u/x", unique}, {"p/x", guarded}, {"b.moved/x", one}};
  const RaceRow races[] = {
      {"target folder swapped for a link to a folder of unique files",
       folder_swapped_for_link_to("u"),
       answer(1, 100, 0),
       answer(0, 0, 1),
       moved_target_removed,
       nothing_removed,
       {}},
      {"target folder swapped for a link to the kept copy's folder",
       folder_swapped_for_link_to("a"),
       answer(1, 100, 0),
       answer(0, 0, 1),
       moved_target_removed,
       nothing_removed,
       {}},
      {"target folder swapped for a link to a protected folder",
       folder_swapped_for_link_to("p"),
       answer(1, 100, 0),
       answer(0, 0, 1),
       moved_target_removed,
       nothing_removed,
       {}},
      {"target file swapped for a link to the kept copy",
       [](Scanned& s) {
         ASSERT_EQ(::rename(s.p("b/x").c_str(), s.p("b/x.moved").c_str()), 0);
         ASSERT_EQ(::symlink(s.p("a/x").c_str(), s.p("b/x").c_str()), 0);
       },
       answer(0, 0, 1),
       answer(0, 0, 1),
       {{"a/x", one}, {"b/x.moved", one}},
       {{"a/x", one}, {"b/x.moved", one}},
       {}},
      {"target rewritten after the check, time kept",
       [&](Scanned& s) { same_time(s.p("b/x"), other); },
       answer(0, 0, 1),
       answer(1, 100, 0),
       {{"a/x", one}, {"b/x", other}},
       {{"a/x", one}, {"b/x", ""}},
       {other}},
  };
  for (const RaceRow& row : races) {
    for (const bool trash : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (trash ? ", Trash" : ", permanent"));
      Scanned s{TreeEntry::file("a/x", 100, 1), TreeEntry::file("b/x", 100, 1),
                TreeEntry::file("u/x", 100, 3), TreeEntry::file("p/x", 100, 4)};
      ASSERT_EQ(engine_set_protected_locations(s.session.get(), list({s.p("p")}).c_str()), 0);
      FakeTrash fake;
      fake.bin = s.p("bin");
      ASSERT_EQ(::mkdir(fake.bin.c_str(), 0755), 0);
      testing::race_change() = [&] { row.race(s); };
      set_removal_hook_for_test(testing::race_hook);
      const std::string got = s.run(extra_b(s), trash, &fake);
      set_removal_hook_for_test(nullptr);
      EXPECT_FALSE(testing::race_change());  // the race ran
      EXPECT_EQ(got, trash ? row.trash : row.permanent);
      for (const auto& [rel, bytes] : trash ? row.trash_disk : row.permanent_disk) {
        if (bytes.empty()) {
          EXPECT_FALSE(exists(s.p(rel))) << rel;
        } else {
          EXPECT_EQ(testing::read_bytes(s.p(rel)), bytes) << rel;
        }
      }
      std::vector<std::string> binned;
      for (int i = 1; i <= fake.moved; ++i) {
        binned.push_back(testing::read_bytes(fake.bin + "/" + std::to_string(i)));
      }
      EXPECT_EQ(binned, trash ? row.in_trash : std::vector<std::string>{});
    }
  }
}

// Results with SHA-256 digests are not verified ahead: each target is opened through its parent
// and hashed when its turn comes, and the removal still compares that descriptor with the entry.
TEST(DeleteDuplicates, Sha256TargetsAreHashedThroughTheDescriptorTheRemovalCompares) {
  const std::string other = vorpane::testing::seeded_bytes(99, 100);
  for (const bool rewrite : {false, true}) {
    SCOPED_TRACE(rewrite ? "rewritten after its check" : "unchanged");
    Scanned s{TreeEntry::file("a/x", 100, 1), TreeEntry::file("b/x", 100, 1)};
    s.sha256 = true;
    s.rescan();
    ASSERT_NE(s.session->header.flags & kFlagSha256, 0u);
    if (rewrite) {
      testing::race_change() = [&] {
        const std::int64_t t = mtime_of(s.p("b/x"));
        write_bytes(s.p("b/x"), other);
        set_mtime(s.p("b/x"), t);
      };
    }
    set_removal_hook_for_test(testing::race_hook);
    const std::string got = s.run(extra_b(s), false);
    set_removal_hook_for_test(nullptr);
    EXPECT_FALSE(testing::race_change());
    EXPECT_EQ(got, rewrite ? answer(0, 0, 1) : answer(1, 100, 0));
    EXPECT_EQ(testing::read_bytes(s.p("a/x")), vorpane::testing::seeded_bytes(1, 100));
    EXPECT_EQ(testing::read_bytes(s.p("b/x")), rewrite ? other : "<missing>");
  }
}

// The kept copy is replaced at the moment the target goes: the target, set aside by then, is
// examined against a keeper that is no longer the checked file, so it is put back under its name
// and nothing is removed or moved.
TEST(DeleteDuplicates, KeptCopyReplacedAsTheTargetGoesBringsTheTargetBack) {
  const std::string one = vorpane::testing::seeded_bytes(1, 100);
  const std::string other = vorpane::testing::seeded_bytes(99, 100);
  struct Row {
    const char* name;
    std::function<void(Scanned&)> replace;
    std::string kept;  // what a/x holds afterwards
  };
  const Row rows[] = {
      {"rewritten in place with its time",
       [&](Scanned& s) {
         const std::int64_t t = mtime_of(s.p("a/x"));
         write_bytes(s.p("a/x"), other);
         set_mtime(s.p("a/x"), t);
       },
       other},
      {"another file of the same bytes renamed over it",
       [&](Scanned& s) {
         write_bytes(s.p("a/x.new"), one);
         ASSERT_EQ(::rename(s.p("a/x.new").c_str(), s.p("a/x").c_str()), 0);
       },
       one},
      {"removed", [](Scanned& s) { ASSERT_EQ(::unlink(s.p("a/x").c_str()), 0); }, "<missing>"},
  };
  for (const Row& row : rows) {
    for (const bool trash : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (trash ? ", Trash" : ", permanent"));
      Scanned s{TreeEntry::file("a/x", 100, 1), TreeEntry::file("b/x", 100, 1)};
      FakeTrash fake;
      fake.bin = s.p("bin");
      ASSERT_EQ(::mkdir(fake.bin.c_str(), 0755), 0);
      testing::race_change() = [&] { row.replace(s); };
      set_removal_hook_for_test(testing::race_hook);
      const std::string got = s.run(extra_b(s), trash, &fake);
      set_removal_hook_for_test(nullptr);
      EXPECT_FALSE(testing::race_change());
      EXPECT_EQ(got, answer(0, 0, 0,
                            {{s.p("b/x"),
                              "is the same file as its surviving copy, "
                              "reached by another path"}}));
      EXPECT_EQ(read_bytes(s.p("b/x")), one);
      EXPECT_EQ(read_bytes(s.p("a/x")), row.kept);
      EXPECT_EQ(fake.moved, 0);
      // Nothing is left under the name it was set aside as.
      std::size_t entries = 0;
      for (const auto& e : std::filesystem::directory_iterator(s.p("b"))) entries += e.exists();
      EXPECT_EQ(entries, 1u);
    }
  }
}

// More targets in one chunk than are held open between hashing and removal: the rest are opened
// and hashed one at a time, and every copy but the kept one goes.
TEST(DeleteDuplicates, TargetsBeyondTheOpenBudgetAreCheckedWhenTheirTurnComes) {
  std::vector<TreeEntry> entries;
  const std::size_t copies = kMaxOpenTargets + 10;
  for (std::size_t i = 0; i <= copies; ++i) {
    entries.push_back(TreeEntry::file("c" + std::to_string(i) + "/x", 50, 7));
  }
  Scanned s{};
  s.tree.add(entries);
  s.rescan();
  const std::string rule = "{\"rule\":{\"keep\":{\"prefer_under\":" + list({s.p("c0")}) + "}}}";
  EXPECT_EQ(s.run(rule, false), answer(copies, copies * 50, 0));
  EXPECT_TRUE(exists(s.p("c0/x")));
  for (std::size_t i = 1; i <= copies; ++i)
    EXPECT_FALSE(exists(s.p("c" + std::to_string(i) + "/x")));
}

TEST(DeleteDuplicates, AlreadyRemovedPathCountsAsChanged) {
  Scanned s{TreeEntry::file("a/x", 100, 1), TreeEntry::file("b/x", 100, 1),
            TreeEntry::file("c/x", 100, 1)};
  EXPECT_EQ(s.run(extra_b(s), false), answer(1, 100, 0));
  EXPECT_EQ(s.run(extra_b(s), false), answer(0, 0, 1));
  EXPECT_TRUE(exists(s.p("a/x")));
  EXPECT_TRUE(exists(s.p("c/x")));
  // The removed path is logged beside the results file.
  EXPECT_TRUE(exists(s.root + "/last.removed.json"));
}

// A root given through a linked folder is scanned and recorded by its real path, so what the
// results name is removed in the real folder; the linked spelling names no recorded file.
TEST(DeleteDuplicates, ARootUnderALinkedFolderIsRemovedFromByItsRealPath) {
  Scanned s{TreeEntry::file("disk/a/x", 100, 1), TreeEntry::file("disk/b/x", 100, 1),
            TreeEntry::symlink("Docs", "disk")};
  s.given = s.p("Docs");
  s.rescan();
  EXPECT_EQ(s.run("{\"extra\":" + list({s.p("Docs/b/x")}) + "}", false),
            answer(0, 0, 0, {{s.p("Docs/b/x"), "not a duplicate in the current results"}}));
  EXPECT_EQ(s.run("{\"extra\":" + list({s.p("disk/b/x")}) + "}", false), answer(1, 100, 0));
  EXPECT_FALSE(exists(s.p("disk/b/x")));
  EXPECT_EQ(read_bytes(s.p("disk/a/x")), vorpane::testing::seeded_bytes(1, 100));
}

int g_failed_stats = 0;
std::string g_fail_stat_of;
std::uint16_t fail_first_stat(pf::FileOp op, std::string_view path) {
  if (op == pf::FileOp::kStat && path == g_fail_stat_of && g_failed_stats == 0) {
    ++g_failed_stats;
    return pf::errnum::kEACCES;
  }
  return 0;
}

// A target that cannot be examined (for another reason than being gone) might be the very file
// the survivor is, so the survivor is not trusted: the group keeps everything.
TEST(DeleteDuplicates, TargetThatCannotBeExaminedLeavesItsGroupAlone) {
  Scanned s{TreeEntry::file("a/x", 100, 1), TreeEntry::file("b/x", 100, 1)};
  // Both recorded with one time, then the survivor becomes a hard link of the target.
  set_mtime(s.p("a/x"), 5000);
  set_mtime(s.p("b/x"), 5000);
  s.rescan();
  ::unlink(s.p("a/x").c_str());
  ASSERT_EQ(::link(s.p("b/x").c_str(), s.p("a/x").c_str()), 0);
  g_fail_stat_of = s.p("b/x");
  g_failed_stats = 0;
  pf::set_fault_hook_for_test(fail_first_stat);
  const std::string got = s.run(extra_b(s), true);
  pf::set_fault_hook_for_test(nullptr);
  EXPECT_EQ(g_failed_stats, 1);
  EXPECT_EQ(got, answer(0, 0, 1));
  EXPECT_TRUE(exists(s.p("b/x")));
}

// The views show a name that is not valid UTF-8 repaired; excluding that shown form keeps the
// file out of the delete as it keeps it out of the plan.
TEST(DeleteDuplicates, ExcludedMatchesTheShownFormOfANonUtf8Name) {
  Scanned s{TreeEntry::file("a/x", 100, 1), TreeEntry::file("b/\xff", 100, 1)};
  const std::string rule = "{\"rule\":{\"keep\":{\"prefer_under\":" + list({s.p("a")}) +
                           "},\"excluded\":" + list({s.p("b/\xef\xbf\xbd")}) + "}}";
  EXPECT_EQ(s.run(rule, false), answer(0, 0, 0));
  EXPECT_TRUE(exists(s.p("b/\xff")));
}

// Every extra path that names no recorded file is reported, even when another extra path is
// recorded twice and so makes up the count.
TEST(DeleteDuplicates, EveryUnknownExtraPathIsReported) {
  TempTree t;
  testing::ResultsSpec spec;
  spec.groups = {{100, {{"/r/a", 1}, {"/r/b", 1}}, 1}, {50, {{"/r/a", 1}, {"/r/c", 1}}, 2}};
  auto s = testing::open_results(t, spec);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(answer_or_message(
                s.get(), engine_delete_duplicates(s.get(), "{\"extra\":[\"/r/a\",\"/r/zz\"]}", 0,
                                                  nullptr, nullptr)),
            answer(0, 0, 2, {{"/r/zz", "not a duplicate in the current results"}}));
}

// ---- Cancel, progress and the busy byte ------------------------------------------------------

ResultsSession* g_session = nullptr;
std::string g_cancel_at;
std::vector<DeleteProgress> g_seen;
std::string g_second_answer;

std::uint16_t cancel_hook(pf::FileOp op, std::string_view path) {
  if (op == pf::FileOp::kRealpath && path == g_cancel_at && g_session != nullptr) {
    DeleteProgress p{};
    engine_delete_progress(g_session, &p);
    g_seen.push_back(p);
    g_second_answer = answer_or_message(
        g_session, engine_delete_duplicates(g_session, "{}", 0, nullptr, nullptr));
    engine_cancel_delete(g_session);
  }
  return 0;
}

TEST(DeleteDuplicates, CancelInTheMiddleKeepsFinishedGroupsRemoved) {
  for (const bool trash : {true, false}) {
    SCOPED_TRACE(trash ? "Trash" : "permanent");
    Scanned s{TreeEntry::file("a/l", 300, 1), TreeEntry::file("b1/l", 300, 1),
              TreeEntry::file("a/m", 200, 2), TreeEntry::file("b2/m", 200, 2),
              TreeEntry::file("a/s", 100, 3), TreeEntry::file("b3/s", 100, 3)};
    const std::string rule = "{\"rule\":{\"keep\":{\"prefer_under\":" + list({s.p("a")}) + "}}}";
    g_session = s.session.get();
    g_cancel_at = s.p("b2");  // the link test of the second group's target
    g_seen.clear();
    FakeTrash fake;
    pf::set_fault_hook_for_test(cancel_hook);
    const std::string got = s.run(rule, trash, &fake);
    pf::set_fault_hook_for_test(nullptr);
    g_session = nullptr;
    // Groups go largest saving first: l, m, s. The cancel comes while m is worked on, so l and m
    // are removed and s is untouched.
    EXPECT_EQ(got, answer(2, 500, 0, {}, true));
    EXPECT_FALSE(exists(s.p("b1/l")));
    EXPECT_FALSE(exists(s.p("b2/m")));
    EXPECT_TRUE(exists(s.p("b3/s")));
    for (const char* k : {"a/l", "a/m", "a/s"}) EXPECT_TRUE(exists(s.p(k))) << k;
    if (trash) {
      EXPECT_EQ(fake.calls, std::vector<std::size_t>{2});
    }
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].running, 1);
    EXPECT_EQ(g_seen[0].total, 3u);
    EXPECT_EQ(g_seen[0].done, 1u);
    EXPECT_EQ(g_second_answer, "NULL: A delete is already running");
    DeleteProgress p{};
    engine_delete_progress(s.session.get(), &p);
    EXPECT_EQ(p.running, 0);
    EXPECT_EQ(p.done, 2u);
    EXPECT_EQ(p.total, 3u);
    // The cancel byte was cleared at the end: a new call runs to the end.
    EXPECT_EQ(s.run(rule, trash), answer(1, 100, 0));
    EXPECT_FALSE(exists(s.p("b3/s")));
  }
}

TEST(DeleteDuplicates, TrashBatchesHoldAtMostTwoHundredPaths) {
  std::vector<TreeEntry> entries;
  for (int i = 0; i < 205; ++i) {
    entries.push_back(TreeEntry::file("a/" + std::to_string(i), 10 + i, i + 1));
    entries.push_back(TreeEntry::file("b/" + std::to_string(i), 10 + i, i + 1));
  }
  Scanned s{};
  s.tree.add(entries);
  s.rescan();
  FakeTrash fake;
  const std::string rule = "{\"rule\":{\"keep\":{\"prefer_under\":" + list({s.p("a")}) + "}}}";
  const std::string got = s.run(rule, true, &fake);
  std::uint64_t freed = 0;
  for (int i = 0; i < 205; ++i) freed += 10 + i;
  EXPECT_EQ(got, answer(205, freed, 0));
  EXPECT_EQ(fake.calls, (std::vector<std::size_t>{200, 5}));
}

TEST(DeleteDuplicates, BadGroupIndexAnswersCorrupted) {
  TempTree t;
  testing::ResultsSpec spec;
  spec.groups = {{100, {{"/r/a", 1}, {"/r/b", 1}}, 1}, {50, {{"/r/c", 1}, {"/r/d", 1}}, 2}};
  const std::string path = t.path("last.vps");
  testing::write_results_file(path, spec);
  std::uint64_t at = 0;
  {
    SessionPtr s(results_open(path.c_str(), spec.roots.c_str()));
    ASSERT_NE(s, nullptr);
    at = s->header.groups.offset + group_rec::kSize + group_rec::kFileCount;
  }
  testing::patch_u32(path, at, 1000);
  SessionPtr s(results_open(path.c_str(), spec.roots.c_str()));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(answer_or_message(s.get(), engine_delete_duplicates(s.get(), "{\"extra\":[\"/r/b\"]}",
                                                                0, nullptr, nullptr)),
            "NULL: scan results file is corrupted");
  DeleteProgress p{1, 0, 0};
  engine_delete_progress(s.get(), &p);
  EXPECT_EQ(p.running, 0);
  // The session is idle again.
  EXPECT_EQ(
      answer_or_message(s.get(), engine_delete_duplicates(s.get(), "{}", 0, nullptr, nullptr)),
      answer(0, 0, 0));
}

// ---- Parallel content verification -----------------------------------------------------------

std::string b3sum(const std::string& path) {
  std::string out;
  FILE* f = ::popen(("b3sum --no-names '" + path + "'").c_str(), "r");
  if (f == nullptr) return out;
  char buf[128];
  while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
  ::pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string hex(const Digest& d) {
  static const char* kHex = "0123456789abcdef";
  std::string s;
  for (const std::uint8_t b : d) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

std::set<std::thread::id> g_reader_threads;
std::mutex g_reader_mutex;
void record_reader(std::string_view, std::uint64_t, std::size_t) {
  std::lock_guard<std::mutex> lock(g_reader_mutex);
  g_reader_threads.insert(std::this_thread::get_id());
}

TEST(VerifyItems, ParallelDigestsEqualB3sumAcrossPieceBoundaries) {
  TempTree t{TreeEntry::file("empty", 0), TreeEntry::file("piece", kPieceBytes, 5),
             TreeEntry::file("piece_and_one", kPieceBytes + 1, 6),
             TreeEntry::file("small", 5000, 7), TreeEntry::dir("folder")};
  const std::vector<std::string> names = {"empty", "piece", "piece_and_one", "small"};
  std::vector<std::string> expected;
  for (const auto& n : names) expected.push_back(b3sum(t.path(n)));
  ASSERT_EQ(expected[0], "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");

  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back(t.path(n));
  const std::string folder = t.path("folder");
  const std::string grown = t.path("small");
  for (const std::size_t processors : {1u, 4u}) {
    SCOPED_TRACE(processors);
    std::vector<VerifyItem> items = {
        {paths[0], 0},    {paths[1], kPieceBytes}, {paths[2], kPieceBytes + 1},
        {paths[3], 5000}, {grown, 4999},  // another size than the file has now
        {folder, 0}};                     // no longer a regular file
    g_reader_threads.clear();
    pf::set_read_hook_for_test(record_reader);
    ASSERT_EQ(verify_items(items, nullptr, processors), err::kOk);
    pf::set_read_hook_for_test(nullptr);
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_TRUE(items[i].complete) << names[i];
      EXPECT_EQ(hex(items[i].digest), expected[i]) << names[i];
      EXPECT_EQ(items[i].mtime, mtime_of(paths[i]));
    }
    EXPECT_FALSE(items[4].complete);
    EXPECT_FALSE(items[5].complete);
    if (processors == 1) {
      // One processor: the calling thread hashes everything itself.
      EXPECT_EQ(g_reader_threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
  // A cancel request stops the workers before their next piece.
  std::atomic<std::uint8_t> cancel{1};
  std::vector<VerifyItem> items = {{paths[3], 5000}};
  ASSERT_EQ(verify_items(items, &cancel, 4), err::kOk);
  EXPECT_FALSE(items[0].complete);
}

TEST(VerifyChunks, BoundedByGroupsAndWeight) {
  TempTree t;
  testing::ResultsSpec spec;
  spec.groups.push_back({std::uint64_t{3} << 30, {{"/r/h1", 1}, {"/r/h2", 1}, {"/r/h3", 1}}, 1});
  for (int i = 0; i < 300; ++i) {
    spec.groups.push_back(
        {1000,
         {{"/r/s" + std::to_string(i) + "a", 1}, {"/r/s" + std::to_string(i) + "b", 1}},
         static_cast<std::uint8_t>(i + 2)});
  }
  auto s = testing::open_results(t, spec);
  ASSERT_NE(s, nullptr);
  // The heavy group first: 3 GiB with two targets weighs 9 GiB and closes its chunk at once;
  // then the small ones go 256 to a chunk.
  std::vector<GroupTargets> list;
  for (std::uint32_t g = 0; g < 301; ++g) {
    auto ref = read_group(*s, g);
    ASSERT_TRUE(ref.ok());
    if (ref->size > 1000) {
      list.insert(list.begin(), {g, {1, 2}});
    } else {
      list.push_back({g, {1}});
    }
  }
  std::vector<std::size_t> sizes;
  for (std::size_t begin = 0; begin < list.size();) {
    auto end = chunk_end(*s, list, begin);
    ASSERT_TRUE(end.ok());
    sizes.push_back(end.value() - begin);
    begin = end.value();
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 256, 44}));
  // Behind small groups, the heavy one still joins: the weight so far is below the bound.
  std::rotate(list.begin(), list.begin() + 1, list.begin() + 3);
  EXPECT_EQ(chunk_end(*s, list, 0).value(), 3u);
  list[0].group = 5000;
  EXPECT_EQ(chunk_end(*s, list, 0).code(), err::kOutOfRange);
}

}  // namespace
}  // namespace vorpane::engine
