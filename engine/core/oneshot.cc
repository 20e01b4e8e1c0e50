// engine_run and the JSON folder comparison.
#include "core/oneshot.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/c_guard.h"
#include "base/civil_time.h"
#include "base/json.h"
#include "base/report_text.h"
#include "core/handle.h"
#include "core/walker.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/worker_threads.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

namespace {

// The work of one mode: the JSON text of the run, or nullopt on any failure (cancellation
// included). Throws std::bad_alloc.
using OneShotBody = std::optional<std::string> (*)(EngineHandle& h);

// Counts the bytes a writer below appends instead of writing them, so that a text can be sized
// exactly before it is written (the writers take either this or a std::string).
struct TextSize {
  std::size_t n = 0;
  void append(std::string_view s) { n += s.size(); }
  void push_back(char) { ++n; }
};

// A text written to a stream as it is produced, through a buffer of 64 KiB, so that it is never
// held whole. A failed write is left to the stream's error indicator.
class StreamText {
 public:
  explicit StreamText(std::FILE* out) : out_(out) { buf_.reserve(kBytes); }
  StreamText(const StreamText&) = delete;
  StreamText& operator=(const StreamText&) = delete;
  void append(std::string_view s) {
    room(s.size());
    buf_.append(s);
  }
  void push_back(char c) {
    room(1);
    buf_.push_back(c);
  }
  // The buffer, with room for n more bytes.
  std::string& room(std::size_t n) {
    if (buf_.size() + n > kBytes) flush();
    return buf_;
  }
  void flush() {
    if (!buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), out_);
    buf_.clear();
  }
  // Writes a piece made elsewhere after what is buffered, without copying it into the buffer.
  void write_through(std::string_view piece) {
    flush();
    std::fwrite(piece.data(), 1, piece.size(), out_);
  }

 private:
  static constexpr std::size_t kBytes = std::size_t{64} << 10;
  std::FILE* out_;
  std::string buf_;
};

void append_json(std::string& out, std::string_view s) { json_append_string(out, s); }
void append_json(TextSize& out, std::string_view s) { out.n += json_string_size(s); }
void append_json(StreamText& out, std::string_view s) {
  json_append_string(out.room(json_string_size(s)), s);
}

template <typename Out>
void append_number(Out& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// A human-readable size between double quotes.
template <typename Out>
void append_human_size(Out& out, std::uint64_t bytes) {
  char buf[64];
  out.push_back('"');
  out.append(format_size_short(bytes, buf));
  out.push_back('"');
}

// A time as "YYYY-MM-DDTHH:MM:SSZ" between double quotes; times before 1970 as second 0.
template <typename Out>
void append_timestamp(Out& out, std::int64_t seconds) {
  char buf[24];
  out.push_back('"');
  out.append(format_utc_timestamp(seconds, buf));
  out.push_back('"');
}

// A digest as 64 lower-case hexadecimal digits between double quotes, first byte first.
template <typename Out>
void append_digest(Out& out, const std::uint8_t (&digest)[kDigestBytes]) {
  static constexpr char kHex[] = "0123456789abcdef";
  char hex[2 * kDigestBytes];
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 15];
  }
  out.push_back('"');
  out.append(std::string_view(hex, sizeof hex));
  out.push_back('"');
}

// Ends one member of a list: "," and a line feed after all but the last, a line feed after it.
template <typename Out>
void end_item(Out& out, std::size_t i, std::size_t count) {
  if (i + 1 < count) out.push_back(',');
  out.push_back('\n');
}

// The board after a successful run: its work counters at 0 (files found keeps its value) and
// the phase done.
void finish_board(ProgressBoard& board) {
  board.done.store(0, std::memory_order_relaxed);
  board.total.store(0, std::memory_order_relaxed);
  board.bytes_done.store(0, std::memory_order_relaxed);
  board.bytes_total.store(0, std::memory_order_relaxed);
  board.phase.store(ENGINE_PHASE_DONE, std::memory_order_relaxed);
}

// The groups of a finished scan as the report writes them, in report order, packed into blocks
// of pages of their own: per group its digest, size, savings and member count, then per member
// its modification time, path length and path bytes (a record never spans two blocks). A reader
// that releases frees each block as soon as it has read past it, so the report's text grows while
// the groups shrink, and the scan's group list and path arenas can be freed before the text is
// written.
class PackedGroups {
 public:
  struct Head {
    std::uint8_t digest[kDigestBytes];
    std::uint64_t size;
    std::uint64_t savings;
    std::uint64_t count;  // members
  };
  struct Member {
    std::int64_t mtime;
    std::string_view path;  // valid until the reader's next call
  };

  // Appends a group with copies of its members' paths. Throws std::bad_alloc.
  void add(const DuplicateGroup& g) {
    char* at = place(kHeadBytes);
    std::memcpy(at, g.digest, kDigestBytes);
    const std::uint64_t numbers[] = {g.size, g.bytes_freed, g.members.size()};
    std::memcpy(at + kDigestBytes, numbers, sizeof numbers);
    for (const GroupMember& m : g.members) {
      const std::uint64_t len = m.path_len;
      at = place(kMemberBytes + len);
      std::memcpy(at, &m.mtime, sizeof m.mtime);
      std::memcpy(at + sizeof m.mtime, &len, sizeof len);
      if (len != 0) std::memcpy(at + kMemberBytes, m.path, len);
    }
    ++groups_;
  }

  std::size_t groups() const { return groups_; }

  // Reads the groups front to back: head() once for each group, then member() once for each of
  // its members. A reader with release frees every block it has read past (the last when it is
  // destroyed), so no reader may follow it; one without release changes nothing.
  class Reader {
   public:
    Reader(PackedGroups& packed, bool release) : p_(packed), release_(release) {}
    ~Reader() {
      if (!release_) return;
      for (; block_ < p_.blocks_.size(); ++block_) p_.blocks_[block_].data.reset();
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Head head() {
      Head h;
      const char* at = take(kHeadBytes);
      std::memcpy(h.digest, at, kDigestBytes);
      std::uint64_t numbers[3];
      std::memcpy(numbers, at + kDigestBytes, sizeof numbers);
      h.size = numbers[0];
      h.savings = numbers[1];
      h.count = numbers[2];
      return h;
    }

    Member member() {
      Member m;
      std::uint64_t len = 0;
      const char* at = take(kMemberBytes);
      std::memcpy(&m.mtime, at, sizeof m.mtime);
      std::memcpy(&len, at + sizeof m.mtime, sizeof len);
      m.path = std::string_view(take(len), len);
      return m;
    }

   private:
    const char* take(std::size_t n) {
      if (n == 0) return nullptr;
      while (at_ + n > p_.blocks_[block_].used) {
        if (release_) p_.blocks_[block_].data.reset();
        ++block_;
        at_ = 0;
      }
      const char* out = p_.blocks_[block_].data.get() + at_;
      at_ += n;
      return out;
    }

    PackedGroups& p_;
    bool release_;
    std::size_t block_ = 0;
    std::size_t at_ = 0;
  };

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  static constexpr std::size_t kHeadBytes = kDigestBytes + 3 * sizeof(std::uint64_t);
  static constexpr std::size_t kMemberBytes = sizeof(std::int64_t) + sizeof(std::uint64_t);

  struct Block {
    platform::Pages data;
    std::size_t used = 0;
    std::size_t capacity = 0;
  };

  // Room for one record of n bytes. Throws std::bad_alloc.
  char* place(std::size_t n) {
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < n) {
      const std::size_t bytes = std::max(n, kBlockBytes);
      blocks_.push_back({platform::pages_new(bytes), 0, bytes});
    }
    Block& b = blocks_.back();
    char* out = b.data.get() + b.used;
    b.used += n;
    return out;
  }

  std::vector<Block> blocks_;
  std::size_t groups_ = 0;
};

// Reads a group list in the order of PackedGroups::Reader: head() once for each group, then
// member() once for each of its members.
class GroupListReader {
 public:
  explicit GroupListReader(std::span<const DuplicateGroup> groups) : groups_(groups) {}

  PackedGroups::Head head() {
    group_ = &groups_[next_++];
    member_ = 0;
    // Members' paths lie anywhere in the walk's arenas: they are asked for ahead of their
    // writing, this group's paths and the next group's member list.
    for (const GroupMember& m : group_->members) __builtin_prefetch(m.path);
    if (next_ < groups_.size()) __builtin_prefetch(groups_[next_].members.data());
    PackedGroups::Head h;
    std::memcpy(h.digest, group_->digest, kDigestBytes);
    h.size = group_->size;
    h.savings = group_->bytes_freed;
    h.count = group_->members.size();
    return h;
  }

  PackedGroups::Member member() {
    const GroupMember& m = group_->members[member_++];
    return {m.mtime, m.path_view()};
  }

 private:
  std::span<const DuplicateGroup> groups_;
  std::size_t next_ = 0;
  const DuplicateGroup* group_ = nullptr;
  std::size_t member_ = 0;
};

template <typename Out>
void write_summary(Out& out, const ScanSummary& s) {
  struct Member {
    const char* key;  // with its quotes, colon and space
    std::uint64_t value;
    bool human;  // written as a human-readable size
  };
  const Member members[] = {
      {"\"files_scanned\": ", s.files_scanned, false},
      {"\"bytes_scanned\": ", s.bytes_scanned, false},
      {"\"bytes_scanned_human\": ", s.bytes_scanned, true},
      {"\"duplicate_groups\": ", s.duplicate_groups, false},
      {"\"duplicate_files\": ", s.duplicate_files, false},
      {"\"space_savings\": ", s.space_savings, false},
      {"\"space_savings_human\": ", s.space_savings, true},
      {"\"excluded_entries\": ", s.excluded_entries, false},
      {"\"overlapping_roots\": ", s.overlapping_roots, false},
      {"\"empty_files\": ", s.empty_files, false},
      {"\"unique_size_files\": ", s.unique_size_files, false},
      {"\"size_groups\": ", s.size_groups, false},
      {"\"candidate_files\": ", s.candidate_files, false},
      {"\"quick_hash_jobs\": ", s.quick_hash_jobs, false},
      {"\"full_hash_jobs\": ", s.full_hash_jobs, false},
      {"\"dataless_skipped\": ", s.dataless_skipped, false},
      {"\"dataless_bytes\": ", s.dataless_bytes, false},
      {"\"clone_hash_skips\": ", s.clone_hash_skips, false},
  };
  out.append("  \"summary\": {\n");
  for (std::size_t i = 0; i < std::size(members); ++i) {
    out.append("    ");
    out.append(members[i].key);
    if (members[i].human) {
      append_human_size(out, members[i].value);
    } else {
      append_number(out, members[i].value);
    }
    end_item(out, i, std::size(members));
  }
  out.append("  },\n");
}

// One group, read from the packed groups or the group list.
template <typename Out, typename Groups>
void write_group(Out& out, Groups& groups) {
  const PackedGroups::Head g = groups.head();
  out.append("    {\n      \"hash\": ");
  append_digest(out, g.digest);
  out.append(",\n      \"size\": ");
  append_number(out, g.size);
  out.append(",\n      \"size_human\": ");
  append_human_size(out, g.size);
  out.append(",\n      \"count\": ");
  append_number(out, g.count);
  out.append(",\n      \"savings\": ");
  append_number(out, g.savings);
  out.append(",\n      \"savings_human\": ");
  append_human_size(out, g.savings);
  out.append(",\n      \"files\": [\n");
  for (std::uint64_t i = 0; i < g.count; ++i) {
    const PackedGroups::Member m = groups.member();
    out.append("        {\n          \"path\": ");
    append_json(out, m.path);
    out.append(",\n          \"mtime\": ");
    append_timestamp(out, m.mtime);
    out.append("\n        }");
    end_item(out, i, g.count);
  }
  out.append("      ]\n    }");
}

template <typename Out>
void write_folder_set(Out& out, const FolderSet& set) {
  out.append("      {\n        \"digest\": ");
  append_digest(out, set.digest);
  out.append(",\n        \"count\": ");
  append_number(out, set.members.size());
  out.append(",\n        \"file_count\": ");
  append_number(out, set.files);
  out.append(",\n        \"bytes\": ");
  append_number(out, set.bytes);
  out.append(",\n        \"bytes_human\": ");
  append_human_size(out, set.bytes);
  out.append(",\n        \"reclaimable\": ");
  append_number(out, set.reclaimable);
  out.append(",\n        \"reclaimable_human\": ");
  append_human_size(out, set.reclaimable);
  out.append(",\n        \"dirs\": [\n");
  for (std::size_t i = 0; i < set.members.size(); ++i) {
    const FolderSetMember& m = set.members[i];
    out.append("          { \"path\": ");
    append_json(out, m.path);
    out.append(", \"newest_mtime\": ");
    append_timestamp(out, m.newest_mtime);
    out.append(", \"skipped_entries\": ");
    append_number(out, m.skipped_entries);
    out.append(" }");
    end_item(out, i, set.members.size());
  }
  out.append("        ]\n      }");
}

const char* relation_name(OverlapRelation r) {
  switch (r) {
    case OverlapRelation::kSameContent:
      return "same_content";
    case OverlapRelation::kAInB:
      return "a_in_b";
    case OverlapRelation::kBInA:
      return "b_in_a";
    case OverlapRelation::kOverlap:
      break;
  }
  return "overlap";
}

// One side of an overlapping pair (write_overlap_side).
template <typename Out>
void append_overlap_side(Out& out, char name, const OverlapSide& side) {
  out.append("        \"");
  out.push_back(name);
  out.append("\": {\n          \"path\": ");
  append_json(out, side.path);
  out.append(",\n          \"files\": ");
  append_number(out, side.files);
  out.append(",\n          \"bytes\": ");
  append_number(out, side.bytes);
  out.append(",\n          \"bytes_human\": ");
  append_human_size(out, side.bytes);
  out.append(",\n          \"newest_mtime\": ");
  append_timestamp(out, side.newest_mtime);
  out.append(",\n          \"skipped_entries\": ");
  append_number(out, side.skipped_entries);
  out.append(",\n          \"complete\": ");
  out.append(side.complete ? "true" : "false");
  out.append(",\n          \"identical_copies\": ");
  append_number(out, side.identical_copies);
  out.append(",\n          \"shared_files\": ");
  append_number(out, side.shared_files);
  out.append(",\n          \"shared_bytes\": ");
  append_number(out, side.shared_bytes);
  out.append(",\n          \"only_count\": ");
  append_number(out, side.only_count);
  out.append(",\n          \"only\": [");
  for (std::size_t i = 0; i < side.only_paths.size(); ++i) {
    out.append(i > 0 ? ",\n            " : "\n            ");
    append_json(out, side.only_paths[i]);
  }
  if (!side.only_paths.empty()) out.append("\n          ");
  out.append("]\n        }");
}

template <typename Out>
void write_overlap(Out& out, const FolderOverlap& pair) {
  out.append("      {\n        \"relation\": \"");
  out.append(relation_name(pair.relation));
  out.append("\",\n");
  append_overlap_side(out, 'a', pair.a);
  out.append(",\n");
  append_overlap_side(out, 'b', pair.b);
  out.append("\n      }");
}

template <typename Out>
void write_directories(Out& out, const FolderAnalysis& f) {
  out.append("  \"directories\": {\n    \"analyzed\": ");
  append_number(out, f.dirs_analyzed);
  out.append(",\n    \"incomplete\": ");
  append_number(out, f.dirs_incomplete);
  out.append(",\n    \"identical_sets\": [");
  if (!f.sets.empty()) {
    out.push_back('\n');
    for (std::size_t i = 0; i < f.sets.size(); ++i) {
      if (i > 0) out.append(",\n");
      write_folder_set(out, f.sets[i]);
    }
    out.append("\n    ");
  }
  out.append("],\n    \"overlaps\": [");
  if (!f.overlaps.empty()) {
    out.push_back('\n');
    for (std::size_t i = 0; i < f.overlaps.size(); ++i) {
      if (i > 0) out.append(",\n");
      write_overlap(out, f.overlaps[i]);
    }
    out.append("\n    ");
  }
  out.append("]\n  }\n");
}

// Groups [first, end) of a list of count, each followed by its "," (but the last of the list)
// and line feed.
template <typename Out, typename Groups>
void write_groups(Out& out, Groups& groups, std::size_t first, std::size_t end, std::size_t count) {
  for (std::size_t i = first; i < end; ++i) {
    write_group(out, groups);
    end_item(out, i, count);
  }
}

// The whole report (write_duplicates_report), its list of groups written by
// write_group_list(out).
template <typename Out, typename GroupList>
void write_report_with(Out& out, GroupList&& write_group_list, const ScanSummary& summary,
                       const FolderAnalysis* folders, std::int64_t generated_at) {
  out.append("{\n  \"report_type\": \"duplicates\",\n  \"generated_at\": ");
  append_timestamp(out, generated_at);
  out.append(",\n  \"scan_duration_ms\": ");
  append_number(out, summary.scan_time_ns / 1'000'000);
  out.append(",\n");
  write_summary(out, summary);
  out.append("  \"groups\": [\n");
  write_group_list(out);
  out.append("  ]");
  if (folders == nullptr) {
    out.append("\n}\n");
    return;
  }
  out.append(",\n");
  write_directories(out, *folders);
  out.append("}\n");
}

// The whole report, its count groups read from groups.
template <typename Out, typename Groups>
void write_report(Out& out, Groups& groups, std::size_t count, const ScanSummary& summary,
                  const FolderAnalysis* folders, std::int64_t generated_at) {
  write_report_with(
      out, [&](Out& o) { write_groups(o, groups, 0, count, count); }, summary, folders,
      generated_at);
}

// Appends the report of the packed groups to out, which grows once, by the text's exact size; the
// groups' blocks are freed as they are written.
void write_packed_report(std::string& out, PackedGroups& packed, const ScanSummary& summary,
                         const FolderAnalysis* folders, std::int64_t generated_at) {
  TextSize size;
  {
    PackedGroups::Reader groups(packed, false);
    write_report(size, groups, packed.groups(), summary, folders, generated_at);
  }
  out.reserve(out.size() + size.n);
  PackedGroups::Reader groups(packed, true);
  write_report(out, groups, packed.groups(), summary, folders, generated_at);
}

// Writes a list of groups to a stream on several workers: each makes the text of a piece of
// groups on its own, and whichever worker finds the next piece in order made writes it (and the
// ones after it that are made). At most two pieces a worker are held at once, so a worker that
// runs ahead waits for the stream. Every worker both makes and writes pieces, so the list is
// written whole however few of them could be started.
class GroupPieces {
 public:
  GroupPieces(StreamText& out, std::span<const DuplicateGroup> groups, std::size_t workers,
              std::size_t per_piece)
      : out_(out),
        groups_(groups),
        per_piece_(std::max<std::size_t>(per_piece, 1)),
        pieces_((groups.size() + per_piece_ - 1) / per_piece_),
        workers_(std::clamp<std::size_t>(workers, 1, std::max<std::size_t>(pieces_, 1))),
        slots_(2 * workers_) {}

  void write() {
    // A failed start leaves every piece to the loop below.
    static_cast<void>(platform::run_workers(workers_, [this](std::size_t) { work(); }));
    // The pieces no worker could make (memory ran out) are written here, straight to the stream,
    // which needs no memory of its own: the list is whole either way.
    if (written_ < pieces_) {
      const std::size_t first = written_ * per_piece_;
      GroupListReader reader(groups_.subspan(first));
      write_groups(out_, reader, first, groups_.size(), groups_.size());
    }
  }

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  struct Slot {
    std::string text;
    std::size_t piece = kNone;  // the piece the text is, once made
  };

  void work() {
    try {
      for (std::size_t p = next_.fetch_add(1, std::memory_order_relaxed); p < pieces_;
           p = next_.fetch_add(1, std::memory_order_relaxed)) {
        Slot& slot = slots_[p % slots_.size()];
        {
          // The slot is free once the piece before it in the slot is written.
          std::unique_lock lock(mu_);
          free_.wait(lock, [&] { return failed_ || p < written_ + slots_.size(); });
          if (failed_) return;
        }
        slot.text.clear();
        const std::size_t first = p * per_piece_;
        const std::size_t end = std::min(groups_.size(), first + per_piece_);
        GroupListReader reader(groups_.subspan(first, end - first));
        write_groups(slot.text, reader, first, end, groups_.size());
        std::unique_lock lock(mu_);
        slot.piece = p;
        write_made(lock);
      }
    } catch (const std::bad_alloc&) {
      const std::lock_guard lock(mu_);
      failed_ = true;
      free_.notify_all();
    }
  }

  // Writes the pieces that come next and are made, unless another worker is writing them: that
  // one looks for the next piece again after each write, under the lock this one made its piece
  // known under.
  void write_made(std::unique_lock<std::mutex>& lock) {
    if (writing_) return;
    writing_ = true;
    while (written_ < pieces_ && !failed_) {
      Slot& slot = slots_[written_ % slots_.size()];
      if (slot.piece != written_) break;
      lock.unlock();
      out_.write_through(slot.text);
      lock.lock();
      slot.piece = kNone;
      ++written_;
      free_.notify_all();
    }
    writing_ = false;
  }

  StreamText& out_;
  const std::span<const DuplicateGroup> groups_;
  const std::size_t per_piece_;  // groups in a piece
  const std::size_t pieces_;
  const std::size_t workers_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> next_{0};  // the first piece no worker has taken
  std::mutex mu_;
  std::condition_variable free_;
  std::size_t written_ = 0;  // pieces written, in order; guarded by mu_
  bool writing_ = false;     // a worker is writing pieces; guarded by mu_
  bool failed_ = false;      // guarded by mu_
};

// The comparison of the handle's first two roots, as its JSON text; nullopt on any failure.
std::optional<std::string> run_folder_comparison(EngineHandle& h) {
  FolderCompareOptions options;
  options.config = h.config;
  options.config.progress_board = &h.progress_board;
  options.chunk_size = kCompareChunkBytes;
  Result<FolderCompareResult> compared = compare_folder_trees(options, h.roots[0], h.roots[1]);
  if (!compared) return std::nullopt;
  finish_board(h.progress_board);
  std::string text;
  write_folder_compare_json(text, compared.value());
  return text;
}

// A scan result freed with its owner.
struct ScanOwner {
  ScanResult r;
  ~ScanOwner() { scan_result_deinit(r); }
};

// A duplicate scan of all the handle's roots with the handle's settings into r, keeping what the
// report reads: the groups, with their paths, and the folder analysis. false when the scan fails
// or is cancelled.
bool scan_for_report(EngineHandle& h, ScanResult& r) {
  r.config = duplicate_run_config(h);
  if (run_duplicate_scan(r, h.roots) != err::kOk) return false;
  std::vector<WalkEntry>().swap(r.entries);
  std::vector<EntryStorage>().swap(r.storage);
  r.full_digests = FullDigests();
  std::vector<WalkSkip>().swap(r.skips);
  platform::release_free_memory();
  return true;
}

// A duplicate scan of all the handle's roots with the handle's settings, as the JSON duplicates
// report; nullopt on any failure (cancellation included).
std::optional<std::string> run_duplicates_report(EngineHandle& h) {
  ScanOwner scan;
  ScanResult& r = scan.r;
  if (!scan_for_report(h, r)) return std::nullopt;
  // The groups are packed with copies of their members' paths, so that the group list and the
  // walk's arenas (the paths of every file) go before the text is written, and the text is
  // written while the packed groups are freed block by block.
  PackedGroups packed;
  for (const DuplicateGroup& g : r.groups) packed.add(g);
  std::vector<DuplicateGroup>().swap(r.groups);
  std::vector<PathArena>().swap(r.arenas);
  platform::release_free_memory();
  std::string text;
  write_packed_report(text, packed, r.summary,
                      r.folder_analysis_present ? &r.folder_analysis : nullptr,
                      platform::unix_seconds());
  finish_board(h.progress_board);
  return text;
}

}  // namespace

void write_path_array(std::string& out, std::string_view name,
                      const std::vector<std::string>& paths) {
  out.append("  ");
  json_append_string(out, name);
  out.append(": [");
  if (!paths.empty()) {
    out.push_back('\n');
    for (std::size_t i = 0; i < paths.size(); ++i) {
      out.append("    ");
      json_append_string(out, paths[i]);
      if (i + 1 < paths.size()) out.push_back(',');
      out.push_back('\n');
    }
    out.append("  ");
  }
  out.push_back(']');
}

void write_folder_compare_json(std::string& out, const FolderCompareResult& r) {
  const bool identical = r.only_in_a.empty() && r.only_in_b.empty() && r.modified.empty();
  out.append("{\n  \"folder_a\": ");
  json_append_string(out, r.folder_a);
  out.append(",\n  \"folder_b\": ");
  json_append_string(out, r.folder_b);
  out.append(",\n  \"is_identical\": ");
  out.append(identical ? "true" : "false");
  out.append(",\n  \"summary\": {\n    \"identical_count\": ");
  append_number(out, r.identical.size());
  out.append(",\n    \"only_in_a_count\": ");
  append_number(out, r.only_in_a.size());
  out.append(",\n    \"only_in_b_count\": ");
  append_number(out, r.only_in_b.size());
  out.append(",\n    \"modified_count\": ");
  append_number(out, r.modified.size());
  out.append("\n  },\n");
  write_path_array(out, "identical", r.identical);
  out.append(",\n");
  write_path_array(out, "only_in_a", r.only_in_a);
  out.append(",\n");
  write_path_array(out, "only_in_b", r.only_in_b);
  out.append(",\n");
  write_path_array(out, "modified", r.modified);
  out.append("\n}\n");
}

void write_duplicates_report(std::string& out, std::span<const DuplicateGroup> groups,
                             const ScanSummary& summary, const FolderAnalysis* folders,
                             std::int64_t generated_at) {
  PackedGroups packed;
  for (const DuplicateGroup& g : groups) packed.add(g);
  write_packed_report(out, packed, summary, folders, generated_at);
}

void write_overlap_side(std::string& out, char name, const OverlapSide& side) {
  append_overlap_side(out, name, side);
}

bool write_duplicates_report_to(EngineHandle& h, std::FILE* out, const ReportPieces& pieces) {
  h.run_report.reset();
  ProgressBoard& board = h.progress_board;
  board.reset_for_run();
  struct ClearCancel {
    ProgressBoard& board;
    ~ClearCancel() { board.cancel.store(0, std::memory_order_relaxed); }
  } clear_cancel{board};
  try {
    ScanOwner scan;
    ScanResult& r = scan.r;
    if (!scan_for_report(h, r)) return false;
    StreamText text(out);
    const FolderAnalysis* folders = r.folder_analysis_present ? &r.folder_analysis : nullptr;
    const std::uint32_t workers = walk_worker_count(r.config.threads);
    if (workers > 1 && r.groups.size() >= pieces.groups_in_pieces) {
      write_report_with(
          text,
          [&](StreamText& o) {
            GroupPieces(o, r.groups, workers, pieces.groups_per_piece).write();
          },
          r.summary, folders, platform::unix_seconds());
    } else {
      GroupListReader groups(r.groups);
      write_report(text, groups, r.groups.size(), r.summary, folders, platform::unix_seconds());
    }
    text.flush();
    finish_board(board);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace vorpane::engine

using vorpane::engine::guarded;
using vorpane::engine::ScanMode;

extern "C" const char* engine_run(EngineHandle* h) {
  if (h == nullptr) return nullptr;
  // A one-shot run never sets the handle's last message: its failures are told by NULL alone.
  return guarded<const char*>(nullptr, nullptr, [h]() -> const char* {
    h->run_report.reset();
    vorpane::engine::OneShotBody body = nullptr;
    switch (h->scan_mode) {
      case ScanMode::kDuplicates:
        body = vorpane::engine::run_duplicates_report;
        break;
      case ScanMode::kCompare:
        if (h->roots.size() >= 2) body = vorpane::engine::run_folder_comparison;
        break;
      default:
        // The disk-space mode has no one-shot run; the board is left as it is.
        break;
    }
    if (body == nullptr) return nullptr;
    vorpane::engine::ProgressBoard& board = h->progress_board;
    // The cancel byte is kept, so a cancel asked for before the run still stops it; every
    // outcome clears it.
    board.reset_for_run();
    struct ClearCancel {
      vorpane::engine::ProgressBoard& board;
      ~ClearCancel() { board.cancel.store(0, std::memory_order_relaxed); }
    } clear_cancel{board};
    std::optional<std::string> text = body(*h);
    if (!text) return nullptr;
    h->run_report = std::make_unique<std::string>(std::move(*text));
    return h->run_report->c_str();
  });
}
