// Parallel content verification of a chunk of groups.
#include "removal/verify.h"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "core/store_format.h"
#include "platform/clock.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "platform/worker_threads.h"
#include "protection/protected.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

// Hashes the files of a stretch of duplicate groups ahead of their removal and leaves the digests
// in a map keyed by path. chunk_end decides how many groups make one stretch; verify_chunk then
// lists a surviving candidate and the targets of those groups, opening the targets through
// open_for_check, and verify_items cuts the listed files into pieces that a pool of workers hashes
// and joins. The descriptors opened for targets belong first to the item list and then to the map,
// and clear_verify_map or the next verify_chunk closes them, so the map has to live as long as
// they are needed.
Result<std::size_t> chunk_end(const ResultsSession& s, std::span<const GroupTargets> list,
                              std::size_t begin) {
  std::uint64_t weight = 0;
  std::size_t end = begin;
  // The weight is tested before a group is added, so the first group is taken whatever its size
  // and the caller moves forward. Groups of 3 targets of 1 GiB weigh 4 GiB: two bring the weight
  // to 8 GiB, and the third is left for the next chunk.
  while (end < list.size() && end - begin < kChunkMaxGroups &&
         (end == begin || weight < kChunkWeightBytes)) {
    auto g = read_group(s, list[end]);
    if (!g) return Result<std::size_t>::failure(g.code());
    // The extra 1 stands for the surviving copy, which is hashed too. Saturation keeps a huge
    // product from wrapping to a small weight that would let more groups in.
    weight = saturating_add(weight, saturating_mul(list[end].targets.size() + 1, g->size));
    ++end;
  }
  return end;
}

namespace {

// What the workers hashing the pieces of one item share.
struct ItemState {
  std::uint64_t pieces = 1;
  std::vector<Digest> chaining;  // one per piece but the last
  // Kept as a hasher, not reduced to a chaining value, because the root digest is finished from
  // it.
  std::optional<PieceHasher> last;
  std::int64_t mtime = 0;  // written by the worker of piece 0
  // Starts at the piece count and drops by one per claimed piece, failed or not; the worker that
  // brings it to zero joins the item.
  std::atomic<std::uint64_t> remaining{0};
  std::atomic<bool> failed{false};
};

struct PieceUnit {
  std::uint32_t item = 0;
  std::uint64_t piece = 0;
};

// Shared by the workers of one verify_items call. units is filled before they start and read
// without a lock; next_unit is the cursor they take work from.
struct VerifyJob {
  std::span<VerifyItem> items;
  ItemState* states = nullptr;
  std::vector<PieceUnit> units;
  const std::atomic<std::uint8_t>* cancel = nullptr;
  std::atomic<std::uint64_t> next_unit{0};
};

// Hashes one piece into the item's state; false when anything about it went wrong.
bool hash_piece(const VerifyItem& item, ItemState& st, std::uint64_t piece) {
  // A target opened for its check is read through that descriptor; any other file by path.
  const bool own = item.content.fd < 0;
  Result<int> fd = item.content.fd;
  if (own) {
    char z[pf::kPathBufSize];
    if (pf::join_path_buf(z, item.path) != err::kOk) return false;
    fd = pf::open_regular_file(pf::kAtFdCwd, z);
    if (!fd) return false;
  }
  const pf::FileStat fs = pf::posix_fstat(fd.value());
  // The size is compared on the open descriptor because the piece bounds below come from the
  // recorded size, and the file may have changed since.
  bool ok = fs.ok && fs.size == item.size;
  if (ok) {
    if (piece == 0) st.mtime = fs.mtime;
    PieceHasher hasher(piece);
    const std::uint64_t start = piece * kPieceBytes;
    // Comparing what is left avoids computing an end beyond the file. In a file of 150 MiB, piece
    // 2 starts at 128 MiB; the remaining 22 MiB are less than a 64 MiB piece, so it ends at 150
    // MiB.
    const std::uint64_t end = item.size - start < kPieceBytes ? item.size : start + kPieceBytes;
    const RangeOutcome o = blake3_hash_range(hasher, fd.value(), start, end, nullptr, nullptr);
    ok = o.status == err::kOk && o.complete;
    if (ok) {
      // Different pieces write to different places, the last to its own field and the others to
      // their own slot, so no lock is needed.
      if (piece + 1 == st.pieces) {
        st.last = hasher;
      } else {
        st.chaining[piece] = blake3_subtree_cv(hasher);
      }
    }
  }
  // A descriptor borrowed from item.content stays open for its owner.
  if (own) pf::posix_close(fd.value());
  return ok;
}

void verify_worker(VerifyJob& job) {
  for (;;) {
    // Tested between pieces. Pieces nobody claims keep their item's remaining above zero, so that
    // item is not joined and stays incomplete.
    if (job.cancel != nullptr && (job.cancel->load(std::memory_order_relaxed) & 1) != 0) return;
    const std::uint64_t u = job.next_unit.fetch_add(1, std::memory_order_relaxed);
    if (u >= job.units.size()) return;
    const PieceUnit unit = job.units[u];
    VerifyItem& item = job.items[unit.item];
    ItemState& st = job.states[unit.item];
    // A failed item's other pieces skip the hashing but are still counted down. Missing the flag
    // here costs just a needless read; the test after the countdown is the one that decides.
    if (!st.failed.load(std::memory_order_relaxed) && !hash_piece(item, st, unit.piece)) {
      st.failed.store(true, std::memory_order_relaxed);
    }
    // acq_rel: the worker that finishes the item sees every other piece's writes.
    if (st.remaining.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
        !st.failed.load(std::memory_order_relaxed)) {
      item.digest = blake3_root_from_pieces(*st.last, st.chaining.data(), st.pieces - 1);
      item.mtime = st.mtime;
      item.complete = true;
    }
  }
}

}  // namespace

// A file that cannot be read is not an error of the call: its item stays incomplete and the result
// is still kOk, so callers have to look at complete.
ErrorCode verify_items(std::span<VerifyItem> items, const std::atomic<std::uint8_t>* cancel,
                       std::size_t processors) {
  try {
    VerifyJob job;
    job.items = items;
    std::unique_ptr<ItemState[]> states(new ItemState[items.size()]);
    job.states = states.get();
    job.cancel = cancel;
    for (std::size_t i = 0; i < items.size(); ++i) {
      ItemState& st = states[i];
      items[i].complete = false;
      st.pieces = piece_count(items[i].size);
      // A file of 150 MiB has 3 pieces: 2 chaining slots, remaining at 3, and 3 units next to each
      // other in the list, which different workers can take at once.
      st.chaining.resize(st.pieces - 1);
      st.remaining.store(st.pieces, std::memory_order_relaxed);
      for (std::uint64_t p = 0; p < st.pieces; ++p) {
        job.units.push_back({static_cast<std::uint32_t>(i), p});
      }
    }
    const std::size_t workers = std::min(processors, job.units.size());
    auto ran = pf::run_workers(workers, [&](std::size_t) { verify_worker(job); });
    if (!ran) return ran.code();
  } catch (const std::bad_alloc&) {
    return err::kOutOfMemory;
  }
  return err::kOk;
}

bool open_for_check(std::string_view path, std::uint64_t size, CheckedContent& out) {
  out = CheckedContent{};
  const std::optional<pf::PathSplit> split = pf::split_path(path);
  // Refused before anything is opened: a path too long for the buffer, one without a file name, or
  // one holding a NUL, where c_str() would end early and name another file. No system call has
  // failed yet, so errno is set by hand.
  if (path.size() >= pf::kPathBufSize || !split || split->name.empty() ||
      path.find('\0') != std::string_view::npos) {
    pf::set_last_errno(pf::errnum::kEINVAL);
    return false;
  }
  out.parent_fd = pf::open_folder_no_links(split->folder);
  if (out.parent_fd < 0) return false;
  const std::string name(split->name);
  // Opened relative to the parent's descriptor, so renaming or replacing a folder above it in the
  // meantime cannot lead to a different file.
  out.fd = pf::posix_openat(out.parent_fd, name.c_str(), pf::kORdOnly | pf::kONoFollow);
  if (out.fd >= 0) out.before = pf::posix_fstat(out.fd);
  if (out.fd < 0 || !out.before.ok || !out.before.is_file() || out.before.size != size) {
    // Closing may overwrite errno, so the reason is saved across close_checked and put back.
    const std::uint16_t e = pf::last_errno();
    close_checked(out);
    pf::set_last_errno(e);
    return false;
  }
  return true;
}

void close_checked(CheckedContent& content) {
  if (content.fd >= 0) pf::posix_close(content.fd);
  if (content.parent_fd >= 0) pf::posix_close(content.parent_fd);
  // With -1 in place a second call does nothing, rather than closing a number the system may have
  // given to another file.
  content.fd = -1;
  content.parent_fd = -1;
}

void clear_verify_map(VerifyMap& map) {
  for (auto& [path, item] : map) close_checked(item.content);
  map.clear();
}

namespace {

// A regular file (links not followed) of the given size.
bool is_file_of_size(std::string_view path, std::uint64_t size) {
  char z[pf::kPathBufSize];
  if (pf::join_path_buf(z, path) != err::kOk) return false;
  const pf::FileStat st = pf::posix_stat(z, false);
  return st.ok && st.is_file() && st.size == size;
}

}  // namespace

ErrorCode verify_chunk(ResultsSession& s, std::span<const GroupTargets> chunk, VerifyMap& map,
                       std::size_t processors) {
  clear_verify_map(map);
  std::vector<VerifyItem> items;
  std::size_t open_targets = 0;
  // Until the map owns them, the opened targets are closed here on any early return.
  struct CloseOnExit {
    // A reference, so the guard also covers items added later. The loop at the end resets them,
    // which leaves nothing for it to close after a success.
    std::vector<VerifyItem>& items;
    ~CloseOnExit() {
      for (VerifyItem& item : items) close_checked(item.content);
    }
  } closer{items};
  const ProtectedContext ctx = s.protected_context();
  std::vector<std::uint8_t> is_target;
  for (const GroupTargets& gt : chunk) {
    if (gt.targets.empty()) continue;
    auto g = read_group(s, gt);
    if (!g) return g.code();
    is_target.assign(g->count, 0);
    for (const std::uint32_t t : gt.targets) {
      // Tested before the flag is written, since the position indexes is_target.
      if (t >= g->count) return err::kOutOfRange;
      is_target[t] = 1;
    }
    // Takes the first file that is not a target and still has the recorded size. With 5 files and
    // targets 1 and 3 it tries 0, 2, then 4; when none fits, the group gets no survivor in the
    // map.
    for (std::uint32_t pos = 0; pos < g->count; ++pos) {
      if (is_target[pos]) continue;
      auto f = group_file_at(s, g.value(), pos);
      if (!f) return f.code();
      if (is_file_of_size(f->path, g->size)) {
        items.push_back({f->path, g->size});
        break;
      }
    }
    for (const std::uint32_t t : gt.targets) {
      auto f = group_file_at(s, g.value(), t);
      if (!f) return f.code();
      // A file that is not a regular file of the recorded size fails its re-check before any
      // digest is consulted; hashing it would be wasted work.
      if (classify_protected_path(ctx, f->path) || !is_file_of_size(f->path, g->size)) continue;
      if (open_targets == kMaxOpenTargets) continue;  // opened when its turn comes
      items.push_back({f->path, g->size});
      // The item joins the list before the open, so the guard owns the descriptors from the moment
      // they exist. A failed open leaves none behind and the item is taken back.
      if (!open_for_check(f->path, g->size, items.back().content)) {
        items.pop_back();
        continue;
      }
      // Counts over the whole chunk, not per group, and a target that failed to open uses up no
      // place.
      ++open_targets;
    }
  }
  if (processors == 0) processors = pf::processor_count();
  if (const ErrorCode e = verify_items(items, &s.delete_cancel, processors)) return e;
  // Incomplete items are moved into the map as well, so finding a path there does not mean its
  // digest is valid.
  for (VerifyItem& item : items) {
    VerifyItem& slot = map[item.path];
    // If a path was listed twice, overwriting the slot would lose the earlier descriptors, so they
    // are closed first.
    close_checked(slot.content);
    slot = item;
    item.content = CheckedContent{};  // the map owns the descriptors now
  }
  return err::kOk;
}

}  // namespace vorpane::engine
