// Removal results, the removal protocol's slot, batch removal and the Trash hand-off.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_layer.h"
#include "removal/batch.h"
#include "removal/removal_result.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

bool exists(const std::string& p) { return pf::stat_file_info(p.c_str()).stat.ok; }

TEST(RemovalResult, FailuresAreCountedAndTheFirstTwentyListed) {
  RemovalResult r;
  for (int i = 0; i < 25; ++i) record_failure(r, "/f" + std::to_string(i), "is in use");
  EXPECT_EQ(r.failed_count, 25u);
  ASSERT_EQ(r.failed.size(), 20u);
  EXPECT_EQ(r.failed[0].first, "/f0");
  EXPECT_EQ(r.failed[19].first, "/f19");

  RemovalResult bad;
  record_failure(bad, "/x\xff", "permission denied");
  std::string out;
  write_removal_result(out, bad);
  EXPECT_EQ(out,
            "{\"deleted\":0,\"freed_bytes\":0,\"skipped_changed\":0,\"failed_count\":1,"
            "\"failed\":[[\"/x\xef\xbf\xbd\",\"permission denied\"]],\"cancelled\":false,"
            "\"needs_rescan\":false}");

  RemovalResult big;
  big.add_freed(UINT64_MAX - 1);
  big.add_freed(5);
  big.deleted = 2;
  big.cancelled = true;
  out.clear();
  write_removal_result(out, big);
  EXPECT_EQ(out,
            "{\"deleted\":2,\"freed_bytes\":18446744073709551615,\"skipped_changed\":0,"
            "\"failed_count\":0,\"failed\":[],\"cancelled\":true,\"needs_rescan\":false}");
}

TEST(RemovalSlot, OneRemovalAtATime) {
  ResultsSession s;
  s.delete_cancel = 1;
  {
    RemovalSlot first(s);
    ASSERT_TRUE(first.claimed());
    RemovalSlot second(s);
    EXPECT_FALSE(second.claimed());
    EXPECT_STREQ(s.message.c_str(), "A delete is already running");
    EXPECT_EQ(s.delete_cancel.load(), 1);  // the running removal's byte is left alone
  }
  EXPECT_EQ(s.delete_busy.load(), 0);
  EXPECT_EQ(s.delete_cancel.load(), 0);
  RemovalSlot again(s);
  EXPECT_TRUE(again.claimed());
  set_no_trash_callback_error(s);
  EXPECT_STREQ(s.message.c_str(), "no Trash callback was provided");
}

TEST(RemovalResult, FinishLogsRemovedPathsOnly) {
  TempTree t;
  ResultsSession s;
  s.removed.log_path = t.path("last.removed.json");
  RemovalResult nothing;
  ASSERT_NE(finish_removal(s, nothing), nullptr);
  EXPECT_FALSE(exists(t.path("last.removed.json")));
  EXPECT_FALSE(nothing.needs_rescan);

  RemovalResult some;
  some.deleted = 1;
  some.removed_paths = {"/gone"};
  const char* answer = finish_removal(s, some);
  ASSERT_NE(answer, nullptr);
  EXPECT_TRUE(s.removed.contains("/gone"));
  EXPECT_TRUE(exists(t.path("last.removed.json")));
  EXPECT_EQ(std::string(answer).find("\"deleted\":1,"), 1u);
}

TEST(RemovedSet, AFolderTakesWhatIsBelowIt) {
  RemovedSet set;
  ASSERT_TRUE(append_removal_log(set, {"/r/photos/", "/r/a/x"}));
  struct Row {
    std::string_view path;
    bool removed;
  };
  const Row rows[] = {
      {"/r/photos", true},     {"/r/photos/y", true},  {"/r/photos/deep/z", true},
      {"/r/photos2/y", false}, {"/r/photo", false},    {"/r", false},
      {"/r/a/x", true},        {"/r/a/x/below", true}, {"/r/a/xy", false},
      {"/r/a", false},
  };
  for (const auto& r : rows) EXPECT_EQ(set.contains(r.path), r.removed) << r.path;
}

// A TrashCallback fake: records calls, moves items away (deletes them through the parent
// descriptor it is handed) unless told to refuse; with move_first_only it moves the first item of
// a batch and then fails.
struct FakeTrash {
  std::vector<std::vector<std::string>> calls;
  std::function<bool(const std::vector<std::string>&)> accept = [](const auto&) { return true; };
  std::string error_text;
  bool move_first_only = false;

  static int32_t callback(void* user, TrashItem* items, uint64_t count, char* err,
                          uint64_t err_len) {
    auto* self = static_cast<FakeTrash*>(user);
    std::vector<std::string> batch;
    for (uint64_t i = 0; i < count; ++i) batch.emplace_back(items[i].path);
    self->calls.push_back(batch);
    const bool partial = self->move_first_only && count >= 2;
    if (!self->accept(batch) || partial) {
      if (partial && ::unlinkat(items[0].parent_fd, items[0].name, 0) == 0) items[0].moved = 1;
      if (err != nullptr && !self->error_text.empty()) {
        std::snprintf(err, err_len, "%s", self->error_text.c_str());
      }
      return -1;
    }
    for (uint64_t i = 0; i < count; ++i) {
      if (::unlinkat(items[i].parent_fd, items[i].name, 0) != 0) return -1;
    }
    return 0;
  }
};

TEST(RemoveBatch, ToTheTrash) {
  TempTree t{TreeEntry::file("a", 1), TreeEntry::file("b", 1), TreeEntry::file("c", 1),
             TreeEntry::file("d", 1), TreeEntry::file("e", 1)};
  // Parents are opened without following links: name the files by their real paths.
  const std::string root = pf::realpath_alloc_z(t.root()).value();
  const std::string a = root + "/a", b = root + "/b", c = root + "/c", gone = root + "/gone";

  {  // no items: no call
    FakeTrash fake;
    RemovalResult r;
    remove_batch({}, true, FakeTrash::callback, &fake, r);
    EXPECT_TRUE(fake.calls.empty());
  }
  {  // one vanished item: not removed by us, so changed, and no call
    FakeTrash fake;
    RemovalResult r;
    const RemovalItem items[] = {{gone, 7}};
    remove_batch(items, true, FakeTrash::callback, &fake, r);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(r.deleted, 0u);
    EXPECT_EQ(r.skipped_changed, 1u);
  }
  {  // the batch call succeeds: the items handed over count; the vanished one never went
    FakeTrash fake;
    RemovalResult r;
    const RemovalItem items[] = {{a, 1}, {gone, 2}};
    remove_batch(items, true, FakeTrash::callback, &fake, r);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0], std::vector<std::string>{a});
    EXPECT_EQ(r.deleted, 1u);
    EXPECT_EQ(r.freed_bytes, 1u);
    EXPECT_EQ(r.skipped_changed, 1u);
    EXPECT_EQ(r.removed_paths, (std::vector<std::string_view>{a}));
  }
  {  // the batch is refused: one call per item; a refused item carries the callback's text
    FakeTrash fake;
    fake.accept = [&](const std::vector<std::string>& batch) {
      return batch.size() == 1 && batch[0] != c;
    };
    fake.error_text = "Error during a `trash` operation: busy";
    RemovalResult r;
    const RemovalItem items[] = {{b, 1}, {c, 1}};
    remove_batch(items, true, FakeTrash::callback, &fake, r);
    EXPECT_EQ(fake.calls.size(), 3u);
    EXPECT_EQ(r.deleted, 1u);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].first, c);
    EXPECT_EQ(r.failed[0].second, "Error during a `trash` operation: busy");
    EXPECT_FALSE(exists(b));
  }
  {  // a batch that moved some items before failing: those count as removed, never as failed
    FakeTrash fake;
    fake.move_first_only = true;
    RemovalResult r;
    const std::string d = root + "/d", e = root + "/e";
    const RemovalItem items[] = {{d, 1}, {e, 1}};
    remove_batch(items, true, FakeTrash::callback, &fake, r);
    EXPECT_EQ(fake.calls.size(), 2u);  // the batch, then e alone
    EXPECT_EQ(r.deleted, 2u);
    EXPECT_EQ(r.failed_count, 0u);
    EXPECT_FALSE(exists(d));
    EXPECT_FALSE(exists(e));
  }
  {  // refused without a text
    FakeTrash fake;
    fake.accept = [](const auto&) { return false; };
    RemovalResult r;
    const RemovalItem items[] = {{c, 1}};
    remove_batch(items, true, FakeTrash::callback, &fake, r);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].second, "could not be moved to the Trash");
    EXPECT_TRUE(exists(c));
  }
  {  // an entry other than the checked one (another inode) is skipped as changed, not handed over
    FakeTrash fake;
    RemovalResult r;
    const pf::FileStat st = pf::posix_stat(c.c_str(), false);
    const RemovalItem items[] = {{c, 1, st.dev, st.ino + 1}};
    remove_batch(items, true, FakeTrash::callback, &fake, r);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(r.skipped_changed, 1u);
    EXPECT_TRUE(exists(c));
  }
  {  // a path that cannot be looked at is still there: a failure, not a removal, and no call
    FakeTrash fake;
    RemovalResult r;
    pf::set_fault_hook_for_test([](pf::FileOp op, std::string_view) -> std::uint16_t {
      return op == pf::FileOp::kStat ? pf::errnum::kEACCES : 0;
    });
    const RemovalItem items[] = {{c, 1}};
    remove_batch(items, true, FakeTrash::callback, &fake, r);
    pf::set_fault_hook_for_test(nullptr);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(r.deleted, 0u);
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].second, "permission denied");
  }
  {  // a path too long is refused before any call
    FakeTrash fake;
    RemovalResult r;
    const std::string long_path = "/" + std::string(4096, 'x');
    const RemovalItem items[] = {{long_path, 1}, {gone, 1}};
    remove_batch(items, true, FakeTrash::callback, &fake, r);
    EXPECT_TRUE(fake.calls.empty());
    ASSERT_EQ(r.failed.size(), 1u);
    EXPECT_EQ(r.failed[0].second, "path is too long");
    EXPECT_EQ(r.deleted, 0u);
  }
}

TEST(RemoveBatch, Permanently) {
  TempTree t{TreeEntry::file("f", 10),
             TreeEntry::file("ro", 10),
             TreeEntry::dir("d"),
             TreeEntry::file("target", 3),
             TreeEntry::symlink("link", "target"),
             TreeEntry::file("real/inside", 4),
             TreeEntry::symlink("via", "real"),
             TreeEntry::file("other", 6)};
  ::chmod(t.path("ro").c_str(), 0444);
  const std::string root = pf::realpath_alloc_z(t.root()).value();
  auto p = [&](const std::string& rel) { return root + "/" + rel; };
  const std::string f = p("f"), ro = p("ro"), d = p("d"), gone = p("gone"), link = p("link"),
                    via = p("via/inside"), unclean = p("real/./inside"), other = p("other");
  const std::string long_path = "/" + std::string(4096, 'x');
  const pf::FileStat other_st = pf::posix_stat(other.c_str(), false);
  const RemovalItem items[] = {{f, 10},   {ro, 10},     {d, 1},
                               {gone, 1}, {link, 5},    {long_path, 1},
                               {via, 4},  {unclean, 4}, {other, 6, other_st.dev, other_st.ino + 1}};
  RemovalResult r;
  remove_batch(items, false, nullptr, nullptr, r);
  EXPECT_EQ(r.deleted, 3u);
  EXPECT_EQ(r.freed_bytes, 25u);
  EXPECT_FALSE(exists(f));
  EXPECT_FALSE(exists(ro));
  EXPECT_FALSE(exists(link));
  EXPECT_TRUE(exists(p("target")));  // a link is removed, never what it points to
  // Reached through a linked folder, or named by an unclean path: never removed.
  EXPECT_TRUE(exists(p("real/inside")));
  EXPECT_TRUE(exists(other));  // not the entry that was checked
  // gone, the linked folder and the other entry count as changed.
  EXPECT_EQ(r.skipped_changed, 3u);
  ASSERT_EQ(r.failed.size(), 3u);
  EXPECT_EQ(r.failed[0].second, "is a directory");
  EXPECT_EQ(r.failed[1].second, "path is too long");
  EXPECT_EQ(r.failed[2].second, "path has an empty, \".\" or \"..\" component");
}

// The rule every removal path passes, also as the C entry the shell calls.
TEST(RemovalPath, AbsoluteAndClean) {
  const std::pair<const char*, const char*> rows[] = {
      {"/home/u/Photos", nullptr},
      {"/home/u/Photos/", nullptr},
      {"/", nullptr},
      {"/home/u/Photos/.", "path has an empty, \".\" or \"..\" component"},
      {"/home/u/Photos/./", "path has an empty, \".\" or \"..\" component"},
      {"/home/u/Documents/..", "path has an empty, \".\" or \"..\" component"},
      {"/home/u/../u/Photos", "path has an empty, \".\" or \"..\" component"},
      {"/.", "path has an empty, \".\" or \"..\" component"},
      {"/var/tmp/..", "path has an empty, \".\" or \"..\" component"},
      {"/home//u", "path has an empty, \".\" or \"..\" component"},
      {"/home/u//", "path has an empty, \".\" or \"..\" component"},
      {".ssh", "path is not absolute"},
      {"Photos/x", "path is not absolute"},
      {"", "path is not absolute"},
      {"C:/Users/u", "path is not absolute"},
  };
  for (const auto& [path, refusal] : rows) {
    const char* got = engine_removal_path_refusal(path);
    if (refusal == nullptr) {
      EXPECT_EQ(got, nullptr) << path;
    } else {
      ASSERT_NE(got, nullptr) << path;
      EXPECT_STREQ(got, refusal) << path;
    }
  }
  EXPECT_STREQ(engine_removal_path_refusal(nullptr), "path is not absolute");
}

TEST(ErrnoReason, Table) {
  const std::pair<std::uint16_t, const char*> rows[] = {{1, "permission denied"},
                                                        {13, "permission denied"},
                                                        {2, "no longer exists"},
                                                        {5, "an I/O error occurred"},
                                                        {16, "is in use"},
                                                        {21, "is a directory"},
                                                        {30, "is on a read-only filesystem"},
                                                        {39, "could not be deleted"}};
  for (const auto& [e, text] : rows) EXPECT_EQ(errno_reason(e), text) << e;
}

// A Trash that refuses every item with its own text, or moves it by removing it.
int32_t refusing_trash(void*, TrashItem*, uint64_t, char* err, uint64_t err_len) {
  std::snprintf(err, err_len, "%s", "the Trash is full");
  return -1;
}
int32_t accepting_trash(void*, TrashItem* items, uint64_t count, char*, uint64_t) {
  for (uint64_t i = 0; i < count; ++i) {
    if (::unlinkat(items[i].parent_fd, items[i].name, 0) != 0) return -1;
    items[i].moved = 1;
  }
  return 0;
}

// The Trash and file-browser entries answer one kind each, with the system's error number, the
// reason, and whether the answer is about the move's target kept beside it.
TEST(BrowserEntries, AnswerTheKindWithTheErrorAndTheReason) {
  TempTree t{TreeEntry::text("file", "f"), TreeEntry::text("keep/file", "k"),
             TreeEntry::text("full/inside", "i"), TreeEntry::text("plain", "p"),
             TreeEntry::dir("folder")};
  const std::string root = pf::realpath_alloc_z(t.root()).value();
  const auto p = [&](const char* rel) { return root + "/" + rel; };
  const std::string keep = p("keep");
  const char* const user[] = {keep.c_str()};
  const BrowserGuard guard{nullptr, user, 1};
  char err[256];
  struct Row {
    const char* name;
    std::function<int32_t(BrowserAnswer*)> call;
    int32_t kind;
    int32_t error;
    const char* reason;
    uint8_t target;
  };
  const std::string missing = p("missing"), file = p("file"), kept = p("keep/file");
  const std::string full = p("full"), folder = p("folder"), plain = p("plain");
  const std::string unclean = root + "/x/../y", nowhere = p("nowhere/x"), into = p("keep/new");
  const Row rows[] = {
      {"a missing source",
       [&](BrowserAnswer* a) {
         BrowserSource held{};
         return engine_browser_source(missing.c_str(), &guard, &held, a);
       },
       ENGINE_BROWSER_SYSTEM_ERROR, ENOENT, nullptr, 0},
      {"an unclean source",
       [&](BrowserAnswer* a) {
         BrowserSource held{};
         return engine_browser_source("relative/x", &guard, &held, a);
       },
       ENGINE_BROWSER_UNCLEAN, 0, "path is not absolute", 0},
      {"a protected source",
       [&](BrowserAnswer* a) {
         return engine_browser_move(kept.c_str(), p("out").c_str(), &guard, a);
       },
       ENGINE_BROWSER_REFUSED, 0, "is in a protected location", 0},
      {"an unclean target",
       [&](BrowserAnswer* a) {
         return engine_browser_move(file.c_str(), unclean.c_str(), &guard, a);
       },
       ENGINE_BROWSER_UNCLEAN, 0, "path has an empty, \".\" or \"..\" component", 1},
      {"a protected target",
       [&](BrowserAnswer* a) { return engine_browser_move(file.c_str(), into.c_str(), &guard, a); },
       ENGINE_BROWSER_REFUSED, 0, "is in a protected location", 1},
      {"a target whose folder is missing",
       [&](BrowserAnswer* a) {
         return engine_browser_move(file.c_str(), nowhere.c_str(), &guard, a);
       },
       ENGINE_BROWSER_SYSTEM_ERROR, ENOENT, nullptr, 1},
      {"a rename the system refuses",
       [&](BrowserAnswer* a) {
         return engine_browser_move(plain.c_str(), full.c_str(), &guard, a);
       },
       ENGINE_BROWSER_SYSTEM_ERROR, EISDIR, nullptr, 0},
      {"a permanent delete of a folder",
       [&](BrowserAnswer* a) {
         return engine_browser_delete(folder.c_str(), &guard, 0, nullptr, nullptr, err, sizeof err,
                                      a);
       },
       ENGINE_BROWSER_SYSTEM_ERROR, EISDIR, nullptr, 0},
      {"a delete the Trash refuses",
       [&](BrowserAnswer* a) {
         return engine_browser_delete(file.c_str(), &guard, 1, refusing_trash, nullptr, err,
                                      sizeof err, a);
       },
       ENGINE_BROWSER_TRASH_REFUSED, 0, nullptr, 0},
      {"a Trash move the Trash refuses",
       [&](BrowserAnswer* a) {
         return engine_trash_path(file.c_str(), refusing_trash, nullptr, err, sizeof err, a);
       },
       ENGINE_BROWSER_TRASH_REFUSED, 0, nullptr, 0},
      {"a Trash move of a missing item",
       [&](BrowserAnswer* a) {
         return engine_trash_path(missing.c_str(), refusing_trash, nullptr, err, sizeof err, a);
       },
       ENGINE_BROWSER_SYSTEM_ERROR, ENOENT, nullptr, 0},
      {"a Trash move",
       [&](BrowserAnswer* a) {
         return engine_trash_path(p("full/inside").c_str(), accepting_trash, nullptr, err,
                                  sizeof err, a);
       },
       ENGINE_BROWSER_DONE, 0, nullptr, 0},
      {"a move",
       [&](BrowserAnswer* a) {
         return engine_browser_move(file.c_str(), p("moved").c_str(), &guard, a);
       },
       ENGINE_BROWSER_DONE, 0, nullptr, 0},
  };
  for (const Row& row : rows) {
    err[0] = '\0';
    BrowserAnswer answer{-1, "untouched", 9};
    EXPECT_EQ(row.call(&answer), row.kind) << row.name;
    EXPECT_EQ(answer.error, row.error) << row.name;
    EXPECT_STREQ(answer.reason, row.reason) << row.name;
    EXPECT_EQ(answer.target, row.target) << row.name;
    if (row.kind == ENGINE_BROWSER_TRASH_REFUSED) {
      EXPECT_STREQ(err, "the Trash is full") << row.name;
    }
  }
  EXPECT_FALSE(pf::posix_stat(p("full/inside").c_str(), false).ok);
  EXPECT_TRUE(pf::posix_stat(p("moved").c_str(), false).ok);
  EXPECT_TRUE(pf::posix_stat(plain.c_str(), false).ok);
}

TEST(PathIsCanonical, Table) {
  TempTree t{TreeEntry::dir("real/sub"), TreeEntry::symlink("link", "real")};
  const std::string real = pf::realpath_alloc_z(t.path("real")).value();
  EXPECT_TRUE(path_is_canonical("/"));
  EXPECT_TRUE(path_is_canonical(real));
  EXPECT_TRUE(path_is_canonical(real + "/"));
  EXPECT_TRUE(path_is_canonical(real + "/sub"));
  EXPECT_FALSE(path_is_canonical(pf::realpath_alloc_z(t.root()).value() + "/link/sub"));
  EXPECT_FALSE(path_is_canonical(real + "/missing"));
  EXPECT_FALSE(path_is_canonical(std::string(4096, '/')));
}

}  // namespace
}  // namespace vorpane::engine
