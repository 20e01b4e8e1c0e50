// Generated file trees for tests.
#include "support/temp_tree.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vorpane::testing {
namespace fs = std::filesystem;

// The same seed and size give the same bytes, so a test can recompute a file's contents instead of
// keeping them. A shorter result is a prefix of a longer one with the same seed.
std::string seeded_bytes(std::uint64_t seed, std::size_t size) {
  std::string out(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
  for (std::size_t i = 0; i < size; i += 8) {
    // splitmix64
    x += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The last step may copy less than a full word: for size 13, 8 bytes go to offset 0 and 5 to
    // offset 8.
    std::memcpy(out.data() + i, &z, std::min<std::size_t>(8, size - i));
  }
  return out;
}

// This and the other factories just describe an entry; nothing reaches the disk until
// TempTree::add.
TreeEntry TreeEntry::file(std::string path, std::uint64_t size, std::uint64_t seed) {
  TreeEntry e;
  e.kind = Kind::kFile;
  e.path = std::move(path);
  e.size = size;
  e.seed = seed;
  return e;
}
// An empty text also works: add then falls back to seeded bytes, but of size 0, so the file is
// empty.
TreeEntry TreeEntry::text(std::string path, std::string contents) {
  TreeEntry e = file(std::move(path), contents.size());
  e.contents = std::move(contents);
  return e;
}
TreeEntry TreeEntry::dir(std::string path) {
  TreeEntry e;
  e.kind = Kind::kDir;
  e.path = std::move(path);
  return e;
}
// The target is written into the link unchanged, so it may be dangling, and a relative one is
// resolved from the link's own folder.
TreeEntry TreeEntry::symlink(std::string path, std::string target) {
  TreeEntry e;
  e.kind = Kind::kSymlink;
  e.path = std::move(path);
  e.target = std::move(target);
  return e;
}
// Unlike a symlink's target, existing is relative to the tree's root and must already be there
// when this entry is added.
TreeEntry TreeEntry::hardlink(std::string path, std::string existing) {
  TreeEntry e;
  e.kind = Kind::kHardlink;
  e.path = std::move(path);
  e.target = std::move(existing);
  return e;
}
TreeEntry TreeEntry::fifo(std::string path) {
  TreeEntry e;
  e.kind = Kind::kFifo;
  e.path = std::move(path);
  return e;
}

TempTree::TempTree() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/vorpane-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so templ holds the real path afterwards.
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Readable by the unprivileged user that permission tests switch to.
  ::chmod(templ.c_str(), 0755);
  root_ = templ;
}

// Once the delegated constructor is done the object counts as built, so if add throws, the
// destructor still removes the folder.
TempTree::TempTree(std::initializer_list<TreeEntry> entries) : TempTree() {
  add(std::vector<TreeEntry>(entries));
}

TempTree::~TempTree() {
  std::error_code ec;
  // Restore permissions a test may have taken away, so everything can be removed.
  for (auto it = fs::recursive_directory_iterator(
           root_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so symlinks are left out; otherwise permissions would change on
    // folders outside the tree. The change comes before the iterator advances, which is when it
    // enters the folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(root_, ec);
}

std::string TempTree::path(std::string_view rel) const {
  return rel.empty() ? root_ : root_ + "/" + std::string(rel);
}

// Entries are made in the order given, so a hard link must come after its file.
void TempTree::add(const std::vector<TreeEntry>& entries) {
  for (const auto& e : entries) add(e);
}

void TempTree::add(const TreeEntry& e) {
  const fs::path p = path(e.path);
  fs::create_directories(p.parent_path());
  switch (e.kind) {
    case TreeEntry::Kind::kFile: {
      std::ofstream out(p, std::ios::binary | std::ios::trunc);
      // Non-empty contents win over size and seed.
      const std::string bytes = e.contents.empty() ? seeded_bytes(e.seed, e.size) : e.contents;
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) throw std::runtime_error("cannot write " + p.string());
      break;
    }
    case TreeEntry::Kind::kDir:
      fs::create_directories(p);
      break;
    case TreeEntry::Kind::kSymlink:
      fs::create_symlink(e.target, p);
      break;
    case TreeEntry::Kind::kHardlink:
      fs::create_hard_link(path(e.target), p);
      break;
    case TreeEntry::Kind::kFifo:
      if (::mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
      break;
  }
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string file_contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  if (in) out << in.rdbuf();  // a folder reads as nothing
  return out.str();
}

// Goes down one folder at a time through descriptors, because a path beyond the system's length
// limit cannot be passed in one call. Each level adds 201 characters: from a root of 20, a min_len
// of 500 takes three levels and gives 623. If a folder cannot be opened the loop ends early, so
// the result may be shorter than asked.
std::string make_deep_path(const std::string& root, std::size_t min_len) {
  std::string path = root;
  int dirfd = ::open(root.c_str(), O_DIRECTORY);
  const std::string name(200, 'n');
  while (path.size() < min_len && dirfd >= 0) {
    ::mkdirat(dirfd, name.c_str(), 0755);
    const int next = ::openat(dirfd, name.c_str(), O_DIRECTORY);
    ::close(dirfd);
    dirfd = next;
    path += "/" + name;
  }
  if (dirfd >= 0) ::close(dirfd);
  return path;
}

bool running_as_root() { return ::geteuid() == 0; }

// Runs fn in a child process, so its changes to memory are lost and its result comes back as an
// exit status, of which 8 bits survive: 256 would read as 0. Gives -1 if fork or waitpid fails,
// 255 if a signal ended the child and 200 if the switch of user failed.
int run_unprivileged(const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::geteuid() == 0) {
      constexpr uid_t kNobody = 65534;
      // Groups go first and the user last, since after giving up root the process may no longer
      // change its groups.
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
          ::setresuid(kNobody, kNobody, kNobody) != 0) {
        ::_exit(200);
      }
    }
    ::_exit(fn());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// The folder at must exist already. The mount belongs to the child's own namespace and disappears
// with it, so nothing needs unmounting. The result is passed back as in run_unprivileged.
int run_on_own_tmpfs(const std::string& at, const char* options, const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Making every mount private has to come before the tmpfs; with shared propagation the new
    // mount would also appear outside the child.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0) {
      ::_exit(kNoPrivateMount);
    }
    ::_exit(fn());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

}  // namespace vorpane::testing
