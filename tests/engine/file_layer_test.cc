// The engine's file layer on real files: descriptors, I/O, stat, listing, rename, removal,
// canonical paths, whole-file reads, long paths and permission failures.
#include "platform/file_layer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/errors.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::platform {
namespace {

namespace err = vorpane::engine::err;
using vorpane::testing::make_deep_path;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

constexpr std::uint32_t kWriteNew = kOWrOnly | kOCreat | kOTrunc;  // 0x15

// The descriptor passes to the stream, so closing the stream is the only close here. Names are
// sorted because a folder is listed in no promised order, and "." and ".." are part of the result.
std::vector<std::string> list_names(const std::string& dir) {
  const int fd = posix_open(dir, kODirectory);
  EXPECT_GE(fd, 3);
  DirStream* s = posix_fdopendir(fd);
  EXPECT_NE(s, nullptr);
  std::vector<std::string> names;
  while (const char* n = posix_readdir(s)) names.emplace_back(n);
  posix_closedir(s);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileLayer, BadDescriptors) {
  // Opened and closed to get a number that was valid a moment ago. Nothing below opens another
  // descriptor, so the number stays stale through the loop.
  const int closed = posix_open(std::string_view("/"), kODirectory);
  ASSERT_GE(closed, 3);
  ASSERT_EQ(posix_close(closed), 0);
  char c;
  // The numbers 0 to 2 lie below the first one the layer hands out, 1 << 20 lies far above those
  // in use, and -1 is what a failed open returns, so passing on an unchecked failure must be
  // harmless.
  for (const int fd : {0, 1, 2, closed, 1 << 20, -1}) {
    // Cleared so that EBADF left by the row before cannot pass for this row's answer.
    set_last_errno(0);
    EXPECT_EQ(posix_read(fd, &c, 1), -1) << fd;
    EXPECT_EQ(last_errno(), errnum::kEBADF) << fd;
    EXPECT_EQ(posix_close(fd), -1) << fd;
    EXPECT_EQ(last_errno(), errnum::kEBADF) << fd;
    EXPECT_FALSE(posix_fstat(fd).ok);
    EXPECT_EQ(posix_fdopendir(fd), nullptr);
    EXPECT_EQ(posix_openat(fd, "x", 0), -1);
    EXPECT_EQ(last_errno(), errnum::kEBADF);
    EXPECT_FALSE(resolve_at_path(fd, "x").has_value());
    EXPECT_TRUE(posix_dup_opendir(fd).failed);
  }
}

// Only the order and the lower bound of 3 are fixed, as other descriptors may already be open. If
// the three opens give 3, 4 and 5, closing 4 makes the next open return 4 and not 6.
TEST(FileLayer, DescriptorsStartAtThreeAndReuseTheLowestFree) {
  TempTree t{TreeEntry::file("f", 10)};
  const std::string f = t.path("f");
  const int a = posix_open(f, kORdOnly);
  const int b = posix_open(f, kORdOnly);
  const int c = posix_open(f, kORdOnly);
  ASSERT_GE(a, 3);
  ASSERT_GT(b, a);
  ASSERT_GT(c, b);
  ASSERT_EQ(posix_close(b), 0);
  const int again = posix_open(f, kORdOnly);
  EXPECT_EQ(again, b);
  // The path is remembered per descriptor, so a reused number needs its entry filled in again.
  EXPECT_EQ(descriptor_path(again), f);
  for (int fd : {a, again, c}) EXPECT_EQ(posix_close(fd), 0);
}

// The table grows in chunks that never move: descriptors opened past the first chunk read their
// own files, and every one closes.
TEST(FileLayer, DescriptorsBeyondTheFirstChunk) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  const rlimit saved = lim;
  // Only the soft limit moves and it stays within the hard one, so this needs no privilege and can
  // be undone at the end.
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 4096);
  // The test holds 1300 files open at once; the rest of the 1500 is room for what the process has
  // open already.
  if (lim.rlim_cur < 1500 || setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    GTEST_SKIP() << "needs 1,500 open files";
  }
  TempTree t{TreeEntry::file("a", 10), TreeEntry::file("b", 20)};
  std::vector<int> fds;
  // Even turns open the 10-byte file and odd turns the 20-byte one, so a descriptor that leads to
  // its neighbour's entry shows up as a wrong path and size.
  for (int i = 0; i < 1300; ++i) {
    const int fd = posix_open(t.path(i % 2 == 0 ? "a" : "b"), kORdOnly);
    ASSERT_GE(fd, 3) << i;
    fds.push_back(fd);
  }
  // The step is odd, so the samples alternate between the files: 0 is "a", 97 is "b", 194 is "a"
  // again, up to 1261.
  for (int i = 0; i < 1300; i += 97) {
    EXPECT_EQ(descriptor_path(fds[i]), t.path(i % 2 == 0 ? "a" : "b"));
    EXPECT_EQ(posix_fstat(fds[i]).size, i % 2 == 0 ? 10u : 20u);
  }
  for (int fd : fds) EXPECT_EQ(posix_close(fd), 0);
  // A second close must fail, which shows that the first one released the entry in the later part
  // of the table as well.
  EXPECT_EQ(posix_close(fds.back()), -1);
  setrlimit(RLIMIT_NOFILE, &saved);
}

// The size of this process's descriptor table, as the system reports it; 0 when unknown.
std::uint64_t descriptor_table_size() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The label is 7 characters long, and stoull skips the white space between it and the number.
    if (line.rfind("FDSize:", 0) == 0) return std::stoull(line.substr(7));
  }
  return 0;
}

// The iterator holds a descriptor of its own on the folder it lists, so the count is one too high.
// That does no harm as long as counts are only compared with each other.
std::size_t open_descriptor_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Runs `check` in a child process, whose descriptor table is its own; its answer.
bool in_child(const std::function<bool()>& check) {
  const pid_t pid = fork();
  // _exit skips the exit handlers and the flushing of output buffers copied from the parent, which
  // would otherwise print the parent's pending text twice. A failed expectation inside the child
  // would not reach the parent's results, so the check answers with a bool.
  if (pid == 0) _exit(check() ? 0 : 1);
  int status = 0;
  // A failed fork, a failed wait and a child killed by a signal all count as a false answer.
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST(FileLayer, ReservingDescriptorsGrowsTheTableUpToTheLimitAndKeepsNothingOpen) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  const std::uint64_t start = descriptor_table_size();  // a child starts with a table this size
  ASSERT_GE(start, 64u);
  // The first case asks for four times the starting size under the current limit, so a lower limit
  // could not show the growth.
  if (lim.rlim_cur < start * 4) GTEST_SKIP() << "needs " << start * 4 << " open files";
  struct Case {
    std::uint64_t limit;  // the child's limit
    std::uint64_t ask;
    std::uint64_t least, below;  // the table's size after it
  };
  // With a starting size of 256, the first case asks for 1024 and accepts 1024 to 65536. The
  // second has a limit of 512 and asks for 2048, so the size must end between 512 and 2047.
  const Case cases[] = {
      {lim.rlim_cur, start * 4, start * 4, 65537},   // grown to hold what was asked for
      {start * 2, start * 8, start * 2, start * 8},  // no further than the limit
  };
  for (const Case& c : cases) {
    // Each case needs its own process: the table does not shrink again, and lowering the hard
    // limit cannot be undone without privilege.
    EXPECT_TRUE(in_child([&c] {
      const rlimit child{c.limit, c.limit};
      if (setrlimit(RLIMIT_NOFILE, &child) != 0) return false;
      // Taken before reserving and compared at the end, so a descriptor opened to force the growth
      // and left open would be noticed.
      const std::size_t open = open_descriptor_count();
      reserve_descriptors(c.ask);
      const std::uint64_t size = descriptor_table_size();
      reserve_descriptors(c.ask / 2);  // a table never shrinks; asking for less changes nothing
      return size >= c.least && size < c.below && descriptor_table_size() == size &&
             open_descriptor_count() == open;
    })) << "limit "
        << c.limit << ", asked for " << c.ask << ", from " << start;
  }
}

// Workers opening, reading and closing at once never see each other's descriptors.
TEST(FileLayer, ConcurrentOpensReadsAndCloses) {
  constexpr int kThreads = 8;
  TempTree t;
  std::vector<std::string> contents;
  for (int i = 0; i < kThreads; ++i) {
    // Each file has its own seed, and the same seed rebuilds the expected bytes below. A read
    // through another worker's descriptor therefore returns the wrong contents instead of passing
    // unnoticed.
    t.add(TreeEntry::file("f" + std::to_string(i), 4096, 100 + i));
    contents.push_back(vorpane::testing::seeded_bytes(100 + i, 4096));
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kThreads; ++w) {
    // The worker number is captured by value because the loop changes it while the threads run;
    // what is captured by reference outlives the joins below.
    workers.emplace_back([&, w] {
      const std::string path = t.path("f" + std::to_string(w));
      char buf[512];
      for (int round = 0; round < 300; ++round) {
        const int fd = posix_open(path, kORdOnly);
        // Walks the eight 512-byte blocks of the 4096-byte file in turn: round 9 gives 9 % 8 = 1
        // and so offset 512.
        const auto off = static_cast<std::uint64_t>(round % 8) * 512;
        if (fd < 3 || posix_pread(fd, buf, sizeof buf, off) != 512 ||
            std::string_view(buf, 512) != std::string_view(contents[w]).substr(off, 512) ||
            descriptor_path(fd) != path || posix_close(fd) != 0) {
          // Workers only count, and the test judges the total once. Relaxed order is enough
          // because the joins come before the final load.
          mismatches.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  for (auto& th : workers) th.join();
  EXPECT_EQ(mismatches.load(std::memory_order_relaxed), 0);
}

// Flags carry the engine's own values and must be translated before they reach the system. The
// folder rows also fix that a folder opened without kODirectory gives EISDIR, even with no access
// rights asked for.
TEST(FileLayer, OpenFlagsAreTranslatedAndTypesChecked) {
  TempTree t{TreeEntry::file("f", 10), TreeEntry::dir("d")};
  struct Row {
    const char* what;
    std::string path;
    std::uint32_t flags;
    std::uint16_t err;  // 0: the open succeeds
  };
  const Row rows[] = {
      {"folder for writing", t.path("d"), kOWrOnly, errnum::kEISDIR},
      {"folder for reading and writing", t.path("d"), kORdWr, errnum::kEISDIR},
      {"folder with no access rights", t.path("d"), kONoAccess, errnum::kEISDIR},
      {"file as a folder", t.path("f"), kODirectory, errnum::kENOTDIR},
      {"missing file", t.path("missing"), kORdOnly, errnum::kENOENT},
      // The system's own O_CREAT value (0x40) means nothing to the engine.
      {"foreign create bit", t.path("new1"), kOWrOnly | 0x40, errnum::kENOENT},
      {"exclusive create of an existing file", t.path("f"), kOWrOnly | kOCreat | kOExcl,
       errnum::kEEXIST},
      {"create", t.path("new2"), kWriteNew, 0},
      {"folder for listing", t.path("d"), kODirectory | kONoFollow, 0},
  };
  for (const auto& r : rows) {
    // Cleared so that an error from an earlier row cannot stand in for this one's.
    set_last_errno(0);
    const int fd = posix_open(r.path, r.flags);
    if (r.err == 0) {
      EXPECT_GE(fd, 3) << r.what;
      posix_close(fd);
    } else {
      EXPECT_EQ(fd, -1) << r.what;
      EXPECT_EQ(last_errno(), r.err) << r.what;
    }
  }
  // The engine's create flag made new2, while the foreign bit left new1 uncreated; the error code
  // alone would not prove the second.
  EXPECT_TRUE(stat_file_info(t.path("new2").c_str()).stat.ok);
  EXPECT_FALSE(stat_file_info(t.path("new1").c_str()).stat.ok);
}

TEST(FileLayer, FolderReachedThroughALinkIsRefusedWithNoFollow) {
  TempTree t{TreeEntry::dir("real"), TreeEntry::symlink("link", "real")};
  // kONoFollow makes the link itself the thing to open, and a link is not a folder. Without the
  // flag the same path opens the folder it points to.
  EXPECT_EQ(posix_open(t.path("link"), kODirectory | kONoFollow), -1);
  const int fd = posix_open(t.path("link"), kODirectory);
  EXPECT_GE(fd, 3);
  posix_close(fd);
}

TEST(FileLayer, ReadWritePreadAndWholeFiles) {
  TempTree t;
  const std::string p = t.path("data.bin");
  const std::string bytes = vorpane::testing::seeded_bytes(7, 100000);
  int fd = posix_open(p, kWriteNew);
  ASSERT_GE(fd, 3);
  char buf[4096];
  FdWriter w(fd, buf);
  // These 1000 bytes fit in the 4096-byte buffer, so they may still be waiting there when drain is
  // called. Drain has to put them in front of its own pieces.
  ASSERT_EQ(w.write(bytes.substr(0, 1000)), err::kOk);
  const std::string_view all(bytes);
  const std::string_view pieces[] = {all.substr(1000, 1000), all.substr(2000)};
  auto drained = w.drain(pieces);
  ASSERT_TRUE(drained.ok());
  // Drain counts only the pieces it was given: 100000 - 1000 = 99000, without the bytes that were
  // buffered earlier. The descriptor is closed right after, so drain must also leave nothing in
  // the buffer.
  EXPECT_EQ(drained.value(), bytes.size() - 1000);
  ASSERT_EQ(posix_close(fd), 0);

  fd = posix_open(p, kORdOnly);
  char small[10];
  ASSERT_EQ(posix_pread(fd, small, sizeof small, 99990), 10);
  EXPECT_EQ(std::string(small, 10), bytes.substr(99990));
  ASSERT_EQ(posix_read(fd, small, 4), 4);  // pread left the position at 0
  EXPECT_EQ(std::string(small, 4), bytes.substr(0, 4));
  // Reading at the very end gives 0, the end of the file, and not an error.
  EXPECT_EQ(posix_pread(fd, small, 10, 100000), 0);
  posix_close(fd);

  // The cap is inclusive: a file of exactly that many bytes is read whole, and a cap one byte
  // smaller refuses it instead of returning a shortened text.
  auto whole = read_file_capped(p.c_str(), bytes.size());
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE(whole.value() == bytes);  // not printed: 100,000 binary bytes
  EXPECT_EQ(read_file_capped(p.c_str(), bytes.size() - 1).code(), err::kFileTooLarge);
  EXPECT_EQ(read_file_capped(t.path("missing").c_str(), 10).code(), err::kCannotOpenFile);
  t.add(TreeEntry::text("empty", ""));
  // A cap of 0 still admits an empty file, by the same inclusive rule.
  auto empty = read_file_capped(t.path("empty").c_str(), 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().empty());
}

// A read of regular files only, reached without a link: whatever else is there is refused
// without being read, and a pipe without a writer never makes it wait.
TEST(FileLayer, AWholeFileReadOfRegularFilesOnly) {
  TempTree t{TreeEntry::text("file", "bytes"), TreeEntry::symlink("link", "file"),
             TreeEntry::dir("folder"), TreeEntry::fifo("pipe")};
  const struct {
    const char* name;
    ErrorCode any;           // WholeFile::kAny
    ErrorCode regular_only;  // WholeFile::kRegularNoLink
  } cases[] = {
      {"file", err::kOk, err::kOk},
      {"link", err::kOk, err::kCannotOpenFile},
      {"folder", err::kReadFailed, err::kNotRegularFile},
      {"pipe", err::kOk, err::kNotRegularFile},  // read as empty by kAny
      {"missing", err::kCannotOpenFile, err::kCannotOpenFile},
  };
  for (const auto& c : cases) {
    const std::string path = t.path(c.name);
    // Read without a cap, so the outcome depends on the kind of file and not on its size.
    EXPECT_EQ(read_file_capped(path.c_str(), kNoReadCap).code(), c.any) << c.name;
    auto read = read_file_capped(path.c_str(), kNoReadCap, WholeFile::kRegularNoLink);
    EXPECT_EQ(read.code(), c.regular_only) << c.name;
    // Only the regular file gets here in the strict mode, so one expected text is enough.
    if (read) {
      EXPECT_EQ(read.value(), "bytes") << c.name;
    }
  }
}

TEST(FileLayer, WriterRepeatsTheLastPiece) {
  TempTree t;
  const std::string p = t.path("splat");
  const int fd = posix_open(p, kWriteNew);
  char buf[8];
  FdWriter w(fd, buf);
  ASSERT_EQ(w.write("ab"), err::kOk);
  const std::string_view pieces[] = {"<", "-"};
  // The last piece is written five times and the one before it once, so 1 + 5 = 6 bytes are
  // counted. The "ab" written earlier is not part of the count, though with it the 8-byte buffer
  // is filled exactly.
  auto n = w.drain(pieces, 5);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n.value(), 6u);
  posix_close(fd);
  EXPECT_EQ(read_file_capped(p.c_str(), 100).value(), "ab<-----");
}

// A fault hook returns the error number an operation should fail with, or 0 to let it go ahead.
// These two go by the operation alone and ignore the path, so they hit each read or write made
// while they are installed.
std::uint16_t fail_reads(FileOp op, std::string_view) {
  return op == FileOp::kRead ? errnum::kEIO : 0;
}
std::uint16_t fail_writes(FileOp op, std::string_view) {
  return op == FileOp::kWrite ? errnum::kENOSPC : 0;
}

TEST(FileLayer, InjectedFaults) {
  TempTree t{TreeEntry::file("f", 100)};
  set_fault_hook_for_test(fail_reads);
  // The file opens normally and only the read fails, so the code must be kReadFailed and not the
  // one for a file that cannot be opened.
  EXPECT_EQ(read_file_capped(t.path("f").c_str(), 1000).code(), err::kReadFailed);
  set_fault_hook_for_test(fail_writes);
  const int fd = posix_open(t.path("out"), kWriteNew);
  char buf[4];
  FdWriter w(fd, buf);
  // The text has 14 bytes and the buffer 4, so the writer must reach the file before it returns. A
  // text that fits could stay buffered and hide the fault.
  EXPECT_EQ(w.write("more than four"), err::kWriteFailed);
  set_fault_hook_for_test(nullptr);
  posix_close(fd);
}

TEST(FileLayer, StatFollowsLinksOnlyWhenAsked) {
  TempTree t{TreeEntry::file("f", 1234), TreeEntry::symlink("l", "f"),
             TreeEntry::symlink("dangling", "nowhere")};
  // The second argument says whether to follow a link at the end of the path; stat_file_info
  // describes the link itself.
  const FileStat file = posix_stat(t.path("f").c_str(), true);
  ASSERT_TRUE(file.ok);
  EXPECT_TRUE(file.is_file());
  EXPECT_EQ(file.size, 1234u);
  EXPECT_GE(file.nlink, 1u);
  EXPECT_GT(file.alloc_size, 0u);

  const StatResult link = stat_file_info(t.path("l").c_str());
  ASSERT_EQ(link.code, err::kOk);
  EXPECT_TRUE(link.stat.is_link());
  const FileStat followed = posix_stat(t.path("l").c_str(), true);
  // The same inode number as the file's shows that the call went through the link to its target.
  EXPECT_EQ(followed.ino, file.ino);

  // A link that points nowhere is still an entry that can be described; only following it fails.
  // The failed result has its size at 0, so a caller that adds up sizes gets nothing from it.
  EXPECT_EQ(stat_file_info(t.path("dangling").c_str()).code, err::kOk);
  const FileStat gone = posix_stat(t.path("dangling").c_str(), true);
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.size, 0u);
  EXPECT_EQ(last_errno(), errnum::kENOENT);

  const StatResult missing = stat_file_info(t.path("missing").c_str());
  EXPECT_EQ(missing.code, err::kStatFailed);
}

TEST(FileLayer, TimesBefore1970RoundDown) {
  TempTree t{TreeEntry::file("old", 1)};
  // The nanoseconds count forward from the second, so -1 s plus 500,000,000 ns is -0.5 s. Rounding
  // down gives -1, where cutting off the fraction would give 0.
  const timespec times[2] = {{0, 0}, {-1, 500000000}};  // 0.5 s before 1970
  ASSERT_EQ(::utimensat(AT_FDCWD, t.path("old").c_str(), times, 0), 0);
  EXPECT_EQ(posix_stat(t.path("old").c_str(), false).mtime, -1);
}

// Setting a file's times back (as package managers do when they unpack) is itself a status
// change: the modification time says 1985, the status-change time says now.
TEST(FileLayer, StatusChangeTimeIsKeptApartFromModificationTime) {
  TempTree t{TreeEntry::file("f", 1)};
  // Read before the times are set, as the lower bound for the change stamp, which is in
  // nanoseconds and is brought back to seconds below.
  const std::int64_t before = ::time(nullptr);
  const timespec times[2] = {{481161600, 0}, {481161600, 0}};  // 1985-04-01
  ASSERT_EQ(::utimensat(AT_FDCWD, t.path("f").c_str(), times, 0), 0);
  const FileStat st = posix_stat(t.path("f").c_str(), false);
  EXPECT_EQ(st.mtime, 481161600);
  // time() reads the kernel's coarse clock, while a file system may stamp a change from a
  // finer one, so the stamp can run a tick ahead of time().
  EXPECT_GE(st.change_ns / 1000000000, before - 1);
  EXPECT_LE(st.change_ns / 1000000000, ::time(nullptr) + 1);
}

TEST(FileLayer, ListingAndStatRelativeToTheFolder) {
  TempTree t{TreeEntry::file("d/a", 10), TreeEntry::hardlink("d/a2", "d/a"),
             TreeEntry::dir("d/sub"),    TreeEntry::symlink("d/ln", "a"),
             TreeEntry::fifo("d/p"),     TreeEntry::dir("empty")};
  // An empty folder still lists its two dot entries, so callers have to skip them themselves.
  EXPECT_EQ(list_names(t.path("empty")), (std::vector<std::string>{".", ".."}));

  const int fd = posix_open(t.path("d"), kODirectory);
  DirStream* s = posix_fdopendir(fd);
  ASSERT_NE(s, nullptr);
  std::map<std::string, std::uint8_t> kinds;
  while (const char* name = posix_readdir(s)) {
    // Type and inode belong to the entry read last, so they must be asked for before the next
    // posix_readdir. The type is the entry's own: the link "ln" counts as a link although it
    // points to a file.
    kinds[name] = dirstream_type(s);
    if (std::string(name) == "a") {
      // Looks the bare name up through the stream's own descriptor. It must describe the same file
      // as the full path does, and its inode must match the one the listing gave.
      const StatResult rel = posix_fstatat(dirstream_fd(s), name);
      const FileStat full = posix_stat(t.path("d/a").c_str(), false);
      ASSERT_EQ(rel.code, err::kOk);
      EXPECT_EQ(rel.stat.size, full.size);
      EXPECT_EQ(rel.stat.ino, full.ino);
      EXPECT_EQ(rel.stat.mtime, full.mtime);
      EXPECT_EQ(rel.stat.ino, dirstream_ino(s));
      // The hard link "d/a2" is the second name of this file.
      EXPECT_EQ(rel.stat.nlink, 2u);  // this platform reports the real count
    }
  }
  posix_closedir(s);
  EXPECT_EQ(kinds, (std::map<std::string, std::uint8_t>{{".", kDtDir},
                                                        {"..", kDtDir},
                                                        {"a", kDtReg},
                                                        {"a2", kDtReg},
                                                        {"ln", kDtLnk},
                                                        {"p", kDtFifo},
                                                        {"sub", kDtDir}}));
  // A valid descriptor is not enough: one on a regular file gets no stream, and the error says
  // why.
  EXPECT_EQ(posix_fdopendir(posix_open(t.path("d/a"), kORdOnly)), nullptr);
  EXPECT_EQ(last_errno(), errnum::kENOTDIR);
}

TEST(FileLayer, OpenAtJoinsTheRememberedPath) {
  TempTree t{TreeEntry::text("d/f", "hello")};
  // Opened with a trailing slash on purpose: the joined path must have one slash between folder
  // and name, not two.
  const int dir = posix_open(t.path("d") + "/", kODirectory);
  EXPECT_EQ(resolve_at_path(dir, "f").value(), t.path("d") + "/f");
  // With kAtFdCwd there is no folder path to put in front, so the name comes back unchanged.
  EXPECT_EQ(resolve_at_path(kAtFdCwd, "x").value(), "x");
  const int f = posix_openat(dir, "f", kORdOnly);
  ASSERT_GE(f, 3);
  EXPECT_EQ(descriptor_path(f), t.path("d") + "/f");
  char buf[8];
  // The buffer takes 8 bytes and the file has 5, so the read comes back short with the true count.
  EXPECT_EQ(posix_read(f, buf, sizeof buf), 5);
  posix_close(f);
  posix_close(dir);
}

// Only "/" separates: a folder whose name ends in "\" is still joined to its entries with "/".
TEST(FileLayer, OpenAtJoinsAfterAFolderNameEndingInABackslash) {
  TempTree t{TreeEntry::text("e\\/f", "hello")};
  const std::string folder = t.path("e\\");
  const int dir = posix_open(folder, kODirectory);
  ASSERT_GE(dir, 3);
  // In a Linux path a backslash is an ordinary byte of the name. Taking it for a separator would
  // leave out the slash and give "e\f", another name in the parent folder.
  EXPECT_EQ(resolve_at_path(dir, "f").value(), folder + "/f");
  const int f = posix_openat(dir, "f", kORdOnly);
  ASSERT_GE(f, 3);
  EXPECT_EQ(descriptor_path(f), folder + "/f");
  posix_close(f);
  posix_close(dir);
}

TEST(FileLayer, OpenRegularFileRefusesOthersWithoutBlocking) {
  TempTree t{TreeEntry::file("f", 3), TreeEntry::dir("d"), TreeEntry::fifo("pipe"),
             TreeEntry::symlink("l", "f")};
  struct Row {
    const char* name;
    ErrorCode code;
  };
  const Row rows[] = {{"f", err::kOk},
                      {"l", err::kOk},  // links are followed
                      {"d", err::kNotRegularFile},
                      {"pipe", err::kNotRegularFile},  // must not wait for a writer
                      {"missing", err::kCannotOpenFile}};
  for (const auto& r : rows) {
    // The path from t.path is used with kAtFdCwd, so no folder descriptor is involved. On success
    // the caller owns the descriptor and has to close it.
    auto fd = open_regular_file(kAtFdCwd, t.path(r.name).c_str());
    EXPECT_EQ(fd.code(), r.code) << r.name;
    if (fd.ok()) posix_close(fd.value());
  }
}

TEST(FileLayer, RenameReplacesAndMovesLinksThemselves) {
  TempTree t{TreeEntry::text("a", "A"), TreeEntry::text("b", "B"), TreeEntry::text("target", "T"),
             TreeEntry::symlink("link", "target")};
  // The target exists already and is replaced without a word, in contrast to the no-replace rename
  // tested further down.
  ASSERT_EQ(posix_rename(t.path("a").c_str(), t.path("b").c_str()), 0);
  EXPECT_EQ(read_file_capped(t.path("b").c_str(), 10).value(), "A");
  EXPECT_FALSE(stat_file_info(t.path("a").c_str()).stat.ok);

  // A rename acts on the link and not on what it points to, so the moved name is still a link and
  // the target keeps its contents.
  ASSERT_EQ(engine_rename(t.path("link").c_str(), t.path("moved").c_str()), 0);
  EXPECT_TRUE(stat_file_info(t.path("moved").c_str()).stat.is_link());
  EXPECT_EQ(read_file_capped(t.path("target").c_str(), 10).value(), "T");

  EXPECT_EQ(posix_rename(t.path("missing").c_str(), t.path("x").c_str()), -1);
  EXPECT_EQ(last_errno(), errnum::kENOENT);
  EXPECT_EQ(engine_rename(t.path("missing").c_str(), t.path("x").c_str()), -1);
}

// What the no-replace rename's test hook does: stands for a file system without the exclusive
// rename, and plays a racer at a chosen step.
enum class Racer { kNone, kTakesTheName, kWritesIntoTheReservation };
// The hook receives only an operation and a path, so the test hands it the rest through this
// state. The count of renames lets it tell the exclusive attempt, the first, from the later one
// onto the reserved name.
struct RenameRace {
  bool no_exclusive = false;
  Racer racer = Racer::kNone;
  std::string dir;
  int renames = 0;
};
RenameRace g_race;

// Goes straight to the system, past the engine's own layer, as another process would. A failed
// open is passed over here because the test looks for the racer's text afterwards.
void race_write(int flags) {
  const int fd = ::open((g_race.dir + "/dst").c_str(), flags | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    static_cast<void>(::write(fd, "racer", 5));
    ::close(fd);
  }
}

std::uint16_t race_hook(FileOp op, std::string_view path) {
  // The paths given to the hook are the names relative to the folder, so only steps on the target
  // name are touched.
  if (path != "dst") return 0;
  // The count sits before the no_exclusive test, so each rename onto "dst" is counted in each kind
  // of row. Where the exclusive rename is to be missing, the first attempt gets EINVAL, which
  // sends the engine on to reserving the name.
  if (op == FileOp::kRename && ++g_race.renames == 1 && g_race.no_exclusive) {
    return errnum::kEINVAL;
  }
  // Opening "dst" is the step that reserves the name. The racer creates the file just before it,
  // so the reservation finds the name taken.
  if (op == FileOp::kOpen && g_race.racer == Racer::kTakesTheName) race_write(O_CREAT | O_EXCL);
  // By the second rename the reservation is in place. The racer writes into it and the hook
  // returns 0, so the engine itself has to notice the change: the row expects EEXIST and the
  // racer's text still there.
  if (op == FileOp::kRename && g_race.renames == 2 &&
      g_race.racer == Racer::kWritesIntoTheReservation) {
    race_write(0);  // as root, whatever the reservation's mode
  }
  return 0;
}

// The rename that never replaces, with the exclusive rename and without it (where the name is
// reserved first): a file, a folder and a link take a free name; a taken name, and a name a racer
// takes or writes into at the certain moment, stay as they are, and no reservation is left.
TEST(FileLayer, RenameWithoutReplacingNeverTakesAnotherName) {
  enum class Kind { kFile, kFolder, kLink };
  enum class Taken { kFree, kFile, kEmptyFolder };
  struct Row {
    const char* name;
    bool no_exclusive;
    Kind kind;
    Taken taken;
    Racer racer;
    // The function called here returns the system's error number itself, with 0 for success, and
    // not -1.
    int expect;
  };
  const Row rows[] = {
      {"file to a free name", false, Kind::kFile, Taken::kFree, Racer::kNone, 0},
      {"file, no exclusive rename", true, Kind::kFile, Taken::kFree, Racer::kNone, 0},
      {"folder, no exclusive rename", true, Kind::kFolder, Taken::kFree, Racer::kNone, 0},
      {"link, no exclusive rename", true, Kind::kLink, Taken::kFree, Racer::kNone, 0},
      {"file onto a file", false, Kind::kFile, Taken::kFile, Racer::kNone, EEXIST},
      {"file onto a file, no exclusive", true, Kind::kFile, Taken::kFile, Racer::kNone, EEXIST},
      {"folder onto an empty folder", false, Kind::kFolder, Taken::kEmptyFolder, Racer::kNone,
       EEXIST},
      {"folder onto an empty folder, no exclusive", true, Kind::kFolder, Taken::kEmptyFolder,
       Racer::kNone, EEXIST},
      {"racer takes the name first", true, Kind::kFile, Taken::kFree, Racer::kTakesTheName, EEXIST},
      {"racer writes into the reservation", true, Kind::kFile, Taken::kFree,
       Racer::kWritesIntoTheReservation, EEXIST},
  };
  for (const Row& row : rows) {
    // A new tree for each row, as the rows reuse the names "src" and "dst".
    TempTree t;
    if (row.kind == Kind::kFile) t.add(TreeEntry::text("src", "source"));
    if (row.kind == Kind::kFolder) t.add(TreeEntry::text("src/inside", "in"));
    if (row.kind == Kind::kLink) t.add(TreeEntry::symlink("src", "nowhere"));
    if (row.taken == Taken::kFile) t.add(TreeEntry::text("dst", "taken"));
    if (row.taken == Taken::kEmptyFolder) t.add(TreeEntry::dir("dst"));
    // A rename keeps the inode number, so the one noted here proves later that the very same
    // object moved, or stayed, and was not copied.
    struct stat before {};
    ASSERT_EQ(::lstat(t.path("src").c_str(), &before), 0);
    // Filled in before the hook is installed, and with the rename count back at 0; a count carried
    // over from the row before would shift which attempt the hook acts on.
    g_race = {row.no_exclusive, row.racer, t.root(), 0};
    set_fault_hook_for_test(race_hook);
    // A system descriptor, not one of the engine's: rename_no_replace_os works below the engine's
    // table. O_PATH is enough to name entries relative to the folder.
    const int dir = ::open(t.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int e = rename_no_replace_os(dir, "src", dir, "dst");
    set_fault_hook_for_test(nullptr);
    ::close(dir);
    EXPECT_EQ(e, row.expect) << row.name;
    struct stat dst {};
    struct stat src {};
    const bool dst_there = ::lstat(t.path("dst").c_str(), &dst) == 0;
    const bool src_there = ::lstat(t.path("src").c_str(), &src) == 0;
    if (row.expect == 0) {
      EXPECT_FALSE(src_there) << row.name;
      EXPECT_TRUE(dst_there && dst.st_ino == before.st_ino) << row.name;
      continue;
    }
    // After a refusal the source must still be under its old name and be the same object.
    EXPECT_TRUE(src_there && src.st_ino == before.st_ino) << row.name;
    ASSERT_TRUE(dst_there) << row.name;
    if (row.taken == Taken::kFile) {
      EXPECT_EQ(vorpane::testing::file_contents(t.path("dst")), "taken") << row.name;
    }
    // A plain rename may replace an empty folder with another folder, so this case needs its own
    // check that the refusal comes from the no-replace rule.
    if (row.taken == Taken::kEmptyFolder) {
      EXPECT_TRUE(S_ISDIR(dst.st_mode)) << row.name;
    }
    // The racer's file must survive whole: clearing up a reservation must not take away a name
    // that now holds someone else's data.
    if (row.racer != Racer::kNone) {
      EXPECT_EQ(vorpane::testing::file_contents(t.path("dst")), "racer") << row.name;
    }
  }
  // The same through engine descriptors.
  TempTree t{TreeEntry::text("a", "A"), TreeEntry::text("b", "B")};
  const int dir = posix_open(t.root(), kODirectory);
  // At this level the result is -1 with the error in last_errno, and the folders are engine
  // descriptors. Here one folder serves as both source and target.
  EXPECT_EQ(posix_renameat_no_replace(dir, "a", dir, "b"), -1);
  EXPECT_EQ(last_errno(), errnum::kEEXIST);
  EXPECT_EQ(posix_renameat_no_replace(dir, "a", dir, "c"), 0);
  EXPECT_EQ(read_file_capped(t.path("c").c_str(), 10).value(), "A");
  posix_close(dir);
}

TEST(FileLayer, Removal) {
  TempTree t{TreeEntry::file("ro", 5),
             TreeEntry::dir("dir"),
             TreeEntry::file("full/x", 1),
             TreeEntry::dir("real/inner"),
             TreeEntry::symlink("dirlink", "real"),
             TreeEntry::file("f", 1),
             TreeEntry::dir("empty")};
  ::chmod(t.path("ro").c_str(), 0444);
  struct Row {
    const char* what;
    const char* name;
    bool folder;
    std::uint16_t err;
  };
  // A read-only file can go because removal needs write permission on its folder, not on the file.
  // The rows refused here leave "dir", "full" and "f" in place for the calls after the loop.
  const Row rows[] = {
      {"read-only file", "ro", false, 0},
      {"folder without the folder flag", "dir", false, errnum::kEISDIR},
      {"link to a folder", "dirlink", false, 0},
      {"non-empty folder", "full", true, errnum::kENOTEMPTY},
      {"file with the folder flag", "f", true, errnum::kENOTDIR},
      {"empty folder", "empty", true, 0},
      {"missing", "missing", false, errnum::kENOENT},
  };
  for (const auto& r : rows) {
    const std::string p = t.path(r.name);
    const int rc = posix_unlink(p.c_str(), p.size(), r.folder);
    if (r.err == 0) {
      EXPECT_EQ(rc, 0) << r.what;
      EXPECT_FALSE(stat_file_info(p.c_str()).stat.ok) << r.what;
    } else {
      EXPECT_EQ(rc, -1) << r.what;
      EXPECT_EQ(last_errno(), r.err) << r.what;
    }
  }
  EXPECT_TRUE(stat_file_info(t.path("real/inner").c_str()).stat.is_dir());  // target untouched

  const int dir = posix_open(t.path("full"), kODirectory);
  // The folder that was refused as not empty is emptied first, and only then does the folder flag
  // remove it.
  EXPECT_EQ(posix_unlinkat(dir, "x", 0), 0);
  posix_close(dir);
  EXPECT_EQ(posix_unlinkat(kAtFdCwd, t.path("full").c_str(), kAtRemoveDir), 0);
  EXPECT_EQ(engine_remove(t.path("dir").c_str()), -1);  // never a folder
  EXPECT_EQ(engine_remove(t.path("f").c_str()), 0);
}

TEST(FileLayer, CanonicalPaths) {
  TempTree t{TreeEntry::dir("real/sub"), TreeEntry::symlink("link", "real")};
  EXPECT_EQ(realpath_alloc_z("/").value(), "/");
  // The temporary root may itself be reached through links, so results are compared with its
  // resolved path and not with the one the tree reports.
  const std::string real = realpath_alloc_z(t.path("real")).value();
  // The link is replaced by its target and the trailing slash is dropped.
  EXPECT_EQ(realpath_alloc_z(t.path("link") + "/sub/").value(), real + "/sub");
  EXPECT_FALSE(realpath_alloc_z(t.path("missing")).has_value());
  EXPECT_FALSE(realpath_alloc_z("").has_value());
  // This variant does not fail on a missing path: it hands the input back, so the caller cannot
  // tell from the result whether anything was resolved.
  EXPECT_EQ(realpath_alloc(t.path("missing")), t.path("missing"));
}

TEST(FileLayer, PathsLongerThanTheSystemLimit) {
  TempTree t;
  const std::string deep = make_deep_path(t.root(), 5000);
  // Makes sure that the path really is over the limit, as the rest would prove nothing on a
  // shorter one.
  ASSERT_GT(deep.size(), 4096u);
  const std::string file = deep + "/file.txt";
  int fd = posix_open(file, kWriteNew);
  ASSERT_GE(fd, 3) << last_errno();
  ASSERT_EQ(posix_write(fd, "deep", 4), 4);
  posix_close(fd);
  EXPECT_EQ(read_file_capped(file.c_str(), 10).value(), "deep");
  // Each call from here to the rename takes the long path whole, so each has to get past the
  // system limit by itself.
  EXPECT_EQ(stat_file_info(file.c_str()).stat.size, 4u);
  EXPECT_TRUE(posix_stat((deep + "/").c_str(), true).is_dir());
  EXPECT_EQ(list_names(deep), (std::vector<std::string>{".", "..", "file.txt"}));
  ASSERT_EQ(posix_rename(file.c_str(), (deep + "/renamed").c_str()), 0);
  EXPECT_FALSE(realpath_alloc_z(deep + "/renamed").has_value());  // longer than 4,095 bytes
  // Found by walking up from the folder, also through a link on the way and for a file.
  const std::string real_root = *realpath_alloc_z(t.root());
  // The deep path with the tree's root swapped for its resolved form, which is the answer expected
  // whatever way leads there.
  const std::string real_deep = real_root + deep.substr(t.root().size());
  // The link points back to the root that holds it, so "via" followed by the rest of the deep path
  // reaches the same folder by a detour.
  ASSERT_EQ(::symlink(t.root().c_str(), (t.root() + "/via").c_str()), 0);
  const std::string via = t.root() + "/via" + deep.substr(t.root().size());
  EXPECT_EQ(realpath_any_length(via + "/"), real_deep);
  EXPECT_EQ(realpath_any_length(via + "/renamed"), real_deep + "/renamed");
  EXPECT_EQ(realpath_any_length(t.root()), real_root);
  // Walking up from the folder must not produce a path for a name that is not in it.
  EXPECT_FALSE(realpath_any_length(deep + "/missing").has_value());
  const std::string renamed = deep + "/renamed";
  EXPECT_EQ(posix_unlink(renamed.c_str(), renamed.size(), false), 0);
  // The engine has a limit of its own: the last name alone has kMaxPathBytes bytes and the folder
  // comes on top, so the open is refused with ENAMETOOLONG.
  EXPECT_EQ(posix_open(deep + "/" + std::string(kMaxPathBytes, 'x'), kORdOnly), -1);
  EXPECT_EQ(last_errno(), errnum::kENAMETOOLONG);
}

TEST(FileLayer, EmptyingAFolderTree) {
  // A separate tree that the link "top/out" leads into. Emptying must remove the link itself and
  // not go through it, which the last check proves.
  TempTree outside{TreeEntry::text("keep/me", "precious")};
  TempTree t{TreeEntry::file("top/a", 10), TreeEntry::file("top/b/c/d", 10),
             TreeEntry::dir("top/empty"), TreeEntry::symlink("top/out", outside.path("keep")),
             TreeEntry::fifo("top/b/pipe")};
  // A tree deeper than the descriptors the operation may hold at once.
  std::string deep = t.path("top/deep");
  ::mkdir(deep.c_str(), 0755);
  // Builds 300 nested folders, each holding a file "f", by stepping from one descriptor to the
  // next. The child is opened before the parent is closed, so at most two of these folders are
  // open at a time.
  int dirfd = ::open(deep.c_str(), O_DIRECTORY);
  for (int i = 0; i < 300; ++i) {
    ::mkdirat(dirfd, "x", 0755);
    ::close(::openat(dirfd, "f", O_CREAT | O_WRONLY, 0644));
    const int next = ::openat(dirfd, "x", O_DIRECTORY);
    ::close(dirfd);
    dirfd = next;
  }
  ::close(dirfd);
  // Many entries in one folder (more than one listing batch).
  for (int i = 0; i < 3000; ++i)
    t.add(TreeEntry::file("top/many/file-with-a-long-name-" + std::to_string(i), 0));

  const int fd = posix_open(t.path("top"), kODirectory | kONoFollow);
  // Goes by the descriptor and removes everything below the folder, while the folder itself stays
  // and can be listed afterwards. The descriptor remains the caller's, to be closed below.
  const DupOpenDirResult r = posix_dup_opendir(fd);
  EXPECT_FALSE(r.failed) << r.err;
  EXPECT_EQ(list_names(t.path("top")), (std::vector<std::string>{".", ".."}));
  posix_close(fd);
  EXPECT_EQ(read_file_capped(outside.path("keep/me").c_str(), 100).value(), "precious");
}

TEST(FileLayer, PermissionFailuresAsAnUnprivilegedUser) {
  TempTree t{TreeEntry::file("secret", 10), TreeEntry::file("locked/inside", 1)};
  ::chmod(t.path("secret").c_str(), 0);
  ::chmod(t.path("locked").c_str(), 0);
  const std::string secret = t.path("secret");
  const std::string locked = t.path("locked");
  // Root passes over permission bits, so the checks need a user without privilege. Each returns
  // its own number, so a failed status tells which one it was, and 0 means that all passed.
  const int status = vorpane::testing::run_unprivileged([&] {
    if (posix_open(secret, kORdOnly) != -1 || last_errno() != errnum::kEACCES) return 1;
    if (posix_open(locked, kODirectory) != -1 || last_errno() != errnum::kEACCES) return 2;
    if (read_file_capped(secret.c_str(), 100).code() != err::kCannotOpenFile) return 3;
    const std::string inside = locked + "/inside";
    // The file's own mode does not matter here: describing it needs search permission on "locked",
    // which has none.
    if (stat_file_info(inside.c_str()).code != err::kStatFailed) return 4;
    if (last_errno() != errnum::kEACCES) return 5;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vorpane::platform
