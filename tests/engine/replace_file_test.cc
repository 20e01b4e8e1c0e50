// Every writer that replaces a whole file through "<path>.partial" and a rename leaves a target
// that is not a regular file as it was: device nodes, pipes, folders and links (never followed).
#include "base/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/results_store.h"
#include "core/store_format.h"
#include "platform/file_layer.h"
#include "protection/removal_log.h"
#include "session/session.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using vorpane::testing::TempTree;

struct SessionCloser {
  void operator()(ResultsSession* s) const { results_close(s); }
};
using SessionPtr = std::unique_ptr<ResultsSession, SessionCloser>;

std::string write_results(const TempTree& t, const char* name) {
  std::vector<StoreGroup> groups(1);
  groups[0].size = 1;
  groups[0].files = {{"/r/a", 0, 0}, {"/r/b", 0, 0}};
  groups[0].storage_units = 2;
  StoreInput in;
  in.groups = &groups;
  const std::string path = t.path(name);
  EXPECT_EQ(results_store_write(path, in), err::kOk);
  return path;
}

// What a path names, links not followed, as a comparable text.
std::string describe(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::string out = std::to_string(st.st_mode & S_IFMT) + ":" + std::to_string(st.st_rdev);
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    out += "->" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
  }
  if (S_ISREG(st.st_mode)) {
    auto bytes = pf::read_file_capped(path.c_str(), 1 << 20);
    out += "=" + (bytes ? bytes.value() : std::string("?"));
  }
  return out;
}

// Puts a special file at path; false when this system does not allow making it here.
using Maker = std::function<bool(const TempTree&, const std::string&)>;

struct Kind {
  const char* name;
  Maker make;
  // The special file is a leftover "<target>.partial" of an earlier build: never the writer's own
  // temporary file, so it is left as it was and does not stop the write.
  bool at_partial = false;
};

std::vector<Kind> kinds() {
  return {
      {"character device",
       [](const TempTree&, const std::string& p) {
         return ::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
       }},
      {"pipe",
       [](const TempTree&, const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"folder",
       [](const TempTree&, const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }},
      {"link to a regular file",
       [](const TempTree& t, const std::string& p) {
         return pf::read_file_capped(t.path("victim").c_str(), 100).ok() &&
                ::symlink(t.path("victim").c_str(), p.c_str()) == 0;
       }},
      {"link to a device",
       [](const TempTree&, const std::string& p) {
         return ::symlink("/dev/null", p.c_str()) == 0;
       }},
      {"dangling link",
       [](const TempTree& t, const std::string& p) {
         return ::symlink(t.path("nowhere").c_str(), p.c_str()) == 0;
       }},
      {"pipe left as an earlier build's partial file",
       [](const TempTree&, const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, true},
  };
}

struct Writer {
  const char* name;
  const char* target;  // in the temporary folder
  // Writes to target; answers the refusal text the writer reported ("" when it reports none).
  std::function<std::string(const TempTree&, const std::string&)> write;
  bool refuses = true;  // write expects a refusal whatever is at target
};

// The temporary files of the writers' own left in the tree's folder.
std::vector<std::string> own_partials(const TempTree& t) {
  std::vector<std::string> out;
  pf::DirStream* listing = pf::dirstream_open(t.root());
  if (listing == nullptr) return {"(unlistable)"};
  while (const char* name = pf::posix_readdir(listing)) {
    if (own_partial_name(name)) out.emplace_back(name);
  }
  pf::posix_closedir(listing);
  return out;
}

std::vector<Writer> writers() {
  return {
      {"results file", "out.vps",
       [](const TempTree&, const std::string& target) {
         EXPECT_EQ(results_store_write(target, StoreInput{}), err::kNotRegularFile);
         return std::string();
       }},
      {"scan saved by engine_run_and_save", "saved.vps",
       [](const TempTree& t, const std::string& target) {
         EngineHandle* h = engine_handle_new();
         EXPECT_EQ(engine_add_root(h, t.path("scanned").c_str()), 0);
         EXPECT_EQ(engine_run_and_save(h, target.c_str()), 1);
         const char* m = engine_last_message(h);
         std::string message = m != nullptr ? m : "";
         engine_handle_free(h);
         return message;
       }},
      {"export", "export.json",
       [](const TempTree& t, const std::string& target) {
         SessionPtr s(results_open(write_results(t, "last.vps").c_str(), "[\"/r\"]"));
         EXPECT_NE(s, nullptr);
         EXPECT_EQ(export_results(s.get(), "json", target.c_str()), -1);
         const char* m = results_last_message(s.get());
         return std::string(m != nullptr ? m : "");
       }},
      {"saved report (engine_write_file)", "report.txt",
       [](const TempTree&, const std::string& target) {
         const bool folder = describe(target).starts_with(std::to_string(S_IFDIR) + ":");
         EXPECT_EQ(engine_write_file(target.c_str(), "text", 4), folder ? EISDIR : -1);
         return std::string();
       }},
      {"roots file", "kept.roots.json",
       [](const TempTree& t, const std::string&) {
         SessionPtr s(results_open(write_results(t, "kept.vps").c_str(), "[\"/r\"]"));
         EXPECT_NE(s, nullptr);  // the session opens; only the side file is not written
         return std::string();
       },
       false},
      {"removal log", "kept.removed.json",
       [](const TempTree&, const std::string& target) {
         RemovedSet set;
         set.log_path = target;
         EXPECT_TRUE(append_removal_log(set, {"/r/a"}));
         return std::string();
       },
       false},
  };
}

TEST(ReplaceFile, EveryWriterLeavesATargetThatIsNotARegularFileAsItWas) {
  for (const Writer& w : writers()) {
    for (const Kind& k : kinds()) {
      if (k.at_partial && w.refuses) continue;  // see EarlierBuildsLeftoverPartialIsLeftAlone
      SCOPED_TRACE(std::string(w.name) + ", " + k.name);
      TempTree t({vorpane::testing::TreeEntry::text("victim", "keep"),
                  vorpane::testing::TreeEntry::text("scanned/a", "same"),
                  vorpane::testing::TreeEntry::text("scanned/b", "same")});
      const std::string target = t.path(w.target);
      const std::string special = k.at_partial ? target + ".partial" : target;
      if (!k.make(t, special)) {
        ASSERT_EQ(errno, EPERM) << std::strerror(errno);  // mknod without the right to
        continue;
      }
      const std::string before = describe(special);
      const std::string text = w.write(t, target);
      EXPECT_EQ(describe(special), before);
      EXPECT_EQ(pf::read_file_capped(t.path("victim").c_str(), 100).value(), "keep");
      if (k.at_partial) {
        EXPECT_TRUE(describe(target).starts_with(std::to_string(S_IFREG) + ":"))
            << describe(target);
      } else {
        EXPECT_EQ(describe(target + ".partial"), "missing");
      }
      EXPECT_EQ(own_partials(t), std::vector<std::string>{});
      if (!text.empty() && !k.at_partial) {
        EXPECT_NE(text.find(" is not a regular file; it was left as it was"), std::string::npos)
            << text;
      }
    }
  }
}

TEST(ReplaceFile, ReplacesARegularFileAndCreatesAMissingOne) {
  TempTree t({vorpane::testing::TreeEntry::text("old.txt", "old contents")});
  for (const char* name : {"old.txt", "new.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(replace_file(t.path(name), "fresh"), err::kOk);
    EXPECT_EQ(pf::read_file_capped(t.path(name).c_str(), 100).value(), "fresh");
    EXPECT_EQ(describe(t.path(name) + ".partial"), "missing");
  }
  EXPECT_EQ(engine_write_file(t.path("old.txt").c_str(), "", 0), 0);
  EXPECT_EQ(pf::read_file_capped(t.path("old.txt").c_str(), 100).value(), "");
  EXPECT_EQ(engine_write_file(t.path("no-folder/x.txt").c_str(), "x", 1), ENOENT);
}

// A ".partial" file an interrupted write left is replaced, never written into: were it a second
// name of another file, that file would change too.
TEST(ReplaceFile, ALeftoverPartialThatSharesAFileIsNotWrittenThrough) {
  TempTree t({vorpane::testing::TreeEntry::text("other", "other's"),
              vorpane::testing::TreeEntry::hardlink("out.txt.partial", "other")});
  EXPECT_EQ(replace_file(t.path("out.txt"), "fresh"), err::kOk);
  EXPECT_EQ(pf::read_file_capped(t.path("out.txt").c_str(), 100).value(), "fresh");
  EXPECT_EQ(pf::read_file_capped(t.path("other").c_str(), 100).value(), "other's");
  // Not this writer's file: it is left to the clean-up at start (remove_stale_partials).
  EXPECT_EQ(describe(t.path("out.txt.partial")), "32768:0=other's");
}

// A pipe left at an earlier build's "<target>.partial" is not the writer's own temporary file:
// it is left as it was and the target is written all the same.
TEST(ReplaceFile, EarlierBuildsLeftoverPartialIsLeftAlone) {
  TempTree t;
  for (const char* name : {"out.vps", "out.txt"}) {
    const std::string target = t.path(name);
    ASSERT_EQ(::mkfifo((target + ".partial").c_str(), 0600), 0);
    const ErrorCode e = std::string_view(name).ends_with(".vps")
                            ? results_store_write(target, StoreInput{})
                            : replace_file(target, "fresh");
    EXPECT_EQ(e, err::kOk) << name;
    EXPECT_TRUE(describe(target).starts_with(std::to_string(S_IFREG) + ":")) << name;
    EXPECT_EQ(describe(target + ".partial"), std::to_string(S_IFIFO) + ":0") << name;
  }
  EXPECT_EQ(own_partials(t), std::vector<std::string>{});
}

// The temporary name and the permissions a writer may ask for.
TEST(ReplaceFile, WritesThroughTheTemporaryNameAndModeAsked) {
  TempTree t;
  const mode_t saved = ::umask(022);
  ReplaceOptions owner_only;
  owner_only.partial = t.path("state.tmp");
  owner_only.owner_only = true;
  const struct {
    const char* name;
    ReplaceOptions options;
    mode_t mode;
  } cases[] = {{"shared.txt", {}, 0644}, {"state", owner_only, 0600}};
  for (const auto& c : cases) {
    EXPECT_EQ(replace_file(t.path(c.name), "x", c.options), err::kOk) << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(t.path(c.name).c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
  }
  ::umask(saved);
  // A folder at the temporary name refuses the write; the target keeps what it had.
  ASSERT_EQ(::mkdir(owner_only.partial.c_str(), 0700), 0);
  EXPECT_EQ(replace_file(t.path("state"), "y", owner_only), err::kNotRegularFile);
  EXPECT_EQ(pf::read_file_capped(t.path("state").c_str(), 100).value(), "x");
}

// A pipe put in place of the target while the ".partial" file is written: the check just before
// the rename sees it, and the rename never happens.
std::string g_swapped_target;

std::uint16_t swap_target_for_a_pipe(pf::FileOp op, std::string_view) {
  if (op == pf::FileOp::kWrite && !g_swapped_target.empty()) {
    EXPECT_EQ(::unlink(g_swapped_target.c_str()), 0);
    EXPECT_EQ(::mkfifo(g_swapped_target.c_str(), 0600), 0);
    g_swapped_target.clear();
  }
  return 0;
}

TEST(ReplaceFile, ATargetReplacedDuringTheWriteIsNotRenamedOver) {
  TempTree t({vorpane::testing::TreeEntry::text("out.txt", "old")});
  g_swapped_target = t.path("out.txt");
  pf::set_fault_hook_for_test(swap_target_for_a_pipe);
  const ErrorCode e = replace_file(t.path("out.txt"), "new");
  pf::set_fault_hook_for_test(nullptr);
  EXPECT_EQ(e, err::kNotRegularFile);
  EXPECT_TRUE(g_swapped_target.empty());  // the hook ran
  struct stat st;
  ASSERT_EQ(::lstat(t.path("out.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(describe(t.path("out.txt.partial")), "missing");
}

// Two processes saving the same files many times over: each save succeeds, every file ever in
// place is whole (a reader checks each one it finds between the saves), and no temporary file
// is left. With one shared temporary name, one writer would remove or overwrite the other's.
TEST(ReplaceFile, TwoProcessesSavingOneFileNeverPutAPartOfOneInPlace) {
  TempTree t;
  const std::string results = t.path("last.vps");
  const std::string log = t.path("last.removed.json");
  constexpr int kSaves = 120;
  constexpr std::size_t kBody = 150000;
  auto start_writer = [&](char mark) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::vector<StoreGroup> groups(1);
    groups[0].size = 1;
    const std::string a = std::string("/r/") + mark + "/a", b = std::string("/r/") + mark + "/b";
    groups[0].files = {{a, 0, 0}, {b, 0, 0}};
    groups[0].storage_units = 2;
    StoreInput in;
    in.groups = &groups;
    const std::string body = std::string(kBody, mark) + "#end";
    for (int i = 0; i < kSaves; ++i) {
      if (results_store_write(results, in) != err::kOk) ::_exit(1);
      if (replace_file(log, body) != err::kOk) ::_exit(2);
    }
    ::_exit(0);
  };
  const pid_t writers[] = {start_writer('a'), start_writer('b')};
  ASSERT_GT(writers[0], 0);
  ASSERT_GT(writers[1], 0);
  int statuses[2] = {-1, -1};
  int running = 2;
  std::size_t checked = 0;
  auto check = [&] {
    if (auto bytes = pf::read_file_capped(results.c_str(), 1 << 20)) {
      StoreHeader h;
      EXPECT_EQ(validate_store_header(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                      bytes->size(), &h),
                err::kOk);
      ++checked;
    }
    if (auto bytes = pf::read_file_capped(log.c_str(), 1 << 20)) {
      const std::string& text = bytes.value();
      ASSERT_EQ(text.size(), kBody + 4);
      EXPECT_EQ(text.find_first_not_of(text[0]), kBody);
      EXPECT_TRUE(text.ends_with("#end"));
      ++checked;
    }
  };
  while (running > 0) {
    check();
    for (int i = 0; i < 2; ++i) {
      if (statuses[i] == -1 && ::waitpid(writers[i], &statuses[i], WNOHANG) == writers[i]) {
        --running;
      } else if (statuses[i] == -1) {
        statuses[i] = -1;
      }
    }
  }
  check();
  EXPECT_GT(checked, 0u);
  for (const int status : statuses) {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(own_partials(t), std::vector<std::string>{});
}

// The clean-up at start removes only temporary files of the program's own saves that no running
// writer will finish; everything else in the folder stays.
TEST(ReplaceFile, StalePartialsOfEndedWritersAreRemovedAtStart) {
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string self = std::to_string(::getpid());
  const std::string dead = std::to_string(ended);
  const std::int64_t two_days = 2 * 24 * 3600;
  const struct {
    std::string name;
    bool folder;
    std::int64_t age;  // seconds before now
    bool removed;
  } cases[] = {
      {"last.vps." + dead + ".0123456789abcdef.partial", false, 0, true},
      {"last.roots.json." + dead + ".fedcba9876543210.partial", false, 0, true},
      {"last.vps." + self + ".0123456789abcdef.partial", false, 0, false},  // being written
      {"last.vps." + self + ".00000000000000aa.partial", false, two_days,
       true},                                        // older than a day
      {"last.vps.partial", false, 0, false},         // an earlier build's, new
      {"space.vps.partial", false, two_days, true},  // an earlier build's, old
      {"last.vps." + dead + ".0123456789ABCDEF.partial", false, 0, false},  // not a name it makes
      {"last.vps." + dead + ".0123.partial", false, 0, false},
      {"dir." + dead + ".0123456789abcdef.partial", true, 0, false},  // not a regular file
      {"last.vps", false, two_days, false},
  };
  TempTree t;
  for (const auto& c : cases) {
    const std::string p = t.path(c.name);
    if (c.folder) {
      ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
    } else {
      t.add(vorpane::testing::TreeEntry::text(c.name, "x"));
    }
    const timespec times[2] = {{::time(nullptr) - c.age, 0}, {::time(nullptr) - c.age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  std::size_t expected = 0;
  for (const auto& c : cases) expected += c.removed ? 1 : 0;
  EXPECT_EQ(engine_remove_stale_partials(t.root().c_str()), expected);
  for (const auto& c : cases) {
    EXPECT_EQ(describe(t.path(c.name)) == "missing", c.removed) << c.name;
  }
}

std::vector<std::string> g_faults;
void keep_fault(const char* text) { g_faults.emplace_back(text); }

// Every failure on one of the program's own files is told with the file and the reason; a thing
// in the results file's place says what the user must do.
TEST(ReplaceFile, FailuresOnTheProgramsOwnFilesAreToldWithFileAndReason) {
  TempTree t({vorpane::testing::TreeEntry::text("scanned/a", "same"),
              vorpane::testing::TreeEntry::text("scanned/b", "same")});
  ASSERT_EQ(::mkdir(t.path("last.vps").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(t.path("kept.roots.json").c_str(), 0600), 0);
  const std::string kept = write_results(t, "kept.vps");
  const struct {
    const char* name;
    std::function<void()> act;
    std::string expected;
  } cases[] = {
      {"scan saved over a folder",
       [&] {
         EngineHandle* h = engine_handle_new();
         EXPECT_EQ(engine_add_root(h, t.path("scanned").c_str()), 0);
         EXPECT_EQ(engine_run_and_save(h, t.path("last.vps").c_str()), 1);
         engine_handle_free(h);
       },
       "could not save the results to " + t.path("last.vps") +
           ": something other than a regular file is there; remove or rename it so that it can "
           "be written"},
      {"results file missing",
       [&] { EXPECT_EQ(results_open(t.path("none.vps").c_str(), nullptr), nullptr); },
       "could not open the results file " + t.path("none.vps") +
           ": No such file or directory (os error 2)"},
      {"results file not whole",
       [&] {
         t.add(vorpane::testing::TreeEntry::text("cut.vps", std::string(400, 'x')));
         EXPECT_EQ(results_open(t.path("cut.vps").c_str(), nullptr), nullptr);
       },
       "could not read the results file " + t.path("cut.vps") + ": it is not a valid results file"},
      {"roots file is a pipe", [&] { SessionPtr s(results_open(kept.c_str(), nullptr)); },
       "could not read the roots file " + t.path("kept.roots.json") + ": it is not a regular file"},
      {"removal log in a missing folder",
       [&] {
         RemovedSet set;
         set.log_path = t.path("gone/last.removed.json");
         EXPECT_TRUE(append_removal_log(set, {"/r/a"}));
       },
       "could not write the removal log " + t.path("gone/last.removed.json") +
           ": No such file or directory (os error 2)"},
  };
  engine_set_file_fault_sink(keep_fault);
  for (const auto& c : cases) {
    g_faults.clear();
    c.act();
    EXPECT_EQ(g_faults, std::vector<std::string>{c.expected}) << c.name;
  }
  engine_set_file_fault_sink(nullptr);
}

}  // namespace
}  // namespace vorpane::engine
