// Hashing benchmark driver. Modes:
//   hash_bench make PATH SIZE SEED       write a file of seeded bytes
//   hash_bench file PATH [sha256]        whole-file digest on one thread (as removal re-hashes)
//   hash_bench pieces PATH1 PATH2 N      the large-file piece path on a pair, N workers
//   hash_bench memory [MiB]              in-memory GB/s of one core, BLAKE3 and SHA-256
// Timing of the file modes is left to hyperfine (bench/run_hash_bench.sh), next to the peers.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "core/blake3_pieces.h"
#include "core/hashing.h"
#include "core/large_file_hash.h"
#include "platform/file_layer.h"

namespace {

using vorpane::engine::Digest;
namespace fl = vorpane::platform;

// Reads exactly 32 bytes from d, the length of both digests used here, and prints them as 64 hex
// digits and a newline.
void print_hex(const std::uint8_t* d) {
  for (int i = 0; i < 32; ++i) std::printf("%02x", d[i]);
  std::printf("\n");
}

// Writes in blocks of 1 MiB. The same seed gives the same stream, so a shorter file equals the
// start of a longer one. Size 0 skips the loop and leaves an empty file.
int make_file(const char* path, std::uint64_t size, std::uint64_t seed) {
  const int fd = fl::posix_open(std::string_view(path), fl::kOWrOnly | fl::kOCreat | fl::kOTrunc);
  if (fd < 0) return 1;
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  // The added 1 makes seed 0 start from 1. A xorshift state of zero would stay zero and fill the
  // block with zeros.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::uint64_t off = 0; off < size; off += 1 << 20) {
    for (auto& w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    // Cuts the last block to what is left: for size 1,500,000 the first pass writes 1,048,576
    // bytes and the second 451,424.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, size - off));
    const char* data = reinterpret_cast<const char*>(block.data());
    // One write may take fewer bytes than asked, so the loop goes on from done. A result of 0 ends
    // the run like an error, since repeating it might never finish.
    for (std::size_t done = 0; done < n;) {
      const std::int64_t w = fl::posix_write(fd, data + done, n - done);
      if (w <= 0) return 1;
      done += static_cast<std::size_t>(w);
    }
  }
  fl::posix_close(fd);
  return 0;
}

int hash_file(const char* path, bool sha) {
  const vorpane::engine::HashResult r =
      vorpane::engine::hash_path(nullptr, sha, path, std::strlen(path));
  if (r.status != 0) return 1;
  print_hex(r.digest.data());
  return 0;
}

// Hashes both files as one group and prints the digest of the first. A failed stat, a nonzero code
// from the hashing or an output not marked valid returns 1 with nothing printed.
int pieces(const char* a, const char* b, std::uint32_t workers) {
  std::vector<vorpane::engine::WalkEntry> entries(2);
  const char* paths[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    const fl::FileStat st = fl::posix_stat(paths[i], true);
    if (!st.ok) return 1;
    entries[i].path = paths[i];
    entries[i].path_len = std::strlen(paths[i]);
    entries[i].size = st.size;
  }
  // These are the positions of the two entries filled above, and out has one slot for each.
  const std::uint64_t members[2] = {0, 1};
  vorpane::engine::HashOutput out[2];
  const vorpane::engine::LargeGroup group{members, 2, out};
  vorpane::engine::ProgressBoard board;
  if (vorpane::engine::hash_large_groups(entries.data(), {&group, 1}, &board, false, workers) !=
      0) {
    return 1;
  }
  if (!out[0].valid) return 1;
  print_hex(out[0].digest);
  return 0;
}

// Runs fn five times and keeps the highest rate, so a round slowed by other work on the machine
// does not count. The unit is 10^9 bytes: 2^30 bytes in 0.5 s give about 2.147.
template <typename Fn>
double best_gbps(std::uint64_t bytes, Fn&& fn) {
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::max(best, static_cast<double>(bytes) / s / 1e9);
  }
  return best;
}

int memory(std::uint64_t mib) {
  std::vector<std::uint8_t> buf(mib << 20);
  // Writing the whole buffer here, before the clock starts, keeps the cost of first touching its
  // pages out of the first timed round.
  for (std::size_t i = 0; i < buf.size(); ++i)
    buf[i] = static_cast<std::uint8_t>(i * 131 + (i >> 13));
  Digest sink{};
  const double b3 = best_gbps(buf.size(), [&] {
    vorpane::engine::PieceHasher h;
    // Each update takes a full kHashReadBytes, the last one too, so the buffer's length must be a
    // multiple of it.
    for (std::size_t off = 0; off < buf.size(); off += vorpane::engine::kHashReadBytes) {
      h.update(buf.data() + off, vorpane::engine::kHashReadBytes);
    }
    sink = h.finalize_whole();
  });
  const double sha = best_gbps(buf.size(), [&] {
    vorpane::engine::Sha256 s;
    for (std::size_t off = 0; off < buf.size(); off += vorpane::engine::kHashReadBytes) {
      s.update(buf.data() + off, vorpane::engine::kHashReadBytes);
    }
    if (!s.finish(sink)) std::abort();
  });
  std::printf("blake3_memory_gbps %.3f\nsha256_memory_gbps %.3f\n", b3, sha);
  // Printing a byte of sink makes the digests a used result. The SHA-256 rounds run last, so the
  // byte is from their digest.
  std::printf("check %02x\n", sink[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 5) {
    return make_file(argv[2], std::strtoull(argv[3], nullptr, 10),
                     std::strtoull(argv[4], nullptr, 10));
  }
  if (mode == "file" && (argc == 3 || argc == 4)) {
    return hash_file(argv[2], argc == 4 && std::strcmp(argv[3], "sha256") == 0);
  }
  if (mode == "pieces" && argc == 5) {
    return pieces(argv[2], argv[3], static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  }
  // Without a size the buffer is 1024 MiB, which is 1 GiB.
  if (mode == "memory") return memory(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024);
  std::fprintf(stderr,
               "usage: hash_bench make PATH SIZE SEED | file PATH [sha256] | "
               "pieces PATH1 PATH2 THREADS | memory [MiB]\n");
  return 2;
}
