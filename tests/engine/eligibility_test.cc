// The eligibility re-check of build folders on purpose-built trees, and the in-use test against
// real child processes that hold a file, a folder, a mapping or an executable inside a tree.
#include "clean/eligibility.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/home_dir.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "platform/processes.h"
#include "protection/protected.h"
#include "support/temp_tree.h"

// Tests the checks that decide whether a build folder may be cleaned, on real temporary trees. A
// test builds a tree, records the folder with found() as a scan would, then alters it or has a
// child process hold something in it, and compares the answer with the exact refusal text or
// outcome. Injected faults go through one process-wide hook and its global counters, so a test
// that installs the hook has to clear it again. HOME is process-wide too, and a change to it takes
// effect only together with home_dir_reset_for_test(). Cases that need mounts, a low descriptor
// limit or another user run in a child and report through its exit code.
extern char** environ;

namespace vorpane::engine {
namespace {

namespace fl = vorpane::platform;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// Age in seconds that a tree must have reached to be eligible. The rows at 599 and 600 seconds pin
// the limit: exactly 600 is old enough.
constexpr std::int64_t kOlder = 600;
// A modification time far older than kOlder, so a tree dated this way can only look recent through
// its status change times.
constexpr std::int64_t k1985 = 481161600;

// A build folder as the scan recorded it: its identity now, read completely.
BuildDir found(const std::string& path) {
  BuildDir dir;
  dir.path = path;
  // Follows links, so a path that reaches the folder through a link records the identity of the
  // real folder. The result is not checked: a missing path still gives a BuildDir, which the
  // "gone" row needs.
  const fl::FileStat st = fl::posix_stat(path.c_str(), true);
  dir.device = st.dev;
  dir.inode = st.ino;
  dir.complete = 1;
  return dir;
}

// The same settings for check() and for the tests that call clean_check_eligible() directly inside
// a child process.
CleanConfig config() {
  CleanConfig c;
  c.older_s = kOlder;
  c.is_protected = clean_is_protected;
  c.in_use = clean_in_use_programs;
  c.trash_builtin = clean_trash_unsupported;
  return c;
}

// Runs the check once and ties its two answers together: eligible must be 1 exactly when the
// refusal is empty, and 0 otherwise. A test can pass its own scratch memory to provoke exhaustion,
// or its own protection test to reach the checks behind it.
CleanCheck check(const BuildDir& dir, std::int64_t now,
                 std::pmr::memory_resource* scratch = std::pmr::new_delete_resource(),
                 IsProtectedFn protection = clean_is_protected) {
  CleanCheck out;
  out.eligible = 7;  // every answer must set it
  CleanConfig c = config();
  c.is_protected = protection;
  clean_check_eligible(out, scratch, c, now, dir);
  EXPECT_EQ(out.eligible, out.refusal.empty() ? 1 : 0) << out.refusal;
  return out;
}

// Sets access and modification time alike, by default on a link itself and not on its target. The
// kernel moves the status change time to the present as it does so, and that time cannot be set
// back; the 1985 cases depend on this.
void set_times(const std::string& path, std::int64_t seconds, bool follow = false) {
  const timespec t[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, follow ? 0 : AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The newest change of a tree as the check must see it: the later of the two times of every
// entry, links not followed.
std::int64_t newest_of(const std::string& path) {
  const fl::FileStat st = fl::posix_stat(path.c_str(), false);
  // The status change time comes in nanoseconds and is cut to whole seconds, to compare with the
  // modification time.
  std::int64_t newest = std::max(st.mtime, st.change_ns / 1000000000);
  if (!st.is_dir()) return newest;
  const int fd = fl::posix_open(path, fl::kODirectory | fl::kONoFollow);
  fl::DirStream* s = fl::posix_fdopendir(fd);
  while (const char* name = fl::posix_readdir(s)) {
    const std::string n = name;
    // Skipping "." and ".." keeps the recursion inside the tree; with them it would never end.
    if (n != "." && n != "..") newest = std::max(newest, newest_of(path + "/" + n));
  }
  fl::posix_closedir(s);
  return newest;
}

// Faults the tests set: a stat of any entry named "bad" fails with this errno; the listing batch
// with this number (counted from 1 over the whole walk) fails with EIO.
std::uint16_t g_fail_stat_of_name_bad = 0;
// 0 means no listing fails: the counter is raised before it is compared, so the first listing is
// already number 1.
int g_fail_listing_at = 0;
// Runs on from one walk to the next unless it is reset, which would shift the listing that
// g_fail_listing_at picks.
int g_listings = 0;
// The hook answers the errno to fail with, or 0 to let the operation go ahead.
std::uint16_t walk_faults(fl::FileOp op, std::string_view path) {
  // The order of the two conditions matters: only listings raise the counter, so opens and stats
  // in between do not shift the number.
  if (op == fl::FileOp::kList && ++g_listings == g_fail_listing_at) return fl::errnum::kEIO;
  return op == fl::FileOp::kStat && path.ends_with("bad") ? g_fail_stat_of_name_bad : 0;
}
// Takes the hook out and returns all three settings to their idle state, so that the next row
// starts counting at 1 and meets no fault left over from this one.
void clear_walk_faults() {
  fl::set_fault_hook_for_test(nullptr);
  g_fail_stat_of_name_bad = 0;
  g_fail_listing_at = 0;
  g_listings = 0;
}

// Swaps the folder named "pkg" for a new folder of that name just before the walk opens it: the
// race between looking at an entry and opening it, made certain.
std::uint16_t swap_pkg_on_open(fl::FileOp op, std::string_view path) {
  if (op != fl::FileOp::kOpen || !path.ends_with("/pkg")) return 0;
  const std::string p(path);
  // The old folder lives on as "pkg-old", so the new one cannot be given its inode number and
  // differs in identity for certain. A swap that fails is reported as EIO on the open.
  if (::rename(p.c_str(), (p + "-old").c_str()) != 0 || ::mkdir(p.c_str(), 0755) != 0) {
    return fl::errnum::kEIO;
  }
  // The open itself goes ahead and reaches the new, empty folder; noticing the exchange is left to
  // the walk.
  return 0;
}

// An hour from now: old enough for every tree made by the test.
std::int64_t later(const BuildDir&) { return std::int64_t{::time(nullptr)} + 3600; }

// A protection test that protects nothing, so the checks after it can be reached.
bool protects_nothing(void*, std::string_view) { return false; }

// One refusal (or none) on a purpose-built tree. prepare turns the tree into the case and answers
// the folder as the scan found it; the walk's newest change is then present or absent.
struct EligibilityRow {
  const char* name;
  // Runs before the fault hook is installed, so it may set the fault globals and still call
  // found() undisturbed.
  std::function<BuildDir(TempTree&)> prepare;
  // Empty means that the folder must be eligible.
  std::string_view refusal;
  // Separate from the refusal, because a refused folder can still have been walked: one reached
  // through a linked parent is refused and yet reports its newest change.
  bool newest_present;
  // Gets the prepared folder, so a row can place the clock relative to the times the tree really
  // has.
  std::function<std::int64_t(const BuildDir&)> now = later;
  IsProtectedFn protection = clean_is_protected;
};

// Each row gets a fresh tree and goes through the same steps: prepare, choose the time, install
// the faults, check, restore. Rows with two reasons to refuse fix which one is reported, and
// newest_present shows whether the walk took place.
TEST(CleanCheckEligible, EachRefusalInItsOrder) {
  // Read once, so that the rows which date files into the future share one base.
  const std::int64_t real_now = ::time(nullptr);
  const EligibilityRow rows[] = {
      {"eligible: old enough, nothing in the way",
       [](TempTree& t) { return found(t.path("p/node_modules")); }, "", true},
      {"reached through a linked folder",
       [](TempTree& t) {
         // Only the parent is a link; the folder behind it is the one recorded. The identity
         // therefore matches and the walk still finds a newest change, although the path is
         // refused.
         t.add(TreeEntry::symlink("via", "p"));
         return found(t.path("via/node_modules"));
       },
       "is a link, or is reached through one", true},
      {"through a link, and replaced as well: the link comes first",
       [](TempTree& t) {
         t.add(TreeEntry::symlink("via", "p"));
         BuildDir dir = found(t.path("via/node_modules"));
         // Makes the recorded identity wrong without touching the disk. The walk is then not made,
         // but the refusal stays the one about the link, because the first reason found is kept.
         dir.inode += 1;
         return dir;
       },
       "is a link, or is reached through one", false},
      {"the folder itself is now a link",
       [](TempTree& t) {
         // Recorded before the rename, as the scan would have seen it. Afterwards the path names a
         // link to that same folder.
         BuildDir dir = found(t.path("p/node_modules"));
         ::rename(t.path("p/node_modules").c_str(), t.path("p/moved").c_str());
         t.add(TreeEntry::symlink("p/node_modules", "moved"));
         return dir;
       },
       "is a link, or is reached through one", false},
      {"gone", [](TempTree& t) { return found(t.path("p/missing")); },
       "is a link, or is reached through one", false},
      {"path of 4,096 bytes or more",
       [](TempTree& t) { return found(vorpane::testing::make_deep_path(t.path("p"), 4096)); },
       "is a link, or is reached through one", true},
      {"protected: below the home folder's settings",
       [](TempTree& t) {
         t.add(TreeEntry::file("home/.config/app/stuff/a.js", 10));
         ::setenv("HOME", t.path("home").c_str(), 1);
         // Without this reset the protection test could go on using the home folder found earlier
         // instead of the HOME just set.
         home_dir_reset_for_test();
         return found(t.path("home/.config/app/stuff"));
       },
       "is, or holds, a protected location", true},
      {"protected: holds the home folder",
       [](TempTree& t) {
         // The reverse of the row before: here the home folder lies inside the build folder, so
         // cleaning the outer one would take it along.
         t.add(TreeEntry::file("stuff/home/a.js", 10));
         ::setenv("HOME", t.path("stuff/home").c_str(), 1);
         home_dir_reset_for_test();
         return found(t.path("stuff"));
       },
       "is, or holds, a protected location", true},
      {"inside a version-control store, which the protection rules name first",
       [](TempTree& t) {
         t.add(TreeEntry::file("p/.git/node_modules/x", 1));
         return found(t.path("p/.git/node_modules"));
       },
       "is, or holds, a protected location", true},
      {"inside a version-control store, under a protection test that does not name it",
       [](TempTree& t) {
         // This row swaps in protects_nothing; otherwise the protection test could answer first
         // and the separate check for version-control stores would not be reached.
         t.add(TreeEntry::file("p/.hg/node_modules/x", 1));
         return found(t.path("p/.hg/node_modules"));
       },
       "is inside a version-control store", true, later, protects_nothing},
      {"the scan could not read all of it",
       [](TempTree& t) {
         BuildDir dir = found(t.path("p/node_modules"));
         // The walk made now succeeds, hence the newest change, but it does not make up for a scan
         // that was incomplete.
         dir.complete = 0;
         return dir;
       },
       "parts of it could not be read", true},
      {"an entry the walk cannot read",
       [](TempTree& t) {
         t.add(TreeEntry::file("p/node_modules/pkg/bad", 1));
         // Takes effect only once the loop installs the hook, so the stat in found() below still
         // succeeds.
         g_fail_stat_of_name_bad = fl::errnum::kEIO;
         return found(t.path("p/node_modules"));
       },
       "parts of it could not be read", true},
      {"a listing that breaks off inside the tree",
       [](TempTree& t) {
         g_fail_listing_at = 2;  // the first folder below the top
         return found(t.path("p/node_modules"));
       },
       "parts of it could not be read", true},
      {"now a file", [](TempTree& t) { return found(t.path("p/node_modules/pkg/index.js")); },
       "is no longer a folder that can be opened (gone, or now a link)", false},
      {"replaced by a new folder of the same name",
       [](TempTree& t) {
         BuildDir dir = found(t.path("p/node_modules"));
         ::rename(t.path("p/node_modules").c_str(), t.path("p/old").c_str());
         // The scanned folder still exists as p/old, so the new one at the same path must have a
         // different inode number.
         t.add(TreeEntry::dir("p/node_modules"));
         return dir;
       },
       "is not the folder that was scanned (it was replaced)", false},
      {"changed 599 seconds before now",
       [](TempTree& t) { return found(t.path("p/node_modules")); },
       "changed too recently (see newest_change)", true,
       [](const BuildDir& d) { return newest_of(d.path) + kOlder - 1; }},
      {"changed exactly 600 seconds before now",
       [](TempTree& t) { return found(t.path("p/node_modules")); }, "", true,
       [](const BuildDir& d) { return newest_of(d.path) + kOlder; }},
      {"a file dated a year ahead",
       [real_now](TempTree& t) {
         // A year ahead is also later than the check's clock, which later() sets one hour ahead.
         // The age comes out negative and must count as too recent.
         set_times(t.path("p/node_modules/pkg/index.js"), real_now + 365 * 86400);
         return found(t.path("p/node_modules"));
       },
       "changed too recently (see newest_change)", true},
      {"everything dated 1985, as unpacked: the status change is now",
       [](TempTree& t) {
         for (const char* p :
              {"p/node_modules/pkg/index.js", "p/node_modules/pkg", "p/node_modules/.bin",
               "p/node_modules/.bin/run", "p/node_modules"}) {
           // Each call sets the modification time to 1985 but moves the status change time to the
           // present. With the clock 100 seconds ahead, the tree is about 100 seconds old, short
           // of the 600 needed.
           set_times(t.path(p), k1985);
         }
         return found(t.path("p/node_modules"));
       },
       "changed too recently (see newest_change)", true,
       [](const BuildDir&) { return std::int64_t{::time(nullptr)} + 100; }},
      {"a link inside to something new is not followed",
       [real_now](TempTree& t) {
         t.add(TreeEntry::file("elsewhere/fresh", 1));
         // Relative to p/node_modules/pkg, the three steps up lead to the root of the temporary
         // tree. Were the link followed, the dates a year ahead would make the folder too recent.
         t.add(TreeEntry::symlink("p/node_modules/pkg/out", "../../../elsewhere"));
         set_times(t.path("elsewhere/fresh"), real_now + 365 * 86400);
         set_times(t.path("elsewhere"), real_now + 365 * 86400);
         return found(t.path("p/node_modules"));
       },
       "", true, [](const BuildDir& d) { return newest_of(d.path) + kOlder; }},
  };
  const char* home = std::getenv("HOME");
  // A copy, because the setenv calls in the rows may overwrite or release the text that getenv
  // pointed to.
  const std::string saved_home = home != nullptr ? home : "";
  for (const EligibilityRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempTree t{TreeEntry::file("p/node_modules/pkg/index.js", 100),
               TreeEntry::symlink("p/node_modules/.bin/run", "../pkg/index.js"),
               TreeEntry::text("p/package.json", "{}")};
    const BuildDir dir = row.prepare(t);
    // Computed after prepare has made its last change and before the hook goes in, so newest_of()
    // sees the final tree and meets no injected fault.
    const std::int64_t now = row.now(dir);
    fl::set_fault_hook_for_test(walk_faults);
    const CleanCheck got = check(dir, now, std::pmr::new_delete_resource(), row.protection);
    // Has to come before the comparison below, which walks the tree again through the same file
    // layer.
    clear_walk_faults();
    ::setenv("HOME", saved_home.c_str(), 1);
    home_dir_reset_for_test();
    EXPECT_EQ(got.refusal, row.refusal);
    EXPECT_EQ(got.newest_change.has_value(), row.newest_present);
    // The exact value is compared only for eligible folders; for a refused one its presence is all
    // that is required.
    if (got.newest_change && row.refusal.empty()) {
      EXPECT_EQ(*got.newest_change, newest_of(dir.path));
    }
  }
}

// The walk looks at nm/pkg, and the hook exchanges the folder before the open. Both walks have to
// notice: the eligibility check refuses, and the in-use test answers that it cannot tell.
TEST(CleanCheckEligible, AFolderSwappedBetweenItsLookAndItsOpenIsNotWalked) {
  TempTree t{TreeEntry::file("nm/pkg/index.js", 1), TreeEntry::file("nm2/pkg/index.js", 1)};
  fl::set_fault_hook_for_test(swap_pkg_on_open);
  const CleanCheck got = check(found(t.path("nm")), later({}));
  InUseAnswer a;
  // Uses a second tree, because the first has already been swapped and now also holds a "pkg-old".
  clean_in_use_programs(a, std::pmr::new_delete_resource(), t.path("nm2"));
  fl::set_fault_hook_for_test(nullptr);
  EXPECT_EQ(got.refusal, "parts of it could not be read");
  EXPECT_EQ(a.outcome, kCannotTell);
}

TEST(CleanCheckEligible, NewestChangeCountsStatusChangesAndNeverFollowsLinks) {
  const std::int64_t now = ::time(nullptr);
  TempTree t{TreeEntry::file("nm/a/b/c.js", 10), TreeEntry::file("far/new", 1)};
  t.add(TreeEntry::symlink("nm/a/out", t.path("far")));
  set_times(t.path("far/new"), now + 86400);
  for (const char* p : {"nm/a/b/c.js", "nm/a/b", "nm/a", "nm"}) set_times(t.path(p), k1985);
  // The status changes fall at most about 2 seconds after now, so at now + 605 the tree is at
  // least 603 seconds old and passes the limit of 600.
  const CleanCheck got = check(found(t.path("nm")), now + kOlder + 5);
  // Only the status changes of the entries (just now) count; far/new's future date does not.
  ASSERT_TRUE(got.newest_change.has_value());
  // A second of slack below, since file times can lag slightly behind time(); two above, for the
  // time it takes to build the tree.
  EXPECT_GE(*got.newest_change, now - 1);
  EXPECT_LE(*got.newest_change, now + 2);
  EXPECT_EQ(got.refusal, "");
}

// The null resource throws on every allocation, so the check has to turn the exception into a
// refusal and must not report a newest change.
TEST(CleanCheckEligible, OutOfMemoryIsARefusal) {
  TempTree t{TreeEntry::file("nm/x", 1)};
  const CleanCheck got =
      check(found(t.path("nm")), ::time(nullptr) + 3600, std::pmr::null_memory_resource());
  EXPECT_EQ(got.refusal, "out of memory");
  EXPECT_FALSE(got.newest_change.has_value());
}

// Runs fn in a child process (so limits and mounts stay there); its exit code, 77 for "cannot be
// set up here".
int in_child(const std::function<int()>& fn) {
  // The child leaves through _exit, so it runs no exit handlers and does not flush output buffers
  // copied from the parent. A failed expectation inside fn would not reach the parent's test
  // result, so fn answers with a code instead.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives 255, which the tests can confuse neither with 0 for success
  // nor with 77.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(CleanCheckEligible, TreeDeeperThanTheDescriptorsAllowIsNeverEligible) {
  TempTree t;
  std::string rel = "nm";
  // 80 nested folders against a limit of 40 descriptors, so the walk runs out well before it
  // reaches the leaf.
  for (int i = 0; i < 80; ++i) rel += "/d";
  t.add(TreeEntry::file(rel + "/leaf", 1));
  const BuildDir dir = found(t.path("nm"));
  const int code = in_child([&] {
    // Soft and hard limit alike. It is set in the child only, because the parent needs its
    // descriptors for the second half of the test.
    const rlimit lim{40, 40};
    if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return 77;
    CleanCheck got;
    clean_check_eligible(got, std::pmr::new_delete_resource(), config(), ::time(nullptr) + 3600,
                         dir);
    return got.refusal == "parts of it could not be read" && got.eligible == 0 ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  // With descriptors to spare the same tree is eligible.
  EXPECT_EQ(check(dir, ::time(nullptr) + 3600).refusal, "");
}

TEST(CleanCheckEligible, AnotherVolumeOrABindMountInsideIsRefused) {
  TempTree t{TreeEntry::file("nm/a/x", 1), TreeEntry::dir("nm/mnt"), TreeEntry::file("src/y", 1)};
  // Recorded before any mount, so the folder's own identity stays right and only the mount inside
  // it can cause the refusal.
  const BuildDir dir = found(t.path("nm"));
  struct Row {
    const char* name;
    std::function<int()> mount;
  };
  const Row rows[] = {
      {"tmpfs", [&] { return ::mount("none", t.path("nm/mnt").c_str(), "tmpfs", 0, nullptr); }},
      {"bind mount of the same volume",
       [&] {
         // A bind mount within one volume keeps the same device number, so comparing device
         // numbers alone would not reveal it.
         return ::mount(t.path("src").c_str(), t.path("nm/mnt").c_str(), nullptr, MS_BIND, nullptr);
       }},
  };
  for (const Row& row : rows) {
    const int code = in_child([&] {
      // A mount namespace of our own: the mount ends with the child.
      if (::unshare(CLONE_NEWNS) != 0) return 77;
      // Mounts may be shared between namespaces. Making them all private first keeps the mount
      // below from spreading back to the parent's namespace.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
      if (row.mount() != 0) return 77;
      CleanCheck got;
      clean_check_eligible(got, std::pmr::new_delete_resource(), config(), ::time(nullptr) + 3600,
                           dir);
      return got.refusal == "holds another volume's mount point" ? 0 : 1;
    });
    if (code == 77) {
      GTEST_SKIP() << "this machine does not let the test mount (" << row.name << ")";
    }
    EXPECT_EQ(code, 0) << row.name;
  }
  // The mounts ended with the children, so the same folder passes again; this shows that the mount
  // alone caused the refusals.
  EXPECT_EQ(check(dir, ::time(nullptr) + 3600).refusal, "") << "without the mount";
}

TEST(CleanCheckEligible, UnopenableFolderForAnOrdinaryUser) {
  TempTree t{TreeEntry::file("p/nm/x", 1)};
  ::chmod(t.path("p/nm").c_str(), 0700);
  // Recorded as root, who can read the folder in spite of its mode. The check then runs as a user
  // whom mode 0700 shuts out, so the open fails and gives the same refusal as a folder that has
  // gone.
  const BuildDir dir = found(t.path("p/nm"));
  if (!vorpane::testing::running_as_root()) GTEST_SKIP() << "needs root to drop privileges";
  const int code = vorpane::testing::run_unprivileged([&] {
    CleanCheck got;
    clean_check_eligible(got, std::pmr::new_delete_resource(), config(), ::time(nullptr) + 3600,
                         dir);
    return got.refusal == "is no longer a folder that can be opened (gone, or now a link)" ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

// ---- The in-use test -----------------------------------------------------------------------

// A child process running a shell script (with the given arguments), ready once it has printed
// a line; killed at the end of the test.
class Child {
 public:
  // Leaves pid_ at -1 and ready_ false when the pipe or the start fails, so callers have to test
  // ready() before they rely on the process.
  Child(const std::string& program, std::vector<std::string> args) {
    int out[2];
    // Both ends close when the program starts. Only the copy made as descriptor 1 stays open,
    // because duplicating a descriptor clears the close-on-exec flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    // Has to come before the pointers are collected: argv points into these strings, and inserting
    // afterwards would move them.
    args.insert(args.begin(), program);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent has closed its own write end by now. If it had not, a child that died early would
    // never bring the pipe to its end, and the wait would hang.
    wait_ready(out[0]);
  }
  // A forked copy of this process that maps the file (and closes it) before it reports ready.
  static Child mapping(const std::string& file) {
    Child c;
    int out[2];
    if (::pipe(out) != 0) return c;
    c.pid_ = ::fork();
    if (c.pid_ == 0) {
      const int fd = ::open(file.c_str(), O_RDONLY);
      void* m = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
      ::close(fd);
      // The mapping outlives its descriptor, so when "ready" is sent it is the child's only
      // remaining hold on the file.
      if (m == MAP_FAILED || ::write(out[1], "ready\n", 6) != 6) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(out[1]);
    c.wait_ready(out[0]);
    return c;
  }
  // A forked copy of this process whose second thread leaves the process's file-system context
  // and changes into the folder: as its working folder, or (as root) as its root.
  static Child thread_in(const std::string& folder, bool as_root) {
    // Static, because the bodies passed to forked() and pthread_create are plain function pointers
    // and cannot capture. The folder and the flag are set before the fork, so the copy inherits
    // them.
    static std::string g_folder;
    static bool g_as_root;
    static int g_ready;
    g_folder = folder;
    g_as_root = as_root;
    return forked([](int ready) {
      g_ready = ready;
      pthread_t thread;
      auto run = [](void*) -> void* {
        // Threads normally share one working and root folder. Only after this call does the change
        // below apply to this thread alone, leaving the first thread where it was.
        if (::unshare(CLONE_FS) != 0) ::_exit(1);
        if ((g_as_root ? ::chroot(g_folder.c_str()) : ::chdir(g_folder.c_str())) != 0) ::_exit(1);
        if (::write(g_ready, "ready\n", 6) != 6) ::_exit(1);
        for (;;) ::pause();
      };
      if (::pthread_create(&thread, nullptr, run, nullptr) != 0) ::_exit(1);
      // The first thread must stay alive, since returning from the body would end the whole
      // process.
      for (;;) ::pause();
    });
  }
  // A forked copy of this process that no process of its user may examine.
  static Child undumpable() {
    return forked([](int ready) {
      // With the dumpable flag off, Linux denies other processes of the same user access to this
      // one's descriptor and mapping entries under /proc.
      if (::prctl(PR_SET_DUMPABLE, 0) != 0 || ::write(ready, "ready\n", 6) != 6) ::_exit(1);
      for (;;) ::pause();
    });
  }
  // The source gives up its pid, so its destructor does not kill the process that the new object
  // now owns.
  Child(Child&& o) noexcept : pid_(o.pid_), ready_(o.ready_) { o.pid_ = -1; }
  ~Child() {
    // The guard is essential: kill with pid -1 would signal every process this user may signal,
    // and -1 is the value of a child that failed to start or was moved from.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::uint64_t pid() const { return static_cast<std::uint64_t>(pid_); }
  bool ready() const { return ready_; }

 private:
  Child() = default;
  // Forks; the copy runs body with the descriptor it reports ready on, and never returns.
  static Child forked(void (*body)(int ready)) {
    // Shared by the helpers that need a copy of this process rather than a new program. The parent
    // returns only once the copy has reported or its pipe has ended.
    Child c;
    int out[2];
    if (::pipe(out) != 0) return c;
    c.pid_ = ::fork();
    if (c.pid_ == 0) {
      ::close(out[0]);
      body(out[1]);
      ::_exit(1);
    }
    ::close(out[1]);
    c.wait_ready(out[0]);
    return c;
  }
  void wait_ready(int fd) {
    char c = 0;
    // Reads byte by byte until the newline or the end of the pipe. "ready" and its newline end the
    // loop with c at the newline; a child that dies without output leaves c at 0, and so ready_
    // false.
    while (::read(fd, &c, 1) == 1 && c != '\n') {
    }
    ready_ = c == '\n';
    ::close(fd);
  }
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A shell script that prints its line and then runs a program called sleep; ready once that
// program runs (so the answers name it, not the shell), waited for a minute at most.
Child shell(const std::string& script, const std::string& arg) {
  // After -c and the script, "sh" becomes $0 and arg becomes $1, so a path with spaces needs no
  // quoting beyond the script's own.
  Child child("/bin/sh", {"-c", script, "sh", arg});
  // 12,000 waits of 5 milliseconds make the minute. A child that never became ready ends the loop
  // at once.
  for (int i = 0; i < 12000 && child.ready() && fl::process_name(child.pid()) != "sleep"; ++i) {
    ::usleep(5000);
  }
  return child;
}

InUseAnswer in_use(const std::string& path) {
  InUseAnswer a;
  // Not one of the expected outcomes, so a call that forgot to set it would fail the comparison.
  a.outcome = 9;
  clean_in_use_programs(a, std::pmr::new_delete_resource(), path);
  return a;
}

// Opens the path as descriptor 3. The final exec replaces the shell with sleep, which keeps both
// the pid and the descriptor, so child.pid() is the holder itself.
constexpr const char* kHoldOpen = "exec 3<\"$1\"; echo ready; exec sleep 1000";

// Holders are matched by the identity of the file, not by its path. That is why a file renamed
// after it was opened counts, and also one opened through a hard link outside the tree.
TEST(CleanInUsePrograms, FilesHeldByOtherProcessesByIdentity) {
  TempTree t{TreeEntry::file("nm/pkg/lib.so", 8192), TreeEntry::file("nm/pkg/other", 10),
             TreeEntry::dir("outside")};
  ::link(t.path("nm/pkg/other").c_str(), t.path("outside/second-name").c_str());
  // The copy keeps the name sleep, so shell() recognises it and the holder's name comes out the
  // same as in the other rows.
  ASSERT_EQ(::system(("cp /bin/sleep '" + t.path("nm/pkg/sleep") + "'").c_str()), 0);
  struct Row {
    const char* name;
    std::function<Child()> start;
    // Runs once the child holds the file, so a rename here cannot disturb the opening.
    std::function<void()> after = [] {};
  };
  const Row rows[] = {
      {"an open descriptor", [&] { return shell(kHoldOpen, t.path("nm/pkg/lib.so")); }},
      {"an open descriptor of a file renamed since",
       [&] { return shell(kHoldOpen, t.path("nm/pkg/lib.so")); },
       [&] { ::rename(t.path("nm/pkg/lib.so").c_str(), t.path("nm/renamed.so").c_str()); }},
      {"another name of a file inside, opened outside the tree",
       [&] { return shell(kHoldOpen, t.path("outside/second-name")); }},
      {"a mapping, its descriptor closed", [&] { return Child::mapping(t.path("nm/pkg/lib.so")); }},
      {"an executable run from inside",
       [&] { return shell("echo ready; exec \"$1\" 1000", t.path("nm/pkg/sleep")); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Child child = row.start();
    ASSERT_TRUE(child.ready());
    row.after();
    const InUseAnswer a = in_use(t.path("nm"));
    EXPECT_EQ(a.outcome, kInUse);
    EXPECT_EQ(a.process_id, child.pid());
    EXPECT_EQ(a.holder, fl::process_name(child.pid()));
    EXPECT_FALSE(a.holder.empty());
    // The mapping child is a fork of the test program and bears its name; the other holders have
    // become sleep.
    if (std::string(row.name) != "a mapping, its descriptor closed") {
      EXPECT_EQ(a.holder, "sleep");
    }
    ::rename(t.path("nm/renamed.so").c_str(), t.path("nm/pkg/lib.so").c_str());
  }
}

TEST(CleanInUsePrograms, AFolderInsideHeldAsWorkingFolderOrOpen) {
  TempTree t{TreeEntry::file("nm/a/b/x", 1), TreeEntry::file("nm/y", 1)};
  for (const char* script : {"cd \"$1\" && echo ready && exec sleep 1000",
                             "exec 3<\"$1\"; echo ready; exec sleep 1000"}) {
    SCOPED_TRACE(script);
    Child child = shell(script, t.path("nm/a/b"));
    ASSERT_TRUE(child.ready());
    const InUseAnswer a = in_use(t.path("nm"));
    EXPECT_EQ(a.outcome, kInUse);
    // For a held folder the answer names no process: the pid stays 0 and a general phrase takes
    // the holder's place.
    EXPECT_EQ(a.process_id, 0u);
    EXPECT_EQ(a.holder, "another program, with a folder in it open");
  }
  // The folder itself as the working folder of another program.
  Child child = shell("cd \"$1\" && echo ready && exec sleep 1000", t.path("nm"));
  ASSERT_TRUE(child.ready());
  EXPECT_EQ(in_use(t.path("nm")).holder, "another program, with a folder in it open");
}

TEST(CleanInUsePrograms, AThreadsOwnWorkingOrRootFolderInside) {
  TempTree t{TreeEntry::file("nm/a/x", 1)};
  for (const bool as_root : {false, true}) {
    // Changing the root folder takes privileges that an ordinary user lacks, so only the
    // working-folder case runs for one.
    if (as_root && !vorpane::testing::running_as_root()) continue;
    SCOPED_TRACE(as_root ? "root folder" : "working folder");
    // The process's own (its first thread's) working and root folder are elsewhere.
    Child child = Child::thread_in(t.path("nm/a"), as_root);
    ASSERT_TRUE(child.ready());
    const InUseAnswer a = in_use(t.path("nm"));
    EXPECT_EQ(a.outcome, kInUse);
    EXPECT_EQ(a.process_id, 0u);
    EXPECT_EQ(a.holder, "another program, with a folder in it open");
  }
}

TEST(CleanInUsePrograms, NotInUse) {
  // The link to /bin guards against following links: programs running from there would otherwise
  // make the tree look in use.
  TempTree t{TreeEntry::dir("empty"), TreeEntry::file("nm/a/x", 1),
             TreeEntry::symlink("nm/ln", "/bin"), TreeEntry::file("beside", 1)};
  // Our own descriptors, and a process holding a file beside the tree, do not count.
  const int own_file = fl::posix_open(t.path("nm/a/x"), fl::kORdOnly);
  const int own_folder = fl::posix_open(t.path("nm/a"), fl::kODirectory);
  Child beside = shell(kHoldOpen, t.path("beside"));
  ASSERT_TRUE(beside.ready());
  for (const char* rel : {"empty", "nm"}) {
    const InUseAnswer a = in_use(t.path(rel));
    EXPECT_EQ(a.outcome, kNotInUse) << rel;
    EXPECT_EQ(a.process_id, 0u) << rel;
    EXPECT_TRUE(a.holder.empty()) << rel;
  }
  // Closed only after both answers, since the test is about these descriptors being open while the
  // check runs.
  fl::posix_close(own_file);
  fl::posix_close(own_folder);
}

TEST(CleanInUsePrograms, CannotTell) {
  TempTree t{TreeEntry::file("nm/a/x", 1), TreeEntry::file("f", 1)};
  struct Row {
    const char* name;
    std::string path;
    std::pmr::memory_resource* memory = std::pmr::new_delete_resource();
    // Null means the real process table.
    const char* table = nullptr;
  };
  const Row rows[] = {
      {"gone", t.path("missing")},
      {"a file", t.path("f")},
      {"a link to a folder", t.path("ln")},
      {"the process table cannot be read", t.path("nm"), std::pmr::new_delete_resource(),
       "/nonexistent-process-table"},
      {"out of memory", t.path("nm"), std::pmr::null_memory_resource()},
      {"a listing that breaks off", t.path("nm")},
      {"an entry that cannot be examined", t.path("nm")},
  };
  // The rows above hold only path text, so the link and the "bad" file can be added after them.
  // The "bad" file does no harm to the other rows, as its stat fails only when the fault is set.
  t.add(TreeEntry::symlink("ln", "nm"));
  t.add(TreeEntry::file("nm/a/bad", 1));
  for (const Row& row : rows) {
    fl::set_process_table_for_test(row.table);
    if (std::string_view(row.name) == "a listing that breaks off") g_fail_listing_at = 2;
    if (std::string_view(row.name) == "an entry that cannot be examined") {
      g_fail_stat_of_name_bad = fl::errnum::kEIO;
    }
    fl::set_fault_hook_for_test(walk_faults);
    InUseAnswer a;
    clean_in_use_programs(a, row.memory, row.path);
    clear_walk_faults();
    // Restored in every round, so that a row's substitute table cannot affect the tests that
    // follow.
    fl::set_process_table_for_test(nullptr);
    EXPECT_EQ(a.outcome, kCannotTell) << row.name;
    EXPECT_TRUE(a.holder.empty()) << row.name;
  }
}

// As an ordinary user: a folder that user cannot open makes the answer "cannot tell"; a process
// that may not be read (root's, or one of this user that made itself unreadable) is listed as a
// limit of the test; a process of the same user is seen.
TEST(CleanInUsePrograms, AsAnOrdinaryUser) {
  if (!vorpane::testing::running_as_root()) GTEST_SKIP() << "needs root to drop privileges";
  TempTree t{
      TreeEntry::file("nm/a/x", 1),
      TreeEntry::file("nm/b", 1),
      TreeEntry::dir("locked/c"),
  };
  // Hands the tree to the unprivileged user, id 65534, so that what this user cannot find out
  // about nm comes from the processes and not from the folders.
  for (const char* rel : {"nm", "nm/a", "nm/a/x", "nm/b"}) {
    ASSERT_EQ(::chown(t.path(rel).c_str(), 65534, 65534), 0) << rel;
  }
  ::chmod(t.path("locked/c").c_str(), 0700);
  Child root_holder = shell(kHoldOpen, t.path("nm/a/x"));
  ASSERT_TRUE(root_holder.ready());
  // Proves that the holder is really there. The unprivileged child must later miss it and list it
  // as unread.
  ASSERT_EQ(in_use(t.path("nm")).process_id, root_holder.pid()) << "seen by root";
  // Each failed step returns a number of its own, so the exit code shows which one went wrong.
  const int code = vorpane::testing::run_unprivileged([&] {
    InUseAnswer a;
    clean_in_use_programs(a, std::pmr::new_delete_resource(), t.path("locked"));
    if (a.outcome != kCannotTell) return 1;
    clean_in_use_programs(a, std::pmr::new_delete_resource(), t.path("nm"));
    if (a.outcome != kNotInUse) return 2;  // root's process is not ours to read
    const auto listed = [&](std::uint64_t pid) {
      return std::any_of(a.others_unread.begin(), a.others_unread.end(),
                         [&](const OtherUserProcess& p) { return p.pid == pid && p.uid == 0; });
    };
    if (!listed(root_holder.pid())) return 3;
    {
      // Lives only in this block: its destructor kills and reaps it before the next holder starts.
      Child hidden = Child::undumpable();  // a process of this user that made itself unreadable
      if (!hidden.ready()) return 5;
      clean_in_use_programs(a, std::pmr::new_delete_resource(), t.path("nm"));
      const bool hidden_listed = std::any_of(
          a.others_unread.begin(), a.others_unread.end(),
          [&](const OtherUserProcess& p) { return p.pid == hidden.pid() && p.uid == 65534; });
      if (a.outcome != kNotInUse || !hidden_listed) return 6;
    }
    Child mine = shell(kHoldOpen, t.path("nm/b"));
    if (!mine.ready()) return 7;
    clean_in_use_programs(a, std::pmr::new_delete_resource(), t.path("nm"));
    // Root's process still holds nm/a/x, but the answer has to name the process of the same user
    // that holds nm/b.
    if (a.outcome != kInUse || a.process_id != mine.pid() || a.holder != "sleep") return 8;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// Duplicates count once: the last row has four entries with the pids 9, 5, 7 and 5, hence 3
// processes. Its users are named once each, root ahead of 4000000000 although that one comes first
// in the list. That id exceeds the signed 32-bit range, so it must be printed as unsigned. One
// process takes the singular wording.
TEST(CleanInUseNote, NamesHowManyProcessesOfWhichUsers) {
  struct Row {
    std::vector<OtherUserProcess> others;
    std::string note;
  };
  const Row rows[] = {
      {{}, ""},
      {{{5, 0}, {5, 0}},
       "1 process (of root) could not be examined, so the in-use check cannot tell whether it "
       "uses these folders"},
      {{{9, 4000000000u}, {5, 0}, {7, 0}, {5, 0}},
       "3 processes (of root, user 4000000000) could not be examined, so the in-use check cannot "
       "tell whether they use these folders"},
  };
  for (const Row& row : rows) EXPECT_EQ(clean_in_use_note(row.others), row.note);
}

// ---- The protection test and its folder-kind helper ----------------------------------------

TEST(CleanIsProtected, ThisMachinesPaths) {
  TempTree t{TreeEntry::file("home/proj/node_modules/a", 1), TreeEntry::dir("home/.ssh/nm"),
             TreeEntry::dir("home/proj/src")};
  const char* home = std::getenv("HOME");
  const std::string saved = home != nullptr ? home : "";
  // HOME reached through a link: the protection rules compare against its real path.
  t.add(TreeEntry::symlink("home-link", "home"));
  ::setenv("HOME", (t.path("home-link") + "/").c_str(), 1);
  // The home folder has to be looked up again for the HOME just set, which goes through a link and
  // ends in a slash.
  home_dir_reset_for_test();
  struct Row {
    std::string path;
    bool protected_;
  };
  const Row rows[] = {
      {"/", true},
      {"/usr/lib", true},
      {"/etc", true},
      {"/proc/self", true},
      {t.path("home"), true},          // the home folder itself
      {t.path("home/.ssh/nm"), true},  // below a credential folder
      {t.root(), true},                // holds the home folder
      {t.path("home/proj/node_modules"), false},
      {t.path("home/proj/src"), false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(clean_is_protected(nullptr, row.path), row.protected_) << row.path;
  ::setenv("HOME", saved.c_str(), 1);
  // Puts the real home folder back for the tests that run afterwards.
  home_dir_reset_for_test();
}

TEST(CleanPathKind, FoldersBuildOutputAndTheRest) {
  TempTree t{TreeEntry::file("p/node_modules/a", 1), TreeEntry::file("p/file", 1),
             TreeEntry::dir("p/src")};
  t.add(TreeEntry::symlink("p/ln", "node_modules"));
  // The last name alone is kPathBufSize characters long, so the whole path cannot fit into a
  // buffer of that size and must be answered as no folder.
  const std::string long_path = t.path("p/src") + "/" + std::string(platform::kPathBufSize, 'x');
  struct Row {
    std::string path;
    // Whether to ask for build output as well. Without it even node_modules is reported as a plain
    // folder.
    bool ask;
    std::uint16_t want;
  };
  const Row rows[] = {
      {t.path("p/node_modules"), true, kFolderKindBuildOutputFresh},
      {t.path("p/node_modules"), false, kFolderKindPlain},
      {t.path("p/src"), true, kFolderKindPlain},
      {t.path("p/file"), true, kFolderKindNone},
      {t.path("p/ln"), true, kFolderKindNone},  // a link is not followed
      {t.path("p/missing"), false, kFolderKindNone},
      {long_path, false, kFolderKindNone},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(clean_path_kind(nullptr, row.path, row.path.size(), row.ask), row.want) << row.path;
  }
  // Only the prefix is examined.
  const std::string inside = t.path("p/node_modules") + "/a";
  // Leaves off the two characters "/a", so the length ends at node_modules. Had the whole text
  // been used, it would have named the file inside and given no folder kind.
  EXPECT_EQ(clean_path_kind(nullptr, inside, inside.size() - 2, true), kFolderKindBuildOutputFresh);
}

// The form of the path is judged first, and only a well-formed one gets the answer about the
// platform. A drive root such as "C:/" counts as a root just as "/" does, while "C:/src/target"
// passes as absolute.
TEST(CleanTrashUnsupported, RefusesEveryPath) {
  struct Row {
    const char* path;
    std::string_view want;
  };
  const Row rows[] = {
      {"C:/", "not an absolute path below the root"},
      {"/", "not an absolute path below the root"},
      {"src/target", "not an absolute path below the root"},
      {"", "not an absolute path below the root"},
      {"C:/src/target", "the Trash is not supported on this platform"},
      {"/home/u/src/target", "the Trash is not supported on this platform"},
  };
  for (const Row& row : rows) {
    std::string_view refusal;
    // The return value must signal failure even here, where no deletion is attempted, so a caller
    // cannot take the refusal for success.
    EXPECT_NE(clean_trash_unsupported(nullptr, row.path, refusal), 0) << row.path;
    EXPECT_EQ(refusal, row.want) << row.path;
  }
}

}  // namespace
}  // namespace vorpane::engine
