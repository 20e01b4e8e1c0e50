// The disk-space index of removed items, the totals less them, path lookup and folder choice.
#include "session/space_index.h"

#include <algorithm>
#include <optional>

#include "base/utf8.h"
#include "platform/path_text.h"
#include "protection/removal_log.h"
#include "session/session.h"

namespace vorpane::engine {

// Decodes record i field by field into a copy, so the caller keeps no pointer into the table. The
// index isn't checked here, so callers compare it with folder_count() first.
SpaceFolder SpaceSection::folder(std::uint64_t i) const {
  const std::uint8_t* r = base + header.nodes.offset + i * space_node_rec::kSize;
  SpaceFolder f;
  f.name_offset = load_u64(r + space_node_rec::kNameOffset);
  f.first_file = load_u64(r + space_node_rec::kFirstFile);
  // The totals are one block of five 8-byte figures followed by one 8-byte figure per type
  // category, so category 2 is read at byte 40 + 16 = 56 of the block.
  const std::uint8_t* t = r + space_node_rec::kTotals;
  f.totals.files = load_u64(t);
  f.totals.dirs = load_u64(t + 8);
  f.totals.bytes = load_u64(t + 16);
  f.totals.logical = load_u64(t + 24);
  f.totals.dataless = load_u64(t + 32);
  for (std::size_t k = 0; k < kTypeCategoryCount; ++k) {
    f.totals.type_bytes[k] = load_u64(t + 40 + 8 * k);
  }
  f.name_length = load_u32(r + space_node_rec::kNameLength);
  f.parent = load_u32(r + space_node_rec::kParent);
  f.subtree_end = load_u32(r + space_node_rec::kSubtreeEnd);
  f.direct_files = load_u32(r + space_node_rec::kFileCount);
  f.flags = load_u32(r + space_node_rec::kFlags);
  return f;
}

SpaceFile SpaceSection::file(std::uint64_t i) const {
  const std::uint8_t* r = base + header.files.offset + i * space_file_rec::kSize;
  SpaceFile f;
  f.name_offset = load_u64(r + space_file_rec::kNameOffset);
  f.bytes = load_u64(r + space_file_rec::kBytes);
  f.logical = load_u64(r + space_file_rec::kLogical);
  f.mtime = load_i64(r + space_file_rec::kMtime);
  f.folder = load_u32(r + space_file_rec::kFolder);
  // The length is stored low byte first: bytes 0x34, 0x12 give 0x1234.
  f.name_length = static_cast<std::uint16_t>(r[space_file_rec::kNameLength] |
                                             r[space_file_rec::kNameLength + 1] << 8);
  f.type = r[space_file_rec::kType];
  f.flags = r[space_file_rec::kFlags];
  return f;
}

std::optional<std::string_view> SpaceSection::name(std::uint64_t offset,
                                                   std::uint64_t length) const {
  const std::uint64_t pool = header.strings.count;
  // Compared by subtraction because offset + length could wrap around. With a pool of 100 bytes,
  // offset 90 and length 20 fail since 20 > 10; offset 100 with length 0 passes and gives an empty
  // name.
  if (offset > pool || length > pool - offset) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(base + header.strings.offset + offset),
                          length);
}

std::uint64_t SpaceSection::subtree_file_end(std::uint64_t end) const {
  // A subtree's files are one run that stops where the files of the next folder outside it begin.
  // The last subtree has no such folder, so the file count stands in.
  return end < folder_count() ? folder(end).first_file : file_count();
}

std::optional<SpaceSection> space_section_of(const ResultsSession& s) {
  if (!s.has_space_section) return std::nullopt;
  SpaceSection sec;
  // Table offsets inside the section count from the section's start, not the file's, so base is
  // moved there. It points into the session's file image and must not outlive it.
  sec.base = s.view.data() + s.header.space.offset;
  sec.header = s.space_header;
  return sec;
}

// ---- Totals ----------------------------------------------------------------------------------

namespace {

// Stops at zero where unsigned subtraction would wrap: 3 less 5 gives 0.
std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Adding and subtracting share this one list of fields, so both treat the same figures. A field
// added to SpaceTotals must be added here too, or its sums stay at the default.
template <typename Op>
SpaceTotals totals_apply(const SpaceTotals& a, const SpaceTotals& b, Op op) {
  SpaceTotals r;
  r.files = op(a.files, b.files);
  r.dirs = op(a.dirs, b.dirs);
  r.bytes = op(a.bytes, b.bytes);
  r.logical = op(a.logical, b.logical);
  r.dataless = op(a.dataless, b.dataless);
  for (std::size_t k = 0; k < kTypeCategoryCount; ++k) {
    r.type_bytes[k] = op(a.type_bytes[k], b.type_bytes[k]);
  }
  return r;
}

// The type is a raw byte of the file. Values past the known categories share the last slot, which
// keeps every index into the per-type arrays in range.
std::size_t type_slot(std::uint8_t type) {
  return type < kTypeCategoryCount ? type : kTypeCategoryCount - 1;
}

// Deltas whose key is below key.
std::size_t deltas_below(const std::vector<RemovalDelta>& deltas, std::uint64_t key) {
  // Needs deltas sorted by key. The count doubles as an index into prefix, where entry n is the
  // sum of the first n deltas.
  return static_cast<std::size_t>(
      std::lower_bound(deltas.begin(), deltas.end(), key,
                       [](const RemovalDelta& d, std::uint64_t k) { return d.key < k; }) -
      deltas.begin());
}

// The last range that starts at or before x, or nullptr.
const RemovedRange* range_at_or_before(const std::vector<RemovedRange>& ranges, std::uint64_t x) {
  // Only the start is tested, so the caller must compare x with the range's end. With ranges [2,5)
  // and [8,9), x = 6 yields [2,5), which does not hold it.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), x,
                             [](std::uint64_t v, const RemovedRange& r) { return v < r.first; });
  return it == ranges.begin() ? nullptr : &*(it - 1);
}

}  // namespace

SpaceTotals totals_sub(const SpaceTotals& a, const SpaceTotals& b) {
  return totals_apply(a, b, sat_sub);
}

SpaceTotals totals_add(const SpaceTotals& a, const SpaceTotals& b) {
  return totals_apply(a, b, sat_add);
}

// The ranges are ascending and disjoint, so only the last one starting at or before f can hold it.
// With range [4,9), folder 8 is removed and folder 9 is not.
bool SpaceIndex::folder_removed(std::uint64_t f) const {
  const RemovedRange* r = range_at_or_before(removed_folders, f);
  return r != nullptr && f < r->end;
}

// From g = 3 with removed ranges [2,5) and [5,7), this steps to 5 and then 7. When everything to
// the end is removed the result is the file count, so callers must check it before reading a
// record.
std::uint64_t SpaceIndex::next_live_file(std::uint64_t g) const {
  const RemovedRange* r = range_at_or_before(removed_files, g);
  // The ranges are disjoint; consecutive ones may touch, so keep stepping.
  while (r != nullptr && g < r->end) {
    g = r->end;
    ++r;
    // The end of the list is tested before r->first is read.
    if (r == removed_files.data() + removed_files.size() || r->first > g) break;
  }
  return g;
}

// Searches by end instead of start, which works because disjoint ranges sorted by start are sorted
// by end as well. for_each_live_run begins its walk at this range.
std::size_t SpaceIndex::first_removed_ending_after(std::uint64_t g) const {
  return static_cast<std::size_t>(
      std::upper_bound(removed_files.begin(), removed_files.end(), g,
                       [](std::uint64_t v, const RemovedRange& r) { return v < r.end; }) -
      removed_files.begin());
}

std::uint64_t SpaceIndex::removed_files_in(std::uint64_t first, std::uint64_t end) const {
  std::uint64_t n = 0;
  auto it = std::upper_bound(removed_files.begin(), removed_files.end(), first,
                             [](std::uint64_t v, const RemovedRange& r) { return v < r.first; });
  // The range before the found one starts at or before first and may still reach into the query.
  if (it != removed_files.begin()) --it;
  for (; it != removed_files.end() && it->first < end; ++it) {
    // Clips the range to the query: [2,6) against [4,10) counts 2 files. A range lying wholly
    // before the query gives b below a, and the test keeps that out of the unsigned subtraction.
    const std::uint64_t a = std::max(it->first, first);
    const std::uint64_t b = std::min(it->end, end);
    if (a < b) n += b - a;
  }
  return n;
}

SpaceTotals space_dir_totals(const SpaceIndex& index, std::uint64_t folder,
                             const SpaceFolder& record) {
  if (index.deltas.empty()) return record.totals;
  // Starting at 2f + 1 leaves out key 2f, the folder's own removal, and keeps its direct files.
  // Stopping below twice subtree_end takes in all descendants: folder 3 with subtree_end 6 covers
  // keys 7 to 11.
  const std::size_t lo = deltas_below(index.deltas, 2 * folder + 1);
  // Widened before doubling, since twice a 32-bit index may not fit in 32 bits.
  const std::size_t hi = deltas_below(index.deltas, 2 * std::uint64_t{record.subtree_end});
  if (hi <= lo) return record.totals;
  // The inner difference of two running sums is what was removed inside the folder; the outer one
  // takes it off the figures as scanned.
  return totals_sub(record.totals, totals_sub(index.prefix[hi], index.prefix[lo]));
}

SpaceTotals space_scan_totals(const SpaceView& view) {
  SpaceTotals sum;
  const SpaceSection& sec = view.section;
  for (std::uint64_t r = 0; r < sec.folder_count();) {
    const SpaceFolder root = sec.folder(r);
    if (!view.index->folder_removed(r)) {
      SpaceTotals t = space_dir_totals(*view.index, r, root);
      // A record's totals leave out the folder itself, so each root adds one. Two live roots with
      // 4 and 0 folders below them give 6.
      t.dirs = sat_add(t.dirs, 1);
      sum = totals_add(sum, t);
    }
    // The next root begins where this root's subtree ends, so nested folders are skipped, not
    // counted twice.
    r = root.subtree_end;
  }
  return sum;
}

// ---- Paths -----------------------------------------------------------------------------------

namespace {

// The folder's name pieces from the folder up to its root, into names (emptied first).
ErrorCode collect_names(const SpaceSection& sec, std::uint64_t folder,
                        std::vector<std::string_view>& names) {
  names.clear();
  std::uint64_t steps = 0;
  for (std::uint64_t f = folder; f != space_node_rec::kNoParent;) {
    // The parent index comes straight from a record, so each step is checked before it is used.
    if (f >= sec.folder_count()) return err::kOutOfRange;
    // A chain without a loop visits each folder at most once, so more steps than folders proves a
    // loop. This ends the walk without keeping a set of visited folders.
    if (++steps > sec.folder_count()) return err::kInvalid;
    const SpaceFolder rec = sec.folder(f);
    auto n = sec.name(rec.name_offset, rec.name_length);
    if (!n) return err::kOutOfRange;
    names.push_back(*n);
    f = rec.parent;
  }
  return err::kOk;
}

ErrorCode join_names(const SpaceSection& sec, std::uint64_t folder, std::string& out,
                     std::vector<std::string_view>& names) {
  // Names are collected before out is emptied, so a failure leaves out as it was. Success must be
  // the zero code for this test to work.
  if (const ErrorCode e = collect_names(sec, folder, names)) return e;
  out.clear();
  // The names were gathered from the folder upward, so they are read backwards to put the root
  // first.
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    platform::append_path_component(out, *it);
  return err::kOk;
}

}  // namespace

ErrorCode space_dir_path(const SpaceSection& section, std::uint64_t folder, std::string& out) {
  std::vector<std::string_view> names;
  return join_names(section, folder, out, names);
}

ErrorCode space_file_path(const SpaceSection& section, std::uint64_t file, std::string& out) {
  if (file >= section.file_count()) return err::kOutOfRange;
  const SpaceFile rec = section.file(file);
  auto name = section.name(rec.name_offset, rec.name_length);
  if (!name) return err::kOutOfRange;
  // The folder path replaces whatever out held, so the file's name can only be appended
  // afterwards.
  if (const ErrorCode e = space_dir_path(section, rec.folder, out)) return e;
  platform::append_path_component(out, *name);
  return err::kOk;
}

// Picks the root whose name begins the path, then goes down one component at a time. A path that
// isn't there comes back with found false and error kOk; an error means a record pointed outside
// its table or pool.
SpaceFound space_find_path(const SpaceSection& sec, std::string_view path) {
  SpaceFound out;
  std::optional<std::uint64_t> root;
  std::string_view trimmed;
  for (std::uint64_t r = 0; r < sec.folder_count();) {
    const SpaceFolder rec = sec.folder(r);
    auto name = sec.name(rec.name_offset, rec.name_length);
    if (!name) {
      out.error = err::kOutOfRange;
      return out;
    }
    std::string_view t = *name;
    if (t.size() > 1 && t.back() == '/') t.remove_suffix(1);
    // A match must end at a component boundary: root "/data" takes "/data/x" but not "/database".
    // Root "/" takes any path starting with a slash, and an empty root name takes none.
    const bool match = t == "/" ? path.starts_with('/')
                                : path.starts_with(t) && !t.empty() &&
                                      (path.size() == t.size() || path[t.size()] == '/');
    if (match) {
      root = r;
      trimmed = t;
      if (path == *name || path == t) {
        out.index = r;
        out.found = true;
        return out;
      }
      break;
    }
    r = rec.subtree_end;
  }
  if (!root) return out;
  std::string_view rest = path.substr(trimmed.size());
  // Root "/" has already used up the slash, so "/usr/lib" leaves "usr/lib". For root "/data" the
  // separator is still in front and is dropped here.
  if (!trimmed.ends_with('/') && rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) {  // the root's name with its trailing "/"
    out.index = *root;
    out.found = true;
    return out;
  }
  std::uint64_t current = *root;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    const SpaceFolder cur = sec.folder(current);
    bool stepped = false;
    if (!component.empty()) {
      // The first child directly follows its parent and each sibling starts at the previous one's
      // subtree_end, so whole subtrees are jumped over. With children 3 (ending at 6) and 6, only
      // records 3 and 6 are read.
      for (std::uint64_t c = current + 1; c < cur.subtree_end;) {
        const SpaceFolder child = sec.folder(c);
        auto name = sec.name(child.name_offset, child.name_length);
        if (!name) {
          out.error = err::kOutOfRange;
          return out;
        }
        if (*name == component) {
          current = c;
          stepped = true;
          break;
        }
        c = child.subtree_end;
      }
    }
    if (!stepped) {
      // Only the last component can name a file. An empty component, as in "a//b", matches
      // nothing.
      if (!last || component.empty()) return out;
      // Folders were tried first, so a folder wins over a file of the same name. Direct files lie
      // together from first_file on.
      for (std::uint64_t g = cur.first_file; g < cur.first_file + cur.direct_files; ++g) {
        if (g >= sec.file_count()) {
          out.error = err::kOutOfRange;
          return out;
        }
        const SpaceFile f = sec.file(g);
        auto name = sec.name(f.name_offset, f.name_length);
        if (!name) {
          out.error = err::kOutOfRange;
          return out;
        }
        if (*name == component) {
          out.index = g;
          out.is_file = true;
          out.found = true;
          return out;
        }
      }
      return out;
    }
    if (last) {
      out.index = current;
      out.found = true;
      return out;
    }
    rest.remove_prefix(slash + 1);
  }
}

SpaceSelection space_select_folder(const SpaceView& view, std::optional<std::uint32_t> node,
                                   const std::optional<std::string>& path) {
  const SpaceSection& sec = view.section;
  SpaceSelection out;
  if (node) {
    if (*node >= sec.folder_count() || view.index->folder_removed(*node)) {
      out.error = err::kNotFound;
      return out;
    }
    out.folder = *node;
    out.selected = true;
    return out;
  }
  if (path) {
    // A path in exact form (base/utf8.h) names the folder of its bytes and no other.
    const bool exact = path->find('\0') != std::string::npos;
    // The decoded bytes stay in this local because p below only views them.
    const std::optional<std::string> bytes =
        exact ? decode_exact_form(*path, nullptr) : std::nullopt;
    if (exact && !bytes) {
      out.error = err::kNotFound;
      return out;
    }
    std::string_view p = exact ? std::string_view(*bytes) : std::string_view(*path);
    // A lone "/" keeps its slash, since it can be a root's whole name; "/data/" becomes "/data".
    if (p.size() >= 2) {
      while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    }
    const SpaceFound found = space_find_path(sec, p);
    if (found.error != err::kOk) {
      out.error = found.error;
      return out;
    }
    if (found.found && found.is_file) {
      out.error = err::kNotFound;
      return out;
    }
    std::optional<std::uint64_t> folder;
    if (found.found) {
      folder = found.index;
    } else if (!exact) {
      // The path as the answers show it: every folder's path made valid UTF-8, built one at a
      // time into one buffer.
      std::string raw, shown;
      std::vector<std::string_view> names;
      // Runs only after the lookup by bytes has missed, as it builds every path until one fits. If
      // two folders show the same repaired path, the lower index is chosen.
      for (std::uint64_t f = 0; f < sec.folder_count() && !folder; ++f) {
        if (const ErrorCode e = join_names(sec, f, raw, names)) {
          out.error = e;
          return out;
        }
        shown.clear();
        append_utf8_repaired(shown, raw);
        if (shown == p) folder = f;
      }
    }
    if (!folder || view.index->folder_removed(*folder)) {
      out.error = err::kNotFound;
      return out;
    }
    out.folder = static_cast<std::uint32_t>(*folder);
    out.selected = true;
    return out;
  }
  // One root's subtree covers the whole table. With several roots, or no folders, selected stays
  // false and the query is about the whole scan.
  if (sec.folder_count() == 0 || sec.folder(0).subtree_end != sec.folder_count()) return out;
  out.folder = 0;
  out.selected = true;
  return out;
}

// ---- The index -------------------------------------------------------------------------------

namespace {

RemovalDelta file_delta(std::uint64_t folder, const SpaceFile& f) {
  RemovalDelta d;
  // The odd key places the file after folder p's own key 2p and before folder p + 1's key 2p + 2,
  // so it counts as inside p.
  d.key = 2 * folder + 1;
  d.totals.files = 1;
  d.totals.bytes = f.bytes;
  d.totals.logical = f.logical;
  d.totals.dataless = (f.flags & space_file_rec::kFlagDataless) != 0 ? 1 : 0;
  d.totals.type_bytes[type_slot(f.type)] = f.bytes;
  return d;
}

}  // namespace

ErrorCode space_index_build(SpaceIndex& index, const SpaceSection& sec, const RemovedSet& removed) {
  if (index.generation == removed.generation) return err::kOk;
  index.removed_folders.clear();
  index.removed_files.clear();
  index.deltas.clear();
  index.prefix.clear();
  std::fill(std::begin(index.removed_by_type), std::end(index.removed_by_type), 0);
  ++index.builds;

  std::vector<std::uint32_t> folders;
  std::vector<std::uint64_t> files;
  for (const std::string& p : removed.paths) {
    const SpaceFound found = space_find_path(sec, p);
    if (found.error != err::kOk) return found.error;
    // A removed path that this scan doesn't hold has no figures to take off.
    if (!found.found) continue;
    if (found.is_file) {
      files.push_back(found.index);
    } else {
      folders.push_back(static_cast<std::uint32_t>(found.index));
    }
  }
  // Sorting puts an outer folder before the folders inside it and equal indexes side by side,
  // which the skipping below depends on.
  std::sort(folders.begin(), folders.end());
  std::sort(files.begin(), files.end());

  for (const std::uint32_t f : folders) {
    if (f >= sec.folder_count()) return err::kOutOfRange;
    // Already covered by the last outermost range, either as a nested folder or a repeat. After
    // range [4,9), folders 4 and 7 are skipped and 9 is kept, so nothing is subtracted twice.
    if (!index.removed_folders.empty() && index.removed_folders.back().end > f) continue;
    const SpaceFolder rec = sec.folder(f);
    index.removed_folders.push_back({f, rec.subtree_end});
    RemovalDelta d;
    d.key = 2 * std::uint64_t{f};
    d.totals = rec.totals;
    // The ancestors count this folder among their dirs, but its own totals don't, so it is added
    // here.
    d.totals.dirs = sat_add(d.totals.dirs, 1);
    index.deltas.push_back(d);
    const std::uint64_t end = sec.subtree_file_end(rec.subtree_end);
    // A subtree without files adds no range, so no empty range enters removed_files.
    if (rec.first_file < end) index.removed_files.push_back({rec.first_file, end});
    for (std::uint64_t g = rec.first_file; g < end; ++g) {
      if (g >= sec.file_count()) return err::kOutOfRange;
      const SpaceFile file = sec.file(g);
      if (file.folder >= sec.folder_count()) return err::kOutOfRange;
      ++index.removed_by_type[type_slot(file.type)];
    }
  }
  // Folder ranges alone are already ascending; single files appended after them may break that
  // order, and only then is the list sorted again.
  const std::size_t folder_ranges = index.removed_files.size();
  std::uint64_t previous = UINT64_MAX;
  for (const std::uint64_t g : files) {
    if (g >= sec.file_count()) return err::kOutOfRange;
    const SpaceFile file = sec.file(g);
    if (file.folder >= sec.folder_count()) return err::kOutOfRange;
    // A file under a removed folder was counted with that folder. Repeats are adjacent after the
    // sort, so comparing with the previous index catches them.
    if (index.folder_removed(file.folder) || g == previous) continue;
    previous = g;
    index.removed_files.push_back({g, g + 1});
    index.deltas.push_back(file_delta(file.folder, file));
    ++index.removed_by_type[type_slot(file.type)];
  }
  if (folder_ranges != index.removed_files.size()) {
    std::sort(index.removed_files.begin(), index.removed_files.end(),
              [](const RemovedRange& a, const RemovedRange& b) { return a.first < b.first; });
  }
  // The binary searches in deltas_below need this order. Several files of one folder share a key,
  // and their order among themselves doesn't change any sum read between keys.
  std::sort(index.deltas.begin(), index.deltas.end(),
            [](const RemovalDelta& a, const RemovalDelta& b) { return a.key < b.key; });
  // One entry more than the deltas, the first staying zero: deltas of 10 and 5 bytes give 0, 10,
  // 15, so a range sum is a difference of two entries.
  index.prefix.resize(index.deltas.size() + 1);
  for (std::size_t i = 0; i < index.deltas.size(); ++i) {
    index.prefix[i + 1] = totals_add(index.prefix[i], index.deltas[i].totals);
  }
  // Set last because the early returns leave the lists partly filled, and a current generation
  // would make the next call accept them as finished.
  index.generation = removed.generation;
  return err::kOk;
}

std::optional<SpaceView> space_index_get(ResultsSession& s) {
  std::optional<SpaceSection> sec = space_section_of(s);
  if (!sec) {
    s.message.set("these results are not a disk-space scan");
    return std::nullopt;
  }
  if (const ErrorCode e = space_index_build(s.space_index, *sec, s.removed)) {
    s.message.set_from_error(e);
    return std::nullopt;
  }
  SpaceView v;
  v.section = *sec;
  // Points at the session's own index, so a later rebuild changes what the view reads.
  v.index = &s.space_index;
  v.protection = s.protected_context();
  v.incomplete_dirs = sec->header_u64(space_hdr::kIncompleteDirs);
  return v;
}

void set_space_query_error(ResultsSession& s, ErrorCode code) {
  if (code == err::kNotFound) {
    s.message.set("that folder is not in these results (or was removed).");
  } else {
    s.message.set_from_error(code);
  }
}

const char* finish_space_query(ResultsSession& s, ErrorCode code) {
  // The pointer leads into the session's answer string and holds only until that string is next
  // changed.
  if (code == err::kOk) return s.finish_answer();
  s.answer.clear();
  set_space_query_error(s, code);
  return nullptr;
}

}  // namespace vorpane::engine
