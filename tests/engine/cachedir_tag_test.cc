// The cache directory tag check on generated folders.
#include "core/cachedir_tag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_layer.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

namespace fl = vorpane::platform;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// Builds a fresh tree per row, opens folder "f" and asks has_cachedir_tag about that descriptor; a
// second test passes descriptors the check must refuse. A tag counts only as a regular file that
// begins with the whole signature.
TEST(CachedirTag, SignatureAndKindTable) {
  const std::string sig(kCachedirTagSignature);
  std::string first_differs = sig;
  first_differs[0] = 's';
  struct Row {
    const char* name;
    std::vector<TreeEntry> tree;  // inside folder "f"
    bool want;
  };
  // The link row points at a full signature in "t", so only its being a link can make the answer
  // false.
  const std::vector<Row> rows = {
      {"exact signature", {TreeEntry::text("f/CACHEDIR.TAG", sig)}, true},
      {"signature and more", {TreeEntry::text("f/CACHEDIR.TAG", sig + "\n# by a tool\n")}, true},
      {"42 bytes", {TreeEntry::text("f/CACHEDIR.TAG", sig.substr(0, 42))}, false},
      {"first byte differs", {TreeEntry::text("f/CACHEDIR.TAG", first_differs)}, false},
      {"empty file", {TreeEntry::text("f/CACHEDIR.TAG", "")}, false},
      {"missing", {TreeEntry::dir("f")}, false},
      {"a folder", {TreeEntry::dir("f/CACHEDIR.TAG")}, false},
      {"a link to a tag",
       {TreeEntry::text("t", sig), TreeEntry::symlink("f/CACHEDIR.TAG", "../t")},
       false},
      {"a pipe", {TreeEntry::fifo("f/CACHEDIR.TAG")}, false},
  };
  for (const auto& r : rows) {
    TempTree t;
    t.add(r.tree);
    const int fd = fl::posix_open(t.path("f"), fl::kODirectory);
    // Below 3 the check answers false for any folder, which would let the false rows pass without
    // testing their tag.
    ASSERT_GE(fd, 3) << r.name;
    EXPECT_EQ(has_cachedir_tag(fd), r.want) << r.name;
    fl::posix_close(fd);
  }
}

TEST(CachedirTag, DescriptorBelowThree) {
  for (const int fd : {-1, 0, 1, 2}) {
    // Cleared each round, so an EBADF left by the previous descriptor cannot satisfy the check
    // below.
    fl::set_last_errno(0);
    EXPECT_FALSE(has_cachedir_tag(fd));
    EXPECT_EQ(fl::last_errno(), fl::errnum::kEBADF);
  }
}

}  // namespace
}  // namespace vorpane::engine
