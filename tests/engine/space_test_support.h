// A walk's result built by hand for the disk-space tests: folders, files and skipped places
// with exactly the figures a case needs, without touching the file system.
#ifndef VORPANE_TESTS_ENGINE_SPACE_TEST_SUPPORT_H_
#define VORPANE_TESTS_ENGINE_SPACE_TEST_SUPPORT_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/skip_rules.h"
#include "core/space_scan.h"

namespace vorpane::engine {

class FakeWalk {
 public:
  FakeWalk& folder(std::string path, std::uint32_t skipped = 0, bool read_error = false) {
    const std::string& p = keep(std::move(path));
    folders_.push_back({p.data(), p.size(), skipped, read_error});
    return *this;
  }
  // A file whose bytes on disk equal its size unless alloc is given.
  FakeWalk& file(std::string path, std::uint64_t size, std::uint64_t alloc = 0,
                 std::int64_t mtime = 0) {
    const std::string& p = keep(std::move(path));
    WalkEntry e;
    e.path = p.data();
    e.path_len = p.size();
    e.size = size;
    e.alloc_size = alloc;
    e.mtime = mtime;
    e.link_count = 1;
    entries_.push_back(e);
    return *this;
  }
  WalkEntry& last_file() { return entries_.back(); }
  FakeWalk& skip(std::string path, SkipReason reason, bool is_folder) {
    const std::string& p = keep(std::move(path));
    skips_.push_back({p.data(), p.size(), static_cast<std::uint8_t>(reason), is_folder});
    return *this;
  }
  WalkResult result(std::optional<std::string_view> first_root = std::nullopt) const {
    WalkResult w;
    w.entries = entries_;
    w.folders = folders_;
    w.skips = skips_;
    w.excluded = 3;
    w.errors = 4;
    w.first_root = first_root;
    return w;
  }

 private:
  const std::string& keep(std::string s) { return paths_.emplace_back(std::move(s)); }
  std::deque<std::string> paths_;  // stable addresses
  std::vector<WalkEntry> entries_;
  std::vector<WalkFolder> folders_;
  std::vector<WalkSkip> skips_;
};

}  // namespace vorpane::engine

#endif  // VORPANE_TESTS_ENGINE_SPACE_TEST_SUPPORT_H_
