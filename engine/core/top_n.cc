// The bounded top-N selection (see top_n.h).
#include "core/top_n.h"

#include <algorithm>
#include <utility>

namespace vorpane::engine {
namespace {

// a is worse than b: a smaller key, or an equal key and a larger tie.
bool worse(const TopNPair& a, const TopNPair& b) {
  return a.key < b.key || (a.key == b.key && a.tie > b.tie);
}

}  // namespace

void top_n_offer(TopNSelection& sel, std::uint64_t key, std::uint64_t tie) {
  if (sel.capacity == 0) return;
  TopNPair* h = sel.entries;
  const TopNPair p{key, tie};
  if (sel.count < sel.capacity) {
    std::size_t i = sel.count++;
    h[i] = p;
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (!worse(h[i], h[parent])) break;
      std::swap(h[i], h[parent]);
      i = parent;
    }
    return;
  }
  if (!worse(h[0], p)) return;
  h[0] = p;
  std::size_t i = 0;
  for (;;) {
    std::size_t pick = i;
    const std::size_t l = 2 * i + 1;
    const std::size_t r = 2 * i + 2;
    if (l < sel.count && worse(h[l], h[pick])) pick = l;
    if (r < sel.count && worse(h[r], h[pick])) pick = r;
    if (pick == i) return;
    std::swap(h[i], h[pick]);
    i = pick;
  }
}

void top_n_sort(TopNSelection& sel) {
  std::sort(sel.entries, sel.entries + sel.count,
            [](const TopNPair& a, const TopNPair& b) { return worse(b, a); });
}

}  // namespace vorpane::engine
