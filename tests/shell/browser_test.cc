// The file browser's commands through the dispatcher on fixture folders: listings and item
// records, copies and moves that never replace anything (with a test hook making the races
// certain), moves across volumes that remove only what they copied, deletes to the Trash and
// through the engine, protected items, items reached through a linked folder, mounts inside an
// item (in a mount namespace of the test's own), copies and moves that leave nothing half done
// (hard links, callers that may not remove the source, a full volume, holes, paths deeper than
// the kernel takes), and the desktop-blur probe.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/platform/file_layer.h"
#include "lib/dispatcher.h"
#include "lib/runtime.h"
#include "lib/states.h"
#include "platform/freedesktop/trash.h"
#include "platform/posix/file_ops.h"
#include "removal/batch.h"
#include "shell/null_services.h"
#include "shell/trash_home.h"
#include "support/temp_tree.h"
#include "util/utf8.h"

namespace vorpane::shell {
namespace {

using platform::TransferStage;
using vorpane::testing::data_home;
using vorpane::testing::entry_exists;
using vorpane::testing::make_deep_path;
using vorpane::testing::run_unprivileged;
using vorpane::testing::running_as_root;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

using vorpane::testing::file_contents;

// Several tests spell the same sentence out instead of using this constant, so a change of the
// wording has to reach them too.
constexpr const char* kIntoItselfText = "A folder cannot be copied or moved into itself.";

void write_file(const std::string& p, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the bytes are in the file
  // before the caller's next step looks at it. A file that exists is emptied first.
  std::ofstream(p, std::ios::binary) << text;
}

// A file system whose every call throws: the job on the pool ends without a result.
class ThrowingOps : public platform::PosixFileOps {
 public:
  // Listing and copying throw; the other operations are inherited from PosixFileOps and act for
  // real.
  FolderListing list_folder(const std::string&, bool) override {
    throw std::runtime_error("the listing broke");
  }
  Result<Done, Failure> copy_item(const std::string&, const std::string&) override {
    throw std::runtime_error("the copy broke");
  }
};

// The services the commands see, with the real Trash and the POSIX file operations as defaults. A
// test changes a field to change one answer. ops is not owned: what it points to has to outlive
// the commands that use it.
class Services : public testing::NullServices {
 public:
  TrashCallback trash = platform::trash_callback;
  FileOps* ops = &platform::posix_file_ops();
  std::optional<std::string> home;
  TrashCallback trash_callback() override { return trash; }
  FileOps& file_ops() override { return *ops; }
  // The windows on a display and whether each one's screen is composited.
  std::map<std::string, bool> composited;
  // An unknown label gives no value, which means there is no such window; false means there is a
  // window, on a screen that is not composited. The blur test expects a different sentence for
  // each.
  std::optional<bool> window_screen_composited(const std::string& label) override {
    const auto it = composited.find(label);
    if (it == composited.end()) return std::nullopt;
    return it->second;
  }
  // Empty unless a test sets home. Once it is set, the .ssh folder below it counts as protected.
  std::optional<std::string> profile_folder() override { return home; }
};

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    data_home();
    char real[4096];
    // The root is resolved because some results hold real paths: the Trash records where an item
    // really lay, and the test compares that with p(). A link on the way to the temporary folder
    // would make the two differ.
    ASSERT_NE(::realpath(tree_.root().c_str(), real), nullptr);
    root_ = real;
    context_.states = &states_;
    context_.services = &services_;
    context_.runtime = &runtime_;
  }
  void TearDown() override {
    // The hooks outlive the fixture, so one left in place would fire in the next test. The fault
    // hook is not cleared here; the tests that set it clear it right after their batch.
    platform::set_transfer_hook_for_test(nullptr);
    engine::set_removal_hook_for_test(nullptr);
    // Undone in reverse, so that a mount inside another goes before the one it lies in. This has
    // to happen before tree_ is destroyed, because a bind mount still in place would lead into the
    // folder it shows. A detached mount leaves the tree even while something still uses it.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  // Joins without tidying, so a "..", a trailing NUL or an invalid byte in rel reaches the command
  // exactly as the test wrote it.
  std::string p(const std::string& rel) const { return root_ + "/" + rel; }

  // Moves the test into a mount namespace of its own, before the runtime starts a thread (its
  // threads then start inside it); false when this process may not.
  static bool private_mounts() {
    // Making the whole tree private keeps the test's mounts from spreading to the namespace it
    // came from, which happens when the root is a shared mount. The process stays in the new
    // namespace after the test.
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }
  // Mounts what (a folder, bound; or a tmpfs for "tmpfs") at the folder at, in that namespace.
  void mount_at(const std::string& what, const std::string& at, const char* size = "size=1m") {
    // The word tmpfs chooses the kind of mount, and anything else is taken as the path of a folder
    // to bind. size matters only for a tmpfs; the default of 1 MiB is small enough to show whether
    // holes were filled in.
    const bool tmpfs = what == "tmpfs";
    ASSERT_EQ(::mount(tmpfs ? "tmpfs" : what.c_str(), at.c_str(), tmpfs ? "tmpfs" : nullptr,
                      tmpfs ? 0 : MS_BIND, tmpfs ? size : nullptr),
              0)
        << std::strerror(errno);
    // Recorded only after the mount succeeded. A failed assertion above leaves this helper but not
    // the test that called it.
    mounts_.push_back(at);
  }

  Reply call(const std::string& name, const Json& args) {
    // The promise is shared because it cannot be copied, while the callback that holds it may be,
    // and because the answer may come from another thread. The call blocks until the answer is
    // there, so tests can look at the disk right afterwards.
    auto answered = std::make_shared<std::promise<Reply>>();
    auto future = answered->get_future();
    EXPECT_TRUE(table_.dispatch(context_, name, args,
                                [answered](Reply r) { answered->set_value(std::move(r)); }));
    return future.get();
  }
  Json value(const std::string& name, const Json& args) {
    const Reply r = call(name, args);
    EXPECT_TRUE(r.ok) << r.body;
    // The body of a failed reply is plain text and not JSON, so it is not parsed; the caller gets
    // a null value, and the failure is already recorded.
    return r.ok ? Json::parse(r.body) : Json();
  }
  Json list(const std::string& path, bool hidden = false) {
    return value("list_directory", {{"path", path}, {"includeHidden", hidden}});
  }
  static std::vector<std::string> names(const Json& listing) {
    std::vector<std::string> out;
    for (const Json& e : listing["entries"]) out.push_back(e["name"].get<std::string>());
    return out;
  }
  Json batch(const std::string& command,
             const std::vector<std::pair<std::string, std::string>>& ops) {
    // Begins as an array, so that a batch without operations sends [] and not null.
    Json operations = Json::array();
    for (const auto& [from, to] : ops) operations.push_back({from, to});
    return value(command, {{"operations", operations}});
  }

  TempTree tree_;
  std::string root_;
  ManagedStates states_;
  Services services_;
  // Members are destroyed in reverse order, so the runtime goes before the services and states
  // that its jobs work with. Keep it declared after them.
  Runtime runtime_;
  CommandTable table_ = build_command_table();
  CallContext context_;
  std::vector<std::string> mounts_;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The answer of a batch as the commands build it. Tests compare the dumped text, so an extra field
// or another order of items fails as well. The key is "succeeded" for batch_copy and batch_move,
// and "deleted" for delete_files and move_files.
Json result(bool success, const std::vector<std::string>& done, const Pairs& failed,
            const char* key = "succeeded") {
  Json out = Json::object();
  out["success"] = success;
  out[key] = done;
  out["failed"] = Json::array();
  for (const auto& [path, text] : failed) out["failed"].push_back(Json::array({path, text}));
  return out;
}

// The arguments of move_files: one pair a, b becomes {"moves":[["a","b"]]}.
Json moves(const Pairs& pairs) {
  Json out = Json::array();
  for (const auto& [from, to] : pairs) out.push_back(Json::array({from, to}));
  return Json({{"moves", out}});
}

// ---- Listing -----------------------------------------------------------------------------------

TEST_F(Browser, ListingAnswersAndErrors) {
  tree_.add({TreeEntry::dir("empty"), TreeEntry::text("f.txt", "x")});
  EXPECT_EQ(list(p("empty")).dump(),
            Json({{"path", p("empty")}, {"entries", Json::array()}, {"error", nullptr}}).dump());
  struct Row {
    std::string path;
    const char* error;
  };
  // A listing that fails is still a successful reply, with the reason in its error field. The last
  // row has a NUL after f.txt: cut off there, it would name the file and answer "not a folder", so
  // the expected text shows that the whole path is used.
  const Row rows[] = {
      {p("missing"), "This folder does not exist."},
      {"", "This folder does not exist."},
      {p("f.txt"), "This path is not a folder."},
      {p("f.txt") + std::string("\0x", 2), "This folder does not exist."},
  };
  for (const Row& row : rows) {
    const Json answer = list(row.path);
    EXPECT_EQ(answer["path"], repair_utf8(row.path)) << row.path;
    EXPECT_EQ(answer["entries"], Json::array()) << row.path;
    EXPECT_EQ(answer["error"], row.error) << row.path;
  }
}

TEST_F(Browser, ListingRecordsOrderAndHiddenNames) {
  tree_.add({TreeEntry::dir("Zeta"), TreeEntry::text("alpha.txt", "abc"), TreeEntry::text("b", ""),
             TreeEntry::text("A", ""), TreeEntry::text("a", ""), TreeEntry::text("é.txt", ""),
             TreeEntry::text("f.txt", ""), TreeEntry::dir(".git"), TreeEntry::text(".env", ""),
             TreeEntry::symlink("link", "Zeta"), TreeEntry::text("back\\slash", ""),
             TreeEntry::text("old", "")});
  write_file(p("bad\xff"), "");
  // The access time is left alone and the modification time is set one day before the epoch. The
  // listing gives times as unsigned seconds, and the check on "old" below expects such a time as
  // 0.
  const struct timespec before_1970[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p("old").c_str(), before_1970, 0), 0);

  // A and a keep the order in which the folder lists them.
  std::vector<std::string> listed;
  DIR* d = ::opendir(root_.c_str());
  while (const dirent* e = ::readdir(d)) listed.emplace_back(e->d_name);
  ::closedir(d);
  // The two names compare equal when case is ignored, and the order in which a folder lists them
  // is up to the file system. The expectation is therefore read from the folder and not written
  // down.
  const bool upper_first =
      std::find(listed.begin(), listed.end(), "A") < std::find(listed.begin(), listed.end(), "a");

  const Json shown = list(root_);
  EXPECT_EQ(shown["error"], nullptr);
  // Folders come first, then the rest without regard to case. The link points to a folder but
  // stands among the files, because it is judged by itself. The invalid byte shows as U+FFFD.
  std::vector<std::string> expected = {"Zeta",
                                       upper_first ? "A" : "a",
                                       upper_first ? "a" : "A",
                                       "alpha.txt",
                                       "b",
                                       "back\\slash",
                                       "bad\xef\xbf\xbd",
                                       "f.txt",
                                       "link",
                                       "old",
                                       "é.txt"};
  EXPECT_EQ(names(shown), expected);
  // The two extra names are .git and .env. The first is a folder and so leads the whole list,
  // ahead of Zeta.
  EXPECT_EQ(names(list(root_, true)).size(), expected.size() + 2);
  EXPECT_EQ(names(list(root_, true))[0], ".git");

  for (const Json& e : shown["entries"]) {
    const std::string name = e["name"];
    EXPECT_EQ(e["path"], root_ + "/" + name);
    if (name == "alpha.txt") {
      // The time cannot be known in advance, so it is taken from the answer; the comparison then
      // covers all the other fields, and the time gets a check of its own below. A name that is
      // valid UTF-8 has no path_exact field.
      EXPECT_EQ(e.dump(), Json({{"name", "alpha.txt"},
                                {"path", p("alpha.txt")},
                                {"is_dir", false},
                                {"size", 3},
                                {"modified", e["modified"]},
                                {"is_hidden", false},
                                {"is_symlink", false}})
                              .dump());
      EXPECT_GT(e["modified"].get<uint64_t>(), 1700000000u);
    }
    if (name == "link") {
      EXPECT_FALSE(e["is_dir"]);
      EXPECT_TRUE(e["is_symlink"]);
    }
    if (name == "Zeta") {
      EXPECT_TRUE(e["is_dir"]);
    }
    if (name == "old") {
      EXPECT_EQ(e["modified"], 0);
    }
  }
  const Json with_hidden = list(root_, true);
  for (const Json& e : with_hidden["entries"]) {
    // Whether an item is hidden depends on the leading dot alone, for folders and files alike.
    EXPECT_EQ(e["is_hidden"], e["name"].get<std::string>()[0] == '.') << e["name"];
  }
  // The root and a name give "/name", never "//name".
  const Json top = list("/");
  for (const Json& e : top["entries"]) EXPECT_EQ(e["path"], "/" + e["name"].get<std::string>());
}

// The answers are written directly; they must read as the JSON library writes the same values,
// whatever bytes the names hold.
TEST_F(Browser, AnswersReadAsTheJsonLibraryWritesThem) {
  tree_.add({TreeEntry::text("tab\there", ""), TreeEntry::text("quote\"d", ""),
             TreeEntry::text("ctl\x01\x1F\x7F", ""), TreeEntry::dir("new\nline"),
             TreeEntry::text("odd\xFF/in\xC3", "")});
  // The first folder is sent with a trailing slash, the second with an invalid byte in its name;
  // both must be listed, and the body must still be proper JSON.
  for (const std::string& folder : {root_ + "/", p("odd\xFF")}) {
    const Reply r = call("list_directory", {{"path", folder}, {"includeHidden", true}});
    ASSERT_TRUE(r.ok) << r.body;
    // Parsing and dumping again gives the library's own spelling, so the two texts agree only if
    // escapes, separators and field order do. The parser also rejects bytes that are not UTF-8, so
    // a name copied raw into the body would fail here.
    EXPECT_EQ(r.body, Json::parse(r.body).dump());
  }
  EXPECT_EQ(list(p("odd\xFF"))["entries"][0]["path"], repair_utf8(p("odd\xFF/in\xC3")));
  const Reply info = call("get_file_info", {{"path", p("ctl\x01\x1F\x7F")}});
  ASSERT_TRUE(info.ok) << info.body;
  EXPECT_EQ(info.body, Json::parse(info.body).dump());
}

TEST_F(Browser, AFolderThatCannotBeReadGivesTheSystemsText) {
  tree_.add(TreeEntry::dir("closed"));
  ASSERT_EQ(::chmod(tree_.root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(p("closed").c_str(), 0), 0);
  const std::string folder = p("closed");
  // Root reads a folder whatever its mode, so the listing runs as another user, who first needs
  // the 0755 on the root to get this far. The child reports through its exit status, since an
  // expectation that failed inside it would not be seen by this process.
  const int status = vorpane::testing::run_unprivileged([&folder] {
    const FolderListing l = platform::posix_file_ops().list_folder(folder, true);
    return l.error == std::optional<std::string>("Permission denied (os error 13)") ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(Browser, FileInfoDescribesTheItemItself) {
  tree_.add(TreeEntry::symlink("dangling", "gone"));
  // The root has no last component, so its name is empty while its path stays "/".
  const Json root = value("get_file_info", {{"path", "/"}});
  EXPECT_EQ(root["name"], "");
  EXPECT_EQ(root["path"], "/");
  EXPECT_TRUE(root["is_dir"]);
  const Json link = value("get_file_info", {{"path", p("dangling")}});
  EXPECT_EQ(link["name"], "dangling");
  EXPECT_TRUE(link["is_symlink"]);
  EXPECT_FALSE(link["is_dir"]);
  // The last of these is the dangling link with a NUL behind it. Cut at the NUL it would be found,
  // so the refusal shows that the path is not shortened.
  for (const std::string& missing : {p("missing"), std::string(""), p("dangling") + '\0'}) {
    const Reply r = call("get_file_info", {{"path", missing}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.body, "This path does not exist.");
  }
}

// ---- Copies, moves, renames, new folders -----------------------------------------------------

TEST_F(Browser, TransfersRefuseWhatTheyMust) {
  tree_.add({TreeEntry::text("Data/a", "a"), TreeEntry::text("file", "mine"),
             TreeEntry::text("taken", "theirs"), TreeEntry::symlink("dead", "nowhere"),
             TreeEntry::fifo("pipe"), TreeEntry::fifo("withpipe/p")});
  struct Row {
    const char* command;
    std::string from, to;
    std::string error;  // empty: done
  };
  // The rows run one after the other on the same tree. Several share the destination x, so a
  // refused row that left something there would make the next one answer "already exists" instead
  // of its own error.
  const Row rows[] = {
      {"batch_copy", p("file"), p("taken"), p("taken") + " already exists."},
      {"batch_move", p("file"), p("taken"), p("taken") + " already exists."},
      {"batch_copy", p("file"), p("dead"), p("dead") + " already exists."},
      {"batch_copy", p("Data"), p("Data/Backup"),
       "A folder cannot be copied or moved into itself."},
      {"batch_move", p("Data"), p("Data/x/y"), "No such file or directory (os error 2)"},
      {"batch_copy", p("Data"), p("nowhere/Data"), "No such file or directory (os error 2)"},
      {"batch_copy", p("file"), p("nowhere/file"), "No such file or directory (os error 2)"},
      {"batch_copy", p("dead"), p("x"), "The item no longer exists."},
      {"batch_move", p("dead"), p("x"), "The item no longer exists."},
      {"batch_copy", p("missing"), p("x"), "The item no longer exists."},
      {"batch_copy", p("pipe"), p("x"), p("pipe") + " is a special file and cannot be copied."},
      {"batch_copy", p("withpipe"), p("x2"),
       p("withpipe/p") + " is a special file and cannot be copied. Nothing of it was left at " +
           p("x2") + "."},
      {"batch_copy", p("fi") + '\0' + "le", p("x"), "The item no longer exists."},
      {"batch_copy", p("file"), p("x") + '\0', "Invalid argument (os error 22)"},
      {"batch_copy", p("Data/../file"), p("x"),
       p("Data/../file") + ": path has an empty, \".\" or \"..\" component"},
      {"batch_copy", "file", p("x"), "file: path is not absolute"},
      {"batch_copy", p("Data"), p("Data2"), ""},
  };
  for (const Row& row : rows) {
    // A failure is listed under the source path exactly as it was sent, including a NUL or a ".."
    // in it.
    const Pairs failed = row.error.empty() ? Pairs{} : Pairs{{row.from, row.error}};
    const std::vector<std::string> done =
        row.error.empty() ? std::vector<std::string>{row.from} : std::vector<std::string>{};
    EXPECT_EQ(batch(row.command, {{row.from, row.to}}).dump(),
              result(row.error.empty(), done, failed).dump())
        << row.command << " " << row.from << " " << row.to;
  }
  EXPECT_EQ(file_contents(p("taken")), "theirs");
  EXPECT_EQ(file_contents(p("file")), "mine");
  EXPECT_TRUE(entry_exists(p("Data/a")));
  EXPECT_FALSE(entry_exists(p("Data/Backup")));
  EXPECT_FALSE(entry_exists(p("nowhere")));
  EXPECT_FALSE(entry_exists(p("x")));
  EXPECT_FALSE(entry_exists(p("x2")));
  // A batch without operations counts as a success.
  EXPECT_EQ(batch("batch_copy", {}).dump(), result(true, {}, {}).dump());
}

TEST_F(Browser, CopiesFollowLinksAndKeepModesAndTimes) {
  tree_.add({TreeEntry::text("src/f", "data"), TreeEntry::text("target/inner", "linked"),
             TreeEntry::symlink("src/to_folder", "../target"),
             TreeEntry::symlink("src/to_file", "f"), TreeEntry::text("one", "1")});
  // Mode and time are set to values that a newly written file would not get by itself, so finding
  // them on the copy proves that they were carried over.
  ASSERT_EQ(::chmod(p("src/f").c_str(), 0640), 0);
  const struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p("src/f").c_str(), old, 0), 0);
  // Two operations with one destination: the second finds the first's copy there.
  EXPECT_EQ(batch("batch_copy", {{p("src"), p("dst")}, {p("one"), p("dst")}}).dump(),
            result(false, {p("src")}, {{p("one"), p("dst") + " already exists."}}).dump());
  struct stat st {};
  ASSERT_EQ(::stat(p("dst/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  // lstat looks at the entry itself. With stat, a link copied as a link would pass for the folder
  // it points to.
  ASSERT_EQ(::lstat(p("dst/to_folder").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(file_contents(p("dst/to_folder/inner")), "linked");
  ASSERT_EQ(::lstat(p("dst/to_file").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(file_contents(p("dst/to_file")), "data");
}

TEST_F(Browser, ALinkCycleEndsTheCopy) {
  // The link lies in loop/sub, so its target ".." is loop itself. A copy that follows links would
  // go from loop to sub to up and back into loop without end.
  tree_.add({TreeEntry::text("loop/f", "x"), TreeEntry::symlink("loop/sub/up", "..")});
  const Json answer = batch("batch_copy", {{p("loop"), p("out")}});
  // What the destination holds then depends on the order the folder lists f and sub in.
  EXPECT_TRUE(answer["failed"][0][1].get<std::string>().starts_with(
      "A link inside " + p("loop") + " leads back to a folder being copied. "))
      << answer.dump();
}

// The hook creates the destination after the checks passed.
void create_destination(TransferStage stage, const std::string& to) {
  if (stage == TransferStage::kChecked) write_file(to, "arrived meanwhile");
}

TEST_F(Browser, ADestinationCreatedAfterTheCheckIsLeftAlone) {
  tree_.add({TreeEntry::text("file", "mine"), TreeEntry::text("dir/f", "x")});
  platform::set_transfer_hook_for_test(create_destination);
  for (const char* command : {"batch_copy", "batch_move"}) {
    for (const char* from : {"file", "dir"}) {
      // Each of the four rounds has a destination of its own, such as batch_copyfile, so the file
      // that the hook made in one round cannot be the reason for a refusal in the next.
      const std::string to = p(std::string(command) + from);
      EXPECT_EQ(batch(command, {{p(from), to}}).dump(),
                result(false, {}, {{p(from), to + " already exists."}}).dump());
      EXPECT_EQ(file_contents(to), "arrived meanwhile");
    }
  }
  // Renaming passes through the same stage and so meets the same hook, but it answers with a
  // failed reply instead of an entry in a list.
  const Reply renamed = call("rename_file", {{"src", p("file")}, {"dst", p("renamed")}});
  EXPECT_EQ(renamed.body, p("renamed") + " already exists.");
  EXPECT_EQ(file_contents(p("renamed")), "arrived meanwhile");
  EXPECT_EQ(file_contents(p("file")), "mine");
}

TEST_F(Browser, RenameAndCreateFolder) {
  tree_.add(
      {TreeEntry::text("report.txt", "r"), TreeEntry::text("other", "o"), TreeEntry::dir("have")});
  struct Row {
    const char* command;
    Json args;
    std::string error;  // empty: null answer
  };
  // The order matters: the second row renames the file under the name the first one gave it, and
  // a/b/c makes the folder a exist. The two paths with ".." and "." could therefore be resolved by
  // the system, so their refusal comes from the check of the path text.
  const Row rows[] = {
      {"rename_file", {{"src", p("report.txt")}, {"dst", p("Report.txt")}}, ""},
      {"rename_file",
       {{"src", p("Report.txt")}, {"dst", p("other")}},
       p("other") + " already exists."},
      {"rename_file", {{"src", p("missing")}, {"dst", p("x")}}, "The item no longer exists."},
      {"create_directory", {{"path", p("have")}}, ""},
      {"create_directory", {{"path", p("a/b/c")}}, ""},
      {"create_directory", {{"path", p("other")}}, "File exists (os error 17)"},
      {"create_directory", {{"path", p("other/x")}}, "Not a directory (os error 20)"},
      {"create_directory", {{"path", p("n") + '\0'}}, "Invalid argument (os error 22)"},
      {"create_directory", {{"path", "made-here"}}, "made-here: path is not absolute"},
      {"create_directory",
       {{"path", p("a/../b")}},
       p("a/../b") + ": path has an empty, \".\" or \"..\" component"},
      {"create_directory",
       {{"path", p("a/./d")}},
       p("a/./d") + ": path has an empty, \".\" or \"..\" component"},
  };
  for (const Row& row : rows) {
    const Reply r = call(row.command, row.args);
    EXPECT_EQ(r.ok, row.error.empty()) << row.args.dump();
    EXPECT_EQ(r.body, row.error.empty() ? "null" : row.error) << row.args.dump();
  }
  EXPECT_EQ(file_contents(p("Report.txt")), "r");
  EXPECT_EQ(file_contents(p("other")), "o");
  EXPECT_TRUE(entry_exists(p("a/b/c")));
  // A relative path would have been created in the working directory of the test, so that is where
  // this looks.
  EXPECT_FALSE(entry_exists("made-here"));
  EXPECT_FALSE(entry_exists(p("b")));
  EXPECT_FALSE(entry_exists(p("a/d")));
}

// What leaves its place passes the protected test; writing a new item into a protected folder
// stays allowed, and replaces nothing.
TEST_F(Browser, MovesAndRenamesLeaveProtectedPlacesWhereTheyAre) {
  tree_.add({TreeEntry::text("home/.ssh/id", "key"), TreeEntry::text("home/notes", "n"),
             TreeEntry::text("keep/k", "kk"), TreeEntry::text("free/f", "ff"),
             TreeEntry::text("file", "x"), TreeEntry::text("keep2/x", "x2")});
  // Two sources of protection are at work: .ssh counts because it lies in the profile folder set
  // here, and keep and keep2 because they are in the list of the scan state.
  services_.home = p("home");
  *states_.scan->protected_paths.lock() = {p("keep"), p("keep2")};
  const std::string in_folder = " is, or holds, a protected location.";
  struct Row {
    const char* command;
    std::string from, to;
    std::string error;  // empty: done
  };
  // The wording tells the cases apart. .ssh is a protected place and home holds one, so both read
  // "is, or holds"; a file below such a place reads "is in". Copying out of .ssh is allowed, since
  // the original stays where it is.
  const Row rows[] = {
      {"batch_move", p("home/.ssh"), p("ssh"), p("home/.ssh") + in_folder},
      {"batch_move", p("home/.ssh/id"), p("id"),
       p("home/.ssh/id") + " is in a protected location."},
      {"batch_move", p("home"), p("home2"), p("home") + in_folder},
      {"batch_move", p("keep"), p("kept"), p("keep") + in_folder},
      {"rename_file", p("keep/k"), p("keep/k2"), p("keep/k") + " is in a protected location."},
      {"rename_file", p("home/.ssh"), p("home/ssh"), p("home/.ssh") + in_folder},
      {"rename_file", p("keep2"), p("keep3"), p("keep2") + in_folder},
      // Writing into them: allowed, never over what is there.
      {"batch_copy", p("file"), p("home/.ssh/authorized_keys"), ""},
      {"batch_copy", p("file"), p("home/.ssh/id"), p("home/.ssh/id") + " already exists."},
      {"batch_move", p("free/f"), p("keep/f"), ""},
      {"batch_copy", p("home/.ssh"), p("ssh-copy"), ""},
      {"rename_file", p("home/notes"), p("home/notes2"), ""},
  };
  for (const Row& row : rows) {
    // rename_file reports a refusal as a failed reply, while a batch succeeds as a call and lists
    // the refusal. Both are brought to one text here, and an empty text means the operation was
    // done.
    std::string error;
    if (std::string(row.command) == "rename_file") {
      const Reply r = call(row.command, {{"src", row.from}, {"dst", row.to}});
      error = r.ok ? "" : r.body;
    } else {
      const Json answer = batch(row.command, {{row.from, row.to}});
      if (!answer["failed"].empty()) error = answer["failed"][0][1];
    }
    EXPECT_EQ(error, row.error) << row.command << " " << row.from;
  }
  EXPECT_EQ(file_contents(p("home/.ssh/id")), "key");
  EXPECT_EQ(file_contents(p("keep/k")), "kk");
  EXPECT_EQ(file_contents(p("keep2/x")), "x2");
  EXPECT_EQ(file_contents(p("home/.ssh/authorized_keys")), "x");
  EXPECT_EQ(file_contents(p("keep/f")), "ff");
  EXPECT_EQ(file_contents(p("ssh-copy/id")), "key");
  EXPECT_EQ(file_contents(p("home/notes2")), "n");
  // These are the destinations of the refused rows; one that exists would mean that something was
  // moved before the refusal.
  for (const char* never : {"ssh", "id", "home2", "kept", "keep/k2", "home/ssh", "keep3"}) {
    EXPECT_FALSE(entry_exists(p(never))) << never;
  }
  EXPECT_EQ(value("create_directory", {{"path", p("keep/new")}}), nullptr);
  EXPECT_TRUE(entry_exists(p("keep/new")));
}

TEST_F(Browser, AFailedJobAnswersTheBatchPair) {
  ThrowingOps broken;
  services_.ops = &broken;
  // The exception ends the job without a result for any single operation, so the failure is listed
  // once under "<batch>" in place of a path. The reply itself still has the usual shape, so a
  // caller needs no second way to read it.
  const Json answer = batch("batch_copy", {{p("a"), p("b")}});
  EXPECT_FALSE(answer["success"]);
  EXPECT_EQ(answer["succeeded"], Json::array());
  ASSERT_EQ(answer["failed"].size(), 1u);
  EXPECT_EQ(answer["failed"][0][0], "<batch>");
  EXPECT_NE(answer["failed"][0][1].get<std::string>().find("the copy broke"), std::string::npos);
  const Json listing = list(p("a"));
  // The path is empty because the listing that would have filled it in was never made.
  EXPECT_EQ(listing["path"], "");
  EXPECT_NE(listing["error"].get<std::string>().find("the listing broke"), std::string::npos);
}

TEST_F(Browser, OperationsMustBePairsOfTexts) {
  // Four wrong shapes: no list at all, a pair with one text, a pair with a number, and a text
  // where a pair should be. They are refused as a whole, before any operation runs.
  for (const Json& bad : {Json(1), Json::array({Json::array({"a"})}),
                          Json::array({Json::array({"a", 1})}), Json::array({"a"})}) {
    const Reply r = call("batch_move", {{"operations", bad}});
    EXPECT_FALSE(r.ok);
    // A search from position 0 that returns 0 means that the text starts this way. What follows
    // names the mistake and differs from row to row.
    EXPECT_EQ(r.body.rfind("invalid args `operations` for command `batch_move`: ", 0), 0u)
        << r.body;
  }
}

// ---- Across volumes ----------------------------------------------------------------------------

// A folder on another file system (a tmpfs under /dev/shm), or nothing.
class OtherVolume {
 public:
  explicit OtherVolume(const std::string& here) {
    struct stat a {
    }, b{};
    char templ[] = "/dev/shm/vorpane-browser-XXXXXX";
    // Both conditions are needed: a rename fails between two file systems only, so the device
    // numbers must differ, and the folder must be one this process can create. If either fails,
    // root_ stays empty and ok() is false.
    if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev ||
        ::mkdtemp(templ) == nullptr) {
      return;
    }
    root_ = templ;
  }
  ~OtherVolume() {
    // Nothing is removed unless the constructor made the folder; with an empty root_ the command
    // would have no path of its own.
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
  }
  bool ok() const { return !root_.empty(); }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

 private:
  std::string root_;
};

void change_source(TransferStage stage, const std::string& from) {
  // Acts between the copy and the removal of the original. It adds a file the copy has never seen
  // and makes another one longer, so a removal that trusted the earlier copy would lose both.
  if (stage != TransferStage::kCopied) return;
  write_file(from + "/added", "new");
  write_file(from + "/grows", "grown since the copy");
}

TEST_F(Browser, MovesAcrossVolumesRemoveOnlyWhatTheyCopied) {
  OtherVolume other(root_);
  if (!other.ok()) GTEST_SKIP() << "/dev/shm is not another file system here";
  tree_.add({TreeEntry::text("file", "f"), TreeEntry::text("target/t", "kept"),
             TreeEntry::symlink("link", "target"), TreeEntry::text("busy/grows", "g"),
             TreeEntry::text("busy/still", "s"), TreeEntry::text("whole/a/b", "b")});
  // The file, the link and the folder go in one request. The link arrives as a folder with the
  // contents of its target, yet only the link is removed here: target/t has to stay.
  EXPECT_EQ(batch("batch_move", {{p("file"), other.path("file")},
                                 {p("link"), other.path("link")},
                                 {p("whole"), other.path("whole")}})
                .dump(),
            result(true, {p("file"), p("link"), p("whole")}, {}).dump());
  EXPECT_FALSE(entry_exists(p("file")));
  EXPECT_EQ(file_contents(other.path("file")), "f");
  EXPECT_FALSE(entry_exists(p("link")));
  struct stat st {};
  ASSERT_EQ(::lstat(other.path("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(file_contents(p("target/t")), "kept");
  EXPECT_FALSE(entry_exists(p("whole")));
  EXPECT_EQ(file_contents(other.path("whole/a/b")), "b");

  platform::set_transfer_hook_for_test(change_source);
  // "still" did not change after it was copied and may go. "grows" differs from what was read, and
  // "added" was never read, so both stay in the source and the answer is a failure that names
  // where the two versions lie.
  const Json answer = batch("batch_move", {{p("busy"), other.path("busy")}});
  EXPECT_FALSE(answer["success"]);
  EXPECT_EQ(answer["failed"][0][1],
            "Copied, but could not remove the original: " + p("busy/grows") +
                " changed while it was copied. What was not removed is still at " + p("busy") +
                "; the copy at " + other.path("busy") +
                " holds what was read before the change, which may differ from the original.");
  EXPECT_EQ(file_contents(p("busy/added")), "new");
  EXPECT_EQ(file_contents(p("busy/grows")), "grown since the copy");
  EXPECT_FALSE(entry_exists(p("busy/still")));
  EXPECT_EQ(file_contents(other.path("busy/still")), "s");

  const Reply renamed = call("rename_file", {{"src", p("target")}, {"dst", other.path("t2")}});
  // Renaming does not fall back to copying: between volumes it answers with the system's error and
  // leaves the item alone.
  EXPECT_EQ(renamed.body, "Invalid cross-device link (os error 18)");
  EXPECT_TRUE(entry_exists(p("target/t")));

  // /dev/shm lies in a protected location, so the engine's rename is never asked to go there.
  tree_.add(TreeEntry::text("replaced", "r"));
  EXPECT_EQ(value("move_files", moves({{p("replaced"), other.path("r")}}))["failed"][0][1],
            other.path("r") + " is in a protected location.");
  EXPECT_TRUE(entry_exists(p("replaced")));
}

// ---- Deletes and moves of named items ----------------------------------------------------------

TEST_F(Browser, DeleteFilesToTheTrashAndForGood) {
  tree_.add({TreeEntry::text("folder/inside", "i"), TreeEntry::text("file", "f"),
             TreeEntry::text("target/t", "t"), TreeEntry::symlink("link", "target"),
             TreeEntry::text("readonly", "r"), TreeEntry::dir("plain")});
  ASSERT_EQ(::chmod(p("readonly").c_str(), 0444), 0);
  // The path is "fi", a NUL and "le". The expected message gives the position of the NUL, counted
  // from 0, which equals the length of the text before it.
  const std::string nul = p("fi") + '\0' + "le";
  Json answer =
      value("delete_files", {{"paths", {p("folder"), nul, p("missing")}}, {"useTrash", true}});
  EXPECT_EQ(answer.dump(),
            result(false, {p("folder")},
                   {{nul, "nul byte found in provided data at position: " +
                              std::to_string(p("fi").size())},
                    {p("missing"),
                     "Error during a `trash` operation: No such file or directory (os error 2): " +
                         p("missing")}},
                   "deleted")
                .dump());
  EXPECT_FALSE(entry_exists(p("folder")));
  EXPECT_EQ(file_contents(data_home().path("Trash/files/folder/inside")), "i");

  // The permanent delete takes files and links, but not a folder, even an empty one. Removing the
  // link leaves its target alone. The read-only file goes as well, because deleting depends on the
  // rights to the folder and not on the mode of the file.
  answer = value("delete_files", {{"paths", {p("plain"), p("link"), p("readonly"), p("file")}},
                                  {"useTrash", false}});
  EXPECT_EQ(answer.dump(), result(false, {p("link"), p("readonly"), p("file")},
                                  {{p("plain"), "Could not delete " + p("plain") + "."}}, "deleted")
                               .dump());
  EXPECT_TRUE(entry_exists(p("plain")));
  EXPECT_EQ(file_contents(p("target/t")), "t");
  EXPECT_EQ(value("delete_files", {{"paths", Json::array()}, {"useTrash", false}}).dump(),
            result(true, {}, {}, "deleted").dump());
}

// ---- Names that are not valid UTF-8 ------------------------------------------------------------

// A text with every "%" turned into a NUL, so that exact forms read as "bad%ff".
std::string nul(std::string text) {
  // A real "%" cannot be written in a text passed through here, as it would turn into a NUL too.
  std::replace(text.begin(), text.end(), '%', '\0');
  return text;
}

// One name of the table below: its bytes, its exact form, and what it holds.
struct OddName {
  const char* what;
  std::string bytes;
  std::string form;
};

const std::vector<OddName>& odd_names() {
  // The exact form writes a NUL and two hex digits for a byte that cannot be shown as it is. A NUL
  // cannot occur in a file name, so the form cannot clash with a real one. A real U+FFFD is
  // written this way too, since it looks like a replaced byte; ordinary non-ASCII text stays as it
  // is.
  static const std::vector<OddName> kNames = {
      {"an invalid byte", "bad\xff.txt", nul("bad%ff.txt")},
      {"a real U+FFFD", "bad\xef\xbf\xbd.txt", nul("bad%ef%bf%bd.txt")},
      {"a lone continuation byte", "\x80lone", nul("%80lone")},
      {"an overlong form", "over\xc0\xaf", nul("over%c0%af")},
      {"valid non-ASCII", "caf\xc3\xa9", "caf\xc3\xa9"},
  };
  return kNames;
}

// Every name in "odd" (where the invalid byte and the real U+FFFD show as the same text): each is
// listed with its exact form, and every command sent that form acts on that very file; the shown
// text of the two is refused by every command and touches neither.
TEST_F(Browser, ExactFormsReachTheListedFileAndASharedTextIsRefused) {
  // The content of each file is its own description. Reading a file, or just its size, thus tells
  // which of the similar names a command acted on.
  for (const OddName& n : odd_names()) tree_.add(TreeEntry::text("odd/" + n.bytes, n.what));
  tree_.add({TreeEntry::dir("copies"), TreeEntry::dir("moved")});
  const Json listing = list(p("odd"));
  ASSERT_EQ(listing["entries"].size(), odd_names().size());
  for (const OddName& n : odd_names()) {
    SCOPED_TRACE(n.what);
    const bool lossy = n.form != n.bytes;
    const std::string form = p("odd/") + n.form;
    // Listed under its shown text, with the exact form beside it when that text holds U+FFFD.
    int found = 0;
    for (const Json& e : listing["entries"]) {
      // Takes the exact form where the entry has one and the shown path otherwise, which is also
      // how a client would choose the path to send back. One match per name means that no two
      // entries share a form.
      if (e.value("path_exact", e["path"].get<std::string>()) != form) continue;
      ++found;
      EXPECT_EQ(e["name"], repair_utf8(n.bytes));
      EXPECT_EQ(e["path"], repair_utf8(p("odd/" + n.bytes)));
      EXPECT_EQ(e.contains("path_exact"), lossy);
    }
    EXPECT_EQ(found, 1);
    EXPECT_EQ(value("get_file_info", {{"path", form}})["size"], std::string(n.what).size());

    // Copied, renamed, moved and deleted through its form: each step on disk, the source kept.
    const std::string copy = p("copies/") + n.form;
    EXPECT_EQ(batch("batch_copy", {{form, copy}})["success"], true);
    EXPECT_EQ(file_contents(p("copies/" + n.bytes)), n.what);
    ASSERT_TRUE(value("rename_file", {{"src", copy}, {"dst", copy + "-2"}}).is_null());
    EXPECT_EQ(file_contents(p("copies/" + n.bytes + "-2")), n.what);
    EXPECT_EQ(batch("batch_move", {{copy + "-2", p("moved/") + n.form}})["success"], true);
    EXPECT_EQ(value("move_files", moves({{p("moved/") + n.form, copy}}))["success"], true);
    EXPECT_EQ(
        value("delete_files", {{"paths", Json::array({copy})}, {"useTrash", false}})["success"],
        true);
    EXPECT_FALSE(entry_exists(p("copies/" + n.bytes)));
    ASSERT_TRUE(value("create_directory", {{"path", p("copies/") + n.form + "-dir"}}).is_null());
    EXPECT_TRUE(entry_exists(p("copies/" + n.bytes + "-dir")));
    EXPECT_EQ(list(p("copies/") + n.form + "-dir")["entries"].size(), 0u);
    EXPECT_EQ(file_contents(p("odd/" + n.bytes)), n.what);
  }

  // The text both show as: refused by every command, both files as they were.
  const std::string shared = repair_utf8(p("odd/bad\xff.txt"));
  const std::string refusal =
      shared +
      ": names more than one item (names that are not valid UTF-8 show as the same text); "
      "choose it again from a fresh listing";
  EXPECT_EQ(value("delete_files",
                  {{"paths", Json::array({shared})}, {"useTrash", false}})["failed"][0][1],
            refusal);
  EXPECT_EQ(
      value("delete_files", {{"paths", Json::array({shared})}, {"useTrash", true}})["failed"][0][1],
      refusal);
  // The destination is the same free name for copies and moves, so one check afterwards shows that
  // none of them went through.
  EXPECT_EQ(batch("batch_move", {{shared, p("moved/x")}})["failed"][0][1], refusal);
  EXPECT_EQ(batch("batch_copy", {{shared, p("moved/x")}})["failed"][0][1], refusal);
  EXPECT_EQ(value("move_files", moves({{shared, p("moved/x")}}))["failed"][0][1], refusal);
  EXPECT_EQ(call("rename_file", {{"src", shared}, {"dst", p("moved/x")}}).body, refusal);
  EXPECT_EQ(call("get_file_info", {{"path", shared}}).body, refusal);
  EXPECT_FALSE(entry_exists(p("moved/x")));
  EXPECT_EQ(file_contents(p("odd/bad\xff.txt")), "an invalid byte");
  EXPECT_EQ(file_contents(p("odd/bad\xef\xbf\xbd.txt")), "a real U+FFFD");

  // A text only one name shows as names that one; the Trash takes exactly the item of a form.
  EXPECT_EQ(value("get_file_info", {{"path", repair_utf8(p("odd/\x80lone"))}})["size"], 24u);
  const std::string picked = p("odd/") + odd_names()[0].form;
  // The answer lists the item under its shown text, although the request named it by its exact
  // form.
  EXPECT_EQ(
      value("delete_files", {{"paths", Json::array({picked})}, {"useTrash", true}})["deleted"][0],
      shared);
  EXPECT_FALSE(entry_exists(p("odd/bad\xff.txt")));
  EXPECT_EQ(file_contents(p("odd/bad\xef\xbf\xbd.txt")), "a real U+FFFD");
  // In the Trash the file keeps its raw bytes as its name, not the form and not the shown text.
  EXPECT_EQ(file_contents(data_home().path("Trash/files/bad\xff.txt")), "an invalid byte");
  // The folder of an invalid name lists its items with their forms too.
  tree_.add(TreeEntry::text("dir\xff/in", "in"));
  const Json inner = list(p(nul("dir%ff")));
  // The folder's own form is carried over to the paths of its items, so an item with an ordinary
  // name, like "in", needs a form too.
  EXPECT_EQ(inner["path_exact"], p(nul("dir%ff")));
  EXPECT_EQ(inner["entries"][0]["path_exact"], p(nul("dir%ff/in")));
}

TEST_F(Browser, ProtectedItemsAreRefusedAndTheRestStillRuns) {
  tree_.add({TreeEntry::text("keep/file", "k"), TreeEntry::text("free", "f"),
             TreeEntry::text("free2", "f2"), TreeEntry::symlink("way", "keep")});
  *states_.scan->protected_paths.lock() = {p("keep")};
  for (const bool trash : {true, false}) {
    // The item that may go stands last, behind three refusals, to show that a refusal does not end
    // the request. Each round uses up a file, so the two rounds take free and free2. The root is
    // refused because it holds keep.
    const Json answer = value(
        "delete_files", {{"paths", {p("keep/file"), p("keep"), root_, p(trash ? "free" : "free2")}},
                         {"useTrash", trash}});
    EXPECT_EQ(answer["deleted"], Json::array({p(trash ? "free" : "free2")}));
    EXPECT_EQ(answer["failed"][0][1], p("keep/file") + " is in a protected location.");
    EXPECT_EQ(answer["failed"][1][1], p("keep") + " is, or holds, a protected location.");
    EXPECT_EQ(answer["failed"][2][1], root_ + " is, or holds, a protected location.");
  }
  // A link on the way does not lead around the test: nothing is removed through it.
  Json answer = value("delete_files", {{"paths", {p("way/file")}}, {"useTrash", false}});
  EXPECT_FALSE(answer["success"]);
  answer = value("delete_files", {{"paths", {p("way/file")}}, {"useTrash", true}});
  EXPECT_FALSE(answer["success"]);
  EXPECT_EQ(file_contents(p("keep/file")), "k");

  tree_.add({TreeEntry::text("m1", "1"), TreeEntry::text("m2", "2")});
  // Unlike the batch commands, move_files also refuses a protected destination and replaces an
  // existing one. The first move of m1 is refused and the second goes through, so m1 appears in
  // both lists.
  answer = value("move_files", moves({{p("keep/file"), p("out")},
                                      {p("m1"), p("keep/m1")},
                                      {p("m1"), p("m2")},
                                      {p("gone"), p("m3")}}));
  EXPECT_EQ(answer.dump(),
            result(false, {p("m1")},
                   {{p("keep/file"), p("keep/file") + " is in a protected location."},
                    {p("m1"), p("keep/m1") + " is in a protected location."},
                    {p("gone"), "Could not move " + p("gone") + " to " + p("m3") + "."}},
                   "deleted")
                .dump());
  EXPECT_EQ(file_contents(p("m2")), "1");  // an existing `to` is replaced
  EXPECT_EQ(file_contents(p("keep/file")), "k");
}

// The desktop blur as this platform can tell it: whether the calling window's screen is
// composited, in words; it never claims a blur no desktop reports.
TEST_F(Browser, DesktopBlurStatusSaysWhatTheScreenAllows) {
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  ::setenv("XDG_SESSION_TYPE", "x11", 1);
  // "gone" is left out on purpose: a label without a window and a call without any window must
  // give the same sentence.
  services_.composited = {{"main", true}, {"plain", false}};
  struct Row {
    std::optional<std::string> window;
    std::string detail;
  };
  const Row rows[] = {
      {"main",
       "The screen is composited, so the desktop shows through a translucent window; this "
       "desktop does not say whether it blurs it."},
      {"plain", "The screen is not composited, so the desktop cannot show through the window."},
      {"gone", "vorpane has no window on a desktop here, so nothing lies behind it to blur."},
      {std::nullopt, "vorpane has no window on a desktop here, so nothing lies behind it to blur."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.window.value_or("no window"));
    context_.window = row.window;
    const Json first = value("desktop_blur_status", Json::object());
    // Asked twice, the command must answer the same, so a first call may not change what a later
    // one says.
    EXPECT_EQ(first.dump(), value("desktop_blur_status", Json::object()).dump());
    EXPECT_EQ(first.dump(), Json({{"desktop", "GNOME"},
                                  {"session", "x11"},
                                  {"provider", nullptr},
                                  {"active", false},
                                  {"listed", false},
                                  {"window_class", "shell_tests"},
                                  {"window_opacity", nullptr},
                                  {"focused_unblurred", false},
                                  {"detail", row.detail}})
                                .dump());
  }
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("XDG_SESSION_TYPE");
}

// ---- Items reached through a linked folder ------------------------------------------------------

// The link and the folder the hooks below turn it to, after the checks.
std::string g_link;
// Kept in globals because the hooks are plain functions and cannot carry a test's values with
// them. mount_over_copied further down uses this one as the folder to mount. A test has to set
// them before it installs the hook.
std::string g_turn_to;

// Makes the link anew and does not change it in place, as a link's target cannot be rewritten. It
// can run more than once, and each time the link ends up at the same folder.
void turn_link() {
  ::unlink(g_link.c_str());
  ASSERT_EQ(::symlink(g_turn_to.c_str(), g_link.c_str()), 0);
}
void turn_link_after_check(TransferStage stage, const std::string&) {
  if (stage == TransferStage::kChecked) turn_link();
}
void turn_link_before_removal(std::string_view) { turn_link(); }

TEST_F(Browser, ItemsReachedThroughALinkedFolderCanBeTidied) {
  // The targets are relative to the folder of the link: ../disk/Docs, seen from home, is
  // disk/Docs. Documents leads to an ordinary folder and Kept to a protected one, so following a
  // link is allowed in itself and the place it leads to decides.
  tree_.add({TreeEntry::text("disk/Docs/a", "a"), TreeEntry::text("disk/Docs/b", "b"),
             TreeEntry::text("disk/Docs/linked-trashed", "c"), TreeEntry::text("disk/Docs/d", "d"),
             TreeEntry::text("disk/Docs/e", "e"), TreeEntry::text("disk/Docs/sub/s", "s"),
             TreeEntry::symlink("home/Documents", "../disk/Docs"),
             TreeEntry::text("keep/k", "protected"), TreeEntry::symlink("home/Kept", "../keep")});
  *states_.scan->protected_paths.lock() = {p("keep")};
  const std::string docs = p("home/Documents");
  EXPECT_EQ(
      batch("batch_move", {{docs + "/a", p("home/a")}, {docs + "/sub", p("home/sub")}}).dump(),
      result(true, {docs + "/a", docs + "/sub"}, {}).dump());
  EXPECT_EQ(call("rename_file", {{"src", docs + "/b"}, {"dst", docs + "/b2"}}).body, "null");
  EXPECT_EQ(
      value("delete_files", {{"paths", {docs + "/linked-trashed"}}, {"useTrash", true}}).dump(),
      result(true, {docs + "/linked-trashed"}, {}, "deleted").dump());
  EXPECT_EQ(value("delete_files", {{"paths", {docs + "/d"}}, {"useTrash", false}}).dump(),
            result(true, {docs + "/d"}, {}, "deleted").dump());
  EXPECT_EQ(value("move_files", moves({{docs + "/e", docs + "/e2"}})).dump(),
            result(true, {docs + "/e"}, {}, "deleted").dump());
  EXPECT_EQ(file_contents(p("home/a")), "a");
  EXPECT_EQ(file_contents(p("home/sub/s")), "s");
  EXPECT_EQ(file_contents(p("disk/Docs/b2")), "b");
  EXPECT_EQ(file_contents(p("disk/Docs/e2")), "e");
  // Checked by the real path, which shows that the items left the folder itself and that the link
  // was not merely replaced.
  for (const char* gone : {"a", "sub", "b", "linked-trashed", "d", "e"}) {
    EXPECT_FALSE(entry_exists(p("disk/Docs/") + gone)) << gone;
  }
  // Put in the Trash by its real path: restored to the real folder.
  EXPECT_EQ(file_contents(data_home().path("Trash/files/linked-trashed")), "c");
  EXPECT_NE(file_contents(data_home().path("Trash/info/linked-trashed.trashinfo"))
                .find("Path=" + p("disk/Docs/linked-trashed")),
            std::string::npos);

  // Behind a link, a protected folder is still protected.
  const std::string kept = p("home/Kept/k");
  for (const bool trash : {true, false}) {
    // The refusal names the path that was sent, through the link, although the protection was
    // found at the folder behind it.
    EXPECT_EQ(value("delete_files", {{"paths", {kept}}, {"useTrash", trash}}).dump(),
              result(false, {}, {{kept, kept + " is in a protected location."}}, "deleted").dump());
  }
  EXPECT_EQ(batch("batch_move", {{kept, p("k")}})["failed"][0][1],
            kept + " is in a protected location.");
  EXPECT_EQ(file_contents(p("keep/k")), "protected");
}

// The linked folder is resolved once: turning the link to a protected folder after the checks
// does not turn the act there.
TEST_F(Browser, ALinkTurnedAfterTheCheckDoesNotTurnTheAct) {
  // Both folders hold an x and a y with different contents. If the act went to where the link
  // points later, the moved text would be "kx" or keep/y would be missing.
  tree_.add({TreeEntry::text("disk/x", "moved"), TreeEntry::text("disk/y", "deleted"),
             TreeEntry::text("keep/x", "kx"), TreeEntry::text("keep/y", "ky"),
             TreeEntry::symlink("Docs", "disk")});
  *states_.scan->protected_paths.lock() = {p("keep")};
  g_link = p("Docs");
  g_turn_to = p("keep");
  platform::set_transfer_hook_for_test(turn_link_after_check);
  EXPECT_EQ(batch("batch_move", {{p("Docs/x"), p("x")}}).dump(),
            result(true, {p("Docs/x")}, {}).dump());
  EXPECT_EQ(file_contents(p("x")), "moved");
  // The hook has left the link pointing at keep, so it is set back to disk before the delete is
  // tried; otherwise the check itself would already refuse.
  ASSERT_EQ(::unlink(p("Docs").c_str()), 0);
  ASSERT_EQ(::symlink("disk", p("Docs").c_str()), 0);
  engine::set_removal_hook_for_test(turn_link_before_removal);
  EXPECT_EQ(value("delete_files", {{"paths", {p("Docs/y")}}, {"useTrash", false}}).dump(),
            result(true, {p("Docs/y")}, {}, "deleted").dump());
  EXPECT_FALSE(entry_exists(p("disk/y")));
  EXPECT_EQ(file_contents(p("keep/x")), "kx");
  EXPECT_EQ(file_contents(p("keep/y")), "ky");
}

// ---- Mounts ------------------------------------------------------------------------------------

void mount_over_copied(TransferStage stage, const std::string& from) {
  if (stage != TransferStage::kCopied) return;
  // Covers the folder "empty" of the source after it was copied, so the source now holds files
  // that were not part of the copy and belong to another folder.
  ASSERT_EQ(::mount(g_turn_to.c_str(), (from + "/empty").c_str(), nullptr, MS_BIND, nullptr), 0);
}

// A bind mount (same device) or a tmpfs inside an item is never moved, emptied or put in the
// Trash with it; a mount that appears once the copy is made stops the emptying before anything
// goes.
TEST_F(Browser, MountsInsideAnItemAreNeverTakenAlong) {
  if (!private_mounts()) GTEST_SKIP() << "this process may not make a mount namespace";
  tree_.add({TreeEntry::text("Keys/id", "secret"), TreeEntry::text("Proj/a", "a"),
             TreeEntry::dir("Proj/keys"), TreeEntry::text("Proj2/b", "b"),
             TreeEntry::dir("Proj2/t"), TreeEntry::text("Proj3/c", "c"),
             TreeEntry::dir("Proj3/empty"), TreeEntry::dir("Other")});
  // Another file system for the moves across volumes.
  mount_at("tmpfs", p("Other"));
  const auto other = [this](const std::string& rel) { return p("Other/" + rel); };
  // A bind mount shows the same device number as the folder around it, so comparing numbers cannot
  // find it. The tmpfs in Proj2 is the case that such a comparison would find.
  mount_at(p("Keys"), p("Proj/keys"));
  mount_at("tmpfs", p("Proj2/t"));
  write_file(p("Proj2/t/on-tmpfs"), "t");
  const std::string holds =
      " is, or holds, a mount point, and nothing is taken from another mount.";
  struct Row {
    const char* command;
    std::string from, to;  // to: "" for delete_files, "trash" to use the Trash
    std::string item;      // the item refused
  };
  // The refusal names the item that was asked for, even when the mount lies deeper inside it. Both
  // kinds of move are tried, within the volume and to another one, since the first could carry the
  // mount along and the second could empty it.
  const Row rows[] = {
      {"batch_move", p("Proj"), p("Moved"), p("Proj")},
      {"rename_file", p("Proj"), p("Renamed"), p("Proj")},
      {"move_files", p("Proj"), p("Moved2"), p("Proj")},
      {"delete_files", p("Proj"), "trash", p("Proj")},
      {"delete_files", p("Proj/keys"), "trash", p("Proj/keys")},
      {"batch_move", p("Proj2"), p("Moved3"), p("Proj2")},
      {"batch_move", p("Proj"), other("Proj"), p("Proj")},
      {"batch_move", p("Proj2"), other("Proj2"), p("Proj2")},
  };
  for (const Row& row : rows) {
    std::string error;
    if (std::string(row.command) == "rename_file") {
      error = call(row.command, {{"src", row.from}, {"dst", row.to}}).body;
    } else if (std::string(row.command) == "delete_files") {
      error = value(row.command,
                    {{"paths", {row.from}}, {"useTrash", row.to == "trash"}})["failed"][0][1];
    } else if (std::string(row.command) == "move_files") {
      error = value(row.command, moves({{row.from, row.to}}))["failed"][0][1];
    } else {
      error = batch(row.command, {{row.from, row.to}})["failed"][0][1];
    }
    EXPECT_EQ(error, row.item + holds) << row.command << " " << row.from << " " << row.to;
  }
  EXPECT_EQ(file_contents(p("Keys/id")), "secret");
  // Read through the mount point, this also shows that the mount itself is still in place.
  EXPECT_EQ(file_contents(p("Proj/keys/id")), "secret");
  EXPECT_EQ(file_contents(p("Proj/a")), "a");
  EXPECT_EQ(file_contents(p("Proj2/b")), "b");
  EXPECT_EQ(file_contents(p("Proj2/t/on-tmpfs")), "t");
  for (const char* never : {"Moved", "Renamed", "Moved2", "Moved3"}) {
    EXPECT_FALSE(entry_exists(p(never))) << never;
  }
  for (const char* never : {"Trash/files/Proj", "Trash/files/keys"}) {
    EXPECT_FALSE(entry_exists(data_home().path(never))) << never;
  }
  EXPECT_FALSE(entry_exists(other("Proj")));
  EXPECT_FALSE(entry_exists(other("Proj2")));

  // The mount appears after the copy, before the emptying: nothing of the source goes.
  g_turn_to = p("Keys");
  platform::set_transfer_hook_for_test(mount_over_copied);
  // Noted before the mount exists, because the hook has no access to the fixture. TearDown does
  // not check the result of unmounting, so the entry does no harm if the hook never ran.
  mounts_.push_back(p("Proj3/empty"));
  EXPECT_EQ(batch("batch_move", {{p("Proj3"), other("Proj3")}})["failed"][0][1],
            "Copied, but could not remove the original: " + p("Proj3") +
                " holds another file system, which is never removed. What was not removed is "
                "still at " +
                p("Proj3") + "; the copy at " + other("Proj3") + " is whole.");
  EXPECT_EQ(file_contents(p("Proj3/c")), "c");
  EXPECT_EQ(file_contents(p("Proj3/empty/id")), "secret");
  EXPECT_EQ(file_contents(p("Keys/id")), "secret");
  EXPECT_EQ(file_contents(other("Proj3/c")), "c");
}

// A folder copied or moved into a bind mount of itself is refused before anything is written.
TEST_F(Browser, ACopyIntoABindMountOfItselfIsRefused) {
  if (!private_mounts()) GTEST_SKIP() << "this process may not make a mount namespace";
  tree_.add({TreeEntry::text("Src/s", "s"), TreeEntry::dir("Src/outer"), TreeEntry::dir("Bound"),
             TreeEntry::dir("Outer/in")});
  // Bound shows Src under a path that shares no beginning with it. Bound/copy therefore lies in
  // the source although no comparison of the two texts would say so.
  mount_at(p("Src"), p("Bound"));
  mount_at(p("Outer"), p("Src/outer"));
  for (const char* command : {"batch_copy", "batch_move"}) {
    EXPECT_EQ(
        batch(command, {{p("Src"), p("Bound/copy")}}).dump(),
        result(false, {}, {{p("Src"), "A folder cannot be copied or moved into itself."}}).dump())
        << command;
  }
  // The source holds a mount of the destination's folder: the copy stops where it would enter
  // the copy itself.
  EXPECT_TRUE(batch("batch_copy", {{p("Src"), p("Outer/in/copy")}})["failed"][0][1]
                  .get<std::string>()
                  .starts_with("A folder cannot be copied or moved into itself. "));
  EXPECT_FALSE(entry_exists(p("Src/copy")));
  EXPECT_FALSE(entry_exists(p("Bound/copy")));
  EXPECT_EQ(file_contents(p("Src/s")), "s");
  // A copy that entered itself would have built this second level.
  EXPECT_FALSE(entry_exists(p("Outer/in/copy/outer/in/copy/outer")));
}

// Nothing leaves a system folder: a tmpfs over /etc, in the test's own mount namespace, stands in
// for the system's.
TEST_F(Browser, SystemFoldersKeepWhatIsInThem) {
  if (!private_mounts()) GTEST_SKIP() << "this process may not make a mount namespace";
  mount_at("tmpfs", "/etc");
  ASSERT_EQ(::mkdir("/etc/app", 0755), 0);
  write_file("/etc/app/conf", "c");
  // An item directly in /etc is worded as a protected place itself, while the file one level
  // further down is worded as lying in one.
  const std::string folder = "/etc/app is, or holds, a protected location.";
  const std::string file = "/etc/app/conf is in a protected location.";
  EXPECT_EQ(batch("batch_move", {{"/etc/app", p("app")}, {"/etc/app/conf", p("conf")}}).dump(),
            result(false, {}, {{"/etc/app", folder}, {"/etc/app/conf", file}}).dump());
  EXPECT_EQ(call("rename_file", {{"src", "/etc/app/conf"}, {"dst", "/etc/app/conf2"}}).body, file);
  EXPECT_EQ(value("move_files", moves({{"/etc/app/conf", p("conf")}})).dump(),
            result(false, {}, {{"/etc/app/conf", file}}, "deleted").dump());
  for (const bool trash : {true, false}) {
    EXPECT_EQ(value("delete_files", {{"paths", {"/etc/app", "/etc/app/conf"}}, {"useTrash", trash}})
                  .dump(),
              result(false, {}, {{"/etc/app", folder}, {"/etc/app/conf", file}}, "deleted").dump());
  }
  EXPECT_EQ(file_contents("/etc/app/conf"), "c");
  for (const char* never : {"app", "conf"}) EXPECT_FALSE(entry_exists(p(never))) << never;
  EXPECT_FALSE(entry_exists("/etc/app/conf2"));
  EXPECT_FALSE(entry_exists(data_home().path("Trash/files/app")));
  EXPECT_FALSE(entry_exists(data_home().path("Trash/files/conf")));
}

// ---- Copies and moves that leave nothing half done ---------------------------------------------

// The names in a folder (hidden ones too), sorted.
std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        out.emplace_back(e->d_name);
      }
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void append_to_a_link(TransferStage stage, const std::string& from) {
  // Writes through one name only. As b and a are two names of one file, both have changed.
  if (stage == TransferStage::kCopied) std::ofstream(from + "/b", std::ios::app) << " and more";
}

// Two names of one file in a moved folder are no change to it: the move across volumes finishes.
// A file that did change is still found, under either of its names.
TEST_F(Browser, HardLinksInAMovedFolderAreNoChange) {
  if (!private_mounts()) GTEST_SKIP() << "this process may not make a mount namespace";
  tree_.add({TreeEntry::text("Linked/hardlink-source.txt", "one file"),
             TreeEntry::text("Linked/sub/plain", "p"), TreeEntry::text("Changed/a", "old"),
             TreeEntry::dir("Other")});
  // Removing one name changes the link count and the change time of the file, and so what its
  // other names report. A check that took this for a change would stop at the second of the three
  // names.
  ASSERT_EQ(::link(p("Linked/hardlink-source.txt").c_str(), p("Linked/hardlink.txt").c_str()), 0);
  ASSERT_EQ(::link(p("Linked/hardlink-source.txt").c_str(), p("Linked/sub/third").c_str()), 0);
  ASSERT_EQ(::link(p("Changed/a").c_str(), p("Changed/b").c_str()), 0);
  mount_at("tmpfs", p("Other"));
  EXPECT_EQ(batch("batch_move", {{p("Linked"), p("Other/Linked")}}).dump(),
            result(true, {p("Linked")}, {}).dump());
  EXPECT_FALSE(entry_exists(p("Linked")));
  for (const char* name : {"hardlink-source.txt", "hardlink.txt", "sub/third"}) {
    EXPECT_EQ(file_contents(p("Other/Linked/") + name), "one file") << name;
  }
  EXPECT_EQ(file_contents(p("Other/Linked/sub/plain")), "p");

  platform::set_transfer_hook_for_test(append_to_a_link);
  const std::string answer =
      batch("batch_move", {{p("Changed"), p("Other/Changed")}})["failed"][0][1];
  // The answer begins with the name of the changed file, which may be a or b depending on the
  // order in which the folder lists them, so only the part after it is compared.
  EXPECT_TRUE(answer.find(" changed while it was copied. What was not removed is still at " +
                          p("Changed") + "; the copy at " + p("Other/Changed") +
                          " holds what was read before the change") != std::string::npos)
      << answer;
  EXPECT_EQ(file_contents(p("Changed/a")), "old and more");
  EXPECT_EQ(file_contents(p("Changed/b")), "old and more");
  EXPECT_EQ(file_contents(p("Other/Changed/a")), "old");
}

// What a move across volumes answers when run by the user nobody, in a forked child.
std::string move_as_nobody(const std::string& from, const std::string& to) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  // The child has its own memory, so the text comes back through the pipe and the exit status says
  // only whether it was written. The parent reads after the child has ended, so the text has to
  // fit into the pipe's buffer.
  const int status = run_unprivileged([&] {
    ::close(fds[0]);
    // Calls the file operations directly and with no protected places, so what is answered comes
    // from the user's rights alone.
    const Result<Done, Failure> done =
        platform::posix_file_ops().move_item(from, to, ProtectedPlaces{});
    const std::string text = done.ok() ? "done" : error_message(done.error());
    const bool written = ::write(fds[1], text.data(), text.size()) == ssize_t(text.size());
    return written ? 0 : 1;
  });
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  // The loop ends because the parent has closed its own write end; with that still open, read
  // would wait for more instead of returning 0.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  ::close(fds[0]);
  return status == 0 ? text : "the child ended with " + std::to_string(status);
}

// The system's error text has one shape wherever a command shows it: "<message> (os error N)",
// with the command's own words and the path around it. Run by the user nobody, in a forked child
// (the runtime's threads start there), against folders only root may change.
TEST_F(Browser, TheSystemErrorTextHasOneShapeWhereverItIsShown) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to make folders another user cannot change";
  tree_.add({TreeEntry::text("Locked/inside", "l"), TreeEntry::text("Shut/f", "s"),
             TreeEntry::dir("Open")});
  // The modes set three situations for another user: Locked cannot be entered, Shut can be entered
  // and read but not changed, and Open can be written to and serves as the destination. The root
  // itself has to be open to let the user get that far.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(p("Locked").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(p("Shut").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(p("Open").c_str(), 0777), 0);
  struct Row {
    const char* name;
    const char* command;
    Json args;
    std::string text;
  };
  const std::string denied = "Permission denied (os error 13)";
  const std::string trash_lead = "Error during a `trash` operation: ";
  const Row rows[] = {
      {"an item the Trash cannot reach",
       "delete_files",
       {{"paths", {p("Locked/inside")}}, {"useTrash", true}},
       trash_lead + denied + ": " + p("Locked/inside")},
      {"an item the Trash may not take from its folder",
       "delete_files",
       {{"paths", {p("Shut/f")}}, {"useTrash", true}},
       trash_lead + denied + ": " + p("Shut/f")},
      // These two name the item and never the reason, whatever the system said.
      {"a permanent delete",
       "delete_files",
       {{"paths", {p("Shut/f")}}, {"useTrash", false}},
       "Could not delete " + p("Shut/f") + "."},
      {"a move of a named item", "move_files", moves({{p("Shut/f"), p("Open/f")}}),
       "Could not move " + p("Shut/f") + " to " + p("Open/f") + "."},
      {"a browser move",
       "batch_move",
       {{"operations", Json::array({Json::array({p("Shut/f"), p("Open/f")})})}},
       denied},
      {"a rename", "rename_file", {{"src", p("Shut/f")}, {"dst", p("Open/f")}}, denied},
      {"a new folder", "create_directory", {{"path", p("Shut/new")}}, denied},
  };
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // No command may run in this test before this point. A fork copies only the calling thread, so a
  // pool already started would have no threads in the child and its jobs would wait forever.
  const int status = run_unprivileged([&] {
    ::close(fds[0]);
    // A Trash the user may write to, on the items' own file system.
    ::setenv("XDG_DATA_HOME", p("Open/data").c_str(), 1);
    Json texts = Json::array();
    for (const Row& row : rows) {
      const Reply r = call(row.command, row.args);
      // A failed reply is itself the text; a batch carries it in its first failure. An operation
      // that went through unexpectedly is sent as "done", so the comparison shows it instead of
      // breaking on an empty list.
      if (!r.ok) {
        texts.push_back(r.body);
        continue;
      }
      const Json answer = Json::parse(r.body);
      texts.push_back(answer["failed"].empty() ? Json("done") : answer["failed"][0][1]);
    }
    const std::string out = texts.dump();
    return ::write(fds[1], out.data(), out.size()) == ssize_t(out.size()) ? 0 : 1;
  });
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  ::close(fds[0]);
  ASSERT_EQ(status, 0) << out;
  const Json texts = Json::parse(out);
  // Checked before the loop, which uses the row number as an index into the texts.
  ASSERT_EQ(texts.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(texts[i], rows[i].text) << rows[i].name;
  }
  EXPECT_EQ(file_contents(p("Locked/inside")), "l");
  EXPECT_EQ(file_contents(p("Shut/f")), "s");
  EXPECT_FALSE(entry_exists(p("Open/f")));
  EXPECT_FALSE(entry_exists(p("Shut/new")));
}

// A user who cannot remove all of the source is refused before anything is copied: the source
// stays whole and nothing appears at the target.
TEST_F(Browser, AMoveTheCallerCannotFinishIsRefusedBeforeAnythingIsCopied) {
  if (!running_as_root()) GTEST_SKIP() << "needs root to make folders another user cannot write";
  if (!private_mounts()) GTEST_SKIP() << "this process may not make a mount namespace";
  constexpr uid_t kNobody = 65534;
  tree_.add({TreeEntry::text("Locked/f", "root's"), TreeEntry::text("Home/Mine/own.txt", "mine"),
             TreeEntry::text("Home/Mine/Sub/deep.txt", "root's"),
             TreeEntry::text("Home/Free/f", "free"), TreeEntry::text("Shared/theirs.txt", "root's"),
             TreeEntry::dir("Other")});
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  // Everything under Home goes to the other user except Mine/Sub and the file in it. The move of
  // Mine thus fails on something deep inside, while Free belongs to the user completely and can be
  // moved.
  for (const char* mine : {"Home", "Home/Mine", "Home/Mine/own.txt", "Home/Free", "Home/Free/f"}) {
    ASSERT_EQ(::chown(p(mine).c_str(), kNobody, kNobody), 0) << mine;
  }
  // The sticky bit lets everyone create files here but lets only the owner remove them. That is
  // why the expected error is "Operation not permitted", while the folders without write access
  // give "Permission denied".
  ASSERT_EQ(::chmod(p("Shared").c_str(), 01777), 0);
  mount_at("tmpfs", p("Other"));
  ASSERT_EQ(::chmod(p("Other").c_str(), 0777), 0);
  const std::string denied = "Permission denied (os error 13)";
  const std::string refused = "Operation not permitted (os error 1)";
  struct Row {
    const char* from;
    std::string answer;
  };
  const Row rows[] = {
      {"Locked/f", "Nothing was moved: " + p("Locked/f") + " cannot be removed from its folder (" +
                       denied + ")."},
      {"Home/Mine",
       "Nothing was moved: " + p("Home/Mine/Sub") + " cannot be emptied (" + denied + ")."},
      {"Shared/theirs.txt", "Nothing was moved: " + p("Shared/theirs.txt") +
                                " cannot be removed from its folder (" + refused + ")."},
      {"Home/Free", "done"},
  };
  for (const Row& row : rows) {
    // The part behind the last slash, so Home/Mine goes to Other/Mine.
    const std::string name = std::string(row.from).substr(std::string(row.from).rfind('/') + 1);
    EXPECT_EQ(move_as_nobody(p(row.from), p("Other/" + name)), row.answer) << row.from;
  }
  EXPECT_EQ(file_contents(p("Locked/f")), "root's");
  EXPECT_EQ(file_contents(p("Home/Mine/own.txt")), "mine");
  EXPECT_EQ(file_contents(p("Home/Mine/Sub/deep.txt")), "root's");
  EXPECT_EQ(file_contents(p("Shared/theirs.txt")), "root's");
  EXPECT_FALSE(entry_exists(p("Home/Free")));
  EXPECT_EQ(file_contents(p("Other/Free/f")), "free");
  // Hidden names are listed too, so this also rules out partial files from the refused moves.
  EXPECT_EQ(folder_names(p("Other")), std::vector<std::string>{"Free"});
}

// On a full volume no name of the copy holds part of a file, the partial file goes, and the
// same copy succeeds once there is room.
// Mounts a FUSE volume at `at` in the test's mount namespace: a bindfs view of `source`, or a
// FAT or exFAT image made at `source` and served by fusefat or exfat-fuse (which takes a block
// device: a loop device, detached at once, so that it goes when the volume is unmounted). Nothing,
// or why it could not be mounted.
std::optional<std::string> mount_fuse(const std::string& kind, const std::string& source,
                                      const std::string& at) {
  // A file of 16 MiB that takes hardly any space until it is written to. The bindfs branch does
  // not use this, as its source is a folder.
  const std::string image = "truncate -s 16M '" + source + "' && ";
  std::string command;
  if (kind == "bindfs") {
    command = "bindfs '" + source + "' '" + at + "'";
  } else if (kind == "fusefat") {
    command = image + "mkfs.vfat '" + source + "' && fusefat -o rw+ '" + source + "' '" + at + "'";
  } else {
    // The result of the mount is kept in r and returned, since the detaching that follows would
    // otherwise decide the exit status of the whole command.
    command = image + "mkfs.exfat '" + source + "' && l=$(losetup -f --show '" + source +
              "') && { mount.exfat-fuse \"$l\" '" + at + "'; r=$?; losetup -d \"$l\"; exit $r; }";
  }
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    return kind + " could not mount here (is it installed, and /dev/fuse there?)";
  }
  struct stat here {};
  struct stat up {};
  // A command can end well without having mounted anything. A mount point has another device
  // number than the folder above it, so equal numbers mean that the tests would be writing to the
  // ordinary disk.
  if (::stat(at.c_str(), &here) != 0 || ::stat((at + "/..").c_str(), &up) != 0 ||
      here.st_dev == up.st_dev) {
    return kind + " mounted nothing at " + at;
  }
  return std::nullopt;
}

// On FUSE volumes, which have no exclusive rename (FAT and exFAT ones through FUSE have no links
// either, and the FAT one refuses modes and a truncate to the size a file has): copies, moves,
// renames of files and folders and the Trash all work there, and a name that is taken stays as it
// is.
TEST_F(Browser, CopiesMovesAndTheTrashWorkOnFuseVolumes) {
  if (!private_mounts()) GTEST_SKIP() << "this process may not make a mount namespace";
  // Each kind works in a folder of its own name, so the rounds do not meet. A skip ends the whole
  // test, so kinds that come after one that cannot be mounted are not tried.
  for (const char* kind : {"bindfs", "fusefat", "exfat"}) {
    SCOPED_TRACE(kind);
    const std::string k = kind;
    tree_.add({TreeEntry::text(k + "/file.txt", "bytes"), TreeEntry::text(k + "/Dir/a", "a"),
               TreeEntry::dir(k + "/store"), TreeEntry::dir(k + "/vol")});
    ::chmod(p(k + "/file.txt").c_str(), 0600);
    const std::string vol = p(k + "/vol");
    const std::string source = k == "bindfs" ? p(k + "/store") : p(k + "/volume.img");
    if (const auto why = mount_fuse(k, source, vol)) GTEST_SKIP() << *why;
    mounts_.push_back(vol);
    EXPECT_EQ(batch("batch_copy", {{p(k + "/file.txt"), vol + "/file.txt"}}).dump(),
              result(true, {p(k + "/file.txt")}, {}).dump());
    EXPECT_EQ(file_contents(vol + "/file.txt"), "bytes");
    // The source gets a new text before the second copy. With the old one, a copy that replaced
    // the destination could not be told from one that left it alone.
    tree_.add(TreeEntry::text(k + "/file.txt", "other bytes"));
    EXPECT_EQ(batch("batch_copy", {{p(k + "/file.txt"), vol + "/file.txt"}}).dump(),
              result(false, {}, {{p(k + "/file.txt"), vol + "/file.txt already exists."}}).dump());
    EXPECT_EQ(file_contents(vol + "/file.txt"), "bytes");
    EXPECT_EQ(batch("batch_move", {{p(k + "/Dir"), vol + "/Dir"}}).dump(),
              result(true, {p(k + "/Dir")}, {}).dump());
    EXPECT_FALSE(entry_exists(p(k + "/Dir")));
    EXPECT_EQ(batch("batch_move", {{vol + "/file.txt", vol + "/renamed.txt"}}).dump(),
              result(true, {vol + "/file.txt"}, {}).dump());
    // Here both names lie on the volume, so the refusal has to come from a plain rename that finds
    // the name taken, without help from an exclusive one.
    EXPECT_EQ(batch("batch_move", {{vol + "/Dir/a", vol + "/renamed.txt"}}).dump(),
              result(false, {}, {{vol + "/Dir/a", vol + "/renamed.txt already exists."}}).dump());
    // fusefat loses what a folder holds when it renames the folder (as `mv` shows there), so
    // folders are renamed on the other volumes only.
    std::vector<std::string> to_trash = {vol + "/renamed.txt"};
    if (k != "fusefat") {
      EXPECT_EQ(batch("batch_move", {{vol + "/Dir", vol + "/Dir2"}}).dump(),
                result(true, {vol + "/Dir"}, {}).dump());
      EXPECT_EQ(file_contents(vol + "/Dir2/a"), "a");
      to_trash.push_back(vol + "/Dir2");
    }
    const Json trashed = value("delete_files", {{"paths", to_trash}, {"useTrash", true}});
    EXPECT_EQ(trashed["success"], true) << trashed.dump();
    // Items of another volume go to a Trash folder at the top of that volume, named after the
    // user's number, so they need not be copied to the one in the home folder.
    const std::string trash = vol + "/.Trash-" + std::to_string(::getuid());
    EXPECT_EQ(file_contents(trash + "/files/renamed.txt"), "bytes");
    if (k != "fusefat") {
      EXPECT_EQ(file_contents(trash + "/files/Dir2/a"), "a");
    }
    EXPECT_FALSE(entry_exists(vol + "/renamed.txt"));
  }
}

// The FUSE daemon of a move's destination dies while the move copies: the answer says what is left
// there (never that nothing is, nor that each file is whole), and the original stays whole.
pid_t g_daemon = -1;
uint16_t kill_daemon_at_b(platform::FileOp op, std::string_view name) {
  // The rename to "b" is the moment when its partial file is written but has no final name yet.
  // Waiting for the process makes sure the daemon is gone before the rename goes on. Clearing the
  // number keeps this to one time, and the returned 0 asks for no made-up error.
  if (op == platform::FileOp::kRename && name == "b" && g_daemon > 0) {
    ::kill(g_daemon, SIGKILL);
    ::waitpid(g_daemon, nullptr, 0);
    g_daemon = -1;
  }
  return 0;
}

TEST_F(Browser, AMoveWhoseDestinationDiesSaysWhatMayBeLeft) {
  if (!private_mounts()) GTEST_SKIP() << "this process may not make a mount namespace";
  tree_.add({TreeEntry::text("Dir/a", "a"), TreeEntry::text("Dir/b", "b"),
             TreeEntry::text("Dir/c", "c"), TreeEntry::dir("store"), TreeEntry::dir("vol")});
  struct stat before {};
  ASSERT_EQ(::stat(p("vol").c_str(), &before), 0);
  const std::string store = p("store"), vol = p("vol");
  // Runs in the foreground (-f) in a child of the test, so the number that fork returns is that of
  // the daemon itself and the hook can kill it. Started in the usual way, it would go to the
  // background under another number.
  g_daemon = ::fork();
  ASSERT_GE(g_daemon, 0);
  if (g_daemon == 0) {
    ::execlp("bindfs", "bindfs", "-f", store.c_str(), vol.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  mounts_.push_back(vol);
  // Mounted once the folder shows another device; a daemon that ends first could not mount.
  struct stat now = before;
  while (now.st_dev == before.st_dev) {
    // A child that has ended is reported here at once; one that is still running gives 0, and the
    // loop goes on watching for the device number to change.
    if (::waitpid(g_daemon, nullptr, WNOHANG) == g_daemon) {
      g_daemon = -1;
      GTEST_SKIP() << "bindfs could not mount here";
    }
    ::usleep(1000);
    ASSERT_EQ(::stat(vol.c_str(), &now), 0);
  }
  platform::set_fault_hook_for_test(kill_daemon_at_b);
  const Json answer = batch("batch_move", {{p("Dir"), vol + "/Dir"}});
  platform::set_fault_hook_for_test(nullptr);
  ASSERT_EQ(answer["failed"].size(), 1u) << answer.dump();
  const std::string text = answer["failed"][0][1];
  EXPECT_NE(text.find("A partial copy of a file is left at " + vol + "/Dir/.b.vorpane-partial-"),
            std::string::npos)
      << text;
  // With the daemon dead, the destination can be neither cleaned up nor looked at, so the answer
  // must not promise that it is empty or that its files are complete.
  EXPECT_EQ(text.find("Nothing of it was left"), std::string::npos) << text;
  EXPECT_EQ(text.find("each file in it whole"), std::string::npos) << text;
  // What the text names is there: the folder the copy made, and the partial file in it.
  const std::vector<std::string> left = names(list(store + "/Dir", true));
  EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const std::string& n) {
    return n.starts_with(".b.vorpane-partial-");
  })) << text;
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(file_contents(p("Dir/") + name), name);
  }
}

// A racer that takes the copy's final name at the certain moment, on a volume without the
// exclusive rename: the copy answers that the name is taken and the racer's file stays whole.
const char* g_raced_name = "raced.txt";
std::string g_raced_folder;
uint16_t take_name_at_reservation(platform::FileOp op, std::string_view name) {
  if (name != g_raced_name) return 0;
  // Answers as a system does that does not know the exclusive rename, which sends the copy down
  // its other way: opening the final name itself. The racer's file is written just before that
  // open, at the last moment when the name could still look free.
  if (op == platform::FileOp::kRename) return platform::errnum::kEINVAL;
  if (op == platform::FileOp::kOpen) write_file(g_raced_folder + "/" + g_raced_name, "racer");
  return 0;
}

TEST_F(Browser, ACopyNeverReplacesARacersFile) {
  tree_.add({TreeEntry::text("src.txt", "copy"), TreeEntry::dir("to")});
  g_raced_folder = p("to");
  platform::set_fault_hook_for_test(take_name_at_reservation);
  const Json answer = batch("batch_copy", {{p("src.txt"), p("to/raced.txt")}});
  platform::set_fault_hook_for_test(nullptr);
  EXPECT_EQ(answer.dump(),
            result(false, {}, {{p("src.txt"), p("to/raced.txt") + " already exists."}}).dump());
  EXPECT_EQ(file_contents(p("to/raced.txt")), "racer");
  // The partial file has to be gone as well; the listing includes hidden names.
  EXPECT_EQ(names(list(p("to"), true)), std::vector<std::string>{"raced.txt"});
}

// A FUSE view of the source is the source: a copy or move into it is refused before anything is
// written.
TEST_F(Browser, AViewOfTheSourceIsTheSource) {
  if (!private_mounts()) GTEST_SKIP() << "this process may not make a mount namespace";
  tree_.add({TreeEntry::text("store/S/x", "x"), TreeEntry::dir("view")});
  // mount_fuse accepts the view only if it has a device number of its own. The same folder
  // therefore looks like two different ones, and comparing device numbers cannot tell that the
  // destination lies in the source.
  if (const auto why = mount_fuse("bindfs", p("store"), p("view"))) GTEST_SKIP() << *why;
  mounts_.push_back(p("view"));
  for (const char* command : {"batch_copy", "batch_move"}) {
    EXPECT_EQ(batch(command, {{p("store/S"), p("view/S/copy")}}).dump(),
              result(false, {}, {{p("store/S"), kIntoItselfText}}).dump())
        << command;
  }
  EXPECT_EQ(names(list(p("store/S"), true)), std::vector<std::string>{"x"});
}

// A file of the kernel's virtual file systems reports a size that is not its content (0 for
// /proc, a page for /sys): its copy holds what reading it gives, to the end.
TEST_F(Browser, AVirtualFileIsCopiedAsReadingGivesIt) {
  for (const char* path :
       {"/proc/self/environ", "/proc/self/status", "/sys/devices/system/cpu/online"}) {
    struct stat st {};
    if (::stat(path, &st) != 0) continue;
    // The inode number serves as a name without slashes for the copy.
    const std::string to = p(std::to_string(st.st_ino));
    EXPECT_EQ(batch("batch_copy", {{path, to}}).dump(), result(true, {path}, {}).dump()) << path;
    const std::string copied = file_contents(to);
    EXPECT_FALSE(copied.empty()) << path;
    // The status of a process changes from one reading to the next, so for that file only a copy
    // that is not empty can be asked for.
    if (std::string(path) != "/proc/self/status") {
      EXPECT_EQ(copied, file_contents(path)) << path;
    }
  }
}

TEST_F(Browser, AFullVolumeLeavesNoPartialFile) {
  if (!private_mounts()) GTEST_SKIP() << "this process may not make a mount namespace";
  tree_.add({TreeEntry::file("big.bin", 3 << 20, 7), TreeEntry::file("mid", 1536 << 10, 8),
             TreeEntry::file("Dir/sub/a", 300 << 10, 9), TreeEntry::file("Dir/sub/b", 3 << 20, 10),
             TreeEntry::dir("Small")});
  // The volume holds 2 MiB and the filler takes 1 MiB of it. The 1.5 MiB of mid do not fit next to
  // the filler but do once it is gone; big.bin with 3 MiB does not fit either way.
  mount_at("tmpfs", p("Small"), "size=2m");
  write_file(p("Small/filler"), std::string(1 << 20, 'f'));
  const std::string full = "No space left on device (os error 28)";
  EXPECT_EQ(batch("batch_copy", {{p("big.bin"), p("Small/big.bin")}}).dump(),
            result(false, {}, {{p("big.bin"), full}}).dump());
  EXPECT_EQ(batch("batch_move", {{p("mid"), p("Small/mid")}}).dump(),
            result(false, {}, {{p("mid"), full}}).dump());
  EXPECT_EQ(folder_names(p("Small")), std::vector<std::string>{"filler"});
  // The move failed while copying, so the original must still have its full length.
  EXPECT_EQ(file_contents(p("mid")).size(), std::size_t{1536 << 10});

  // Once there is room, the same move finishes: nothing of the failed one is in its way.
  ASSERT_EQ(::unlink(p("Small/filler").c_str()), 0);
  EXPECT_EQ(batch("batch_move", {{p("mid"), p("Small/mid")}}).dump(),
            result(true, {p("mid")}, {}).dump());
  EXPECT_EQ(file_contents(p("Small/mid")).size(), std::size_t{1536 << 10});
  ASSERT_EQ(::unlink(p("Small/mid").c_str()), 0);

  // A folder that does not fit: what is left holds whole files only, and the answer says what.
  for (const char* command : {"batch_copy", "batch_move"}) {
    const Json answer = batch(command, {{p("Dir"), p("Small/Dir")}});
    const std::string text = answer["failed"][0][1];
    EXPECT_TRUE(text.starts_with(full + ". ")) << text;
    // Depends on the order in which the folder lists a and b. With a first, its 300 KiB are copied
    // before b fails, and the folder stays; with b first, no file was finished and the folder is
    // taken away again.
    const bool left = entry_exists(p("Small/Dir"));
    EXPECT_EQ(text.substr(full.size() + 2),
              left ? p("Small/Dir") + " holds what was copied before that, each file in it whole."
                   : "Nothing of it was left at " + p("Small/Dir") + ".")
        << command;
    if (left) {
      EXPECT_EQ(folder_names(p("Small/Dir")), std::vector<std::string>{"sub"});
      EXPECT_EQ(folder_names(p("Small/Dir/sub")), std::vector<std::string>{"a"});
      EXPECT_EQ(file_contents(p("Small/Dir/sub/a")), file_contents(p("Dir/sub/a")));
      // Cleared for the second command, which would otherwise find the name taken and the space
      // used.
      std::system(("rm -r '" + p("Small/Dir") + "'").c_str());
    }
    EXPECT_EQ(folder_names(p("Dir/sub")), (std::vector<std::string>{"a", "b"}));
  }
  EXPECT_EQ(folder_names(p("Small")), std::vector<std::string>{});
}

// Holes are copied as holes: a 2 GiB file with 4 KiB of data takes about 4 KiB again, also on a
// small tmpfs, and reads the same.
TEST_F(Browser, HolesAreCopiedAsHoles) {
  // Without a namespace of its own the test still runs, only without the copy to the small volume.
  const bool mounts = private_mounts();
  tree_.add(TreeEntry::dir("Other"));
  // With its 1 MiB, this volume can take the 2 GiB file only if the hole stays a hole.
  if (mounts) mount_at("tmpfs", p("Other"));
  constexpr off_t kSize = off_t{2} << 30;
  const std::string data(4096, 'd');
  struct Row {
    const char* name;
    off_t size;
    std::vector<off_t> data_at;
  };
  // The cases cover data in the middle of a hole, data that reaches to the very end, a file with
  // no data at all, and one with no holes.
  const Row rows[] = {
      {"sparse", kSize, {off_t{1} << 30}},
      {"ends-in-data", 8 << 20, {0, (8 << 20) - 4096}},
      {"only-a-hole", 8 << 20, {}},
      {"dense", 3 * 4096, {0, 4096, 8192}},
  };
  for (const Row& row : rows) {
    const int fd = ::open(p(row.name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    for (const off_t at : row.data_at) ASSERT_EQ(::pwrite(fd, data.data(), data.size(), at), 4096);
    // Sets the full length without writing, so what lies behind the last data becomes a hole. For
    // a file that already ends in data it changes nothing.
    ASSERT_EQ(::ftruncate(fd, row.size), 0);
    ::close(fd);
    std::vector<std::pair<std::string, std::string>> ops = {
        {p(row.name), p(std::string(row.name) + ".copy")}};
    if (mounts) ops.emplace_back(p(row.name), p("Other/") + row.name);
    for (const auto& [from, to] : ops) {
      EXPECT_EQ(batch("batch_copy", {{from, to}}).dump(), result(true, {from}, {}).dump());
      struct stat st {};
      ASSERT_EQ(::stat(to.c_str(), &st), 0) << to;
      EXPECT_EQ(st.st_size, row.size) << to;
      // Blocks are counted in units of 512 bytes. The 64 KiB on top leave room for how a file
      // system hands out space: the sparse file may take 4,096 + 65,536 = 69,632 bytes of its 2
      // GiB.
      EXPECT_LE(st.st_blocks * 512, off_t(row.data_at.size() * 4096 + 65536)) << to;
      const int copy = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(copy, 0);
      for (const off_t at : row.data_at) {
        std::string back(4096, '\0');
        EXPECT_EQ(::pread(copy, back.data(), back.size(), at), 4096);
        EXPECT_EQ(back, data) << to << " at " << at;
      }
      // Everything else reads as zeros: the copy's data lies where the original's does.
      for (off_t at = 0; (at = ::lseek(copy, at, SEEK_DATA)) >= 0;) {
        EXPECT_TRUE(std::find(row.data_at.begin(), row.data_at.end(), at) != row.data_at.end() ||
                    row.size < (1 << 20))
            << to << " has data at " << at;
        at += 4096;
      }
      ::close(copy);
    }
    // Compares whole files only where they are small, as reading the sparse one would bring 2 GiB
    // of zeros into memory.
    if (row.size < (1 << 20)) {
      EXPECT_EQ(file_contents(p(row.name)), file_contents(p(row.name) + ".copy"));
    }
  }
}

// A folder open through a chain of openat from root, for paths longer than the kernel takes.
class DeepFolder {
 public:
  explicit DeepFolder(const std::string& path) {
    fd_ = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Starts behind the leading slash and takes one component at a time, so no single call sees a
    // long path. For /a/bc the steps are "a" from 1 to 2 and "bc" from 3 to 5. If a step fails,
    // the descriptor stays at -1 and later reads give an empty text.
    std::size_t at = 1;
    while (fd_ >= 0 && at < path.size()) {
      const std::size_t end = std::min(path.find('/', at), path.size());
      const int next = ::openat(fd_, path.substr(at, end - at).c_str(),
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(fd_);
      fd_ = next;
      at = end + 1;
    }
  }
  ~DeepFolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The name may have several components, such as dir/inner/x; they are looked up from the open
  // folder. A link at the end counts as present even if its target is missing.
  bool has(const std::string& name) const {
    struct stat st {};
    return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  std::string read(const std::string& name) const {
    const int f = ::openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
    // Reads 64 bytes at most, enough for the one-letter files of this test. A file that cannot be
    // opened reads as empty.
    std::string out(64, '\0');
    const ssize_t n = f >= 0 ? ::read(f, out.data(), out.size()) : -1;
    if (f >= 0) ::close(f);
    out.resize(n > 0 ? std::size_t(n) : 0);
    return out;
  }

 private:
  int fd_ = -1;
};

// Below a path longer than the kernel's limit, the browser lists and acts as anywhere else.
TEST_F(Browser, PathsDeeperThanTheKernelTakesAreListedAndActedOn) {
  // Asked for at the start, before the first command, although only the last part needs a mount:
  // threads that already run would stay in the old namespace and not see it.
  const bool mounts = private_mounts();
  tree_.add({TreeEntry::text("one", "1")});
  // Longer than PATH_MAX, so a call that is given the whole path fails. DeepFolder looks at the
  // results without using such a path and without the code under test.
  const std::string deep = make_deep_path(root_, 4300);
  ASSERT_GT(deep.size(), std::size_t{PATH_MAX});
  const DeepFolder folder(deep);
  const std::string d = deep + "/";
  EXPECT_EQ(value("create_directory", {{"path", d + "dir/inner"}}), Json());
  EXPECT_EQ(batch("batch_copy", {{p("one"), d + "f"}, {p("one"), d + "dir/inner/g"}}).dump(),
            result(true, {p("one"), p("one")}, {}).dump());
  const Json listing = list(deep);
  EXPECT_EQ(listing["error"], nullptr);
  EXPECT_EQ(names(listing), (std::vector<std::string>{"dir", "f"}));
  EXPECT_EQ(value("get_file_info", {{"path", d + "f"}})["size"], 1);

  EXPECT_EQ(call("rename_file", {{"src", d + "f"}, {"dst", d + "f2"}}).body, "null");
  EXPECT_EQ(batch("batch_copy", {{d + "dir", d + "dir2"}, {d + "f2", p("copied")}}).dump(),
            result(true, {d + "dir", d + "f2"}, {}).dump());
  EXPECT_EQ(
      batch("batch_copy", {{d + "dir", d + "dir/inner/x"}}).dump(),
      result(false, {}, {{d + "dir", "A folder cannot be copied or moved into itself."}}).dump());
  // One batch moves out of the deep path and into it, so both the source and the destination are
  // tried beyond the limit.
  EXPECT_EQ(batch("batch_move", {{d + "dir2", p("moved")}, {p("copied"), d + "back"}}).dump(),
            result(true, {d + "dir2", p("copied")}, {}).dump());
  EXPECT_EQ(value("delete_files", {{"paths", {d + "back"}}, {"useTrash", false}})["success"], true);
  // The second move takes what the first one put there, so the moves run in the order given, and
  // the file ends under the name it had.
  EXPECT_EQ(value("move_files", moves({{d + "f2", d + "f3"}, {d + "f3", d + "f2"}})).dump(),
            result(true, {d + "f2", d + "f3"}, {}, "deleted").dump());
  EXPECT_FALSE(folder.has("f"));
  EXPECT_EQ(folder.read("f2"), "1");
  EXPECT_FALSE(folder.has("dir2"));
  EXPECT_FALSE(folder.has("back"));
  EXPECT_FALSE(folder.has("dir/inner/x"));
  EXPECT_EQ(folder.read("dir/inner/g"), "1");
  EXPECT_EQ(file_contents(p("moved/inner/g")), "1");
  EXPECT_FALSE(entry_exists(p("copied")));

  // Out of such a path to another volume: copied, checked and removed through open folders.
  if (!mounts) GTEST_SKIP() << "this process may not make a mount namespace";
  tree_.add(TreeEntry::dir("Other"));
  mount_at("tmpfs", p("Other"));
  EXPECT_EQ(batch("batch_move", {{d + "dir", p("Other/dir")}}).dump(),
            result(true, {d + "dir"}, {}).dump());
  EXPECT_FALSE(folder.has("dir"));
  EXPECT_EQ(file_contents(p("Other/dir/inner/g")), "1");
}

}  // namespace
}  // namespace vorpane::shell
