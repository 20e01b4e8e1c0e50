// The clean-up suggestions and their entry.
#include "space/space_suggest.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/json.h"
#include "core/cachedir_tag.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "session/query_records.h"
#include "session/session.h"
#include "space/space_entry.h"
#include "space/space_records.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

namespace {

namespace pf = vorpane::platform;

// Walks a scan's recorded folders once, sorts what it finds into four kinds of clean-up suggestion
// and writes them as one JSON object. The query narrows the walk to a range of folder indices.
// SuggestWalk passes through it in order, and folders and files that qualify end in add_item,
// which totals them and offers them to a bounded list. A folder taken as build output or as a
// cache is stepped over whole, so nothing below it is counted again under another kind. Writing
// starts only after the walk has succeeded, when the kept tags are turned back into records.
enum Kind : std::size_t { kBuildOutput = 0, kCaches = 1, kPartialDownloads = 2, kStaleFiles = 3 };
// Indexed by Kind, so the two must keep the same order.
constexpr std::string_view kKindKeys[] = {"build_output", "caches", "partial_downloads",
                                          "stale_large_files"};
constexpr std::size_t kKindCount = std::size(kKindKeys);

// Written in lower case because ends_with_folded folds only the file's name: "film.!qB" matches
// ".!qb", but a suffix with a capital here would match nothing.
constexpr std::string_view kPartialSuffixes[] = {".part",       ".partial",    ".crdownload",
                                                 ".opdownload", ".incomplete", ".!qb"};
constexpr std::uint64_t kPartialMinBytes = 1048576;

// Cache folders known by their own name alone, and by their name inside their parent's.
constexpr std::string_view kCacheNames[] = {".cache", ".npm", ".pnpm-store"};
struct CacheInParent {
  std::string_view name;
  std::string_view parent;
};
// Both names are compared with case, which is why "Caches" and "caches" are separate entries, each
// bound to its own parent.
constexpr CacheInParent kCachesInParent[] = {
    {"Caches", "Library"}, {"registry", ".cargo"}, {"caches", ".gradle"}};

// The name ends with the suffix, ASCII letters compared without case, and is longer than it.
bool ends_with_folded(std::string_view name, std::string_view suffix) {
  // Keeps the subtraction below from wrapping, and leaves out a file whose whole name is the
  // suffix, such as ".part".
  if (name.size() <= suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

bool is_partial_download(std::string_view name) {
  return std::any_of(std::begin(kPartialSuffixes), std::end(kPartialSuffixes),
                     [&](std::string_view s) { return ends_with_folded(name, s); });
}

// now − days, saturating at the bounds of the signed 64-bit range.
std::int64_t stale_cut_off(std::int64_t now, std::uint32_t days) {
  // The product is taken in 64 bits, where even the largest 32-bit day count fits. As the span is
  // never negative, only the lower bound can be passed. With now 1700000000 and 1 day the result
  // is 1699913600.
  const std::int64_t span = std::int64_t{days} * 86400;
  return now < INT64_MIN + span ? INT64_MIN : now - span;
}

// The count and the sum grow even when the bounded list does not keep the item, so count can
// exceed the number of items written.
void add_item(SuggestionKind& kind, std::uint64_t size, std::uint64_t tag) {
  ++kind.count;
  kind.bytes = sat_add(kind.bytes, size);
  top_n_offer(kind.items, size, tag);
}

// The fields of a folder record the walk reads, without its totals.
struct WalkNode {
  std::uint64_t name_offset = 0;
  std::uint64_t first_file = 0;
  std::uint32_t name_length = 0;
  std::uint32_t parent = 0;
  std::uint32_t subtree_end = 0;
  std::uint32_t direct_files = 0;

  // One past the folder's last own file. The value comes straight from the record, so it is
  // compared with the file count before any file record is read through it.
  std::uint64_t file_end() const { return first_file + direct_files; }
};

class SuggestWalk {
 public:
  // Keeps references to view and q and the bare kinds pointer, so all three must outlive the walk,
  // and kinds must have an element for each Kind. files_ is computed from sec_, which therefore
  // has to stay declared before it.
  SuggestWalk(const SpaceView& view, const SpaceSuggestQuery& q, std::int64_t cut_off,
              SuggestionKind* kinds)
      : view_(view),
        sec_(view.section),
        q_(q),
        cut_off_(cut_off),
        kinds_(kinds),
        files_(sec_.base + sec_.header.files.offset) {}

  // Walks folders [start, end) in index order; chosen is the chosen folder, if any. The section
  // was validated at open: every subtree end lies past its folder and within its parent's.
  ErrorCode run(std::uint64_t start, std::uint64_t end, std::optional<std::uint64_t> chosen) {
    // The step depends on the folder: d + 1 goes on into its children, subtree_end jumps past
    // them. If folder 5 has subtree end 9 and is taken as a cache, the next one looked at is 9.
    for (std::uint64_t d = start; d < end;) {
      const WalkNode node = read_node(d);
      // Checked here because each_live_file, which files_step relies on, does no range check of
      // its own.
      if (node.file_end() > sec_.file_count()) return err::kOutOfRange;
      if (view_.index->folder_removed(d)) {
        d = node.subtree_end;
        continue;
      }
      // The chosen folder and a root are never suggested themselves; only their own files are
      // tested, and the walk goes on into their children. This also keeps decide, which reads the
      // parent's record, from being called for a folder that has no parent. With no chosen folder
      // the first comparison is false for every d.
      if (d == chosen || node.parent == space_node_rec::kNoParent) {
        if (const ErrorCode e = files_step(node)) return e;
        ++d;
        continue;
      }
      auto decided = decide(d, node);
      if (!decided) return decided.code();
      if (decided.value() == Decision::kNone) {
        if (const ErrorCode e = files_step(node)) return e;
        ++d;
        continue;
      }
      // A build folder becomes one item, while a cache folder is split into its contents. Either
      // way the walk then leaves the subtree.
      const ErrorCode e = decided.value() == Decision::kBuild
                              ? add_folder_suggestion(view_, kinds_[kBuildOutput],
                                                      static_cast<std::uint32_t>(d), path_)
                              : cache_step(d, node);
      if (e != err::kOk) return e;
      d = node.subtree_end;
    }
    return err::kOk;
  }

 private:
  enum class Decision : std::uint8_t { kNone, kBuild, kCache };

  WalkNode read_node(std::uint64_t i) const {
    // Records have a fixed size, so the index alone gives the place. i must lie within the folder
    // table; it is not checked here.
    const std::uint8_t* r = sec_.base + sec_.header.nodes.offset + i * space_node_rec::kSize;
    WalkNode n;
    n.name_offset = load_u64(r + space_node_rec::kNameOffset);
    n.first_file = load_u64(r + space_node_rec::kFirstFile);
    n.name_length = load_u32(r + space_node_rec::kNameLength);
    n.parent = load_u32(r + space_node_rec::kParent);
    n.subtree_end = load_u32(r + space_node_rec::kSubtreeEnd);
    n.direct_files = load_u32(r + space_node_rec::kFileCount);
    return n;
  }

  Result<std::string_view> node_name(const WalkNode& n) const {
    auto name = sec_.name(n.name_offset, n.name_length);
    if (!name) return Result<std::string_view>::failure(err::kOutOfRange);
    return *name;
  }

  const std::uint8_t* file_record(std::uint64_t f) const {
    return files_ + f * space_file_rec::kSize;
  }
  static std::uint16_t file_name_length(const std::uint8_t* rec) {
    // Stored low byte first: the bytes 0x2C, 0x01 give 300.
    return static_cast<std::uint16_t>(rec[space_file_rec::kNameLength] |
                                      rec[space_file_rec::kNameLength + 1] << 8);
  }
  Result<std::string_view> file_name(const std::uint8_t* rec) const {
    auto name = sec_.name(load_u64(rec + space_file_rec::kNameOffset), file_name_length(rec));
    if (!name) return Result<std::string_view>::failure(err::kOutOfRange);
    return *name;
  }

  // Calls fn(name) for every own file of the folder as recorded, removed ones included, whose
  // name is length bytes long (any length when length is 0), until fn answers true; answers
  // whether it did.
  template <typename Fn>
  Result<bool> any_own_file(const WalkNode& n, std::size_t length, Fn&& fn) const {
    // Repeated here because decide also passes in the parent's record, which it reads afresh.
    if (n.file_end() > sec_.file_count()) return Result<bool>::failure(err::kOutOfRange);
    for (std::uint64_t f = n.first_file; f < n.file_end(); ++f) {
      const std::uint8_t* rec = file_record(f);
      // The length sits in the record itself, so a file that cannot match is passed over without
      // looking up its name.
      if (length != 0 && file_name_length(rec) != length) continue;
      auto name = file_name(rec);
      if (!name) return Result<bool>::failure(name.code());
      if (fn(name.value())) return true;
    }
    return false;
  }

  // The first test on the folder's names and contents that holds.
  Result<Decision> decide(std::uint64_t d, const WalkNode& node) {
    using R = Result<Decision>;
    auto name_r = node_name(node);
    if (!name_r) return R::failure(name_r.code());
    const std::string_view name = name_r.value();
    // The tests run from names alone, through the recorded contents, to the one that reads the
    // disk. The order also settles ties: a name that passes here is build output even if a later
    // test would call it a cache.
    if (is_build_dir_name(name)) return Decision::kBuild;
    if (std::find(std::begin(kCacheNames), std::end(kCacheNames), name) != std::end(kCacheNames)) {
      return Decision::kCache;
    }
    // The manifest is looked for among the parent's files, that is, beside the folder. A rule
    // whose name fits but whose manifest is absent does not end the search, since a later rule may
    // carry the same folder name. Removed files still count, so removing a manifest during the
    // session does not change the verdict.
    for (const BesideManifestRule& rule : kBesideManifestRules) {
      if (rule.folder_name != name) continue;
      auto beside = any_own_file(read_node(node.parent), 0, [&](std::string_view file) {
        return std::find(rule.manifests.begin(), rule.manifests.end(), file) !=
               rule.manifests.end();
      });
      if (!beside) return R::failure(beside.code());
      if (beside.value()) return Decision::kBuild;
    }
    for (const CacheInParent& c : kCachesInParent) {
      if (c.name != name) continue;
      auto parent_name = node_name(read_node(node.parent));
      if (!parent_name) return R::failure(parent_name.code());
      if (c.parent == parent_name.value()) return Decision::kCache;
    }
    LayoutMarks marks;
    // Visits direct children only: the first is d + 1 and each subtree end is the next sibling.
    // With d = 10 ending at 20 and a child 11 ending at 15, the next child is 15.
    for (std::uint64_t c = d + 1; c < node.subtree_end;) {
      const WalkNode child = read_node(c);
      auto child_name = node_name(child);
      if (!child_name) return R::failure(child_name.code());
      marks.folders |= build_layout_marker(child_name.value()).value_or(0);
      c = child.subtree_end;
    }
    // File names are gathered only once some child folder has given a mark. Other folders go
    // straight to the tag test.
    if (marks.folders != 0) {
      auto files = any_own_file(node, 0, [&](std::string_view file) {
        marks.files |= build_layout_marker(file).value_or(0);
        // Answering false keeps the loop going so that every file can add its mark; the boolean
        // result is of no use here, only the error is.
        return false;
      });
      if (!files) return R::failure(files.code());
      if (build_layout_match(marks).found) return Decision::kBuild;
    }
    auto tagged = any_own_file(node, kCachedirTagName.size(),
                               [](std::string_view file) { return file == kCachedirTagName; });
    if (!tagged) return R::failure(tagged.code());
    // A recorded tag name is only a hint that makes the check on disk worthwhile. If the disk does
    // not confirm it, the folder stays undecided and the walk goes on inside it. path_ is
    // overwritten on the way.
    if (tagged.value()) {
      if (const ErrorCode e = space_dir_path(sec_, d, path_)) return R::failure(e);
      if (is_build_artifact_dir(path_).found) return Decision::kBuild;
    }
    return Decision::kNone;
  }

  // Every live own file of the folder, in index order, as fn(index, record).
  template <typename Fn>
  ErrorCode each_live_file(const WalkNode& n, Fn&& fn) const {
    ErrorCode error = err::kOk;
    view_.index->for_each_live_run(n.first_file, n.file_end(),
                                   [&](std::uint64_t a, std::uint64_t b) {
                                     // The callback has no way to end the iteration over runs, so
                                     // the first error is kept and turns the remaining runs into
                                     // empty loops.
                                     for (std::uint64_t f = a; f < b && error == err::kOk; ++f)
                                       error = fn(f, file_record(f));
                                   });
    return error;
  }

  // Adds the file to the kind unless its path is protected. The path of the file's folder is
  // built once for all its files.
  ErrorCode add_file(Kind kind, std::uint64_t f, const std::uint8_t* rec, std::string_view name,
                     std::uint64_t size) {
    const std::uint32_t folder = load_u32(rec + space_file_rec::kFolder);
    if (folder != dir_path_of_) {
      // Cleared before building, so that a failure cannot leave a spoiled path marked as belonging
      // to the previous folder. UINT64_MAX matches no folder, as folder numbers have 32 bits.
      dir_path_of_ = UINT64_MAX;
      if (const ErrorCode e = space_dir_path(sec_, folder, dir_path_)) return e;
      dir_path_of_ = folder;
    }
    path_ = dir_path_;
    pf::append_path_component(path_, name);
    // A protected file is passed over without an error, so the walk continues. The odd tag marks a
    // file: file 7 gives 15, while folder 7 would give 14.
    if (!classify_protected_path(view_.protection, path_)) add_item(kinds_[kind], size, 2 * f + 1);
    return err::kOk;
  }

  bool stale(const std::uint8_t* rec, std::uint64_t bytes) const {
    // Zero days turns the test off. Empty files are excluded separately because stale_min_bytes
    // may itself be 0.
    if (q_.stale_days == 0 || bytes == 0 || bytes < q_.stale_min_bytes) return false;
    const std::int64_t mtime = load_i64(rec + space_file_rec::kMtime);
    // A time of zero or below never counts as old, and a file modified exactly at the cut-off is
    // not yet stale.
    if (mtime <= 0 || mtime >= cut_off_) return false;
    // A type byte beyond the known categories is read as the last one, so the cast yields a value
    // within the enum's range.
    const auto type = static_cast<TypeCategory>(
        std::min<std::uint8_t>(rec[space_file_rec::kType], kTypeCategoryCount - 1));
    return type != TypeCategory::kMedia && type != TypeCategory::kDocuments &&
           type != TypeCategory::kSystem;
  }

  // Partial downloads and stale large files among the folder's own files. The name is read only
  // for a file that could be one or the other.
  ErrorCode files_step(const WalkNode& node) {
    return each_live_file(node, [&](std::uint64_t f, const std::uint8_t* rec) -> ErrorCode {
      const std::uint64_t bytes = load_u64(rec + space_file_rec::kBytes);
      const bool is_stale = stale(rec, bytes);
      // A file under the partial minimum may still be stale, since the query can set a lower size
      // for that kind.
      if (bytes < kPartialMinBytes && !is_stale) return err::kOk;
      auto name = file_name(rec);
      if (!name) return name.code();
      // The partial name is tested first, so a large old ".part" file is counted once, as a
      // partial download. A small one is dropped even when stale: 500000 bytes with
      // stale_min_bytes 0 gives no item.
      if (is_partial_download(name.value())) {
        return bytes >= kPartialMinBytes ? add_file(kPartialDownloads, f, rec, name.value(), bytes)
                                         : err::kOk;
      }
      return is_stale ? add_file(kStaleFiles, f, rec, name.value(), bytes) : err::kOk;
    });
  }

  // The cache folder's direct child folders and non-empty own files, one item each.
  ErrorCode cache_step(std::uint64_t d, const WalkNode& node) {
    // The cache folder itself is never offered, only what it holds, and a child that may not be
    // suggested drops out without affecting its siblings.
    for (std::uint64_t c = d + 1; c < node.subtree_end; c = read_node(c).subtree_end) {
      if (const ErrorCode e =
              add_folder_suggestion(view_, kinds_[kCaches], static_cast<std::uint32_t>(c), path_)) {
        return e;
      }
    }
    return each_live_file(node, [&](std::uint64_t f, const std::uint8_t* rec) -> ErrorCode {
      const std::uint64_t bytes = load_u64(rec + space_file_rec::kBytes);
      if (bytes == 0) return err::kOk;
      auto name = file_name(rec);
      if (!name) return name.code();
      return add_file(kCaches, f, rec, name.value(), bytes);
    });
  }

  const SpaceView& view_;
  const SpaceSection& sec_;
  const SpaceSuggestQuery& q_;
  std::int64_t cut_off_;
  SuggestionKind* kinds_;
  const std::uint8_t* files_;
  // Scratch shared by decide, add_file and the calls to add_folder_suggestion; its content must
  // not be relied on across any of them.
  std::string path_;
  std::string dir_path_;
  std::uint64_t dir_path_of_ = UINT64_MAX;  // the folder dir_path_ holds the path of
};

ErrorCode write_kind_items(const SpaceView& view, JsonWriter& w, SuggestionKind& kind) {
  const SpaceSection& sec = view.section;
  top_n_sort(kind.items);
  for (std::size_t i = 0; i < kind.items.count; ++i) {
    const std::uint64_t tag = kind.items.entries[i].tie;
    const std::uint64_t at = tag / 2;
    // Undoes the tag: 15 is file 7, 14 is folder 7. Each index is checked against its own table
    // before the record is read.
    if (tag % 2 == 1) {
      if (at >= sec.file_count()) return err::kOutOfRange;
      const SpaceFile file = sec.file(at);
      if (file.folder >= sec.folder_count()) return err::kOutOfRange;
      if (const ErrorCode e = write_space_file_node(view, w, at, file)) return e;
    } else {
      if (at >= sec.folder_count()) return err::kOutOfRange;
      const SpaceFolder rec = sec.folder(at);
      if (const ErrorCode e = write_space_dir_node(
              view, w, at, rec, space_dir_totals(*view.index, at, rec), ChildNesting{})) {
        return e;
      }
    }
  }
  return err::kOk;
}

ErrorCode write_space_suggest(const SpaceView& view, JsonWriter& w, const SpaceSuggestQuery& q) {
  const SpaceSection& sec = view.section;
  const SpaceSelection chosen = space_select_folder(view, q.node, q.path);
  if (chosen.error != err::kOk) return chosen.error;
  std::uint64_t start = 0, end = sec.folder_count();
  std::optional<std::uint64_t> chosen_folder;
  if (chosen.selected) {
    if (chosen.folder >= sec.folder_count()) return err::kOutOfRange;
    start = chosen.folder;
    // Folders are stored so that a subtree is one run of indices, so the chosen folder and
    // everything below it are exactly this range, held within the table.
    end = std::min<std::uint64_t>(sec.folder(chosen.folder).subtree_end, sec.folder_count());
    chosen_folder = chosen.folder;
  }
  // A time given in the query replaces the clock, which makes the answer repeatable.
  const std::int64_t now = q.now ? *q.now : pf::unix_seconds();
  const std::int64_t cut_off = q.stale_days > 0 ? stale_cut_off(now, q.stale_days) : INT64_MIN;

  // The cap is applied before the conversion to size_t, so a huge limit is not truncated: 500
  // becomes 200.
  const std::size_t room = static_cast<std::size_t>(std::min(q.limit, kSuggestLimitCap));
  // Owns the storage the selections below point into, so these vectors must not be resized or
  // destroyed until the items have been written.
  std::array<std::vector<TopNPair>, kKindCount> entries;
  SuggestionKind kinds[kKindCount];
  for (std::size_t k = 0; k < kKindCount; ++k) {
    entries[k].resize(room);
    kinds[k].items = TopNSelection{entries[k].data(), room, 0};
  }
  SuggestWalk walk(view, q, cut_off, kinds);
  // An error in the walk returns before anything has been written to w.
  if (const ErrorCode e = walk.run(start, end, chosen_folder)) return e;

  w.begin_object();
  w.key("stale_days").number(q.stale_days);
  w.key("stale_min_bytes").number(q.stale_min_bytes);
  w.key("kinds").begin_array();
  // Every kind is written, in Kind order, even when it has no items.
  for (std::size_t k = 0; k < kKindCount; ++k) {
    w.begin_object();
    w.key("key").string(kKindKeys[k]);
    w.key("count").number(kinds[k].count);
    w.key("bytes").number(kinds[k].bytes);
    w.key("items").begin_array();
    if (const ErrorCode e = write_kind_items(view, w, kinds[k])) return e;
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return err::kOk;
}

}  // namespace

Result<SpaceSuggestQuery> parse_space_suggest_query(std::string_view text) {
  return read_query<SpaceSuggestQuery>(text);
}

ErrorCode add_folder_suggestion(const SpaceView& view, SuggestionKind& kind, std::uint32_t folder,
                                std::string& path) {
  const SpaceSection& sec = view.section;
  if (view.index->folder_removed(folder)) return err::kOk;
  if (folder >= sec.folder_count()) return err::kOutOfRange;
  const SpaceFolder rec = sec.folder(folder);
  // The totals take the index into account as well as the record, so what was removed during the
  // session no longer counts towards the size.
  const std::uint64_t size = space_dir_totals(*view.index, folder, rec).bytes;
  if (size == 0) return err::kOk;
  if (const ErrorCode e = space_dir_path(sec, folder, path)) return e;
  // This and the other exclusions answer kOk: leaving a folder out is a normal outcome and must
  // not stop the caller's walk.
  if ((rec.flags & space_node_rec::kFlagHoldsMountOrLibrary) != 0) return err::kOk;
  if (classify_protected_folder(view.protection, path)) return err::kOk;
  // Widened before doubling, since folder 3000000000 would overflow 32 bits. The even tag marks a
  // folder.
  add_item(kind, size, 2 * std::uint64_t{folder});
  return err::kOk;
}

BuildDetection is_build_artifact_dir(std::string_view path) {
  char buf[4096];
  // One byte is kept for the terminator, so 4095 bytes is the longest path accepted. The copy is
  // needed because a string_view need not end in NUL, which the stat call requires.
  if (path.size() >= sizeof buf) return {};
  std::memcpy(buf, path.data(), path.size());
  buf[path.size()] = '\0';
  const pf::FileStat st = pf::posix_stat(buf, false);
  if (!st.ok || !st.is_dir()) return {};
  return detect_build_artifact(path, buf);
}

}  // namespace vorpane::engine

extern "C" {

// Supplies only the parser, the refusal text and the writer; the shared entry does the rest.
const char* engine_space_suggest(ResultsSession* session, const char* query) {
  using namespace vorpane::engine;
  return space_query_entry(session, query, parse_space_suggest_query,
                           "suggestion query is not valid JSON", write_space_suggest);
}

}  // extern "C"
