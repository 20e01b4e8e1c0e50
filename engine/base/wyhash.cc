// wyhash final version 4: 128-bit multiply-and-fold over 16-byte lanes (three lanes of 48 bytes
// for long inputs), little-endian reads, and the length folded in at the end.
#include "base/wyhash.h"

#include <cstddef>

namespace vorpane::engine {
namespace {

// The length picks the route: up to 16 bytes go straight into a and b, while longer input is
// folded into the seed first and its last 16 bytes fill a and b. Both routes share one finish.
// Changing a constant, a read or their order changes the digests.
__extension__ typedef unsigned __int128 WyU128;

constexpr std::uint64_t kSecret[4] = {0xa0761d6478bd642full, 0xe7037ed1a0b428dbull,
                                      0x8ebc6af09c88c6e3ull, 0x589965cc75374cc3ull};

void mum(std::uint64_t& a, std::uint64_t& b) {
  // The low half goes to a and the high half to b, so mix can fold both together.
  const WyU128 r = static_cast<WyU128>(a) * b;
  a = static_cast<std::uint64_t>(r);
  b = static_cast<std::uint64_t>(r >> 64);
}

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  mum(a, b);
  return a ^ b;
}

std::uint64_t read_le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::uint64_t r8(const unsigned char* p) { return read_le(p, 8); }
std::uint64_t r4(const unsigned char* p) { return read_le(p, 4); }

}  // namespace

std::uint64_t wyhash64(std::string_view bytes, std::uint64_t seed) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t len = bytes.size();
  seed ^= mix(seed ^ kSecret[0], kSecret[1]);
  std::uint64_t a = 0, b = 0;
  if (len <= 16) {
    if (len >= 4) {
      // The step is 0 for 4 to 7 bytes, 4 for 8 to 15 and 8 for 16, so four overlapping reads
      // cover the input without passing its end.
      const std::size_t step = (len >> 3) << 2;
      a = (r4(p) << 32) | r4(p + step);
      b = (r4(p + len - 4) << 32) | r4(p + len - 4 - step);
    } else if (len > 0) {
      a = (std::uint64_t{p[0]} << 16) | (std::uint64_t{p[len >> 1]} << 8) | p[len - 1];
    }
  } else {
    std::size_t i = len;
    if (i > 48) {
      std::uint64_t see1 = seed, see2 = seed;
      do {
        seed = mix(r8(p) ^ kSecret[1], r8(p + 8) ^ seed);
        see1 = mix(r8(p + 16) ^ kSecret[2], r8(p + 24) ^ see1);
        see2 = mix(r8(p + 32) ^ kSecret[3], r8(p + 40) ^ see2);
        p += 48;
        i -= 48;
      } while (i > 48);
      seed ^= see1 ^ see2;
    }
    while (i > 16) {
      seed = mix(r8(p) ^ kSecret[1], r8(p + 8) ^ seed);
      i -= 16;
      p += 16;
    }
    // May reach back over bytes already folded: for 20 bytes, i is 4 and the reads start at
    // offsets 4 and 12.
    a = r8(p + i - 16);
    b = r8(p + i - 8);
  }
  a ^= kSecret[1];
  b ^= seed;
  mum(a, b);
  return mix(a ^ kSecret[0] ^ len, b ^ kSecret[1]);
}

}  // namespace vorpane::engine
