// Every writer that replaces a whole file through "<path>.partial" and a rename leaves a target
// that is not a regular file as it was: device nodes, pipes, folders and links (never followed).
#include "base/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/results_store.h"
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
  bool at_partial = false;  // the special file is a leftover "<target>.partial"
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
      {"pipe left as the partial file",
       [](const TempTree&, const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, true},
  };
}

struct Writer {
  const char* name;
  const char* target;  // in the temporary folder
  // Writes to target; answers the refusal text the writer reported ("" when it reports none).
  std::function<std::string(const TempTree&, const std::string&)> write;
};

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
       }},
      {"removal log", "kept.removed.json",
       [](const TempTree&, const std::string& target) {
         RemovedSet set;
         set.log_path = target;
         EXPECT_TRUE(append_removal_log(set, {"/r/a"}));
         return std::string();
       }},
  };
}

TEST(ReplaceFile, EveryWriterLeavesATargetThatIsNotARegularFileAsItWas) {
  for (const Writer& w : writers()) {
    for (const Kind& k : kinds()) {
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
        EXPECT_EQ(describe(target), "missing");
      } else {
        EXPECT_EQ(describe(target + ".partial"), "missing");
      }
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
  EXPECT_EQ(describe(t.path("out.txt.partial")), "missing");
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

}  // namespace
}  // namespace vorpane::engine
