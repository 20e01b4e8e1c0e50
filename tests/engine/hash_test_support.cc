// Helpers for the hashing tests.
#include "engine/hash_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "blake3.h"
#include "platform/file_layer.h"
#include "support/temp_tree.h"

namespace vorpane::testing {

namespace {

// Writes test files straight through POSIX calls, gets reference digests from command-line tools
// and the BLAKE3 library, and watches reads through the file layer's test hook. The hook is a
// plain function, so ReadCounter and CancelAtRead keep their state in the file-level variables
// that count_read and cancel_read use. Both classes install into the same hook and clear it when
// destroyed, so their lifetimes must not overlap. EntryList stands apart and turns paths into walk
// entries.
void write_all(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n <= 0) throw std::runtime_error("write failed");
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
}

std::string run_tool(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("cannot run " + command);
  char buf[256] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  std::string out(buf, n);
  // Cuts at the first space or newline, which drops the file name sha256sum prints after the
  // digest. With neither present, find_first_of gives npos and the whole text is kept.
  return out.substr(0, out.find_first_of(" \n"));
}

std::string quoted(const std::string& path) {
  std::string q = "'";
  // A quote inside the path closes the string, adds an escaped quote and opens it again: it's
  // becomes 'it'\''s'.
  for (char c : path) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// mu guards every map and the total, since hashing workers may report reads at the same time.
struct ReadLog {
  std::mutex mu;
  std::map<std::string, std::uint64_t> bytes;
  std::map<std::string, std::uint64_t> reads;
  std::map<std::string, std::vector<std::uint64_t>> offsets;
  std::uint64_t total = 0;
};
ReadLog* g_log = nullptr;

void count_read(std::string_view path, std::uint64_t offset, std::size_t count) {
  std::lock_guard lock(g_log->mu);
  const std::string p(path);
  g_log->bytes[p] += count;
  g_log->reads[p] += 1;
  // A read at the descriptor's own position has no offset to record, so it counts in bytes and
  // reads but leaves no entry in offsets.
  if (offset != platform::kReadAtPosition) g_log->offsets[p].push_back(offset);
  g_log->total += 1;
}

std::atomic<std::uint8_t>* g_cancel = nullptr;
std::atomic<std::uint64_t> g_cancel_at{0};
std::atomic<std::uint64_t> g_reads{0};
std::atomic<std::uint64_t> g_after{0};

void cancel_read(std::string_view, std::uint64_t, std::size_t) {
  if (g_cancel->load() != 0) {
    g_after.fetch_add(1);
    return;
  }
  // fetch_add returns the old value, so adding 1 gives this read's own number and exactly one read
  // can match g_cancel_at. That read sets the flag and is not itself counted in g_after.
  if (g_reads.fetch_add(1) + 1 == g_cancel_at.load()) g_cancel->store(1);
}

}  // namespace

void write_seeded_file(const std::string& path, std::uint64_t size, std::uint64_t seed) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  // The last block takes what is left: 67,108,863 bytes make 64 blocks, the last one byte short of
  // a MiB. A size of 0 leaves an empty file.
  for (std::uint64_t off = 0, block = 0; off < size; off += kMiB, ++block) {
    const std::string bytes =
        seeded_bytes(seed * 1000003 + block, static_cast<std::size_t>(std::min(kMiB, size - off)));
    write_all(fd, bytes.data(), bytes.size(), off);
  }
  ::close(fd);
}

void write_sparse_file(const std::string& path, std::uint64_t size,
                       const std::vector<std::pair<std::uint64_t, std::string>>& patches) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  // Sets the length before the patches are written, so unpatched ranges read as zeros. A patch
  // reaching past size would lengthen the file.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("truncate");
  for (const auto& [offset, bytes] : patches) write_all(fd, bytes.data(), bytes.size(), offset);
  ::close(fd);
}

std::string b3sum_of(const std::string& path) {
  return run_tool("b3sum --no-names " + quoted(path));
}

std::string sha256sum_of(const std::string& path) { return run_tool("sha256sum " + quoted(path)); }

std::string hex(const std::uint8_t* digest) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < engine::kDigestBytes; ++i) {
    // High half first, so byte 0xAB gives "ab".
    out += kDigits[digest[i] >> 4];
    out += kDigits[digest[i] & 15];
  }
  return out;
}

engine::Digest blake3_of(const std::string& bytes) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes.data(), bytes.size());
  engine::Digest d;
  blake3_hasher_finalize(&h, d.data(), d.size());
  return d;
}

std::string numbered(std::string_view prefix, std::uint64_t n, std::string_view suffix) {
  std::string out(prefix);
  out += std::to_string(n);
  out += suffix;
  return out;
}

std::uint32_t EntryList::add(const std::string& path, std::uint64_t size) {
  // The entry points into the stored string. A deque does not move its elements on push_back, so
  // earlier entries keep valid paths as the list grows.
  paths_.push_back(path);
  engine::WalkEntry e;
  e.path = paths_.back().data();
  e.path_len = paths_.back().size();
  // The all-ones default asks for the size on disk, so the file must exist by then. With a given
  // size the path is never looked up.
  if (size == ~std::uint64_t{0}) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("no file " + path);
    size = static_cast<std::uint64_t>(st.st_size);
  }
  e.size = size;
  entries_.push_back(e);
  return static_cast<std::uint32_t>(entries_.size() - 1);
}

ReadCounter::ReadCounter() {
  // The log must exist before the hook is set, because count_read uses g_log without a null check.
  // The destructor undoes this in reverse.
  g_log = new ReadLog;
  platform::set_read_hook_for_test(count_read);
}

ReadCounter::~ReadCounter() {
  platform::set_read_hook_for_test(nullptr);
  delete g_log;
  g_log = nullptr;
}

std::uint64_t ReadCounter::bytes(const std::string& path) const {
  std::lock_guard lock(g_log->mu);
  const auto it = g_log->bytes.find(path);
  return it == g_log->bytes.end() ? 0 : it->second;
}

std::uint64_t ReadCounter::reads(const std::string& path) const {
  std::lock_guard lock(g_log->mu);
  const auto it = g_log->reads.find(path);
  return it == g_log->reads.end() ? 0 : it->second;
}

std::vector<std::uint64_t> ReadCounter::offsets(const std::string& path) const {
  std::lock_guard lock(g_log->mu);
  const auto it = g_log->offsets.find(path);
  return it == g_log->offsets.end() ? std::vector<std::uint64_t>{} : it->second;
}

std::uint64_t ReadCounter::total_reads() const {
  std::lock_guard lock(g_log->mu);
  return g_log->total;
}

CancelAtRead::CancelAtRead(std::atomic<std::uint8_t>* cancel, std::uint64_t n) {
  g_cancel = cancel;
  g_cancel_at.store(n);
  g_reads.store(0);
  g_after.store(0);
  // Installed last, so that the first read already sees the new target and zeroed counters.
  platform::set_read_hook_for_test(cancel_read);
}

CancelAtRead::~CancelAtRead() { platform::set_read_hook_for_test(nullptr); }

std::uint64_t CancelAtRead::reads_after_cancel() const { return g_after.load(); }

}  // namespace vorpane::testing
