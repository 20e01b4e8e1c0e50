// Moving disk-space items to the Trash, on results saved by `vorpane-engine save --space` of
// fixture trees: the strict request and the refusals that touch nothing, a fault table where
// nothing is lost (with a recording Trash and with the shell's own Trash in a temporary data
// folder), changes made between the checks and the move, mount points inside a folder (recorded
// by the scan, or made after it), what a chosen folder takes along, and the booking of what went.
#include "removal/space_trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/results_store.h"
#include "core/space_store.h"
#include "engine/space_test_support.h"
#include "platform/file_layer.h"
#include "platform/freedesktop/trash.h"
#include "platform/volume.h"
#include "removal/batch.h"
#include "removal_answer.h"
#include "results_fixture.h"
#include "session/space_index.h"
#include "shell/trash_home.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using nlohmann::json;
using testing::answer;
using testing::answer_or_message;
using testing::exists;
using testing::read_bytes;
using testing::SessionPtr;
using testing::write_bytes;
using vorpane::testing::data_home;
using vorpane::testing::seeded_bytes;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

constexpr const char* kChanged = "changed since the scan; rescan to see it as it is now";
constexpr const char* kGone = "no longer exists";
constexpr const char* kLink =
    "is reached through a link (or a folder above it changed since the scan)";
constexpr const char* kHoldsProtected = "is, or holds, a protected location";
constexpr const char* kNotFolder = "not a real folder (a link or a file)";

struct Item {
  bool folder;
  std::uint64_t id;
};

std::string request(const std::vector<Item>& items) {
  json list = json::array();
  for (const Item& i : items) list.push_back({{"kind", i.folder ? "dir" : "file"}, {"id", i.id}});
  return json{{"items", list}}.dump();
}

// A Trash that moves what it is given into a bin folder (so nothing is lost) and records the
// paths and names it was handed, byte for byte.
// With a session, it also records how many items the removal's progress counted as done when
// each batch reached it.
struct RecordingTrash {
  std::string bin;
  int calls = 0;
  std::vector<std::string> paths;
  std::vector<std::string> names;
  ResultsSession* session = nullptr;
  std::vector<uint64_t> done_at_call;
  static int32_t callback(void* user, TrashItem* items, uint64_t count, char*, uint64_t) {
    auto* self = static_cast<RecordingTrash*>(user);
    ++self->calls;
    if (self->session != nullptr) {
      DeleteProgress progress{};
      engine_delete_progress(self->session, &progress);
      self->done_at_call.push_back(progress.done);
    }
    for (uint64_t i = 0; i < count; ++i) {
      self->paths.emplace_back(items[i].path);
      self->names.emplace_back(items[i].name);
      const std::string to = self->bin + "/" + std::to_string(self->paths.size());
      if (::renameat(items[i].parent_fd, items[i].name, AT_FDCWD, to.c_str()) != 0) return -1;
      items[i].moved = 1;
    }
    return 0;
  }
};

// The Trash a run uses: a recording one, or the shell's in the temporary data folder.
enum class Trash { kRecording, kShell };
const char* trash_name(Trash t) {
  return t == Trash::kRecording ? "recording Trash" : "shell Trash";
}

// Entries of the shell's Trash (its files folder), by name.
std::vector<std::string> shell_trash_names() {
  std::vector<std::string> out;
  const std::string files = data_home().path("Trash/files");
  if (DIR* d = ::opendir(files.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") {
        out.emplace_back(e->d_name);
      }
    }
    ::closedir(d);
  }
  return out;
}

// Empties the shell's Trash between cases.
void empty_shell_trash() {
  const std::string trash = data_home().path("Trash");
  ASSERT_EQ(std::system(("rm -rf '" + trash + "'").c_str()), 0);
}

// Runs `vorpane-engine save --space` of root into out; true when it saved.
bool save_space_scan(const std::string& root, const std::string& out) {
  const std::string cmd = std::string("'") + VORPANE_ENGINE_TOOL + "' save --space --out '" + out +
                          "' '" + root + "' >/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// A fixture tree scanned for disk space, its results open apart from it.
struct Fixture {
  TempTree tree;
  TempTree results_dir;
  std::string root;
  SessionPtr session;
  RecordingTrash recording;

  explicit Fixture(const std::vector<TreeEntry>& entries) {
    tree.add(entries);
    root = pf::realpath_alloc_z(tree.root()).value();
    recording.bin = results_dir.path("bin");
    ::mkdir(recording.bin.c_str(), 0755);
    EXPECT_TRUE(scan());
  }
  std::string given;  // the root the next scan is given, when not root itself
  bool scan() {
    session.reset();
    const std::string out = results_dir.path("space.vps");
    if (!save_space_scan(given.empty() ? root : given, out)) return false;
    session.reset(results_open(out.c_str(), nullptr));
    return session != nullptr;
  }
  std::string p(const std::string& rel) const { return rel.empty() ? root : root + "/" + rel; }
  // The folder or file number of a path in the results.
  Item item(const std::string& rel) const {
    const SpaceFound f = space_find_path(*space_section_of(*session), p(rel));
    EXPECT_TRUE(f.found) << rel;
    return {!f.is_file, f.index};
  }
  // The bytes on disk the scan saw for an item (a folder's whole subtree).
  std::uint64_t bytes(const std::string& rel) const {
    const Item i = item(rel);
    const SpaceSection sec = *space_section_of(*session);
    return i.folder ? sec.folder(i.id).totals.bytes : sec.file(i.id).bytes;
  }
  std::string run(const std::string& text, Trash trash) {
    ResultsSession* s = session.get();
    if (trash == Trash::kShell) {
      return answer_or_message(
          s, engine_space_trash(s, text.c_str(), &vorpane::platform::trash_callback, nullptr));
    }
    return answer_or_message(
        s, engine_space_trash(s, text.c_str(), RecordingTrash::callback, &recording));
  }
  std::string run_paths(const std::vector<std::string>& rels, Trash trash) {
    std::vector<Item> items;
    for (const std::string& r : rels) items.push_back(item(r));
    return run(request(items), trash);
  }
};

std::vector<TreeEntry> small_tree() {
  return {TreeEntry::file("keep.txt", 100, 1), TreeEntry::file("D/a.txt", 300, 2),
          TreeEntry::file("D/sub/b.txt", 200, 3), TreeEntry::file("E/c.txt", 50, 4)};
}

TEST(SpaceTrashRequest, StrictReader) {
  const auto ok = parse_space_trash_request(
      R"( {"x":[1],"items":[{"name":"n","id":7,"kind":"dir"},{"kind":"file","id":0}]} )");
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok.value().size(), 2u);
  EXPECT_TRUE(ok.value()[0].folder);
  EXPECT_EQ(ok.value()[0].id, 7u);
  EXPECT_FALSE(ok.value()[1].folder);
  EXPECT_TRUE(parse_space_trash_request(R"({"items":[]})").ok());
  for (const char* bad : {
           R"({})",
           R"({"items":[{"kind":"file"}]})",
           R"({"items":[{"id":1}]})",
           R"({"items":[{"kind":"folder","id":1}]})",
           R"({"items":[{"kind":"file","id":"1"}]})",
           R"({"items":[{"kind":"file","id":-1}]})",
           R"({"items":[{"kind":"file","id":1,"id":2}]})",
           R"({"items":[],"items":[]})",
           R"({"items":{}})",
           R"({"items":[1]})",
           R"([{"kind":"file","id":1}])",
           R"({"items":[]} x)",
           R"({"items":[{"kind":null,"id":1}]})",
       }) {
    EXPECT_FALSE(parse_space_trash_request(bad).ok()) << bad;
  }
}

TEST(SpaceTrash, RefusedRequestsTouchNothing) {
  Fixture f(small_tree());
  ResultsSession* s = f.session.get();
  const std::string one = request({f.item("keep.txt")});
  const auto message = [&](const char* text, TrashCallback cb) {
    return answer_or_message(s, engine_space_trash(s, text, cb, &f.recording));
  };
  EXPECT_EQ(engine_space_trash(s, nullptr, RecordingTrash::callback, nullptr), nullptr);
  EXPECT_EQ(message(R"({"items":[{"kind":"file"}]})", RecordingTrash::callback),
            "NULL: item list is not valid JSON");
  std::vector<Item> many(10001, f.item("keep.txt"));
  EXPECT_EQ(message(request(many).c_str(), RecordingTrash::callback),
            "NULL: too many items at once (10001; at most 10000)");
  EXPECT_EQ(message(one.c_str(), nullptr), "NULL: no Trash callback was provided");
  s->delete_busy.store(1);
  EXPECT_EQ(message(one.c_str(), RecordingTrash::callback), "NULL: A delete is already running");
  s->delete_busy.store(0);
  TempTree dup_dir;
  SessionPtr dups = testing::open_results(dup_dir, testing::ResultsSpec{});
  EXPECT_EQ(answer_or_message(dups.get(), engine_space_trash(dups.get(), one.c_str(),
                                                             RecordingTrash::callback, nullptr)),
            "NULL: these results are not a disk-space scan");
  EXPECT_EQ(f.recording.calls, 0);
  EXPECT_EQ(read_bytes(f.p("keep.txt")), seeded_bytes(1, 100));

  EXPECT_EQ(message(R"({"items":[]})", RecordingTrash::callback), answer(0, 0, 0));
  // 10,000 items are taken: the same number each time moves once, and every item is counted.
  many.pop_back();
  EXPECT_EQ(message(request(many).c_str(), RecordingTrash::callback),
            answer(1, f.bytes("keep.txt"), 0));
  DeleteProgress progress{};
  engine_delete_progress(s, &progress);
  EXPECT_EQ(progress.done, 10000u);
  EXPECT_EQ(progress.total, 10000u);
  EXPECT_EQ(f.recording.paths, std::vector<std::string>{f.p("keep.txt")});
}

// One row: the item to move, what happens on disk after the scan, the answer expected, and the
// file whose bytes must survive (relative path after the change, seed, size).
struct FaultRow {
  const char* name;
  const char* item;
  std::function<void(Fixture&)> change;
  const char* reason;  // nullptr: the path's own failure is not listed (skipped as changed)
  bool changed;
  const char* survivor;
  std::uint64_t seed;
  std::uint64_t size;
};

std::vector<TreeEntry> fault_tree() {
  return {TreeEntry::file("grow.txt", 100, 1), TreeEntry::file("touch.txt", 100, 2),
          TreeEntry::file("gone.txt", 100, 3), TreeEntry::file("L/x", 40, 4),
          TreeEntry::file("Fd/y", 40, 5),      TreeEntry::file("P/p.txt", 40, 6),
          TreeEntry::file("Q/sub/q", 40, 7),   TreeEntry::file("Prot/a", 40, 8),
          TreeEntry::file("H/inner/h", 40, 9), TreeEntry::file("keep.txt", 10, 10)};
}

TEST(SpaceTrash, FaultTableNothingIsLost) {
  const auto swap_for_link = [](Fixture& f, const std::string& rel) {
    ASSERT_EQ(::rename(f.p(rel).c_str(), f.p(rel + ".real").c_str()), 0);
    ASSERT_EQ(::symlink(f.p(rel + ".real").c_str(), f.p(rel).c_str()), 0);
  };
  const FaultRow rows[] = {
      {"file grown", "grow.txt",
       [](Fixture& f) { write_bytes(f.p("grow.txt"), seeded_bytes(1, 101)); }, kChanged, true,
       nullptr, 0, 0},
      {"file touched", "touch.txt",
       [](Fixture& f) {
         const timespec times[2] = {{0, UTIME_OMIT}, {1234567890, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, f.p("touch.txt").c_str(), times, 0), 0);
       },
       kChanged, true, "touch.txt", 2, 100},
      {"file gone", "gone.txt", [](Fixture& f) { ::unlink(f.p("gone.txt").c_str()); }, kGone, true,
       nullptr, 0, 0},
      {"folder replaced by a link", "L", [&](Fixture& f) { swap_for_link(f, "L"); }, kNotFolder,
       true, "L.real/x", 4, 40},
      {"folder replaced by a file", "Fd",
       [](Fixture& f) {
         ASSERT_EQ(::rename(f.p("Fd").c_str(), f.p("Fd.real").c_str()), 0);
         write_bytes(f.p("Fd"), "now a file");
       },
       kNotFolder, true, "Fd.real/y", 5, 40},
      {"file's folder swapped for a link", "P/p.txt", [&](Fixture& f) { swap_for_link(f, "P"); },
       kLink, true, "P.real/p.txt", 6, 40},
      {"folder's parent swapped for a link", "Q/sub", [&](Fixture& f) { swap_for_link(f, "Q"); },
       kLink, true, "Q.real/sub/q", 7, 40},
      {"protected file", "Prot/a", nullptr, "is in a protected location", false, "Prot/a", 8, 40},
      {"protected folder", "Prot", nullptr, kHoldsProtected, false, "Prot/a", 8, 40},
      {"folder holding a protected location", "H", nullptr, kHoldsProtected, false, "H/inner/h", 9,
       40},
      {"scanned root", "", nullptr, "is a scanned folder; remove what is inside it instead", false,
       "keep.txt", 10, 10},
  };
  for (const Trash trash : {Trash::kRecording, Trash::kShell}) {
    if (trash == Trash::kShell) data_home();
    for (const FaultRow& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", " + trash_name(trash));
      if (trash == Trash::kShell) empty_shell_trash();
      Fixture f(fault_tree());
      const std::string protect = json::array({f.p("Prot"), f.p("H/inner")}).dump();
      ASSERT_EQ(engine_set_protected_locations(f.session.get(), protect.c_str()), 0);
      const Item item = f.item(row.item);
      if (row.change) row.change(f);
      const std::string expected = answer(0, 0, row.changed ? 1 : 0, {{f.p(row.item), row.reason}});
      EXPECT_EQ(f.run(request({item}), trash), expected);
      EXPECT_EQ(f.recording.calls, 0);
      EXPECT_TRUE(shell_trash_names().empty());
      if (row.survivor != nullptr) {
        EXPECT_EQ(read_bytes(f.p(row.survivor)), seeded_bytes(row.seed, row.size));
      }
      EXPECT_EQ(read_bytes(f.p("keep.txt")), seeded_bytes(10, 10));
    }
  }

  // Numbers beyond the results, and items removed earlier.
  Fixture f(fault_tree());
  const std::uint64_t files = space_section_of(*f.session)->file_count();
  const std::uint64_t folders = space_section_of(*f.session)->folder_count();
  EXPECT_EQ(f.run(request({{false, files}, {true, folders}, {false, ~0ull}}), Trash::kRecording),
            answer(0, 0, 0,
                   {{"(unknown folder)", "not in these results"},
                    {"(unknown file)", "not in these results"},
                    {"(unknown file)", "not in these results"}}));
  const std::uint64_t moved_bytes = f.bytes("L") + f.bytes("keep.txt");
  EXPECT_EQ(f.run_paths({"L", "keep.txt"}, Trash::kRecording), answer(2, moved_bytes, 0));
  EXPECT_EQ(f.run_paths({"L", "L/x", "keep.txt"}, Trash::kRecording),
            answer(0, 0, 0,
                   {{f.p("L"), "already removed"},
                    {f.p("L/x"), "already removed"},
                    {f.p("keep.txt"), "already removed"}}));
}

// A file that cannot be examined, and a folder that cannot be examined, as a user who may not
// look inside their folder.
TEST(SpaceTrash, ItemsThatCannotBeExaminedAsAnUnprivilegedUser) {
  Fixture f({TreeEntry::file("locked/secret.txt", 40, 1), TreeEntry::file("locked/X/y", 40, 2)});
  for (const std::string& p : {f.tree.root(), f.root}) ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(f.p("locked").c_str(), 0700), 0);
  const std::string text = request({f.item("locked/X"), f.item("locked/secret.txt")});
  const std::string expected = answer(
      0, 0, 2,
      {{f.p("locked/X"), "cannot be read"}, {f.p("locked/secret.txt"), "permission denied"}});
  ResultsSession* s = f.session.get();
  RecordingTrash* rec = &f.recording;
  const int status = vorpane::testing::run_unprivileged([&] {
    const char* got = engine_space_trash(s, text.c_str(), RecordingTrash::callback, rec);
    if (got == nullptr) return 1;
    if (std::string(got) != expected) {
      std::fprintf(stderr, "answer: %s\n", got);
      return 2;
    }
    return rec->calls == 0 ? 0 : 3;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_bytes(f.p("locked/secret.txt")), seeded_bytes(1, 40));
  EXPECT_EQ(read_bytes(f.p("locked/X/y")), seeded_bytes(2, 40));
}

// Results built from a hand-made walk of real folders, for what a scan of this machine cannot
// show: a recorded mount point, and paths past the system's limit.
SessionPtr synthetic_results(const FakeWalk& walk, const std::string& path) {
  Result<SpaceScanResult> r = space_scan(walk.result());
  EXPECT_TRUE(r.ok());
  if (!r.ok()) return nullptr;
  SpaceScanResult result = std::move(r).value();
  StoreInput in;
  in.space = space_section_writer(result);
  EXPECT_EQ(results_store_write(path, in), err::kOk);
  return SessionPtr(results_open(path.c_str(), nullptr));
}

TEST(SpaceTrash, RecordedMountPointAndOverlongPaths) {
  TempTree t({TreeEntry::file("m/a", 10, 1), TreeEntry::file("m/sub/b", 10, 2),
              TreeEntry::file("plain/c", 10, 3)});
  const std::string root = pf::realpath_alloc_z(t.root()).value();
  std::string deep = root;
  while (deep.size() < 4096) deep += "/" + std::string(250, 'd');
  FakeWalk w;
  w.folder(root).folder(root + "/m").folder(root + "/m/sub").folder(root + "/plain");
  w.skip(root + "/m/sub/vol", SkipReason::kOtherVolume, true);
  for (std::string at = root + "/" + std::string(250, 'd'); at.size() <= deep.size();
       at += "/" + std::string(250, 'd')) {
    w.folder(at);
  }
  w.file(root + "/m/a", 10).file(root + "/plain/c", 10).file(deep + "/f", 5);
  TempTree results;
  SessionPtr s = synthetic_results(w, results.path("space.vps"));
  ASSERT_TRUE(s);
  const SpaceSection sec = *space_section_of(*s);
  const auto id = [&](const std::string& path) {
    const SpaceFound found = space_find_path(sec, path);
    EXPECT_TRUE(found.found) << path;
    return Item{!found.is_file, found.index};
  };
  RecordingTrash rec;
  rec.bin = results.path("bin");
  ASSERT_EQ(::mkdir(rec.bin.c_str(), 0755), 0);
  const std::string text =
      request({id(root + "/m"), id(root + "/m/sub"), id(deep), id(deep + "/f")});
  EXPECT_EQ(answer_or_message(
                s.get(), engine_space_trash(s.get(), text.c_str(), RecordingTrash::callback, &rec)),
            answer(0, 0, 0,
                   {{root + "/m", kHoldsProtected},
                    {root + "/m/sub", kHoldsProtected},
                    {deep, "path is too long"},
                    {deep + "/f", "path is too long"}}));
  EXPECT_EQ(rec.calls, 0);
  EXPECT_TRUE(exists(root + "/m/sub/b"));
  // The folder beside it holds no mount point and goes.
  EXPECT_EQ(
      answer_or_message(s.get(), engine_space_trash(s.get(), request({id(root + "/plain")}).c_str(),
                                                    RecordingTrash::callback, &rec)),
      answer(1, 10, 0));
}

TEST(MountTable, ParsedAndSearched) {
  const std::string text =
      "22 1 0:21 / / rw - ext4 /dev/sda1 rw\n"
      "23 22 0:22 / /home/u/with\\040space rw - tmpfs tmpfs rw\n"
      "24 22 0:23 / /data/x rw - tmpfs tmpfs rw\n"
      "25 22 0:23 /sub /data/x-y rw - tmpfs tmpfs rw\n"
      "short line\n";
  const std::vector<std::string> points = pf::parse_mount_points(text);
  EXPECT_EQ(points, (std::vector<std::string>{"/", "/data/x", "/data/x-y", "/home/u/with space"}));
  const std::vector<std::string> no_root(points.begin() + 1, points.end());
  struct Case {
    const char* folder;
    bool holds;
  };
  for (const Case c : {Case{"/data", true}, Case{"/data/x", true}, Case{"/data/x/", true},
                       Case{"/data/x/in", false}, Case{"/data/x-", false}, Case{"/dat", false},
                       Case{"/home/u", true}, Case{"/home/u/with", false}, Case{"/", true}}) {
    EXPECT_EQ(pf::mount_at_or_below(no_root, c.folder), c.holds) << c.folder;
  }
  EXPECT_TRUE(pf::mount_points().has_value());
}

// Mounts a tmpfs at M/mnt in a private mount namespace of a child process (before or after the
// scan) and asks for M and for its neighbour N there. M is refused; the mounted file and M stay.
TEST(SpaceTrash, MountPointInsideAFolderKeepsItOutOfTheTrash) {
  constexpr int kCannotMount = 77;
  for (const bool before_scan : {true, false}) {
    SCOPED_TRACE(before_scan ? "mounted before the scan" : "mounted after the scan");
    Fixture f(
        {TreeEntry::file("M/a", 10, 1), TreeEntry::dir("M/mnt"), TreeEntry::file("N/b", 20, 2)});
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", f.p("M/mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
        ::_exit(kCannotMount);
      }
      write_bytes(f.p("M/mnt/mounted"), "on the mount");
      if (before_scan && !f.scan()) ::_exit(4);
      const std::uint64_t n_bytes = f.bytes("N");
      const std::string got = f.run_paths({"M", "N"}, Trash::kRecording);
      if (got != answer(1, n_bytes, 0, {{f.p("M"), kHoldsProtected}})) {
        std::fprintf(stderr, "answer: %s\n", got.c_str());
        ::_exit(1);
      }
      ::_exit(read_bytes(f.p("M/mnt/mounted")) == "on the mount" && exists(f.p("M/a")) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotMount) {
      GTEST_SKIP() << "this process may not mount a tmpfs (needs CAP_SYS_ADMIN in a mount "
                      "namespace of its own)";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_bytes(f.p("M/a")), seeded_bytes(1, 10));
  }
}

// A root given through a linked folder is scanned and recorded by its real path: its items are
// found and moved to the Trash from the real folder, and nothing is known by the linked spelling.
TEST(SpaceTrash, ARootUnderALinkedFolderIsMovedFromByItsRealPath) {
  Fixture f({TreeEntry::file("disk/keep.txt", 100, 1), TreeEntry::file("disk/D/a.txt", 300, 2),
             TreeEntry::symlink("Docs", "disk")});
  f.given = f.p("Docs");
  ASSERT_TRUE(f.scan());
  EXPECT_FALSE(space_find_path(*space_section_of(*f.session), f.p("Docs/D")).found);
  const std::uint64_t d_bytes = f.bytes("disk/D");
  EXPECT_EQ(f.run_paths({"disk/D"}, Trash::kRecording), answer(1, d_bytes, 0));
  EXPECT_EQ(f.recording.paths, std::vector<std::string>{f.p("disk/D")});
  EXPECT_EQ(read_bytes(f.recording.bin + "/1/a.txt"), seeded_bytes(2, 300));
  EXPECT_FALSE(exists(f.p("disk/D")));
  EXPECT_EQ(read_bytes(f.p("disk/keep.txt")), seeded_bytes(1, 100));
}

// The hook fires after every check, just before the move: what changed then is never moved.
TEST(SpaceTrash, ChangeBetweenTheChecksAndTheMoveIsNeverMoved) {
  struct Row {
    const char* name;
    const char* item;
    std::function<void(Fixture&)> change;
    const char* survivor;  // where the checked item's bytes are afterwards
    std::uint64_t seed, size;
  };
  const Row rows[] = {
      {"file replaced by another", "D/a.txt",
       [](Fixture& f) {
         ASSERT_EQ(::rename(f.p("D/a.txt").c_str(), f.p("D/a.old").c_str()), 0);
         write_bytes(f.p("D/a.txt"), seeded_bytes(2, 300));
       },
       "D/a.old", 2, 300},
      {"file's folder swapped for a link", "D/a.txt",
       [](Fixture& f) {
         ASSERT_EQ(::rename(f.p("D").c_str(), f.p("D.real").c_str()), 0);
         ASSERT_EQ(::symlink(f.p("D.real").c_str(), f.p("D").c_str()), 0);
       },
       "D.real/a.txt", 2, 300},
      {"folder swapped for a link to another", "D",
       [](Fixture& f) {
         ASSERT_EQ(::rename(f.p("D").c_str(), f.p("D.real").c_str()), 0);
         ASSERT_EQ(::symlink(f.p("E").c_str(), f.p("D").c_str()), 0);
       },
       "D.real/a.txt", 2, 300},
  };
  for (const Trash trash : {Trash::kRecording, Trash::kShell}) {
    if (trash == Trash::kShell) data_home();
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.name) + ", " + trash_name(trash));
      if (trash == Trash::kShell) empty_shell_trash();
      Fixture f(small_tree());
      const Item item = f.item(row.item);
      testing::race_change() = [&] { row.change(f); };
      set_removal_hook_for_test(testing::race_hook);
      const std::string got = f.run(request({item}), trash);
      set_removal_hook_for_test(nullptr);
      EXPECT_FALSE(testing::race_change());
      EXPECT_EQ(got, answer(0, 0, 1));
      EXPECT_EQ(f.recording.calls, 0);
      EXPECT_TRUE(shell_trash_names().empty());
      EXPECT_EQ(read_bytes(f.p(row.survivor)), seeded_bytes(row.seed, row.size));
      EXPECT_EQ(read_bytes(f.p("E/c.txt")), seeded_bytes(4, 50));
    }
  }
}

TEST(SpaceTrash, WhatGoesAndWhatIsCounted) {
  for (const Trash trash : {Trash::kRecording, Trash::kShell}) {
    SCOPED_TRACE(trash_name(trash));
    if (trash == Trash::kShell) {
      data_home();
      empty_shell_trash();
    }
    Fixture f({TreeEntry::file("D/a.txt", 300, 2), TreeEntry::file("D/sub/b.txt", 200, 3),
               TreeEntry::file("E/c.txt", 50, 4), TreeEntry::file("h1", 64, 5),
               TreeEntry::hardlink("h2", "h1"), TreeEntry::file("n\xff\xfe.bin", 7, 6)});
    const std::uint64_t expected_bytes =
        f.bytes("D") + f.bytes("E/c.txt") + f.bytes("n\xff\xfe.bin");
    // A file and a subfolder of D before D, D after them, a file twice, a hard link, a name that
    // is not UTF-8: D goes alone with its own bytes; the hard link credits nothing.
    f.recording.session = f.session.get();
    const std::string got = f.run_paths(
        {"D/a.txt", "D/sub", "D", "D/sub/b.txt", "E/c.txt", "E/c.txt", "h1", "n\xff\xfe.bin"},
        trash);
    EXPECT_EQ(got, answer(4, expected_bytes, 0));
    DeleteProgress progress{};
    engine_delete_progress(f.session.get(), &progress);
    EXPECT_EQ(progress.done, 8u);
    EXPECT_EQ(progress.total, 8u);
    const std::vector<std::string> moved = {"D", "c.txt", "h1", "n\xff\xfe.bin"};
    if (trash == Trash::kRecording) {
      EXPECT_EQ(f.recording.calls, 1);
      // An item is counted as it is dealt with: every one of them before the batch goes.
      EXPECT_EQ(f.recording.done_at_call, std::vector<uint64_t>{8});
      EXPECT_EQ(f.recording.names, moved);
      EXPECT_EQ(read_bytes(f.recording.bin + "/4"), seeded_bytes(6, 7));
    } else {
      std::vector<std::string> in_trash = shell_trash_names();
      std::sort(in_trash.begin(), in_trash.end());
      std::vector<std::string> sorted = moved;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(in_trash, sorted);
      EXPECT_EQ(read_bytes(data_home().path("Trash/files/D/sub/b.txt")), seeded_bytes(3, 200));
      EXPECT_EQ(read_bytes(data_home().path("Trash/files/n\xff\xfe.bin")), seeded_bytes(6, 7));
    }
    EXPECT_FALSE(exists(f.p("D")));
    EXPECT_EQ(read_bytes(f.p("h2")), seeded_bytes(5, 64));
  }
}

// Stops at a stat of the third file: that file was already taken into the batch, which still goes.
struct CancelAt {
  static inline std::string path;
  static inline ResultsSession* session = nullptr;
  static std::uint16_t hook(pf::FileOp op, std::string_view p) {
    if (op == pf::FileOp::kStat && p == path) engine_cancel_delete(session);
    return 0;
  }
};

TEST(SpaceTrash, CancelBetweenItemsStillMovesTheGatheredBatch) {
  std::vector<TreeEntry> entries;
  for (int i = 1; i <= 5; ++i) entries.push_back(TreeEntry::file("f" + std::to_string(i), 10, i));
  Fixture f(entries);
  const std::string text =
      request({f.item("f1"), f.item("f2"), f.item("f3"), f.item("f4"), f.item("f5")});
  const std::uint64_t bytes = f.bytes("f1");
  CancelAt::path = f.p("f3");
  CancelAt::session = f.session.get();
  pf::set_fault_hook_for_test(CancelAt::hook);
  const std::string got = f.run(text, Trash::kRecording);
  pf::set_fault_hook_for_test(nullptr);
  EXPECT_EQ(got, answer(3, 3 * bytes, 0, {}, true));
  DeleteProgress progress{};
  engine_delete_progress(f.session.get(), &progress);
  EXPECT_EQ(progress.done, 3u);
  EXPECT_EQ(progress.total, 5u);
  EXPECT_EQ(f.recording.names, (std::vector<std::string>{"f1", "f2", "f3"}));
  EXPECT_EQ(read_bytes(f.p("f4")), seeded_bytes(4, 10));
  EXPECT_EQ(read_bytes(f.p("f5")), seeded_bytes(5, 10));
}

TEST(SpaceTrash, MovedItemsAreBookedAndLeaveEveryView) {
  Fixture f(small_tree());
  const auto overview = [](ResultsSession* s) {
    const char* a = engine_space_overview(s);
    return a == nullptr ? json() : json::parse(a);
  };
  const json before = overview(f.session.get());
  const Item e = f.item("E");
  const Item keep = f.item("keep.txt");
  EXPECT_EQ(f.run(request({e, keep}), Trash::kRecording).substr(0, 12), "{\"deleted\":2");
  EXPECT_TRUE(exists(f.results_dir.path("space.removed.json")));
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened" : "same session");
    if (reopened) {
      f.session.reset(results_open(f.results_dir.path("space.vps").c_str(), nullptr));
      ASSERT_TRUE(f.session);
    }
    const json after = overview(f.session.get());
    EXPECT_EQ(after["files"], before["files"].get<std::uint64_t>() - 2);
    EXPECT_EQ(after["dirs"], before["dirs"].get<std::uint64_t>() - 1);
    const char* listing = engine_space_children(f.session.get(), "{}");
    ASSERT_NE(listing, nullptr);
    const json listed = json::parse(listing);
    for (const json& i : listed["groups"][0]["items"]) {
      EXPECT_NE(i["name"], "E");
      EXPECT_NE(i["name"], "keep.txt");
    }
    EXPECT_EQ(
        f.run(request({e, keep}), Trash::kRecording),
        answer(0, 0, 0, {{f.p("E"), "already removed"}, {f.p("keep.txt"), "already removed"}}));
  }
}

}  // namespace
}  // namespace vorpane::engine
