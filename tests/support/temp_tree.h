// Test fixtures: a fresh temporary folder per test, filled from a short declarative list, with
// file contents from a seeded generator so that equal seeds give equal bytes.
#ifndef VORPANE_TESTS_SUPPORT_TEMP_TREE_H_
#define VORPANE_TESTS_SUPPORT_TEMP_TREE_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace vorpane::testing {

// Deterministic bytes: the same (seed, size) always gives the same contents.
std::string seeded_bytes(std::uint64_t seed, std::size_t size);

// One entry of a tree. Paths are relative to the tree's root and use "/".
struct TreeEntry {
  enum class Kind { kFile, kDir, kSymlink, kHardlink, kFifo };
  Kind kind = Kind::kFile;
  std::string path;
  std::uint64_t size = 0;  // file size
  std::uint64_t seed = 0;  // file contents seed
  std::string target;      // link target (a symlink's text, or a hard link's tree path)
  std::string contents;    // explicit contents; used instead of the seed when not empty

  static TreeEntry file(std::string path, std::uint64_t size, std::uint64_t seed = 1);
  static TreeEntry text(std::string path, std::string contents);
  static TreeEntry dir(std::string path);
  static TreeEntry symlink(std::string path, std::string target);
  static TreeEntry hardlink(std::string path, std::string existing);
  static TreeEntry fifo(std::string path);
};

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempTree {
 public:
  TempTree();
  explicit TempTree(std::initializer_list<TreeEntry> entries);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // Creates the entries; parent folders are made as needed.
  void add(const std::vector<TreeEntry>& entries);
  void add(const TreeEntry& entry);
  const std::string& root() const { return root_; }
  std::string path(std::string_view rel) const;

 private:
  std::string root_;
};

// The whole file's bytes as they are (links followed); empty when it cannot be opened or read (a
// folder). The one whole-file read of the tests.
std::string file_contents(const std::string& path);

// Makes a chain of folders below root (names of 200 bytes) until the path is at least min_len
// bytes long, past the kernel's own path limit; answers the deepest folder's path.
std::string make_deep_path(const std::string& root, std::size_t min_len);

// Runs fn in a child process that has dropped root to an unprivileged user (nobody), so that
// permission checks really apply. Answers the child's exit status; gtest assertions in fn do not
// reach the parent, so fn returns 0 for success or a non-zero code naming what failed.
int run_unprivileged(const std::function<int()>& fn);

// Runs fn in a child process with a file system of its own: a fresh tmpfs mounted at the folder
// at with the given options, in a mount namespace of the child's alone. Answers the child's exit
// status (fn's answer, as for run_unprivileged), or kNoPrivateMount when this process may not
// make one.
inline constexpr int kNoPrivateMount = 77;
int run_on_own_tmpfs(const std::string& at, const char* options, const std::function<int()>& fn);

// True when the process runs as root (so run_unprivileged is needed for permission tests).
bool running_as_root();

}  // namespace vorpane::testing

#endif  // VORPANE_TESTS_SUPPORT_TEMP_TREE_H_
