// The bulk summary and the bulk plan.
#include "results/bulk.h"

#include <algorithm>

#include "base/c_guard.h"
#include "results/facets.h"
#include "results/group_views.h"
#include "results/keeper.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

// Counts what a bulk removal would take without removing anything. Both entry points parse a
// query, select the groups matching its filters, load the live files of one group at a time and
// let rule_targets flag those to remove; target_freed_bytes turns the flags into bytes.
// bulk_summary uses the default keep rule and no exclusions, while bulk_plan takes both from the
// query and also tallies the folders the removals come from. Loaded files sit in session scratch,
// so a group is finished before the next is loaded, and the answer or the error message is left in
// the session too.
std::uint64_t target_freed_bytes(std::vector<std::pair<std::uint32_t, std::uint8_t>>& keys,
                                 std::uint64_t size, std::span<const LiveFile> files,
                                 std::span<const std::uint8_t> flags) {
  keys.clear();
  std::uint64_t b = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].link_key == 0) {
      if (flags[i]) b = saturating_add(b, size);
    } else {
      keys.emplace_back(files[i].link_key, flags[i] ? 1 : 0);
    }
  }
  // Sorting brings the links of one set together, so the loop below can judge each set as one run
  // of equal keys.
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 0; i < keys.size();) {
    const std::uint32_t key = keys[i].first;
    bool all = true;
    // With size 100 and pairs (4,1), (4,1), (6,1), (6,0), set 4 is fully flagged and frees 100,
    // unless its key carries the outside bit; set 6 keeps a link and frees nothing.
    for (; i < keys.size() && keys[i].first == key; ++i) all = all && keys[i].second != 0;
    // The outside bit is part of the key, so all links in a run agree on it.
    if (all && (key & group_file_rec::kLinkedOutsideBit) == 0) b = saturating_add(b, size);
  }
  return b;
}

namespace {

// The selected groups in file order. The counts and the tally do not depend on the order, and
// reading the tables front to back is several times faster than in the order of the savings.
std::vector<std::uint32_t> in_file_order(const ResultsSession& s,
                                         std::span<const std::uint32_t> order) {
  // One flag per group of the results. Order 7, 2, 5 comes out as 2, 5, 7; a repeated number
  // collapses into one, and a number beyond the table is ignored.
  std::vector<std::uint8_t> selected(s.header.groups.count, 0);
  for (const std::uint32_t g : order) {
    if (g < selected.size()) selected[g] = 1;
  }
  std::vector<std::uint32_t> out;
  out.reserve(order.size());
  for (std::size_t g = 0; g < selected.size(); ++g) {
    if (selected[g]) out.push_back(static_cast<std::uint32_t>(g));
  }
  return out;
}

// The groups a bulk selection covers, in file order, with the protected flags of their files.
struct Selection {
  std::vector<std::uint32_t> groups;
  // Indexed by a file's position in the whole file table, so callers add group.first to reach the
  // flags of one group.
  const std::uint8_t* locks = nullptr;
};

Result<Selection> select_for_bulk(ResultsSession& s, const Filters& filters) {
  // The sort asked for here does not reach the result, since in_file_order rearranges the groups.
  auto order = select_groups(s, GroupSort::kSavings, filters);
  if (!order) return Result<Selection>::failure(order.code());
  auto locks = group_file_locks(s);
  if (!locks) return Result<Selection>::failure(locks.code());
  return Selection{in_file_order(s, order.value()), locks.value()};
}

// One selected group and its live files (the session's scratch).
struct LoadedGroup {
  GroupRef group;
  std::span<const LiveFile> live;
};

Result<LoadedGroup> load_group(ResultsSession& s, std::uint32_t g) {
  auto group = read_group(s, g);
  if (!group) return Result<LoadedGroup>::failure(group.code());
  auto live = group_live_files(s, group.value());
  if (!live) return Result<LoadedGroup>::failure(live.code());
  return LoadedGroup{group.value(), live.value()};
}

}  // namespace

Result<PlanQuery> parse_plan_query(std::string_view text) { return read_query<PlanQuery>(text); }

namespace {

// Null means failure, with the reason in s.message.
const char* bulk_summary(ResultsSession& s, const char* text) {
  s.begin_call();
  auto filters = parse_filters_query(text);
  if (!filters) {
    set_query_refusal(s.message, filters.code(), "filters are not valid JSON");
    return nullptr;
  }
  auto sel = select_for_bulk(s, filters.value());
  if (!sel) {
    s.message.set_from_error(sel.code());
    return nullptr;
  }
  ExcludedPaths none;
  std::uint64_t files = 0, bytes = 0;
  for (const std::uint32_t g : sel->groups) {
    auto loaded = load_group(s, g);
    if (!loaded) {
      s.message.set_from_error(loaded.code());
      return nullptr;
    }
    const auto& [group, live] = loaded.value();
    const KeepChoice c =
        rule_targets(s, default_keep_spec(), none, group.digest, live, sel->locks + group.first);
    for (const std::uint8_t t : c.targets) files += t ? 1 : 0;
    bytes =
        saturating_add(bytes, target_freed_bytes(s.views.link_keys, group.size, live, c.targets));
  }
  // groups is the number the filters selected, including groups where the keep rule removes
  // nothing; bulk_plan reports those apart, as untouched.
  JsonWriter w(s.answer);
  w.begin_object()
      .key("groups")
      .number(sel->groups.size())
      .key("files")
      .number(files)
      .key("bytes")
      .number(bytes)
      .end_object();
  return s.finish_answer();
}

const char* bulk_plan(ResultsSession& s, const char* text) {
  s.begin_call();
  auto q = parse_plan_query(text);
  if (!q) {
    set_query_refusal(s.message, q.code(), "plan query is not valid JSON (it needs \"filters\")");
    return nullptr;
  }
  auto sel = select_for_bulk(s, q->filters);
  if (!sel) {
    s.message.set_from_error(sel.code());
    return nullptr;
  }
  const std::vector<std::string> stripped = stripped_roots(s.roots);
  // The base and the stripped roots hold for the whole plan, so they are worked out once, before
  // the loop.
  const std::optional<std::string> base = location_base(q->under, stripped);
  ExcludedPaths excluded(q->excluded);
  FacetTally from;
  std::uint64_t groups = 0, files = 0, bytes = 0, locked = 0, untouched = 0;
  std::string scratch;
  for (const std::uint32_t g : sel->groups) {
    auto loaded = load_group(s, g);
    if (!loaded) {
      s.message.set_from_error(loaded.code());
      return nullptr;
    }
    const auto& [group, live] = loaded.value();
    const KeepChoice c =
        rule_targets(s, q->keep, excluded, group.digest, live, sel->locks + group.first);
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < live.size(); ++i) {
      // Counted ahead of the target test, so protected files add to locked even in a group that
      // ends up untouched.
      locked += c.items[i].locked ? 1 : 0;
      if (!c.targets[i]) continue;
      ++count;
      auto key =
          facet_key(FacetBy::kLocation, location_folder(live[i].path), base, stripped, scratch);
      // Each target is entered with the full size, hard links included, while target_freed_bytes
      // counts a link set once. Removing both links of a 100-byte file makes two entries of 100
      // here but adds 100 to bytes, so the tally can exceed the total.
      if (key) from.add(*key, 1, group.size);
    }
    // Every selected group lands in either untouched or groups, so the two add up to the size of
    // the selection.
    if (count == 0) {
      ++untouched;
      continue;
    }
    ++groups;
    files = saturating_add(files, count);
    bytes =
        saturating_add(bytes, target_freed_bytes(s.views.link_keys, group.size, live, c.targets));
  }
  JsonWriter w(s.answer);
  w.begin_object();
  w.key("groups").number(groups);
  w.key("files").number(files);
  w.key("bytes").number(bytes);
  w.key("locked").number(locked);
  w.key("untouched").number(untouched);
  w.key("from");
  // A larger limit in the query is cut to 100 folders.
  from.write_json(w, base, std::min<std::uint64_t>(q->limit, 100));
  w.end_object();
  return s.finish_answer();
}

}  // namespace
}  // namespace vorpane::engine

extern "C" {

const char* engine_bulk_summary(ResultsSession* session, const char* filters) {
  // The message lives in the session, so a null argument is answered with null and no reason.
  if (session == nullptr || filters == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(
      nullptr, &session->message, [&] { return vorpane::engine::bulk_summary(*session, filters); });
}

const char* engine_bulk_plan(ResultsSession* session, const char* query) {
  if (session == nullptr || query == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(
      nullptr, &session->message, [&] { return vorpane::engine::bulk_plan(*session, query); });
}

}  // extern "C"
