// Helpers for the hashing tests: generated large files (seeded or sparse), digests from the
// system's own b3sum and sha256sum, walk entries for generated files, and a read counter on the
// file layer's test hook.
#ifndef VORPANE_TESTS_ENGINE_HASH_TEST_SUPPORT_H_
#define VORPANE_TESTS_ENGINE_HASH_TEST_SUPPORT_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/blake3_pieces.h"
#include "core/walk_entry.h"

namespace vorpane::testing {

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Writes size bytes from a seeded generator: 1 MiB blocks, each from its own seed (seed, block).
void write_seeded_file(const std::string& path, std::uint64_t size, std::uint64_t seed);
// A sparse file of size bytes, zeros except the given (offset, bytes) patches.
void write_sparse_file(const std::string& path, std::uint64_t size,
                       const std::vector<std::pair<std::uint64_t, std::string>>& patches = {});

// The lower-case hex digest that `b3sum` or `sha256sum` prints for the file.
std::string b3sum_of(const std::string& path);
std::string sha256sum_of(const std::string& path);
std::string hex(const std::uint8_t* digest);
inline std::string hex(const engine::Digest& d) { return hex(d.data()); }
// The plain BLAKE3 digest of bytes in memory, from the implementation's own hasher.
engine::Digest blake3_of(const std::string& bytes);

// prefix + decimal n + suffix, for generated names.
std::string numbered(std::string_view prefix, std::uint64_t n, std::string_view suffix = "");

// Walk entries for files: paths are kept alive by the list itself.
class EntryList {
 public:
  // Appends an entry with the file's real size, or the given one.
  std::uint32_t add(const std::string& path, std::uint64_t size = ~std::uint64_t{0});
  std::vector<engine::WalkEntry>& entries() { return entries_; }
  engine::WalkEntry& operator[](std::size_t i) { return entries_[i]; }

 private:
  std::deque<std::string> paths_;
  std::vector<engine::WalkEntry> entries_;
};

// Counts what the file layer reads while alive (one at a time per process).
class ReadCounter {
 public:
  ReadCounter();
  ~ReadCounter();
  ReadCounter(const ReadCounter&) = delete;
  ReadCounter& operator=(const ReadCounter&) = delete;

  // Bytes asked for and read calls, by descriptor path.
  std::uint64_t bytes(const std::string& path) const;
  std::uint64_t reads(const std::string& path) const;
  // Offsets of the positional reads of a path, in call order.
  std::vector<std::uint64_t> offsets(const std::string& path) const;
  std::uint64_t total_reads() const;
};

// Sets a board's cancel byte at the n-th read (from 1) while alive and counts the reads that
// start after that.
class CancelAtRead {
 public:
  CancelAtRead(std::atomic<std::uint8_t>* cancel, std::uint64_t n);
  ~CancelAtRead();
  CancelAtRead(const CancelAtRead&) = delete;
  CancelAtRead& operator=(const CancelAtRead&) = delete;
  std::uint64_t reads_after_cancel() const;
};

}  // namespace vorpane::testing

#endif  // VORPANE_TESTS_ENGINE_HASH_TEST_SUPPORT_H_
