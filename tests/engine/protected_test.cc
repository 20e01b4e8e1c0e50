// Protected-location rules: the string tests as tables of cases, the temporary-folder waiver with
// a scripted folder-kind callback and on real folders, the folder-kind cache, and the rules on
// this machine's own paths.
#include "protection/protected.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/home_dir.h"
#include "platform/file_layer.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

namespace fl = vorpane::platform;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// A scripted file system for the waiver: prefix -> 1 (plain folder) or 2 (build output); every
// other prefix is not a real folder. Records each question.
struct ScriptedKinds {
  // The codes are compared with the kFolderKind constants, so the numbers in the test tables must
  // stay equal to them.
  std::map<std::string, std::uint16_t, std::less<>> kinds;
  // The prefix and the build-output flag of each question, in the order asked. Tests use it to
  // check which folders were asked about, and that none were.
  std::vector<std::pair<std::string, bool>> calls;

  // Static so that it fits the plain function pointer in ProtectedContext; the object comes back
  // through the user pointer. Only the first n bytes of path are judged. The question is logged
  // before the lookup, so one about an unknown prefix is recorded too.
  static std::uint16_t answer(void* user, std::string_view path, std::size_t n, bool ask) {
    auto* self = static_cast<ScriptedKinds*>(user);
    const std::string prefix(path.substr(0, n));
    self->calls.emplace_back(prefix, ask);
    const auto it = self->kinds.find(prefix);
    if (it == self->kinds.end()) return kFolderKindNone;
    // Build output is admitted only when the caller asks for it; otherwise the folder counts as
    // plain. There is no cache here, so an admitted answer is in the "fresh" form each time.
    if (it->second == kFolderKindBuildOutput && !ask) return kFolderKindPlain;
    return it->second == kFolderKindBuildOutput ? kFolderKindBuildOutputFresh : it->second;
  }
};

// A null home and an empty one differ: null means that no home rule applies, while "" is the form
// of a home at "/", so that "/AppData/x" is protected for "" but not for null.
struct Case {
  const char* home;  // nullptr: no home
  std::vector<std::string> user;
  const char* path;
  bool want;
};

// Builds a context with the waiver switched on and the scripted callback in place, so a table row
// that is protected stays so although a waiver was possible. The context keeps the raw kinds
// pointer, so that object must outlive it.
ProtectedContext context_for(const Case& c, ScriptedKinds* kinds) {
  ProtectedContext ctx;
  if (c.home != nullptr) ctx.home = c.home;
  ctx.user_paths = c.user;
  ctx.folder_kind_user = kinds;
  ctx.folder_kind = &ScriptedKinds::answer;
  ctx.allow_temp_build_output = true;
  return ctx;
}

constexpr const char* kAnn = "C:/Users/ann";
constexpr const char* kBo = "/home/bo";

// Judges single paths from their text alone. Most groups pair a match with near misses that differ
// by one byte, by case or by a component boundary: "/usr" and "/usr//bin" are protected, "/usrx/a"
// is not, because the root must be followed by a slash or the end of the path. Letter case is
// ignored for the Windows roots and the package endings, but not for the POSIX roots or the home
// folders.
TEST(ProtectedPath, Table) {
  // A failed match must not end the search: "X:/steamapps_old/steamapps/a" is protected by its
  // second component, after the first one has failed at the underscore. For packages, trailing
  // slashes do not count as content, so "X:/Apps/Foo.app//" is still the package itself and stays
  // free.
  const std::vector<Case> cases = {
      // Windows roots: any drive letter, ASCII case ignored, whole components.
      {nullptr, {}, "C:/windows/system32/x.dll", true},
      {nullptr, {}, "D:/PROGRAM FILES/app/a.exe", true},
      {nullptr, {}, "z:/Program Files (x86)", true},
      {nullptr, {}, "X:/$recycle.bin/S-1-5/x", true},
      {nullptr, {}, "X:/pagefile.sys", true},
      {nullptr, {}, "C:/Windowsx/a", false},
      {nullptr, {}, "C:/data/Windows/a", false},
      {nullptr, {}, "C:\\Windows\\a", false},
      {nullptr, {}, "/Windows/a", false},
      // POSIX roots: byte for byte, at or below.
      {nullptr, {}, "/usr", true},
      {nullptr, {}, "/usr/bin/env", true},
      {nullptr, {}, "/usr//bin", true},
      {nullptr, {}, "/var/lib/dpkg/status", true},
      {nullptr, {}, "/Applications/Foo", true},
      {nullptr, {}, "/usrx/a", false},
      {nullptr, {}, "/USR/a", false},
      {nullptr, {}, "/var/library/x", false},
      {nullptr, {}, "X:/usr/a", false},
      {nullptr, {}, "", false},
      // This platform's system places.
      {nullptr, {}, "/proc/1/status", true},
      {nullptr, {}, "/sys/class", true},
      {nullptr, {}, "/dev/null", true},
      {nullptr, {}, "/run/user/1000/x", true},
      {nullptr, {}, "/lost+found/#123", true},
      {nullptr, {}, "/efi/EFI/debian", true},
      {nullptr, {}, "/swapfile", true},
      {nullptr, {}, "/swap.img", true},
      {nullptr, {}, "/var/log/syslog", true},
      {nullptr, {}, "/var/cache/apt/x.deb", true},
      {nullptr, {}, "/var/spool/cron", true},
      {nullptr, {}, "/var/mail/bo", true},
      {nullptr, {}, "/var/backups/passwd.bak", true},
      {nullptr, {}, "/var/opt/x", true},
      {nullptr, {}, "/var/local/x", true},
      {nullptr, {}, "/var/tmp/x", false},
      {nullptr, {}, "/var", false},
      {nullptr, {}, "/devices/x", false},
      {nullptr, {}, "/procx", false},
      {nullptr, {}, "/swapfile2", false},
      {nullptr, {}, "/tmp/a/b", false},
      // Home data folders: strictly below home, byte for byte.
      {kAnn, {}, "C:/Users/ann/AppData/Roaming/x", true},
      {kAnn, {}, "C:/Users/ann/Library", true},
      {kAnn, {}, "C:/Users/ann/.local/share/flatpak/app", true},
      {kAnn, {}, "C:/Users/ann/.var/app/x", true},
      {kAnn, {}, "C:/Users/ann/appdata/x", false},
      {kAnn, {}, "C:/Users/ann/Documents/x", false},
      {kAnn, {}, "C:/Users/ann/AppDataX/x", false},
      {kAnn, {}, "C:/Users/ann", false},
      {kAnn, {}, "C:/Users/annex/AppData/x", false},
      {nullptr, {}, "C:/Users/ann/AppData/Roaming/x", false},
      // The home forms of a drive root and of "/".
      {"C:", {}, "C:/AppData/x", true},
      {"C:", {}, "C:/Documents/x", false},
      {"", {}, "/AppData/x", true},
      {"", {}, "/.ssh/id_rsa", true},
      {"", {}, "/data/x", false},
      // This platform's folders below home; the cache folder stays free.
      {kBo, {}, "/home/bo/.config/app/settings.ini", true},
      {kBo, {}, "/home/bo/.local/share/keyrings/login.keyring", true},
      {kBo, {}, "/home/bo/.local/state/x", true},
      {kBo, {}, "/home/bo/.ssh", true},
      {kBo, {}, "/home/bo/.ssh/id_ed25519", true},
      {kBo, {}, "/home/bo/.gnupg/pubring.kbx", true},
      {kBo, {}, "/home/bo/.pki/nssdb/cert9.db", true},
      {kBo, {}, "/home/bo/.password-store/mail.gpg", true},
      {kBo, {}, "/home/bo/.cache/x", false},
      {kBo, {}, "/home/bo/.local/bin/tool", false},
      {kBo, {}, "/home/bo/.local", false},
      {kBo, {}, "/home/bo/.configs/x", false},
      {kBo, {}, "/home/bo/projects/a.txt", false},
      // User list: at or below, byte for byte; "/" holds every path that starts with "/".
      {nullptr, {"/"}, "/anything/at/all", true},
      {nullptr, {"/"}, "C:/x", false},
      {nullptr, {"C:/data/"}, "C:/data", true},
      {nullptr, {"C:/data/"}, "C:/data/x", true},
      {nullptr, {"C:/data/"}, "C:/database", false},
      {nullptr, {"C:/data"}, "c:/data/x", false},
      {nullptr, {"/srv/a", "/srv/b"}, "/srv/b/c", true},
      // Steam libraries anywhere, ending a component.
      {nullptr, {}, "X:/games/steamapps/common/a", true},
      {nullptr, {}, "X:/games/steamapps", true},
      {nullptr, {}, "X:/steamappsX/a", false},
      {nullptr, {}, "X:/x/steamapps", true},
      {nullptr, {}, "X:/x/steamapps.bak/a", false},
      {nullptr, {}, "X:/steamapps_old/steamapps/a", true},
      {nullptr, {}, "/home/bo/.local/share/Steam/x", true},
      {nullptr, {}, "/home/bo/.steam", true},
      {nullptr, {}, "/home/bo/.steamx", false},
      {nullptr, {}, "/home/bo/.var/app/com.valvesoftware.Steam/data", true},
      {nullptr, {}, "/Users/bo/Library/Application Support/Steam/x", true},
      // Version-control stores and Trash folders: whole components, the last one too.
      {nullptr, {}, "X:/code/.git", true},
      {nullptr, {}, "X:/code/.git/config", true},
      {nullptr, {}, "X:/code//.hg//store", true},
      {nullptr, {}, "/r/.svn/x", true},
      {nullptr, {}, "/r/.bzr", true},
      {nullptr, {}, "X:/code/.github/a", false},
      {nullptr, {}, "X:/code/.GIT/a", false},
      {nullptr, {}, "X:/code/x.git", false},
      {nullptr, {}, "/media/bo/disk/.Trash-1000/files/a", true},
      {nullptr, {}, "/media/bo/disk/.Trash/1000", true},
      {nullptr, {}, "X:/d/.Trash", true},
      {nullptr, {}, "/media/bo/disk/.Trash-", false},
      {nullptr, {}, "/media/bo/disk/.Trash-10x0/a", false},
      {nullptr, {}, "/media/bo/disk/.Trashcan/a", false},
      {nullptr, {}, "/media/bo/disk/.trash/a", false},
      // Package folders: what lies inside, never the package itself.
      {nullptr, {}, "X:/Apps/Foo.app/Contents/x", true},
      {nullptr, {}, "X:/a/Foo.APP/x", true},
      {nullptr, {}, "X:/a/b.PhotosLibrary/database/x", true},
      {nullptr, {}, "X:/a/Amp.vst3/x", true},
      {nullptr, {}, "X:/a/x.tar.bundle/y", true},
      {nullptr, {}, "X:/Apps/Foo.app", false},
      {nullptr, {}, "X:/Apps/Foo.app/", false},
      {nullptr, {}, "X:/Apps/Foo.app//", false},
      {nullptr, {}, "X:/a/.app/x", false},
      {nullptr, {}, "X:/a/Foo.apps/x", false},
      {nullptr, {}, "X:/a/Foo.app.bak/x", false},
  };
  // Each row gets an empty script. If a rule asked about a folder the answer would be "none", and
  // the question would show up in calls.
  for (const auto& c : cases) {
    ScriptedKinds kinds;
    EXPECT_EQ(classify_protected_path(context_for(c, &kinds), c.path), c.want)
        << c.path << " (home " << (c.home ? c.home : "none") << ")";
    EXPECT_TRUE(kinds.calls.empty()) << c.path;  // no waiver place among these
  }
}

// The folder question is wider than the path question: a folder is also protected when it holds a
// protected place, since acting on the whole folder would reach what is inside. "/var" shows the
// difference: false in the path table, true here because /var/lib lies below it.
TEST(ProtectedFolder, Table) {
  // Holding is decided by whole components. With "X:/keep/this" on the user list, "X:/keep" holds
  // it, while "X:/kee" and "X:/keep/th" are mere string prefixes and stay free. The answer also
  // depends on home: "/home" is free without one and protected once home is "/home/bo". A trailing
  // slash changes nothing.
  const std::vector<Case> cases = {
      {kAnn, {}, "C:/", true},  // holds the Windows roots
      {kAnn, {}, "c:/", true},
      {kAnn, {}, "C:/Users", true},  // holds home
      {kAnn, {}, "C:/Users/", true},
      {kAnn, {}, "C:/Users/ann", true},
      {kAnn, {}, "C:/Users/ann/.local", true},
      {kAnn, {}, "C:/Users/ann/.local/", true},
      {kAnn, {}, "C:/Users/ann/.local/share", true},
      {kAnn, {}, "C:/Users/ann/.var", true},
      {kAnn, {}, "C:/Users/ann/Library/Application Support", true},
      {kAnn, {}, "C:/Users/ann/steamapps", true},
      {kAnn, {}, "C:/Users/ann/Music", false},
      {kAnn, {}, "C:/Users/ann/.localx", false},
      {kAnn, {}, "C:/Users/bob", false},
      {kAnn, {}, "D:/data", false},
      {kAnn, {}, "C:/Program Files/app", true},
      {nullptr, {}, "", true},
      {nullptr, {}, "/", true},
      {nullptr, {}, "/var", true},  // holds /var/lib and this platform's /var places
      {nullptr, {}, "/var/", true},
      {nullptr, {}, "/private/var", true},
      {nullptr, {}, "/home", false},
      {kBo, {}, "/home", true},
      {kBo, {}, "/home/bo/.local", true},  // holds .local/share
      {kBo, {}, "/home/bo/.config", true},
      {kBo, {}, "/home/bo/.steam", true},
      {kBo, {}, "/home/bo/.cache", false},
      {kBo, {}, "/home/bo/projects", false},
      {kBo, {}, "/media/bo/disk/.Trash-1000", true},
      {kBo, {}, "/media/bo/disk", false},
      {"", {}, "/", true},
      {"", {}, "/.local", true},
      {"", {}, "/data", false},
      {"C:", {}, "C:/.var", true},
      {"C:", {}, "D:/.var", false},
      {nullptr, {"X:/keep/this"}, "X:/keep", true},
      {nullptr, {"X:/keep/this"}, "X:/keep/this/", true},
      {nullptr, {"X:/keep/this"}, "X:/kee", false},
      {nullptr, {"X:/keep/this"}, "X:/keep/th", false},
      {nullptr, {"/x"}, "/", true},
  };
  for (const auto& c : cases) {
    ScriptedKinds kinds;
    EXPECT_EQ(classify_protected_folder(context_for(c, &kinds), c.path), c.want)
        << c.path << " (home " << (c.home ? c.home : "none") << ")";
  }
}

// Checks the helper for folders on the way to a root below home. The folder must lie strictly
// below the base and be the root itself or one of its parents; what lies deeper than the root is
// not its concern.
TEST(ProtectedFolder, IsUnderRootTable) {
  struct Row {
    const char* folder;
    bool want;
  };
  // For the root ".local/share/flatpak" the matching folders are ".local", ".local/share" and the
  // root itself. ".local/sha" stops inside a component and "flatpak/x" goes past the end, so both
  // fail. The base alone fails with no, one or two trailing slashes, as nothing is left after it.
  const Row rows[] = {
      {"C:/Users/ann/.local", true},
      {"C:/Users/ann/.local/", true},
      {"C:/Users/ann/.local/share", true},
      {"C:/Users/ann/.local/share/flatpak", true},
      {"C:/Users/ann/.local/share/", true},
      {"C:/Users/ann/.local/sha", false},
      {"C:/Users/ann/.localx", false},
      {"C:/Users/ann/.local/share/flatpak/x", false},
      {"C:/Users/ann", false},
      {"C:/Users/ann/", false},
      {"C:/Users/annx/.local", false},
      {"C:/Users/ann//", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(is_under_root("C:/Users/ann", ".local/share/flatpak", r.folder), r.want) << r.folder;
  }
}

// Even a root loses its slash, so that a rule can append "/" and a folder name to any home: "C:"
// gives "C:/AppData" and "" gives "/AppData", without a doubled slash.
TEST(ProtectedHomeForm, DropsEveryTrailingSlash) {
  EXPECT_EQ(protected_home_form("C:/"), "C:");
  EXPECT_EQ(protected_home_form("/"), "");
  EXPECT_EQ(protected_home_form("/home/bo//"), "/home/bo");
  EXPECT_EQ(protected_home_form("C:/Users/ann"), "C:/Users/ann");
}

// ---- Temporary-folder waiver ----------------------------------------------------------------

constexpr const char* kTempFile = "C:/Users/ann/AppData/Local/Temp/proj/target/debug/a.o";

// The scripted folders on the way to kTempFile, with "target" as the build output. The file a.o is
// left out on purpose, so a question about it is answered "none", as for anything that is not a
// real folder.
ScriptedKinds temp_build_tree() {
  ScriptedKinds k;
  k.kinds = {{"C:/Users/ann/AppData/Local/Temp/proj", 1},
             {"C:/Users/ann/AppData/Local/Temp/proj/target", 2},
             {"C:/Users/ann/AppData/Local/Temp/proj/target/debug", 1}};
  return k;
}

// Without the waiver each path in these rows is protected, so a false result can come only from
// the waiver. It needs a temporary place, at least one component below it, real folders on the
// way, and build output among them or as the path itself.
TEST(TempWaiver, BuildOutputBelowATemporaryPlace) {
  struct Row {
    const char* name;
    // Applied on top of temp_build_tree(), so a row lists only what differs from that tree.
    std::map<std::string, std::uint16_t, std::less<>> changes;  // code 0 removes the folder
    const char* path;
    bool allow;
    bool want_protected;
  };
  const std::string temp = "C:/Users/ann/AppData/Local/Temp";
  // The per-user place is "/private/var/folders/", two non-empty parts, then "T": "ab/cd/T"
  // qualifies, while "ab/cd/C" and "/cd/T" with an empty first part do not, even with build output
  // below. The last row shows how far the waiver reaches: it lifts the protection of the place,
  // but the rule for ".git" still runs afterwards and protects the path.
  const std::vector<Row> rows = {
      {"build output on the way", {}, kTempFile, true, false},
      {"the waiver switched off", {}, kTempFile, false, true},
      {"proj is a link", {{temp + "/proj", 0}}, kTempFile, true, true},
      {"no build output on the way", {{temp + "/proj/target", 1}}, kTempFile, true, true},
      {"build output folder itself",
       {},
       "C:/Users/ann/AppData/Local/Temp/proj/target",
       true,
       false},
      {"build output folder with a trailing slash",
       {},
       "C:/Users/ann/AppData/Local/Temp/proj/target/",
       true,
       false},
      {"a plain folder itself", {}, "C:/Users/ann/AppData/Local/Temp/proj", true, true},
      {"home temporary place in other cases",
       {{"C:/Users/ann/AppData/local/TEMP/proj", 1},
        {"C:/Users/ann/AppData/local/TEMP/proj/node_modules", 2}},
       "C:/Users/ann/AppData/local/TEMP/proj/node_modules/x.js",
       true,
       false},
      {"nothing below the temporary place", {}, "C:/Users/ann/AppData/Local/Temp", true, true},
      {"only a slash below it", {}, "C:/Users/ann/AppData/Local/Temp/", true, true},
      {"a lookalike of the temporary place",
       {{temp + "x/proj", 2}},
       "C:/Users/ann/AppData/Local/Tempx/proj/a",
       true,
       true},
      {"private tmp",
       {{"/private/tmp/p", 1}, {"/private/tmp/p/node_modules", 2}},
       "/private/tmp/p/node_modules/x",
       true,
       false},
      {"private tmp without build output", {{"/private/tmp/p", 1}}, "/private/tmp/p/x", true, true},
      {"private tmp itself", {}, "/private/tmp", true, true},
      {"per-user temporary folder",
       {{"/private/var/folders/ab/cd/T/p", 1}, {"/private/var/folders/ab/cd/T/p/.next", 2}},
       "/private/var/folders/ab/cd/T/p/.next/x",
       true,
       false},
      {"per-user folder that is not T",
       {{"/private/var/folders/ab/cd/C/p", 2}},
       "/private/var/folders/ab/cd/C/p/x",
       true,
       true},
      {"per-user folders too short",
       {{"/private/var/folders/ab", 2}},
       "/private/var/folders/ab/cd",
       true,
       true},
      {"per-user folders with an empty part",
       {{"/private/var/folders//cd/T/p", 2}},
       "/private/var/folders//cd/T/p/x",
       true,
       true},
      {"later rules still apply",
       {{"/private/tmp/p", 1},
        {"/private/tmp/p/node_modules", 2},
        {"/private/tmp/p/node_modules/.git", 1}},
       "/private/tmp/p/node_modules/.git/x",
       true,
       true},
  };
  for (const auto& r : rows) {
    ScriptedKinds k = temp_build_tree();
    // Code 0 erases the entry instead of storing it, which makes the callback answer "none", the
    // same as for a link or a missing folder.
    for (const auto& [prefix, code] : r.changes) {
      if (code == 0) {
        k.kinds.erase(prefix);
      } else {
        k.kinds[prefix] = code;
      }
    }
    Case c{kAnn, {}, r.path, r.want_protected};
    ProtectedContext ctx = context_for(c, &k);
    // Replaces the value that context_for set to true.
    ctx.allow_temp_build_output = r.allow;
    EXPECT_EQ(classify_protected_path(ctx, r.path), r.want_protected) << r.name;
  }
}

// Pins the order and number of questions, because each one can cost a stat on a real file system.
// The walk goes from the temporary place downwards and asks about build output only until it has
// found some.
TEST(TempWaiver, AsksAboutBuildOutputUntilFoundThenPlainFolders) {
  ScriptedKinds k = temp_build_tree();
  const Case c{kAnn, {}, kTempFile, false};
  EXPECT_TRUE(is_temp_location(context_for(c, &k), kTempFile));
  const std::string temp = "C:/Users/ann/AppData/Local/Temp";
  // Once "target" has answered as build output, "debug" only has to be a real folder, so its flag
  // is false. The file a.o is not asked about, as the answer is already settled.
  const std::vector<std::pair<std::string, bool>> want = {
      {temp + "/proj", true}, {temp + "/proj/target", true}, {temp + "/proj/target/debug", false}};
  EXPECT_EQ(k.calls, want);

  // No build output on the way: the path itself is asked about last.
  k = temp_build_tree();
  // The fresh tree assigned above also emptied the call log. With "target" now plain, the walk
  // asks about proj, target, debug and finally a.o, which makes four questions; the path itself
  // could have been the build output folder.
  k.kinds[temp + "/proj/target"] = 1;
  EXPECT_FALSE(is_temp_location(context_for(c, &k), kTempFile));
  ASSERT_EQ(k.calls.size(), 4u);
  EXPECT_EQ(k.calls.back(), std::make_pair(std::string(kTempFile), true));
}

// The scripted callback leaves this same path unprotected. Without a callback nothing can confirm
// that the folders are real, so the flag alone must not lift the protection.
TEST(TempWaiver, NoCallbackMeansNoWaiver) {
  ProtectedContext ctx;
  ctx.home = kAnn;
  ctx.allow_temp_build_output = true;
  EXPECT_TRUE(classify_protected_path(ctx, kTempFile));
}

// ---- Folder kinds on real folders ------------------------------------------------------------

// Counts the file layer's stat calls, to see what the cache saves.
std::atomic<int> g_stats{0};
// Called by the file layer for its operations. Returning 0 injects no fault, so the stat goes
// ahead and the tests still see real answers. Relaxed order is enough because the counter guards
// no other data.
std::uint16_t count_stats(fl::FileOp op, std::string_view) {
  if (op == fl::FileOp::kStat) g_stats.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

// Counts stats for as long as it lives. The count is set to zero before the hook goes in, and the
// destructor takes the hook out so that later tests run without it. Counter and hook are global,
// so only one of these may be alive at a time.
struct StatCounter {
  StatCounter() {
    g_stats.store(0, std::memory_order_relaxed);
    fl::set_fault_hook_for_test(&count_stats);
  }
  ~StatCounter() { fl::set_fault_hook_for_test(nullptr); }
  int count() const { return g_stats.load(std::memory_order_relaxed); }
};

// Passes no cache, so each row is judged anew and build output comes back in its "fresh" form.
// Links are judged as links: p/nm_link gives "none" although its target is build output.
TEST(FolderKind, CodesOnRealEntries) {
  TempTree t{TreeEntry::dir("dir"),
             TreeEntry::text("file", "x"),
             TreeEntry::symlink("link", "dir"),
             TreeEntry::dir("p/node_modules"),
             TreeEntry::text("p/Cargo.toml", ""),
             TreeEntry::dir("p/target"),
             TreeEntry::symlink("p/nm_link", "node_modules"),
             TreeEntry::fifo("pipe")};
  const std::string deep = vorpane::testing::make_deep_path(t.root(), 4200);
  struct Row {
    std::string path;
    bool ask;
    std::uint16_t want;
  };
  // The row with a zero byte guards against cutting the path short: a C call would stop at "dir",
  // which exists, and wrongly answer "plain". The shortened deep path ends at the last slash at or
  // before index 4095, so it is at most 4,095 bytes long and is still judged.
  const std::vector<Row> rows = {
      {t.path("dir"), false, kFolderKindPlain},
      {t.path("dir"), true, kFolderKindPlain},
      {t.path("dir") + "/", false, kFolderKindPlain},
      {t.path("file"), false, kFolderKindNone},
      {t.path("pipe"), true, kFolderKindNone},
      {t.path("link"), false, kFolderKindNone},
      {t.path("missing"), false, kFolderKindNone},
      {t.path("file/below"), false, kFolderKindNone},
      {t.path("p/node_modules"), true, kFolderKindBuildOutputFresh},
      {t.path("p/node_modules"), false, kFolderKindPlain},
      {t.path("p/target"), true, kFolderKindBuildOutputFresh},
      {t.path("p/nm_link"), true, kFolderKindNone},
      {deep, false, kFolderKindNone},  // exists, but 4,096 bytes or more
      {deep.substr(0, deep.rfind('/', 4095)), false, kFolderKindPlain},
      {t.path("dir") + std::string(1, '\0') + "x", false, kFolderKindNone},
      {"", false, kFolderKindNone},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(classify_path_cached(nullptr, r.path, r.path.size(), r.ask), r.want) << r.path;
  }
  // Confirms that the deep folder is there, so its "none" above came from the length and not from
  // a missing folder.
  ASSERT_TRUE(fl::posix_stat(deep.c_str(), false).is_dir());
  // Only the prefix is examined.
  const std::string below = t.path("p/node_modules/x/y");
  // The "x/y" part does not exist, which would give "none" if more than the prefix were looked at.
  EXPECT_EQ(classify_path_cached(nullptr, below, t.path("p/node_modules").size(), true),
            kFolderKindBuildOutputFresh);
  EXPECT_EQ(classify_path_cached(nullptr, below, t.path("p").size(), true), kFolderKindPlain);
}

TEST(FolderKind, UnreadableAsAnUnprivilegedUser) {
  TempTree t{TreeEntry::dir("locked/inner/node_modules")};
  const std::string locked = t.path("locked");
  const std::string inner = t.path("locked/inner");
  // Mode 0700 leaves only the owner able to search the folder. The check that follows shows that
  // inner is there and plain for the current user, so a later "none" comes from the missing
  // permission.
  ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
  EXPECT_EQ(classify_path_cached(nullptr, inner, inner.size(), false), kFolderKindPlain);
  // The callback reports through its return value: 1, 2 or 3 names the check that failed and 0
  // means that all of them passed.
  const int status = vorpane::testing::run_unprivileged([&] {
    // The locked folder itself can be examined from its parent; nothing inside it can.
    if (classify_path_cached(nullptr, locked, locked.size(), true) != kFolderKindPlain) return 1;
    if (classify_path_cached(nullptr, inner, inner.size(), false) != kFolderKindNone) return 2;
    // The same answer must come through a cache: a folder that cannot be examined counts as no
    // folder, which keeps the waiver from applying below it.
    FolderKindCache cache;
    if (classify_path_cached(&cache, inner, inner.size(), true) != kFolderKindNone) return 3;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// Follows one cache through its life. A cached answer holds until clear(), even when the disk
// changes in between, so that all paths judged in one call see the same picture.
TEST(FolderKindCache, AnswersOncePerCallAndAgainAfterClear) {
  TempTree t{TreeEntry::dir("p/node_modules"), TreeEntry::dir("p/plain")};
  const std::string nm = t.path("p/node_modules");
  const std::string later = t.path("p/later");
  FolderKindCache cache;
  {
    // The inner scope takes the stat hook out again before the rest of the test.
    StatCounter stats;
    // Judged without the question, then asked: judged again and overwritten.
    EXPECT_EQ(classify_path_cached(&cache, nm, nm.size(), false), kFolderKindPlain);
    // The stored "plain" was found without asking about build output, so it cannot answer this
    // question and the folder is judged a second time. "Fresh" marks that judgement; the next call
    // gets the same finding without the mark, from the cache.
    EXPECT_EQ(classify_path_cached(&cache, nm, nm.size(), true), kFolderKindBuildOutputFresh);
    EXPECT_EQ(classify_path_cached(&cache, nm, nm.size(), true), kFolderKindBuildOutput);
    // A cached finding can say more than was asked: build output is reported here even with the
    // flag off. A caller must therefore accept both codes as a real folder.
    EXPECT_EQ(classify_path_cached(&cache, nm, nm.size(), false), kFolderKindBuildOutput);
    EXPECT_EQ(stats.count(), 2);  // the two judgements, nothing from the cache
  }
  // A missing folder stays missing for the call, even when asked about build output.
  EXPECT_EQ(classify_path_cached(&cache, later, later.size(), false), kFolderKindNone);
  t.add(TreeEntry::dir("p/later"));
  // Unlike a stored "plain", a stored "none" is not judged again when the flag is on, since
  // something that is no folder cannot be build output.
  EXPECT_EQ(classify_path_cached(&cache, later, later.size(), true), kFolderKindNone);
  // One entry for each path, whatever flag it was asked with, and the missing folder has an entry
  // as well.
  EXPECT_EQ(cache.size(), 2u);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(classify_path_cached(&cache, later, later.size(), true), kFolderKindPlain);
  // A folder that goes away during the call keeps its kind until the next call.
  ASSERT_EQ(::rmdir(later.c_str()), 0);
  EXPECT_EQ(classify_path_cached(&cache, later, later.size(), true), kFolderKindPlain);
  cache.clear();
  EXPECT_EQ(classify_path_cached(&cache, later, later.size(), true), kFolderKindNone);
}

// The cache only saves work. When it cannot store an entry, the answer must still be right, and
// only the "fresh" mark shows that it was computed.
TEST(FolderKindCache, DisabledOrOutOfMemoryComputesWithoutCaching) {
  TempTree t{TreeEntry::dir("p/node_modules")};
  const std::string nm = t.path("p/node_modules");
  FolderKindCache cache;
  cache.fail_allocations_for_test(true);
  // Two rounds, because a stored entry would show on the second one as build output without the
  // "fresh" mark.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(classify_path_cached(&cache, nm, nm.size(), true), kFolderKindBuildOutputFresh);
  }
  EXPECT_EQ(cache.size(), 0u);
  cache.fail_allocations_for_test(false);
  cache.set_enabled(false);
  EXPECT_EQ(classify_path_cached(&cache, nm, nm.size(), true), kFolderKindBuildOutputFresh);
  EXPECT_EQ(cache.size(), 0u);
  cache.set_enabled(true);
  EXPECT_EQ(classify_path_cached(&cache, nm, nm.size(), true), kFolderKindBuildOutputFresh);
  EXPECT_EQ(cache.size(), 1u);
}

// Fills the table far enough to make it grow, then repeats it all after clear(), where a key left
// over from the first round would show as not inserted.
TEST(FolderKindCache, ManyKeysSurviveGrowthAndClear) {
  FolderKindCache cache;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 20000; ++i) {
      // Starts as the opposite of what is expected, here and in the second loop, so a call that
      // leaves the flag unset is caught.
      bool inserted = false;
      // The padding varies the key length from 4 bytes for i = 0 up to 307, for instance at i =
      // 19799. The number keeps the keys distinct, as only "x" can follow it.
      const std::string key = "/k/" + std::to_string(i) + std::string(i % 300, 'x');
      FolderKindCache::Slot* s = cache.find_or_insert(key, &inserted);
      ASSERT_NE(s, nullptr);
      ASSERT_TRUE(inserted) << key;
      // Written before the next insertion, so the test does not rely on a slot pointer staying
      // valid while the table grows.
      s->value = static_cast<std::uint16_t>(i & 3);
    }
    for (int i = 0; i < 20000; ++i) {
      bool inserted = true;
      const std::string key = "/k/" + std::to_string(i) + std::string(i % 300, 'x');
      const FolderKindCache::Slot* s = cache.find_or_insert(key, &inserted);
      ASSERT_FALSE(inserted) << key;
      ASSERT_EQ(s->value, i & 3) << key;
    }
    EXPECT_EQ(cache.size(), 20000u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
  }
}

// ---- The waiver on real folders -------------------------------------------------------------

TEST(TempWaiver, RealFoldersWithAndWithoutTheCache) {
  TempTree t{TreeEntry::text("AppData/Local/Temp/proj/Cargo.toml", "[package]"),
             TreeEntry::text("AppData/Local/Temp/proj/target/debug/a.o", "o"),
             TreeEntry::symlink("AppData/Local/Temp/linked", "proj"),
             TreeEntry::text("AppData/Local/Temp/plain/x.o", "o"),
             TreeEntry::text("AppData/Roaming/app/x", "x")};
  const std::string home = t.root();
  struct Row {
    const char* rel;
    bool want;
  };
  // "linked" points to proj, yet its files stay protected because a link on the way is not a real
  // folder. Cargo.toml lies in proj beside the build output, not inside it, so it stays protected
  // too.
  const Row rows[] = {
      {"AppData/Local/Temp/proj/target/debug/a.o", false},
      {"AppData/Local/Temp/proj/target", false},
      {"AppData/Local/Temp/linked/target/debug/a.o", true},
      {"AppData/Local/Temp/plain/x.o", true},
      {"AppData/Local/Temp/proj/Cargo.toml", true},
      {"AppData/Local/Temp/missing/target/a.o", true},
      {"AppData/Roaming/app/x", true},
  };
  // Shared by all rows, so later rows also meet entries stored by earlier ones, and these must not
  // change a result.
  FolderKindCache cache;
  for (const auto& r : rows) {
    const std::string path = t.path(r.rel);
    ProtectedContext ctx;
    ctx.home = home;
    ctx.folder_kind = &classify_path_cached;
    ctx.allow_temp_build_output = true;
    EXPECT_EQ(classify_protected_path(ctx, path), r.want) << r.rel << " uncached";
    // The first check ran without a cache. From here the same context is used with one: the first
    // call may fill it and the second reads what it stored.
    ctx.folder_kind_user = &cache;
    EXPECT_EQ(classify_protected_path(ctx, path), r.want) << r.rel << " cached";
    EXPECT_EQ(classify_protected_path(ctx, path), r.want) << r.rel << " from the cache";
  }

  // Many files in one build folder: each folder on the way is examined once per call.
  cache.clear();
  ProtectedContext ctx;
  ctx.home = home;
  ctx.folder_kind = &classify_path_cached;
  ctx.folder_kind_user = &cache;
  ctx.allow_temp_build_output = true;
  StatCounter stats;
  int after_first = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string path = t.path("AppData/Local/Temp/proj/target/debug/f" + std::to_string(i));
    EXPECT_FALSE(classify_protected_path(ctx, path));
    // The first file pays for the folders on the way. The other 99 share those folders and must
    // add no stat, which also shows that the files themselves are not examined.
    if (i == 0) after_first = stats.count();
  }
  // Without this check the comparison below would also hold if the hook had counted nothing at
  // all.
  EXPECT_GT(after_first, 0);
  EXPECT_EQ(stats.count(), after_first);
}

// Finding build output is not enough: the folders after it must still be confirmed as real ones.
// One whose path is too long to be examined leaves the file protected.
TEST(TempWaiver, FolderOfFourKilobytesOnTheWayIsNotWaived) {
  TempTree t{TreeEntry::dir("AppData/Local/Temp/node_modules")};
  const std::string nm = t.path("AppData/Local/Temp/node_modules");
  const std::string deep = vorpane::testing::make_deep_path(nm, 4200);
  ProtectedContext ctx;
  ctx.home = t.root();
  ctx.folder_kind = &classify_path_cached;
  ctx.allow_temp_build_output = true;
  EXPECT_FALSE(classify_protected_path(ctx, nm + "/x"));
  // Cut at the first slash at or after byte 3500, which keeps the folder below the limit, so depth
  // alone does not end the waiver.
  EXPECT_FALSE(classify_protected_path(ctx, deep.substr(0, deep.find('/', 3500)) + "/x"));
  ASSERT_TRUE(fl::posix_stat(deep.c_str(), false).is_dir());
  // Here deep itself is a folder on the way. It exists, as the line above shows, but at this
  // length it is answered as "none".
  EXPECT_TRUE(classify_protected_path(ctx, deep + "/x"));
}

// ---- This machine ---------------------------------------------------------------------------

TEST(ProtectedOnThisMachine, SystemHomeAndCredentialPlaces) {
  const char* raw_home = home_dir();
  if (raw_home == nullptr) GTEST_SKIP() << "no home folder in the environment";
  // Brought into the form that the rules expect, without trailing slashes, and copied into a
  // string that lives as long as the context.
  const std::string home(protected_home_form(raw_home));
  FolderKindCache cache;
  ProtectedContext ctx;
  ctx.home = home;
  ctx.folder_kind_user = &cache;
  ctx.folder_kind = &classify_path_cached;
  ctx.allow_temp_build_output = true;
  // These are decided by the text of the path, so the key and keyring files need not exist.
  for (const std::string& p : {std::string("/usr/lib/x"), std::string("/etc/passwd"),
                               home + "/.ssh/id_ed25519", home + "/.local/share/keyrings/k",
                               std::string("/proc/self/status"), std::string("/proc/1")}) {
    EXPECT_TRUE(classify_protected_path(ctx, p)) << p;
  }
  // This holds as long as home does not itself lie under a protected root: a home below /var/lib,
  // say, would make both paths protected.
  for (const std::string& p : {home + "/.cache/x", home + "/projects/a.txt"}) {
    EXPECT_FALSE(classify_protected_path(ctx, p)) << p;
  }
  // Home is protected as a folder because it holds the data folders, while a folder beside them,
  // such as projects, is free.
  EXPECT_TRUE(classify_protected_folder(ctx, home));
  EXPECT_TRUE(classify_protected_folder(ctx, "/"));
  EXPECT_FALSE(classify_protected_folder(ctx, home + "/projects"));
}

}  // namespace
}  // namespace vorpane::engine
