// Facets: the duplicate groups, identical folder sets or overlapping pairs that match a filter,
// counted per location (a child of a base folder, or a scanned root), per name or per type, with
// the bytes they would free. The bulk plan keys the folders its removals come from the same way.
#ifndef VORPANE_ENGINE_RESULTS_FACETS_H_
#define VORPANE_ENGINE_RESULTS_FACETS_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/path_text.h"
#include "session/query_records.h"
#include "session/session.h"

namespace vorpane::engine {

// Reads a whole facet query text (one object), or the reader's error.
[[nodiscard]] Result<FacetQuery> parse_facet_query(std::string_view text);

// Key -> count and bytes (bytes saturate). Keys are borrowed (from the results file or the
// caller's roots and base, which must outlive the tally) unless added with copy.
class FacetTally {
 public:
  struct Entry {
    std::string_view key;
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    std::uint64_t hash = 0;
  };

  static std::uint64_t hash_key(std::string_view key) { return std::hash<std::string_view>{}(key); }
  void add(std::string_view key, std::uint64_t count, std::uint64_t bytes, bool copy = false) {
    add_hashed(key, hash_key(key), count, bytes, copy);
  }
  // add with the key's hash_key already worked out.
  void add_hashed(std::string_view key, std::uint64_t hash, std::uint64_t count,
                  std::uint64_t bytes, bool copy);
  // Adds every entry of other; its keys are copied with copy, else borrowed as other's were.
  void merge(const FacetTally& other, bool copy);
  const std::vector<Entry>& entries() const { return entries_; }
  // Writes {"base":...,"facets":[{"key","count","bytes"}...],"total":N}: bytes descending, then
  // count descending, then key in byte order; at most limit facets.
  void write_json(JsonWriter& w, const std::optional<std::string>& base,
                  std::uint64_t limit) const {
    write_facets_json(w, base, limit, {this, 1});
  }
  // The same for the entries of several tallies that share no key.
  static void write_facets_json(JsonWriter& w, const std::optional<std::string>& base,
                                std::uint64_t limit, std::span<const FacetTally> tallies);

 private:
  void grow();
  // Open addressing with linear probing; the capacity is a power of two, at most half full. A
  // slot holds the entry's number plus one (0: empty) and the high half of its hash, so that most
  // probes that miss never touch the entry.
  struct Slot {
    std::uint32_t entry = 0;
    std::uint32_t tag = 0;
  };
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;
  std::deque<std::string> owned_;  // copied keys; a deque keeps their addresses
};

// Each root without trailing "/" while longer than its root part.
std::vector<std::string> stripped_roots(const std::vector<std::string>& roots);

// The location base: under when given, else the one stripped root, else none.
std::optional<std::string> location_base(const std::optional<std::string>& under,
                                         const std::vector<std::string>& stripped);

// The folder a file's location is counted under: its parent folder, or the path itself when it
// has none (no "/", or no longer than its root).
inline std::string_view location_folder(std::string_view path) {
  return platform::parent_folder(path).value_or(path);
}

// The key of one path, or nullopt. Type keys are lowered into scratch (and point into it).
std::optional<std::string_view> facet_key(FacetBy by, std::string_view path,
                                          const std::optional<std::string>& base,
                                          const std::vector<std::string>& stripped,
                                          std::string& scratch);

// The answer of engine_get_facets, gathering duplicate groups on up to threads workers (0: one
// per processor); the answer does not depend on the number.
const char* get_facets(ResultsSession& s, const char* query, unsigned threads);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_RESULTS_FACETS_H_
