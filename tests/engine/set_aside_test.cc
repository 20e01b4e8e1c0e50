// Entries a removal sets aside: recorded before they move, and put back under their own names
// when the removal cannot finish (the process killed at each step of the set-aside, the check,
// the completion and the put-back); left where they lie, and told, when the name is taken; never
// scanned as a copy. And the folder removal's own limits: a stop inside a folder puts back what
// is left, only what the comparison examined is deleted, and a keeper that shares the folder's
// files, holds a mount point, or cannot be examined proves nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/refusals.h"
#include "platform/file_layer.h"
#include "platform/rename_aside.h"
#include "removal/aside_journal.h"
#include "removal/batch.h"
#include "removal_answer.h"
#include "results_fixture.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine::set_aside_test {
namespace {

namespace pf = vorpane::platform;
using testing::answer;
using testing::answer_or_message;
using testing::exists;
using testing::jq;
using testing::read_bytes;
using testing::write_bytes;
using vorpane::testing::seeded_bytes;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

std::string reason(Refusal r) { return std::string(refusal_reason(r)); }

// The names in folder that the program sets entries aside under (a probe inside included when
// inside is given).
std::vector<std::string> hidden_names(const std::string& folder) {
  std::vector<std::string> out;
  if (pf::DirStream* d = pf::dirstream_open(folder)) {
    while (const char* n = pf::posix_readdir(d)) {
      if (pf::is_program_hidden_name(n)) out.emplace_back(n);
    }
    pf::posix_closedir(d);
  }
  return out;
}

// The journal files left in folder.
std::size_t journals(const std::string& folder) {
  std::size_t n = 0;
  if (pf::DirStream* d = pf::dirstream_open(folder)) {
    while (const char* name = pf::posix_readdir(d)) {
      n += std::string_view(name).ends_with(".journal");
    }
    pf::posix_closedir(d);
  }
  return n;
}

// A tree with a file t and its keeper keep (same bytes), a folder F and its keeper folder keep_F
// (the same files), a journal folder, and an open results session for the folder removals.
struct Fixture {
  TempTree tree;
  TempTree results_dir;
  std::string root;
  testing::SessionPtr session;

  Fixture() {
    tree.add({TreeEntry::file("t", 100, 1), TreeEntry::file("keep", 100, 1),
              TreeEntry::file("F/a", 100, 2), TreeEntry::file("F/sub/b", 50, 3),
              TreeEntry::file("F/sub/c", 20, 4), TreeEntry::file("F/.hidden", 10, 5),
              TreeEntry::file("keep_F/a", 100, 2), TreeEntry::file("keep_F/sub/b", 50, 3),
              TreeEntry::file("keep_F/sub/c", 20, 4), TreeEntry::file("keep_F/.hidden", 10, 5),
              TreeEntry::dir("journal")});
    root = pf::realpath_alloc_z(tree.root()).value();
    set_aside_journal_folder(p("journal"));
    session = testing::open_results(results_dir, testing::ResultsSpec{});
  }
  ~Fixture() { set_aside_journal_folder(""); }
  std::string p(const std::string& rel) const { return root + "/" + rel; }

  // Removes t with keep as its keeper (permanently, or through a Trash that deletes).
  RemovalResult remove_file(bool trash) { return remove_file_kept_by(p("t"), p("keep"), trash); }
  static RemovalResult remove_file_kept_by(const std::string& path, const std::string& keep,
                                           bool trash = false) {
    const pf::FileStat st = pf::posix_stat(path.c_str(), false);
    const KeeperCheck keeper{keep, pf::posix_stat(keep.c_str(), false)};
    const RemovalItem items[] = {{path, 100, st.dev, st.ino, nullptr, &keeper}};
    RemovalResult r;
    remove_batch(items, trash, trash ? unlink_trash : nullptr, nullptr, r);
    return r;
  }
  // Removes F with keep_F as its keeper.
  std::string remove_folder(bool trash) {
    const std::string text =
        "[{\"path\":" + jq(p("F")) + ",\"bytes\":180,\"keepers\":[" + jq(p("keep_F")) + "]}]";
    return answer_or_message(session.get(),
                             engine_remove_folders(session.get(), text.c_str(), trash ? 1 : 0,
                                                   trash ? unlink_trash : nullptr, nullptr));
  }
  void expect_folder_whole(const std::string& rel) const {
    SCOPED_TRACE(rel);
    EXPECT_EQ(read_bytes(p(rel + "/a")), seeded_bytes(2, 100));
    EXPECT_EQ(read_bytes(p(rel + "/sub/b")), seeded_bytes(3, 50));
    EXPECT_EQ(read_bytes(p(rel + "/sub/c")), seeded_bytes(4, 20));
    EXPECT_EQ(read_bytes(p(rel + "/.hidden")), seeded_bytes(5, 10));
  }

  // A Trash that deletes files (folders are left: the kills come before).
  static int32_t unlink_trash(void*, TrashItem* items, uint64_t count, char*, uint64_t) {
    for (uint64_t i = 0; i < count; ++i) {
      if (::unlinkat(items[i].parent_fd, items[i].name, 0) != 0) return -1;
    }
    return 0;
  }
};

// The step the fault hook acts at: the first operation op whose path holds needle, once an
// entry was set aside when after_aside is set.
struct Step {
  pf::FileOp op;
  const char* needle;
  bool after_aside;
  int skip = 0;  // matching operations let through first (a folder's probe is unlinked first)
};

Step g_step{};
std::string g_step_path;  // the path of the operation the action runs before
bool g_aside_seen = false;
int g_matched = 0;
void (*g_action)() = nullptr;
std::uint16_t g_fail_with = 0;
// Opens of the keeper folder's entries once the action ran (the comparison's workers call the
// hook too).
std::atomic<bool> g_acted{false};
std::atomic<int> g_keeper_opens_after{0};

std::uint16_t step_hook(pf::FileOp op, std::string_view path) {
  if (g_acted.load() && op == pf::FileOp::kOpen &&
      path.find("/keep_F/") != std::string_view::npos) {
    ++g_keeper_opens_after;
  }
  const bool at_aside =
      op == pf::FileOp::kRename && path.find(".vorpane-aside-") != std::string_view::npos;
  const bool match = op == g_step.op && path.find(g_step.needle) != std::string_view::npos &&
                     (!g_step.after_aside || g_aside_seen);
  if (at_aside) g_aside_seen = true;
  if (!match) return 0;
  const int n = g_matched++;
  if (n < g_step.skip) return 0;
  if (n == g_step.skip && g_action != nullptr) {
    g_step_path.assign(path);
    g_action();
    g_acted = true;
  }
  return g_fail_with;
}

void kill_self() { ::kill(::getpid(), SIGKILL); }

void arm(const Step& step, void (*action)(), std::uint16_t fail_with = 0) {
  g_step = step;
  g_aside_seen = false;
  g_matched = 0;
  g_action = action;
  g_fail_with = fail_with;
  g_acted = false;
  g_keeper_opens_after = 0;
  pf::set_fault_hook_for_test(step_hook);
}

void disarm() {
  pf::set_fault_hook_for_test(nullptr);
  g_action = nullptr;
  g_fail_with = 0;
}

// Runs removal in a child process that is killed at the step; true when it died there.
template <typename Removal>
bool killed_at(const Step& step, Removal removal) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    arm(step, kill_self);
    removal();
    ::_exit(3);  // the step never came
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// ---- A removal killed at each step
// ---------------------------------------------------------------

TEST(SetAside, KilledAtEachStepEverythingIsBackUnderItsNameAtTheNextStart) {
  struct Row {
    const char* name;
    bool folder;
    bool trash;
    Step step;
    bool partly = false;  // part of the folder was removed before the kill
  };
  const Row rows[] = {
      {"file, set-aside", false, false, {pf::FileOp::kRename, ".vorpane-aside-", false}},
      {"file, check", false, false, {pf::FileOp::kOpen, "/keep", true}},
      {"file, complete", false, false, {pf::FileOp::kUnlink, ".vorpane-aside-", true}},
      {"file, Trash, put-back", false, true, {pf::FileOp::kRename, "t", true}},
      {"folder, set-aside", true, false, {pf::FileOp::kRename, ".vorpane-aside-", false}},
      {"folder, probe made", true, false, {pf::FileOp::kOpen, "keep_F/.vorpane-probe-", true}},
      {"folder, comparison", true, false, {pf::FileOp::kOpen, "/keep_F", true, 2}},
      {"folder, complete", true, false, {pf::FileOp::kUnlink, ".vorpane-aside-", true, 1}},
      {"folder, partly removed",
       true,
       false,
       {pf::FileOp::kUnlink, ".vorpane-aside-", true, 3},
       true},
      {"folder, Trash, check", true, true, {pf::FileOp::kOpen, "/keep_F", true}},
      {"folder, Trash, probe made",
       true,
       true,
       {pf::FileOp::kOpen, "keep_F/.vorpane-probe-", true}},
      {"folder, Trash, put-back", true, true, {pf::FileOp::kRename, "F", true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    const std::string path = f.p(row.folder ? "F" : "t");
    ASSERT_TRUE(killed_at(row.step, [&] {
      if (row.folder) {
        f.remove_folder(row.trash);
      } else {
        f.remove_file(row.trash);
      }
    }));
    // Recorded, and synced, before the first rename.
    EXPECT_EQ(journals(f.p("journal")), 1u);
    const AsideRestore back = restore_set_aside();
    EXPECT_TRUE(back.left.empty());
    EXPECT_TRUE(hidden_names(f.root).empty());
    EXPECT_EQ(journals(f.p("journal")), 0u);
    if (!row.folder) {
      EXPECT_EQ(read_bytes(path), seeded_bytes(1, 100));
    } else if (row.partly) {
      // Two entries went before the kill; the rest is back under the folder's name.
      EXPECT_TRUE(pf::posix_stat(path.c_str(), false).is_dir());
      EXPECT_TRUE(hidden_names(path).empty());
      f.expect_folder_whole("keep_F");
    } else {
      f.expect_folder_whole("F");
      EXPECT_TRUE(hidden_names(path).empty());  // no probe left inside
    }
    // Nothing is left for a later start.
    const AsideRestore again = restore_set_aside();
    EXPECT_TRUE(again.restored.empty());
    EXPECT_TRUE(again.left.empty());
  }
}

// The name was taken while the entry was set aside: it stays where it lies, whole, and each start
// says where, until the name is free again.
TEST(SetAside, NameTakenMeanwhileStaysAsideAndIsToldUntilFree) {
  Fixture f;
  ASSERT_TRUE(killed_at({pf::FileOp::kOpen, "/keep", true}, [&] { f.remove_file(false); }));
  write_bytes(f.p("t"), "a new file took the name");
  for (int start = 0; start < 2; ++start) {
    const AsideRestore back = restore_set_aside();
    EXPECT_EQ(journals(f.p("journal")), 1u);
    ASSERT_EQ(back.left.size(), 1u);
    EXPECT_EQ(back.left[0].first, f.p("t"));
    EXPECT_EQ(read_bytes(back.left[0].second), seeded_bytes(1, 100));
    EXPECT_EQ(read_bytes(f.p("t")), "a new file took the name");
  }
  ASSERT_EQ(::unlink(f.p("t").c_str()), 0);
  const AsideRestore back = restore_set_aside();
  EXPECT_EQ(back.restored, std::vector<std::string>{f.p("t")});
  EXPECT_EQ(read_bytes(f.p("t")), seeded_bytes(1, 100));
  EXPECT_TRUE(hidden_names(f.root).empty());
  EXPECT_EQ(journals(f.p("journal")), 0u);
}

// An entry whose folder cannot be reached at a start (its volume is away: moved off its mount
// point here, then the mount point itself gone) stays recorded and is told each time, and goes
// back under its name once the volume is there again. A folder that is gone from a volume that
// is there took the entry with it: its record is dropped.
TEST(SetAside, EntryWhoseVolumeIsAwayIsKeptUntilItIsBack) {
  TempTree t{TreeEntry::file("keep", 100, 1), TreeEntry::dir("vol"), TreeEntry::dir("away"),
             TreeEntry::file("D/t", 100, 1), TreeEntry::dir("journal")};
  const std::string root = pf::realpath_alloc_z(t.root()).value();
  const std::string vol = root + "/vol";
  const std::string away = root + "/away";
  const std::string journal = root + "/journal";
  set_aside_journal_folder(journal);
  constexpr int kCannotMount = 77;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", vol.c_str(), "tmpfs", 0, nullptr) != 0) {
      ::_exit(kCannotMount);
    }
    // Each check that fails ends the child with its line.
    auto check = [](bool ok, int line) {
      if (!ok) ::_exit(line % 200 + 1);
    };
    write_bytes(vol + "/t", seeded_bytes(1, 100));
    check(killed_at({pf::FileOp::kOpen, "/keep", true},
                    [&] { Fixture::remove_file_kept_by(vol + "/t", root + "/keep"); }),
          __LINE__);
    check(hidden_names(vol).size() == 1, __LINE__);
    const std::string aside = vol + "/" + hidden_names(vol).at(0);
    check(::mount(vol.c_str(), away.c_str(), nullptr, MS_MOVE, nullptr) == 0, __LINE__);
    for (int start = 0; start < 2; ++start) {
      // The bare mount point, then nothing at all where the folder was.
      if (start == 1) check(::rmdir(vol.c_str()) == 0, __LINE__);
      const AsideRestore back = restore_set_aside();
      check(back.restored.empty() && back.left.empty() && back.unreadable.empty(), __LINE__);
      check(
          back.away.size() == 1 && back.away[0].first == vol + "/t" && back.away[0].second == aside,
          __LINE__);
      check(journals(journal) == 1, __LINE__);
    }
    check(::mkdir(vol.c_str(), 0755) == 0, __LINE__);
    check(::mount(away.c_str(), vol.c_str(), nullptr, MS_MOVE, nullptr) == 0, __LINE__);
    const AsideRestore back = restore_set_aside();
    check(back.restored == std::vector<std::string>{vol + "/t"} && back.away.empty(), __LINE__);
    check(read_bytes(vol + "/t") == seeded_bytes(1, 100), __LINE__);
    check(hidden_names(vol).empty() && journals(journal) == 0, __LINE__);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotMount) {
    set_aside_journal_folder("");
    GTEST_SKIP() << "this process may not mount (needs root with CAP_SYS_ADMIN)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a check failed (exit code: its line % 200 + 1)";

  // The folder removed, on a volume that is there: nothing is left to put back.
  ASSERT_TRUE(killed_at({pf::FileOp::kOpen, "/keep", true},
                        [&] { Fixture::remove_file_kept_by(root + "/D/t", root + "/keep"); }));
  ASSERT_EQ(journals(journal), 1u);
  ASSERT_EQ(std::system(("rm -rf '" + root + "/D'").c_str()), 0);
  const AsideRestore back = restore_set_aside();
  EXPECT_TRUE(back.away.empty());
  EXPECT_TRUE(back.restored.empty());
  EXPECT_EQ(journals(journal), 0u);
  set_aside_journal_folder("");
}

// A record is read only from the user's own regular file, without waiting and within its bound;
// anything else under a journal's name is left as it is and told, and a record that cannot be
// read in full is never removed (what it could read is put back).
TEST(SetAside, JournalThatCannotBeReadInFullIsLeftAndTold) {
  enum class Put { kFifo, kLink, kFolder, kOversized, kOthersFile, kBadLine, kReadError };
  struct Row {
    const char* name;
    Put put;
    bool entry_back;  // the entry its valid line names is put back
  };
  const Row rows[] = {
      {"a FIFO", Put::kFifo, false},
      {"a link to a journal", Put::kLink, false},
      {"a folder", Put::kFolder, false},
      {"larger than any journal", Put::kOversized, false},
      {"another user's file", Put::kOthersFile, false},
      {"a line that is none of the program's", Put::kBadLine, true},
      {"a read error", Put::kReadError, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.put == Put::kOthersFile && ::geteuid() != 0) continue;  // needs a file to give away
    Fixture f;
    const std::string journal = f.p("journal");
    // A real record of t set aside (its journal kept, as after a kill), moved out of the way.
    write_bytes(f.p(".vorpane-aside-0123456789abcdef"), "set aside");
    {
      AsideRecord rec{f.root, "u", ".vorpane-aside-0123456789abcdef", {}, 0, 0};
      AsideJournal j;
      ASSERT_TRUE(j.record({&rec, 1}));
      j.keep();
    }
    ASSERT_EQ(journals(journal), 1u);
    std::string recorded;
    if (pf::DirStream* d = pf::dirstream_open(journal)) {
      while (const char* n = pf::posix_readdir(d)) {
        if (std::string_view(n).ends_with(".journal")) recorded = journal + "/" + n;
      }
      pf::posix_closedir(d);
    }
    const std::string path = journal + "/x.journal";
    const std::string elsewhere = f.p("elsewhere.journal");
    ASSERT_EQ(::rename(recorded.c_str(), elsewhere.c_str()), 0);
    switch (row.put) {
      case Put::kFifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Put::kLink:
        ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
        break;
      case Put::kFolder:
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        break;
      case Put::kOversized:
        ASSERT_EQ(::rename(elsewhere.c_str(), path.c_str()), 0);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kMaxJournalBytes + 1)), 0);
        break;
      case Put::kOthersFile:
        ASSERT_EQ(::rename(elsewhere.c_str(), path.c_str()), 0);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        break;
      case Put::kBadLine:
        write_bytes(path, read_bytes(elsewhere) + "this is not a record\n");
        break;
      case Put::kReadError:
        ASSERT_EQ(::rename(elsewhere.c_str(), path.c_str()), 0);
        // The file layer tells no path of a read.
        arm({pf::FileOp::kRead, "", false}, nullptr, pf::errnum::kEIO);
        break;
    }
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    const AsideRestore back = restore_set_aside();
    disarm();
    EXPECT_EQ(back.unreadable, std::vector<std::string>{path});
    EXPECT_EQ(back.restored,
              row.entry_back ? std::vector<std::string>{f.p("u")} : std::vector<std::string>{});
    EXPECT_EQ(exists(f.p("u")), row.entry_back);
    // Left as it is.
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
  }
}

// A journal holds its lock before its name can be seen: a put-back at any step of its making
// and writing (another instance starting, a scan on another thread) never takes it, and what it
// records is put back after a kill.
TEST(SetAside, JournalIsNeverTakenWhileItIsMade) {
  Fixture f;
  static std::string journal;
  journal = f.p("journal");
  static int put_backs;
  put_backs = 0;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    pf::set_fault_hook_for_test([](pf::FileOp op, std::string_view path) -> std::uint16_t {
      static bool inside = false;
      if (op == pf::FileOp::kRename && path.find(".vorpane-aside-") != std::string_view::npos) {
        // The entry goes aside only once its record is there.
        ::_exit(journals(journal) == 1 && put_backs > 0 ? 9 : 1);
      }
      if (!inside && path.starts_with(journal)) {
        inside = true;
        const AsideRestore during = restore_set_aside();
        if (!during.restored.empty() || !during.unreadable.empty()) ::_exit(2);
        ++put_backs;
        inside = false;
      }
      return 0;
    });
    f.remove_file(false);
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 9);
}

// A running removal holds its journal: what it has set aside is never put back under it.
TEST(SetAside, RunningRemovalsJournalIsLeftAlone) {
  Fixture f;
  static AsideRestore during;
  arm({pf::FileOp::kOpen, "/keep", true}, [] { during = restore_set_aside(); });
  const RemovalResult r = f.remove_file(false);
  disarm();
  EXPECT_TRUE(during.restored.empty());
  EXPECT_TRUE(during.left.empty());
  EXPECT_EQ(r.deleted, 1u);
  EXPECT_FALSE(exists(f.p("t")));
  EXPECT_TRUE(hidden_names(f.root).empty());
  EXPECT_EQ(journals(f.p("journal")), 0u);
}

// Without a place to record it, nothing is set aside: the item is left as it is.
TEST(SetAside, UnrecordableRemovalLeavesTheItem) {
  Fixture f;
  write_bytes(f.p("not-a-folder"), "x");
  set_aside_journal_folder(f.p("not-a-folder/journal"));
  const RemovalResult r = f.remove_file(false);
  ASSERT_EQ(r.failed.size(), 1u);
  EXPECT_EQ(r.failed[0].second, reason(Refusal::kNotRecorded));
  EXPECT_EQ(read_bytes(f.p("t")), seeded_bytes(1, 100));
  EXPECT_EQ(f.remove_folder(false), answer(0, 0, 0, {{f.p("F"), reason(Refusal::kNotRecorded)}}));
  f.expect_folder_whole("F");
}

// A scan never takes an entry under a set-aside or probe name as a copy (nor as a keeper); it
// counts each one it leaves out.
TEST(SetAside, ScanNeverOffersSetAsideNames) {
  TempTree t{TreeEntry::file("a/.vorpane-aside-a3a120fabc0b4603", 4096, 9),
             TreeEntry::file("a/.vorpane-probe-0123456789abcdef", 4096, 9),
             TreeEntry::file("b/report.pdf", 4096, 9),
             TreeEntry::file("c/.vorpane-aside-not-ours", 4096, 8),
             TreeEntry::file("c/copy", 4096, 8)};
  EngineHandle* h = engine_handle_new();
  engine_set_mode(h, ENGINE_MODE_DUPLICATES);
  engine_set_min_size(h, 0);
  engine_set_include_hidden(h, 1);
  ASSERT_EQ(engine_add_root(h, t.root().c_str()), 0);
  const char* got = engine_run(h);
  ASSERT_NE(got, nullptr);
  const std::string text = got;
  engine_handle_free(h);
  EXPECT_EQ(text.find("vorpane-aside-a3a1"), std::string::npos);
  EXPECT_EQ(text.find("vorpane-probe"), std::string::npos);
  EXPECT_EQ(text.find("report.pdf"), std::string::npos);  // alone: no group
  EXPECT_NE(text.find(".vorpane-aside-not-ours"), std::string::npos);
  // Left out, and counted with what was left out: never dropped without a trace.
  EXPECT_NE(text.find("\"excluded_entries\": 2,"), std::string::npos) << text;
}

// ---- Stopping inside a folder ----------------------------------------------------------------

ResultsSession* g_session = nullptr;

TEST(SetAside, CancelInsideAFolderPutsBackWhatIsLeft) {
  Fixture f;
  g_session = f.session.get();
  arm({pf::FileOp::kUnlink, ".vorpane-aside-", true, 3}, [] { engine_cancel_delete(g_session); });
  const std::string got = f.remove_folder(false);
  disarm();
  EXPECT_EQ(got, answer(0, 0, 0, {{f.p("F"), reason(Refusal::kPartlyRemoved)}}, true));
  EXPECT_TRUE(pf::posix_stat(f.p("F").c_str(), false).is_dir());
  EXPECT_TRUE(hidden_names(f.root).empty());
  EXPECT_EQ(journals(f.p("journal")), 0u);
  f.expect_folder_whole("keep_F");
}

// The stop of the whole process (its end on a signal or the window's close) reaches a removal
// inside a folder, and every removal that starts after it.
TEST(SetAside, StopOfTheProcessEndsRemovalsSafely) {
  Fixture f;
  g_session = f.session.get();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (engine_removals_stopping() != 0) ::_exit(6);
    arm({pf::FileOp::kUnlink, ".vorpane-aside-", true, 2}, [] {
      engine_stop_removals();
      if (engine_removals_running() != 1 || engine_removals_stopping() != 1) ::_exit(4);
    });
    if (f.remove_folder(false) !=
        answer(0, 0, 0, {{f.p("F"), reason(Refusal::kPartlyRemoved)}}, true)) {
      ::_exit(1);
    }
    disarm();
    if (engine_removals_running() != 0) ::_exit(5);
    // A later removal stops before its first item.
    if (f.remove_folder(false) != answer(0, 0, 0, {}, true)) ::_exit(2);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(pf::posix_stat(f.p("F").c_str(), false).is_dir());
  EXPECT_TRUE(hidden_names(f.root).empty());
  f.expect_folder_whole("keep_F");
}

// A stop while the folder is read and compared (its entries listed, the two trees walked, their
// files read, the keeper checked) ends the comparison there: the folder is back under its name,
// whole, nothing of it was deleted, and the answer says the removal stopped.
TEST(SetAside, StopWhileTheFolderIsComparedPutsItBackWhole) {
  struct Row {
    const char* name;
    Step step;
    bool nothing_read_after;  // no entry of the keeper is opened after the stop (no other worker
                              // may be reading one at that moment)
  };
  const Row rows[] = {
      {"its entries listed", {pf::FileOp::kOpen, "/sub", true}, true},
      {"the trees walked", {pf::FileOp::kOpen, "keep_F/sub", true}, true},
      {"the files read", {pf::FileOp::kOpen, "keep_F/sub/b", true}, false},
      // Only the keeper's check lists a folder through its "." entry.
      {"the keeper checked", {pf::FileOp::kOpen, "keep_F/sub/.", true}, true},
  };
  const std::string stopped = answer(0, 0, 0, {}, true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    g_session = f.session.get();
    arm(row.step, [] { engine_cancel_delete(g_session); });
    const std::string got = f.remove_folder(false);
    disarm();
    EXPECT_TRUE(g_acted.load());
    EXPECT_EQ(got, stopped);
    if (row.nothing_read_after) {
      EXPECT_EQ(g_keeper_opens_after.load(), 0);
    }
    f.expect_folder_whole("F");
    EXPECT_TRUE(hidden_names(f.root).empty());
    EXPECT_TRUE(hidden_names(f.p("F")).empty());  // no probe left inside
    EXPECT_EQ(journals(f.p("journal")), 0u);
    f.expect_folder_whole("keep_F");
  }

  // The stop of the whole process reaches the comparison the same way.
  Fixture f;
  const pid_t pid = ::fork();
  if (pid == 0) {
    arm({pf::FileOp::kOpen, "keep_F/sub", true}, [] { engine_stop_removals(); });
    const std::string got = f.remove_folder(false);
    disarm();
    ::_exit(got == stopped && g_keeper_opens_after.load() == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  f.expect_folder_whole("F");
  EXPECT_TRUE(hidden_names(f.root).empty());
  EXPECT_EQ(journals(f.p("journal")), 0u);
}

// ---- What a permanent folder removal deletes --------------------------------------------------

// Entries written into the folder after the comparison (a writer whose working folder it is) are
// kept in it under its name; links and empty folders that were compared go as links and folders.
TEST(SetAside, FolderRemovalDeletesOnlyWhatItCompared) {
  Fixture f;
  f.tree.add({TreeEntry::symlink("F/link", "a"), TreeEntry::dir("F/empty"),
              TreeEntry::symlink("keep_F/link", "a"), TreeEntry::dir("keep_F/empty")});
  static std::string parent;
  parent = f.root;
  // Just before the first entry goes: everything compared is still there.
  arm({pf::FileOp::kUnlink, ".vorpane-aside-", true, 1}, [] {
    const std::string aside = parent + "/" + hidden_names(parent).at(0);
    write_bytes(aside + "/chapter3.txt", "written during the removal");
    ::mkdir((aside + "/sub/later").c_str(), 0755);
  });
  const std::string got = f.remove_folder(false);
  disarm();
  EXPECT_EQ(got, answer(0, 0, 0, {{f.p("F"), reason(Refusal::kKeptNewEntries)}}));
  EXPECT_EQ(read_bytes(f.p("F/chapter3.txt")), "written during the removal");
  EXPECT_TRUE(pf::posix_stat(f.p("F/sub/later").c_str(), false).is_dir());
  for (const char* gone : {"F/a", "F/sub/b", "F/sub/c", "F/.hidden", "F/link", "F/empty"}) {
    EXPECT_FALSE(exists(f.p(gone))) << gone;
  }
  EXPECT_TRUE(hidden_names(f.root).empty());
  f.expect_folder_whole("keep_F");
  EXPECT_TRUE(pf::posix_stat(f.p("keep_F/link").c_str(), false).is_link());

  // With nothing added, the whole folder goes, its link and empty folder with it.
  Fixture g;
  g.tree.add({TreeEntry::symlink("F/link", "a"), TreeEntry::dir("F/empty"),
              TreeEntry::symlink("keep_F/link", "a"), TreeEntry::dir("keep_F/empty")});
  EXPECT_EQ(g.remove_folder(false), answer(1, 180, 0));
  EXPECT_FALSE(exists(g.p("F")));
  g.expect_folder_whole("keep_F");
}

// A file the comparison read that changes before it goes (a program saving into the folder, or
// into its keeper) is kept in the folder under its own name and counted as changed; what did not
// change goes. The changes are made just before the first file goes, to every other file, so
// each one is certainly made after the comparison.
TEST(SetAside, FolderRemovalKeepsWhatChangedAfterItsComparison) {
  enum class Change { kAppend, kTruncate, kReplace };
  struct Row {
    const char* name;
    bool in_keeper;
    Change change;
  };
  const Row rows[] = {
      {"appended to", false, Change::kAppend},
      {"cut to nothing", false, Change::kTruncate},
      {"its keeper's copy appended to", true, Change::kAppend},
      {"its keeper's copy replaced by another file", true, Change::kReplace},
  };
  struct Seeded {
    const char* rel;
    std::uint64_t seed;
    std::size_t size;
  };
  static constexpr Seeded kFiles[] = {
      {"a", 2, 100}, {"sub/b", 3, 50}, {"sub/c", 4, 20}, {".hidden", 5, 10}};
  static Row g_row;
  static std::string parent;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    g_row = row;
    parent = f.root;
    arm({pf::FileOp::kUnlink, ".vorpane-aside-", true, 1}, [] {
      const std::string aside = parent + "/" + hidden_names(parent).at(0);
      for (const Seeded& file : kFiles) {
        if (g_step_path == aside + "/" + file.rel) continue;  // the one going now
        const std::string path = (g_row.in_keeper ? parent + "/keep_F" : aside) + "/" + file.rel;
        if (g_row.change == Change::kReplace) {
          write_bytes(path + ".new", seeded_bytes(file.seed, file.size));
          ::rename((path + ".new").c_str(), path.c_str());
          continue;
        }
        const int fd =
            ::open(path.c_str(), O_WRONLY | (g_row.change == Change::kAppend ? O_APPEND : O_TRUNC));
        if (g_row.change == Change::kAppend) {
          [[maybe_unused]] const ssize_t n = ::write(fd, "saved\n", 6);
        }
        ::close(fd);
      }
    });
    const std::string got = f.remove_folder(false);
    disarm();
    EXPECT_EQ(got, answer(0, 0, 3, {{f.p("F"), reason(Refusal::kKeptChangedEntries)}}));
    int gone = 0;
    for (const Seeded& file : kFiles) {
      SCOPED_TRACE(file.rel);
      const std::string in_folder = f.p("F/") + file.rel;
      const std::string in_keeper = f.p("keep_F/") + file.rel;
      if (!exists(in_folder)) {
        ++gone;
        EXPECT_EQ(read_bytes(in_keeper), seeded_bytes(file.seed, file.size));
        continue;
      }
      const std::string was = seeded_bytes(file.seed, file.size);
      const std::string changed = row.change == Change::kAppend     ? was + "saved\n"
                                  : row.change == Change::kTruncate ? std::string()
                                                                    : was;
      EXPECT_EQ(read_bytes(in_folder), row.in_keeper ? was : changed);
      EXPECT_EQ(read_bytes(in_keeper), row.in_keeper ? changed : was);
    }
    EXPECT_EQ(gone, 1);
    EXPECT_TRUE(hidden_names(f.root).empty());
    EXPECT_EQ(journals(f.p("journal")), 0u);
  }
}

// ---- Keepers that prove nothing ----------------------------------------------------------------

// A keeper whose files are the folder's own under each other's names (hard links here) is the
// folder reached another way.
TEST(SetAside, KeeperHoldingTheFoldersFilesUnderOtherNamesIsRefused) {
  TempTree t{TreeEntry::file("T/x", 64, 7),
             TreeEntry::file("T/y", 64, 7),
             TreeEntry::dir("K"),
             TreeEntry::hardlink("K/x", "T/y"),
             TreeEntry::hardlink("K/y", "T/x"),
             TreeEntry::dir("journal")};
  TempTree results;
  const std::string root = pf::realpath_alloc_z(t.root()).value();
  set_aside_journal_folder(root + "/journal");
  auto session = testing::open_results(results, testing::ResultsSpec{});
  const std::string text =
      "[{\"path\":" + jq(root + "/T") + ",\"keepers\":[" + jq(root + "/K") + "]}]";
  EXPECT_EQ(answer_or_message(session.get(), engine_remove_folders(session.get(), text.c_str(), 0,
                                                                   nullptr, nullptr)),
            answer(0, 0, 0, {{root + "/T", reason(Refusal::kSameFolder)}}));
  set_aside_journal_folder("");
  EXPECT_EQ(read_bytes(root + "/T/x"), seeded_bytes(7, 64));
  EXPECT_EQ(read_bytes(root + "/T/y"), seeded_bytes(7, 64));
}

// The same with single-file bind mounts: the keeper holds mount points of its own, and is not
// proved identical.
TEST(SetAside, KeeperHoldingBindMountsOfTheFoldersFilesIsNotIdentical) {
  TempTree t{TreeEntry::file("T/x", 64, 7), TreeEntry::file("T/y", 64, 7),
             TreeEntry::file("K/x", 0), TreeEntry::file("K/y", 0), TreeEntry::dir("journal")};
  TempTree results;
  const std::string root = pf::realpath_alloc_z(t.root()).value();
  set_aside_journal_folder(root + "/journal");
  auto session = testing::open_results(results, testing::ResultsSpec{});
  const std::string text =
      "[{\"path\":" + jq(root + "/T") + ",\"keepers\":[" + jq(root + "/K") + "]}]";
  constexpr int kCannotMount = 77;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((root + "/T/y").c_str(), (root + "/K/x").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount((root + "/T/x").c_str(), (root + "/K/y").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(kCannotMount);
    }
    const char* got = engine_remove_folders(session.get(), text.c_str(), 0, nullptr, nullptr);
    // Its mount points are seen first where the system tells them, else its files as the
    // folder's own.
    const std::string holds_mounts =
        answer(0, 0, 1, {{root + "/T", reason(Refusal::kNotIdentical)}});
    const std::string shares_files = answer(0, 0, 0, {{root + "/T", reason(Refusal::kSameFolder)}});
    if (got == nullptr || (got != holds_mounts && got != shares_files)) {
      std::fprintf(stderr, "answer: %s\n", got == nullptr ? "(null)" : got);
      ::_exit(1);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  set_aside_journal_folder("");
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotMount) {
    GTEST_SKIP() << "this process may not mount (needs root with CAP_SYS_ADMIN)";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_bytes(root + "/T/x"), seeded_bytes(7, 64));
  EXPECT_EQ(read_bytes(root + "/T/y"), seeded_bytes(7, 64));
}

// A keeper that cannot be examined while the target is away (its file system's daemon died) is
// refused as not checked, never as the same file.
TEST(SetAside, KeeperThatCannotBeExaminedIsNotChecked) {
  constexpr std::uint16_t kENOTCONN = 107;
  Fixture f;
  arm({pf::FileOp::kOpen, "/keep", true}, nullptr, kENOTCONN);
  const RemovalResult file = f.remove_file(false);
  disarm();
  ASSERT_EQ(file.failed.size(), 1u);
  EXPECT_EQ(file.failed[0].second, reason(Refusal::kKeeperNotChecked));
  EXPECT_EQ(read_bytes(f.p("t")), seeded_bytes(1, 100));

  // The keeper folder cannot be opened, or listed: whatever the comparison made of it, it is
  // never the same folder.
  for (const pf::FileOp op : {pf::FileOp::kOpen, pf::FileOp::kList}) {
    SCOPED_TRACE(static_cast<int>(op));
    Fixture g;
    arm({op, "/keep_F", true}, nullptr, kENOTCONN);
    const std::string got = g.remove_folder(false);
    disarm();
    EXPECT_EQ(got.find(reason(Refusal::kSameFolder)), std::string::npos) << got;
    if (got.find("\"deleted\":0") != std::string::npos) g.expect_folder_whole("F");
    EXPECT_TRUE(hidden_names(g.root).empty());
  }
  arm({pf::FileOp::kOpen, "/keep_F", true}, nullptr, kENOTCONN);
  EXPECT_EQ(f.remove_folder(false),
            answer(0, 0, 0, {{f.p("F"), reason(Refusal::kKeeperNotChecked)}}));
  disarm();
  f.expect_folder_whole("F");
  EXPECT_TRUE(hidden_names(f.root).empty());
}

}  // namespace
}  // namespace vorpane::engine::set_aside_test
