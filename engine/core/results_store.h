// Writing the results file: a buffered writer over an engine descriptor and the one-pass writer
// of a whole results file, through a temporary file of the writer's own beside the target
// (base/replace_file.h), a flush and a rename, so that a reader sees either the previous complete
// file or the new one, however many processes save it at once.
#ifndef VORPANE_ENGINE_CORE_RESULTS_STORE_H_
#define VORPANE_ENGINE_CORE_RESULTS_STORE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "core/walk_entry.h"

namespace vorpane::engine {

// A forward-only buffered writer of a new file from its start; the header is the only positional
// write. What it has written is sent on to the device in pieces of kWritebackBytes as it goes.
class StoreWriter {
 public:
  static constexpr std::size_t kBufferSize = 65536;
  static constexpr std::uint64_t kWritebackBytes = std::uint64_t{8} << 20;
  explicit StoreWriter(int fd);

  // 0 or kWriteFailed.
  [[nodiscard]] ErrorCode write(const void* bytes, std::size_t length);
  [[nodiscard]] ErrorCode pad_to_8();
  [[nodiscard]] ErrorCode flush();
  // Writes at a file offset, bypassing the buffer and the position.
  [[nodiscard]] ErrorCode pwrite(const void* bytes, std::size_t length, std::uint64_t offset);
  std::uint64_t position() const { return position_; }

 private:
  // Writes n bytes at the descriptor's offset. 0 or kWriteFailed.
  [[nodiscard]] ErrorCode write_out(const std::uint8_t* bytes, std::size_t n);

  int fd_;
  std::uint64_t position_ = 0;
  std::uint64_t written_ = 0;       // bytes handed to the descriptor
  std::uint64_t written_back_ = 0;  // of those, the bytes whose writeback has been started
  std::size_t buffered_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

struct StoreFile {
  std::string_view path;
  std::int64_t mtime = 0;
  std::uint32_t link_key = 0;
};

struct StoreGroup {
  std::uint8_t digest[kDigestBytes] = {};
  std::uint64_t size = 0;
  std::vector<StoreFile> files;
  // Distinct storage units among the files: a file without other links counts once, and so does
  // each set of hard links.
  std::uint64_t storage_units = 0;
  // The units that also have a link outside the scan: removing the copies inside frees none of
  // their bytes. Removing copies frees the size once for each unit beyond
  // max(1, units_linked_outside).
  std::uint64_t units_linked_outside = 0;
};

struct StoreFolder {
  std::string_view path;
  std::int64_t newest_mtime = 0;
  std::uint64_t skipped_entries = 0;
  std::uint64_t exclusive_bytes = 0;
  std::uint32_t storage_class = 0;
};

struct StoreSet {
  std::uint8_t digest[kDigestBytes] = {};
  std::uint64_t file_count = 0;
  std::uint64_t bytes = 0;
  std::vector<StoreFolder> folders;
};

struct StoreOverlapSide {
  std::string_view path;
  std::uint64_t files = 0, bytes = 0;
  std::int64_t newest_mtime = 0;
  std::uint64_t skipped_entries = 0, identical_copies = 0, shared_files = 0, shared_bytes = 0;
  std::uint64_t only_count = 0;               // all paths found only on this side
  std::vector<std::string_view> listed_only;  // the ones listed
  bool complete = false;
};

struct StoreOverlap {
  std::uint32_t relation = 0;  // 0 same_content, 1 a_in_b, 2 b_in_a, 3 overlap
  StoreOverlapSide a, b;
};

struct StoreFolderAnalysis {
  std::uint64_t dirs_analyzed = 0;
  std::uint64_t dirs_incomplete = 0;
  std::vector<StoreSet> sets;
  std::vector<StoreOverlap> overlaps;
  bool pair_limit_hit = false;
};

struct StoreCounters {
  std::uint64_t files_scanned = 0, bytes_scanned = 0, duplicate_groups = 0, duplicate_files = 0,
                space_savings = 0, scan_time_ns = 0, excluded_entries = 0, overlapping_roots = 0;
  std::uint64_t dataless_skipped = 0, dataless_bytes = 0, clone_hash_skips = 0;
};

// Writes the disk-space section at the writer's position (after padding it to 8) and answers
// its offset and length, or an error code that stops the whole write.
struct SectionPlace {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
using SpaceSectionWriter = std::function<Result<SectionPlace>(StoreWriter&)>;

struct StoreInput {
  const std::vector<StoreGroup>* groups = nullptr;  // none: no groups
  StoreCounters counters;
  std::uint64_t failed_paths = 0;
  const StoreFolderAnalysis* folders = nullptr;  // none: no folder analysis
  SpaceSectionWriter space;                      // empty: no disk-space section
  bool sha256 = false;
};

// Writes the results file at path, with a new scan id in its header. 0, or kPathTooLong (path of
// 4,096 bytes or more), kNotRegularFile (the target is something other than a regular file: it is
// left as it was), kCannotCreateFile, kWriteFailed, kStringTooLong, kRenameFailed, or the
// disk-space section's code. On failure the target is untouched, no temporary file is left, and
// the failure is told to the file fault sink with the path and the reason.
[[nodiscard]] ErrorCode results_store_write(std::string_view path, const StoreInput& input);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_RESULTS_STORE_H_
