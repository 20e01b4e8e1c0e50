// Removing duplicates that are one file seen through another mount: FUSE views (bindfs mapping
// permissions or times), an sshfs view over a loopback SSH server, and overlay layers beside their
// merged view, each mounted in a private mount namespace of a child process. The original always
// stays, whatever the view reports, and a real duplicate beside each view is still removed. A
// machine that refuses the mount skips.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/duplicate_scan.h"
#include "core/results_store.h"
#include "platform/file_layer.h"
#include "platform/rename_aside.h"
#include "platform/volume.h"
#include "protection/removal_path.h"
#include "removal/delete_duplicates.h"
#include "removal_answer.h"
#include "results_fixture.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using testing::answer_or_message;
using testing::exists;
using testing::jq;
using testing::read_bytes;
using testing::SessionPtr;
using vorpane::testing::seeded_bytes;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

constexpr std::string_view kSkip = "skip: ";
const std::string kSameFile(refusal_reason(Refusal::kSameFile));
const std::string kSameFolder(refusal_reason(Refusal::kSameFolder));

// Runs body in a child process in a mount namespace of its own (every mount private, so nothing
// reaches the machine's table) and answers what it answered: "" when all held, "skip: why" when
// the machine refused something the test needs, else what went wrong.
std::string in_mount_namespace(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      out = std::string(kSkip) + "this machine gives no private mount namespace";
    } else {
      out = body();
    }
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(fds[1], out.data() + done, out.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "the child ended abnormally";
  return got;
}

// Checks in the child: each failed check adds a line to the answer.
struct Checks {
  std::string out;
  void expect(bool ok, const std::string& what) {
    if (!ok) out += what + "\n";
  }
  void bytes(const std::string& path, const std::string& want) {
    expect(read_bytes(path) == want, path + " does not hold its bytes");
  }
  void gone(const std::string& path) { expect(!exists(path), path + " is still there"); }
  void refused(const std::string& got, const std::string& path, const std::string& reason) {
    expect(got.find("[" + jq(path) + "," + jq(reason) + "]") != std::string::npos,
           path + " was not refused with \"" + reason + "\" in " + got);
  }
  void deleted(const std::string& got, int n) {
    expect(got.find("\"deleted\":" + std::to_string(n) + ",") != std::string::npos,
           "not " + std::to_string(n) + " removed: " + got);
  }
};

// Scans roots for duplicates, writes the results into folder and opens them.
SessionPtr scan(const std::vector<std::string>& roots, const std::string& folder) {
  ScanResult r;
  r.config.threads = 2;
  if (run_duplicate_scan(r, roots) != err::kOk) return nullptr;
  auto in = store_input_from_scan(r);
  const std::string results = folder + "/last.vps";
  const bool written = in.ok() && results_store_write(results, in->input()) == err::kOk;
  scan_result_deinit(r);
  if (!written) return nullptr;
  std::string list = "[";
  for (const std::string& root : roots) list += (list.size() > 1 ? "," : "") + jq(root);
  return SessionPtr(results_open(results.c_str(), (list + "]").c_str()));
}

// Takes whatever it is given away into the folder bin, as the real Trash does.
struct BinTrash {
  std::string bin;
  int moved = 0;
  static int32_t callback(void* user, TrashItem* items, uint64_t count, char*, uint64_t) {
    auto* self = static_cast<BinTrash*>(user);
    for (uint64_t i = 0; i < count; ++i) {
      const std::string to = self->bin + "/" + std::to_string(++self->moved);
      if (::renameat(items[i].parent_fd, items[i].name, AT_FDCWD, to.c_str()) != 0) return -1;
      items[i].moved = 1;
    }
    return 0;
  }
};

std::string delete_files(ResultsSession* s, const std::string& request, BinTrash* trash) {
  return answer_or_message(s,
                           engine_delete_duplicates(s, request.c_str(), trash != nullptr,
                                                    trash ? BinTrash::callback : nullptr, trash));
}

std::string delete_folders(ResultsSession* s, const std::string& request, BinTrash* trash) {
  return answer_or_message(s, engine_remove_folders(s, request.c_str(), trash != nullptr,
                                                    trash ? BinTrash::callback : nullptr, trash));
}

std::string folder_request(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out = "[";
  for (const auto& [path, keeper] : pairs) {
    out += (out.size() > 1 ? "," : "") +
           ("{\"path\":" + jq(path) + ",\"keepers\":[" + jq(keeper) + "]}");
  }
  return out + "]";
}

bool has_program(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// A loopback SSH server for an sshfs view, run in the child's own mount namespace (with a
// private /run for its privilege separation folder), its keys in folder.
class LoopbackSsh {
 public:
  // "" when the view of source is mounted at view, else why not.
  std::string mount(const std::string& folder, const std::string& source, const std::string& view) {
    if (!has_program("sshfs") || !has_program("ssh-keygen") ||
        ::access("/usr/sbin/sshd", X_OK) != 0) {
      return "sshfs or the SSH server is not installed (scripts/setup.sh)";
    }
    if (::mount("none", "/run", "tmpfs", 0, nullptr) != 0 || ::mkdir("/run/sshd", 0755) != 0) {
      return "no private /run for the SSH server";
    }
    const std::string keys = "ssh-keygen -q -t ed25519 -N '' -f " + folder + "/host && " +
                             "ssh-keygen -q -t ed25519 -N '' -f " + folder + "/user && cp " +
                             folder + "/user.pub " + folder + "/authorized_keys";
    if (std::system(keys.c_str()) != 0) return "ssh-keygen failed";
    const int port = free_port();
    if (port <= 0) return "no free loopback port";
    const std::string config = folder + "/sshd_config";
    testing::write_bytes(config, "ListenAddress 127.0.0.1\nHostKey " + folder +
                                     "/host\nAuthorizedKeysFile " + folder +
                                     "/authorized_keys\nPermitRootLogin prohibit-password\n"
                                     "StrictModes no\nUsePAM no\nPidFile none\n"
                                     "Subsystem sftp internal-sftp\n");
    const std::string port_text = std::to_string(port);
    sshd_ = ::fork();
    if (sshd_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config.c_str(), "-p",
              port_text.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (sshd_ < 0) return "no SSH server";
    // The server takes a moment to listen: the mount is tried again for up to 30 s.
    const std::string sshfs = "sshfs -o IdentityFile=" + folder +
                              "/user,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,"
                              "BatchMode=yes,LogLevel=ERROR,port=" +
                              port_text + " root@127.0.0.1:" + source + " " + view +
                              " >/dev/null 2>&1";
    for (int attempt = 0; attempt < 300; ++attempt) {
      if (std::system(sshfs.c_str()) == 0) return "";
      int status = 0;
      if (::waitpid(sshd_, &status, WNOHANG) == sshd_) {
        sshd_ = -1;
        return "the SSH server did not start";
      }
      ::usleep(100000);
    }
    return "sshfs could not mount the loopback view";
  }
  ~LoopbackSsh() {
    if (sshd_ > 0) {
      ::kill(sshd_, SIGTERM);
      ::waitpid(sshd_, nullptr, 0);
    }
  }

 private:
  static int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
  }
  pid_t sshd_ = -1;
};

// A FUSE or network view V of X (bindfs mapping permissions or times, sshfs over loopback with
// inode numbers of its own and whole-second times), scanned as a second root beside X and a real
// copy in Y: the default plan keeps one of the two sides of the view and must not remove the other
// (it is the same file), while Y's copy goes. The same for identical folders with the view's
// folder as the keeper, and with a bindfs view rooted at the folder itself (W).
TEST(RemovalThroughViews, FuseAndNetworkViewsOfTheOriginalAreNeverASecondCopy) {
  struct Row {
    const char* name;
    const char* bindfs_options;  // null: an sshfs view
  };
  const Row rows[] = {{"bindfs, permissions mapped", "-p 0644"},
                      {"bindfs, times mapped", "--ctime-from-mtime"},
                      {"sshfs over loopback", nullptr}};
  const std::string one = seeded_bytes(1, 3000), two = seeded_bytes(2, 3000);
  std::vector<std::string> skipped;
  for (const Row& row : rows) {
    for (const bool trash : {false, true}) {
      SCOPED_TRACE(std::string(row.name) + (trash ? ", Trash" : ", permanent"));
      TempTree t{TreeEntry::file("X/files/x.bin", 3000, 1),
                 TreeEntry::file("X/files/dup.bin", 3000, 2),
                 TreeEntry::file("Y/files/dup.bin", 3000, 2),
                 TreeEntry::file("X/folders/d/a", 500, 3),
                 TreeEntry::file("X/folders/d/sub/b", 700, 4),
                 TreeEntry::file("Y/folders/d/a", 500, 3),
                 TreeEntry::file("Y/folders/d/sub/b", 700, 4),
                 TreeEntry::dir("V"),
                 TreeEntry::dir("W"),
                 TreeEntry::dir("bin"),
                 TreeEntry::dir("ssh")};
      const std::string root = pf::realpath_alloc_z(t.root()).value();
      const auto p = [&](const std::string& rel) { return root + "/" + rel; };
      ::chmod(p("X/files/x.bin").c_str(), 0600);
      // The real copy is the newest, so that the plan keeps a side of the view.
      const timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
      ::utimes(p("Y/files/dup.bin").c_str(), later);
      const std::string got = in_mount_namespace([&]() -> std::string {
        LoopbackSsh ssh;
        if (row.bindfs_options == nullptr) {
          const std::string why = ssh.mount(p("ssh"), p("X"), p("V"));
          if (!why.empty()) return std::string(kSkip) + why;
        } else {
          if (!has_program("bindfs")) {
            return std::string(kSkip) + "bindfs is not installed (scripts/setup.sh)";
          }
          const std::string mount_view = "bindfs " + std::string(row.bindfs_options) + " " +
                                         p("X") + " " + p("V") + " >/dev/null 2>&1";
          // And a view rooted at the folder itself, which setting the folder aside does not hide.
          const std::string mount_folder_view = "bindfs " + std::string(row.bindfs_options) + " " +
                                                p("X/folders/d") + " " + p("W") +
                                                " >/dev/null 2>&1";
          if (std::system(mount_view.c_str()) != 0 || std::system(mount_folder_view.c_str()) != 0) {
            return std::string(kSkip) + "bindfs could not mount here";
          }
        }
        Checks c;
        {
          SessionPtr s = scan({p("V/files"), p("X/files"), p("Y/files")}, root);
          c.expect(s != nullptr, "the scan failed");
          BinTrash bin{p("bin")};
          if (s) {
            const std::string files =
                delete_files(s.get(), "{\"rule\":{\"keep\":{}}}", trash ? &bin : nullptr);
            c.deleted(files, 1);
            c.gone(p("Y/files/dup.bin"));
            std::vector<std::pair<std::string, std::string>> request = {
                {p("X/folders/d"), p("V/folders/d")}, {p("Y/folders/d"), p("V/folders/d")}};
            if (row.bindfs_options != nullptr) request.emplace_back(p("X/folders/d"), p("W"));
            const std::string folders =
                delete_folders(s.get(), folder_request(request), trash ? &bin : nullptr);
            c.refused(folders, p("X/folders/d"), kSameFolder);
            c.deleted(folders, 1);
            c.gone(p("Y/folders/d"));
          }
        }
        ::umount2(p("V").c_str(), MNT_DETACH);
        ::umount2(p("W").c_str(), MNT_DETACH);
        c.bytes(p("X/files/x.bin"), one);
        c.bytes(p("X/files/dup.bin"), two);
        c.bytes(p("X/folders/d/a"), seeded_bytes(3, 500));
        c.bytes(p("X/folders/d/sub/b"), seeded_bytes(4, 700));
        return c.out;
      });
      if (got.starts_with(kSkip)) {
        skipped.push_back(std::string(row.name) + ": " + got.substr(kSkip.size()));
        continue;
      }
      EXPECT_EQ(got, "");
    }
  }
  if (!skipped.empty()) {
    std::string why;
    for (const std::string& s : skipped) why += s + "; ";
    GTEST_SKIP() << why;
  }
}

// Setting an entry aside and putting it back on a FUSE view, whose file system may refuse
// RENAME_NOREPLACE: a taken name is never replaced, files and folders move, nothing else is left.
TEST(RemovalThroughViews, RenameWithoutReplacingWorksOnAFuseView) {
  TempTree t{TreeEntry::file("X/a", 10, 1), TreeEntry::file("X/taken", 10, 2),
             TreeEntry::file("X/d/in", 10, 3), TreeEntry::dir("V")};
  const std::string root = pf::realpath_alloc_z(t.root()).value();
  const auto p = [&](const std::string& rel) { return root + "/" + rel; };
  const std::string got = in_mount_namespace([&]() -> std::string {
    if (!has_program("bindfs") ||
        std::system(("bindfs " + p("X") + " " + p("V") + " >/dev/null 2>&1").c_str()) != 0) {
      return std::string(kSkip) + "bindfs could not mount here";
    }
    Checks c;
    const int dir = pf::open_folder_no_links(p("V"));
    c.expect(dir >= 0, "the view does not open");
    if (dir >= 0) {
      c.expect(pf::posix_renameat_no_replace(dir, "a", dir, "taken") != 0 &&
                   pf::last_errno() == pf::errnum::kEEXIST,
               "a taken name was not refused");
      for (const char* name : {"a", "d"}) {
        std::string aside;
        c.expect(pf::rename_aside_at(dir, name, aside) == 0, std::string(name) + " not set aside");
        c.expect(!exists(p("V/") + name) && exists(p("X/") + aside), aside + " is not in place");
        c.expect(pf::posix_renameat_no_replace(dir, aside.c_str(), dir, name) == 0,
                 std::string(name) + " not put back");
      }
      pf::posix_close(dir);
    }
    ::umount2(p("V").c_str(), MNT_DETACH);
    c.bytes(p("X/a"), seeded_bytes(1, 10));
    c.bytes(p("X/taken"), seeded_bytes(2, 10));
    c.bytes(p("X/d/in"), seeded_bytes(3, 10));
    std::size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(p("X"))) entries += e.exists();
    c.expect(entries == 3, "something was left beside the entries");
    return c.out;
  });
  if (got.starts_with(kSkip)) GTEST_SKIP() << got.substr(kSkip.size());
  EXPECT_EQ(got, "");
}

// An overlay scanned as its layers and its merged view: a layer's file and the merged file shown
// for it are one copy, whatever the view reports (a copy-up, a metadata-only copy-up, inode
// numbers of its own with xino across two file systems), while a real copy outside still goes.
TEST(RemovalThroughViews, OverlayLayerAndItsMergedViewAreOneCopy) {
  const std::string b1 = seeded_bytes(11, 2000), b2 = seeded_bytes(12, 2000),
                    b3 = seeded_bytes(13, 2000);
  struct Row {
    const char* name;
    const char* options;  // besides the layers
    bool two_volumes;     // lower on one tmpfs, upper and work on another
  };
  const Row rows[] = {{"copy-up", "", false},
                      {"metacopy", ",metacopy=on", false},
                      {"xino across two file systems", ",xino=on", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempTree t{TreeEntry::dir("a"), TreeEntry::dir("b"), TreeEntry::dir("merged"),
               TreeEntry::file("real/r1", 2000, 12), TreeEntry::file("real/r3", 2000, 13)};
    const std::string root = pf::realpath_alloc_z(t.root()).value();
    const auto p = [&](const std::string& rel) { return root + "/" + rel; };
    const std::string got = in_mount_namespace([&]() -> std::string {
      if (row.two_volumes && (::mount("none", p("a").c_str(), "tmpfs", 0, nullptr) != 0 ||
                              ::mount("none", p("b").c_str(), "tmpfs", 0, nullptr) != 0)) {
        return std::string(kSkip) + "tmpfs could not be mounted here";
      }
      for (const char* dir : {"a/lower", "b/upper", "b/work", "a/lower/dir"})
        ::mkdir(p(dir).c_str(), 0755);
      testing::write_bytes(p("a/lower/m1"), b1);
      testing::write_bytes(p("a/lower/m2"), b2);
      testing::write_bytes(p("a/lower/mc.bin"), b3);
      testing::write_bytes(p("a/lower/dir/f"), b3);
      const std::string options = "lowerdir=" + p("a/lower") + ",upperdir=" + p("b/upper") +
                                  ",workdir=" + p("b/work") + row.options;
      if (::mount("overlay", p("merged").c_str(), "overlay", 0, options.c_str()) != 0) {
        return std::string(kSkip) + "overlay (" + row.name + ") could not be mounted here";
      }
      // m1 changed in merged (copied up with new bytes), m2 copied up unchanged, mc.bin's mode
      // changed (with metacopy only its metadata goes up).
      testing::write_bytes(p("merged/m1"), b2);
      testing::write_bytes(p("merged/m2"), b2);
      ::chmod(p("merged/mc.bin").c_str(), 0600);
      Checks c;
      {
        SessionPtr s = scan({p("a/lower"), p("merged"), p("b/upper"), p("real")}, root);
        c.expect(s != nullptr, "the scan failed");
        if (s) {
          const std::string request = "{\"rule\":null,\"extra\":[" + jq(p("b/upper/m1")) + "," +
                                      jq(p("merged/m2")) + "," + jq(p("a/lower/mc.bin")) + "," +
                                      jq(p("real/r1")) + "," + jq(p("real/r3")) + "]}";
          const std::string files = delete_files(s.get(), request, nullptr);
          c.refused(files, p("b/upper/m1"), kSameFile);
          c.refused(files, p("merged/m2"), kSameFile);
          c.refused(files, p("a/lower/mc.bin"), kSameFile);
          c.deleted(files, 2);
          c.gone(p("real/r1"));
          c.gone(p("real/r3"));
          const std::string folders = delete_folders(
              s.get(), folder_request({{p("a/lower/dir"), p("merged/dir")}}), nullptr);
          c.refused(folders, p("a/lower/dir"), kSameFolder);
        }
      }
      c.bytes(p("merged/m1"), b2);
      c.bytes(p("merged/m2"), b2);
      c.bytes(p("merged/mc.bin"), b3);
      c.bytes(p("merged/dir/f"), b3);
      ::umount2(p("merged").c_str(), MNT_DETACH);
      return c.out;
    });
    if (got.starts_with(kSkip)) GTEST_SKIP() << got.substr(kSkip.size());
    EXPECT_EQ(got, "");
  }
}

// The overlay mounts of a mount table: the merged view and every layer folder, octal escapes
// decoded, a lowerdir list split where no backslash escapes the ":", relative layers left out;
// and which pairs of paths they make one copy.
TEST(OverlayMounts, ParsedAndMatched) {
  const std::string text =
      "22 1 0:21 / / rw - ext4 /dev/sda1 rw\n"
      "40 22 0:40 / /m/merged rw,relatime - overlay overlay "
      "rw,lowerdir=/l/one:/l/two\\134:colon:rel,upperdir=/u/up,workdir=/u/work,metacopy=on\n"
      "41 22 0:41 / /m/with\\040space rw - overlay overlay "
      "rw,lowerdir+=/l/a\\054b,datadir+=/l/data,upperdir=/u/x\\040y,workdir=/u/w\n"
      "42 22 0:42 / /not rw - tmpfs overlay rw,lowerdir=/x\n"
      "short line\n";
  const std::vector<pf::OverlayMount> got = pf::parse_overlay_mounts(text);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].merged, "/m/merged");
  EXPECT_EQ(got[0].layers,
            (std::vector<std::string>{"/l/one", "/l/two:colon", "/u/up", "/u/work"}));
  EXPECT_EQ(got[1].merged, "/m/with space");
  EXPECT_EQ(got[1].layers, (std::vector<std::string>{"/l/a,b", "/l/data", "/u/x y", "/u/w"}));
  struct Case {
    const char* a;
    const char* b;
    bool one_copy;
  };
  for (const Case c :
       {Case{"/u/up/f", "/m/merged/f", true}, Case{"/m/merged/d", "/l/one/d", true},
        Case{"/l/two:colon/f", "/m/merged/g", true}, Case{"/u/up", "/m/merged", true},
        Case{"/u/x y/f", "/m/with space/f", true}, Case{"/l/one/f", "/u/up/f", false},
        Case{"/l/one/f", "/m/with space/f", false}, Case{"/u/upper/f", "/m/merged/f", false},
        Case{"/elsewhere/f", "/m/merged/f", false}}) {
    EXPECT_EQ(one_copy_through_overlay(got, c.a, c.b), c.one_copy) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace vorpane::engine
