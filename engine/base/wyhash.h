// wyhash, final version 4, with its default secret: a fast 64-bit hash of a byte string. The
// disk-space history names each volume's file after the hash of its mount text, so the digest
// must stay the same across versions of this program; later revisions of wyhash give other
// digests and must not replace it.
#ifndef VORPANE_ENGINE_BASE_WYHASH_H_
#define VORPANE_ENGINE_BASE_WYHASH_H_

#include <cstdint>
#include <string_view>

namespace vorpane::engine {

std::uint64_t wyhash64(std::string_view bytes, std::uint64_t seed);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_WYHASH_H_
