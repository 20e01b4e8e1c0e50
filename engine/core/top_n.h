// A bounded top-N selection over (key, tie) pairs: keeps the N pairs with the largest keys,
// preferring the smaller tie among equal keys, in a min-heap whose root is the worst pair held.
// Used for the largest files of a disk-space scan and the top lists of its queries.
#ifndef VORPANE_ENGINE_CORE_TOP_N_H_
#define VORPANE_ENGINE_CORE_TOP_N_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorpane::engine {

struct TopNPair {
  std::uint64_t key = 0;
  std::uint64_t tie = 0;
};

struct TopNSelection {
  TopNPair* entries = nullptr;  // room for capacity pairs, obtained before the first offer
  std::size_t capacity = 0;
  std::size_t count = 0;
};

// Offers a pair; cannot fail.
void top_n_offer(TopNSelection& sel, std::uint64_t key, std::uint64_t tie);

// Sorts the held pairs in reading order: key largest first, then tie smallest first.
void top_n_sort(TopNSelection& sel);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_TOP_N_H_
