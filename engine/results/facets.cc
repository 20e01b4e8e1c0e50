// Facets of the duplicate groups, folder sets and overlapping pairs.
#include "results/facets.h"

#include <algorithm>
#include <atomic>
#include <deque>

#include "base/c_guard.h"
#include "platform/path_text.h"
#include "results/folder_views.h"
#include "results/group_views.h"
#include "results/path_match.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

// Adds up items and bytes by file name, file type or location for duplicate groups, folder sets or
// overlapping pairs, and writes the largest as JSON. get_facets prepares the query, then gather
// walks the folder views itself or hands the groups to the workers of gather_groups. For each
// item, ItemKeys collects the distinct keys and passes them to a FacetTally, a hash table whose
// slots point into a separate list of entries. The finished tallies share no key, so
// write_facets_json only has to sort and list their entries.
void FacetTally::grow() {
  slots_.assign(slots_.empty() ? 16 : slots_.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t e = 0; e < entries_.size(); ++e) {
    const std::uint64_t hash = entries_[e].hash;
    std::size_t i = hash & mask;
    while (slots_[i].entry != 0) i = (i + 1) & mask;
    // Slots hold the entry's number plus one, since 0 marks an empty slot. The entries are known
    // to be distinct, so refilling compares no keys.
    slots_[i] = {static_cast<std::uint32_t>(e + 1), static_cast<std::uint32_t>(hash >> 32)};
  }
}

void FacetTally::add_hashed(std::string_view key, std::uint64_t hash, std::uint64_t count,
                            std::uint64_t bytes, bool copy) {
  // At most half the slots are filled, so a probe always meets an empty one. With 16 slots the
  // ninth key gives 2 * 9 = 18 and doubles the table first; i is computed only after that.
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  for (; slots_[i].entry != 0; i = (i + 1) & mask) {
    // The tag is the upper half of the hash and spares a look at the entry when it differs; an
    // equal tag still needs the keys compared.
    if (slots_[i].tag != tag) continue;
    Entry& e = entries_[slots_[i].entry - 1];
    if (e.key == key) {
      e.count = saturating_add(e.count, count);
      e.bytes = saturating_add(e.bytes, bytes);
      return;
    }
  }
  // Without copy the entry borrows the caller's text, which must then outlive the tally. With copy
  // it views the string in owned_, which therefore must not move its strings as it grows.
  const std::string_view own = copy ? std::string_view(owned_.emplace_back(key)) : key;
  entries_.push_back({own, count, bytes, hash});
  slots_[i] = {static_cast<std::uint32_t>(entries_.size()), tag};
}

void FacetTally::merge(const FacetTally& other, bool copy) {
  for (const Entry& e : other.entries_) add_hashed(e.key, e.hash, e.count, e.bytes, copy);
}

// The tallies must share no key, since entries are listed as they are and not added up again.
void FacetTally::write_facets_json(JsonWriter& w, const std::optional<std::string>& base,
                                   std::uint64_t limit, std::span<const FacetTally> tallies) {
  std::vector<const Entry*> entries;
  std::size_t total = 0;
  for (const FacetTally& t : tallies) total += t.entries_.size();
  entries.reserve(total);
  for (const FacetTally& t : tallies) {
    for (const Entry& e : t.entries_) entries.push_back(&e);
  }
  const std::size_t shown =
      static_cast<std::size_t>(std::min<std::uint64_t>(limit, entries.size()));
  // Larger bytes come first, then larger counts, then the lower key. Keys are distinct, so no two
  // entries tie and the order does not depend on how the work was split.
  auto before = [](const Entry* a, const Entry* b) {
    if (a->bytes != b->bytes) return a->bytes > b->bytes;
    if (a->count != b->count) return a->count > b->count;
    return a->key < b->key;  // char_traits<char> compares as unsigned char
  };
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(shown),
                    entries.end(), before);
  w.begin_object().key("base");
  if (base) {
    w.string(*base);
  } else {
    w.null();
  }
  w.key("facets").begin_array();
  for (std::size_t i = 0; i < shown; ++i) {
    w.begin_object()
        .key("key")
        .string(entries[i]->key)
        .key("count")
        .number(entries[i]->count)
        .key("bytes")
        .number(entries[i]->bytes)
        .end_object();
  }
  w.end_array().key("total").number(entries.size()).end_object();
}

std::vector<std::string> stripped_roots(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  out.reserve(roots.size());
  for (const std::string& r : roots) {
    out.emplace_back(platform::trim_trailing_slashes(r));
  }
  return out;
}

// The folder asked for wins, then a lone root. With several roots there is no base, and facet_key
// groups by the roots themselves.
std::optional<std::string> location_base(const std::optional<std::string>& under,
                                         const std::vector<std::string>& stripped) {
  if (under) return under;
  if (stripped.size() == 1) return stripped[0];
  return std::nullopt;
}

// The view answered may point into path, into stripped or into scratch; a type key lies in scratch
// and lasts only until the next call. No value means the path lies outside the base or the roots.
std::optional<std::string_view> facet_key(FacetBy by, std::string_view path,
                                          const std::optional<std::string>& base,
                                          const std::vector<std::string>& stripped,
                                          std::string& scratch) {
  switch (by) {
    case FacetBy::kName:
      return platform::last_path_component(path);
    case FacetBy::kType: {
      scratch.assign(path_extension(path));
      for (char& c : scratch) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      return std::string_view(scratch);
    }
    case FacetBy::kLocation:
      break;
  }
  if (!base) {
    for (const std::string& r : stripped) {
      if (path_under(path, r)) return std::string_view(r);
    }
    return std::nullopt;
  }
  std::string_view b = *base;
  if (b.size() > 1 && b.back() == '/') b.remove_suffix(1);
  std::size_t start;
  if (b == "/") {
    if (path.empty() || path.front() != '/') return std::nullopt;
    start = 1;
  } else {
    if (!path_under(path, b)) return std::nullopt;
    // Skips the base and its slash. For base /data and path /data/photos/2020, start is 6, the
    // next slash is at 12 and the key is /data/photos; the base itself, shorter than start, is its
    // own key.
    start = b.size() + 1;
  }
  if (path.size() < start) return path;
  const std::size_t slash = path.find('/', start);
  return slash == std::string_view::npos ? path : path.substr(0, slash);
}

Result<FacetQuery> parse_facet_query(std::string_view text) { return read_query<FacetQuery>(text); }

namespace {

// Keys one item: each of its paths that passes the path tests gives one key; an item counts once
// per distinct key.
class ItemKeys {
 public:
  ItemKeys(FacetBy by, const PreparedFilters& f, const std::optional<std::string>& base,
           const std::vector<std::string>& stripped)
      : by_(by), f_(f), base_(base), stripped_(stripped) {}

  void add_path(std::string_view path, bool is_folder) {
    if (!path_matches_filters(f_, path)) return;
    const std::string_view keyed =
        by_ == FacetBy::kLocation && !is_folder ? location_folder(path) : path;
    auto key = facet_key(by_, keyed, base_, stripped_, scratch_);
    if (!key) return;
    for (std::size_t i = 0; i < used_; ++i) {
      if (keys_[i] == *key) return;
    }
    // Type keys are lowered copies: each gets a string of its own, kept from item to item.
    if (by_ == FacetBy::kType) {
      // A deque does not move its strings when it grows at the end, so the keys already taken stay
      // valid. key is pointed at the copy because the next path overwrites scratch_.
      if (used_ == copies_.size()) copies_.emplace_back();
      copies_[used_].assign(*key);
      key = copies_[used_];
    }
    if (used_ == keys_.size()) keys_.emplace_back();
    keys_[used_++] = *key;
  }

  // The full bytes go to each key: a group with a jpg and a png that frees 100 bytes adds 100 to
  // both, so facets can add up to more than the whole. Clearing used_ readies the object for the
  // next item.
  void tally(FacetTally& t, std::uint64_t bytes) {
    for (std::size_t i = 0; i < used_; ++i) t.add(keys_[i], 1, bytes, by_ == FacetBy::kType);
    used_ = 0;
  }
  // The same into the part of parts that each key's hash picks.
  void tally(std::span<FacetTally> parts, std::uint64_t bytes) {
    for (std::size_t i = 0; i < used_; ++i) {
      const std::uint64_t hash = FacetTally::hash_key(keys_[i]);
      parts[part_of(hash, parts.size())].add_hashed(keys_[i], hash, 1, bytes,
                                                    by_ == FacetBy::kType);
    }
    used_ = 0;
  }
  // Takes bits from 40 upwards, because the tables pick slots by the low bits; keys of one part
  // sharing those would crowd into few slots.
  static std::size_t part_of(std::uint64_t hash, std::size_t parts) {
    return static_cast<std::size_t>((hash >> 40) % parts);
  }

 private:
  FacetBy by_;
  const PreparedFilters& f_;
  const std::optional<std::string>& base_;
  const std::vector<std::string>& stripped_;
  std::string scratch_;
  std::vector<std::string_view> keys_;
  std::deque<std::string> copies_;
  std::size_t used_ = 0;
};

// The groups' facets: workers take chunks of groups in turn, each keeping its keys in parts of
// its own by their hash; then each part is added up across the workers, parts on several workers,
// into tallies that share no key (their order cannot show: the answer is sorted on every field).
// The session is only read.
ErrorCode gather_groups(const ResultsSession& s, FacetBy by, const PreparedFilters& f,
                        const std::optional<std::string>& base,
                        const std::vector<std::string>& stripped, std::vector<FacetTally>& out,
                        unsigned threads) {
  const unsigned workers = worker_count(threads, group_chunks(s));
  const std::size_t parts = workers == 1 ? 1 : std::size_t{workers} * 8;
  // Each worker writes only to its own element of these three vectors, so the visits need no lock.
  std::vector<std::vector<FacetTally>> tallies(workers, std::vector<FacetTally>(parts));
  std::vector<ItemKeys> keys(workers, ItemKeys(by, f, base, stripped));
  std::vector<std::vector<std::pair<std::uint32_t, std::uint8_t>>> link_keys(workers);
  const auto visit = [&](unsigned w, std::uint64_t, std::uint64_t, const GroupRef& g,
                         std::span<const LiveFile> live) {
    // The group is tested as a whole here; add_path then tests each path, so a matching group
    // gives keys only from the paths that pass.
    if (!group_matches(f, g.size, live)) return;
    for (const LiveFile& lf : live) keys[w].add_path(lf.path, false);
    keys[w].tally(tallies[w], freeable_bytes(link_keys[w], g.size, live));
  };
  if (const ErrorCode e = visit_groups(s, workers, visit, nullptr)) return e;
  // Type keys are copies owned by the workers' tallies, which end here: they are copied again.
  out.assign(parts, FacetTally());
  // Hands out each part number once, so out[p] has a single writer. A key's hash gives it the same
  // part in every worker's tallies, which is why no key ends up in two parts.
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> out_of_memory{false};
  run_chunk_workers(worker_count(threads, parts), [&] {
    try {
      for (;;) {
        const std::uint64_t p = next.fetch_add(1, std::memory_order_relaxed);
        if (p >= parts) break;
        for (const std::vector<FacetTally>& t : tallies) out[p].merge(t[p], by == FacetBy::kType);
      }
    } catch (const std::bad_alloc&) {
      // Moves the counter past the last part so the other workers stop, and leaves a flag for the
      // calling thread to throw from.
      next.store(parts, std::memory_order_relaxed);
      out_of_memory.store(true, std::memory_order_relaxed);
    }
  });
  // join() orders every worker's writes before these reads.
  if (out_of_memory.load(std::memory_order_relaxed)) throw std::bad_alloc();
  return err::kOk;
}

// The facets in tallies that share no key: several for the groups, one for the folder views.
ErrorCode gather(ResultsSession& s, const FacetQuery& q, const PreparedFilters& f, ItemKeys& keys,
                 const std::optional<std::string>& base, const std::vector<std::string>& stripped,
                 std::vector<FacetTally>& tallies, unsigned threads) {
  if (q.kind == FacetKind::kGroups) {
    return gather_groups(s, q.by, f, base, stripped, tallies, threads);
  }
  tallies.assign(1, FacetTally());
  FacetTally& tally = tallies[0];
  switch (q.kind) {
    case FacetKind::kGroups:
      break;
    case FacetKind::kSets:
      for (std::uint64_t k = 0; k < s.header.sets.count; ++k) {
        auto set = read_set(s, k);
        if (!set) return set.code();
        auto live = set_live_members(s, set->first, set->count);
        if (!live) return live.code();
        if (!set_matches_filters(f, set->bytes, live.value())) continue;
        for (const FolderMember& m : live.value()) keys.add_path(m.path, true);
        keys.tally(tally, set_reclaimable_bytes(set->bytes, live.value()));
      }
      break;
    case FacetKind::kOverlaps:
      for (std::uint64_t m = 0; m < s.header.overlaps.count; ++m) {
        auto o = read_overlap(s, m);
        if (!o) return o.code();
        if (!overlap_matches_filters(s, f, o.value())) continue;
        keys.add_path(o->path[0], true);
        keys.add_path(o->path[1], true);
        // Both folders get the shared bytes, unless they give the same key, which add_path takes
        // once.
        keys.tally(tally, overlap_shared_bytes(o.value()));
      }
      break;
  }
  return err::kOk;
}

}  // namespace

const char* get_facets(ResultsSession& s, const char* text, unsigned threads) {
  s.begin_call();
  auto q = parse_facet_query(text);
  if (!q) {
    set_query_refusal(s.message, q.code(), "facet query is not valid JSON");
    return nullptr;
  }
  const PreparedFilters f = prepare_filters(q->filters);
  // Location keys can be views of these strings, so they must stay alive until the JSON is
  // written.
  const std::vector<std::string> stripped = stripped_roots(s.roots);
  std::optional<std::string> base;
  if (q->by == FacetBy::kLocation) base = location_base(q->filters.under, stripped);
  ItemKeys keys(q->by, f, base, stripped);
  std::vector<FacetTally> tallies;
  if (const ErrorCode e = gather(s, q.value(), f, keys, base, stripped, tallies, threads)) {
    s.message.set_from_error(e);
    return nullptr;
  }
  JsonWriter w(s.answer);
  // At most 100 facets are listed, whatever limit the query asks for; the total still counts every
  // key.
  FacetTally::write_facets_json(w, base, std::min<std::uint64_t>(q->limit, 100), tallies);
  return s.finish_answer();
}

}  // namespace vorpane::engine

extern "C" {

// Null arguments answer null without a message. The thread count of 0 is passed on to
// worker_count, which settles the number of workers.
const char* engine_get_facets(ResultsSession* session, const char* query) {
  if (session == nullptr || query == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(
      nullptr, &session->message, [&] { return vorpane::engine::get_facets(*session, query, 0); });
}

}  // extern "C"
