// The lock-step and piece workers of the large-file stage, and the stage driver.
#include "core/large_file_hash.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "base/sha256.h"
#include "core/hashing.h"
#include "core/progress.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "platform/worker_threads.h"

namespace vorpane::engine {

namespace {

namespace fl = vorpane::platform;

// A lock-step window covers as many bytes as one piece, so in both methods a member that differs
// early is found out after about the same amount of reading.
constexpr std::uint64_t kWindowBytes = kPieceBytes;
// Caps the piece path only; the lock-step path is bounded by the number of groups.
constexpr std::size_t kMaxPieceWorkers = 64;

// Takes min(n, what is left of the member's weight) off it and credits that much.
void credit_some(ProgressBoard* board, PieceMember& m, std::uint64_t n) {
  // Workers on different pieces of one member credit it at the same time, so the share is taken by
  // compare-exchange; a failed exchange reloads left and take is worked out again. With 10 left
  // and n = 64, 10 is credited and later calls credit 0.
  std::uint64_t left = m.remaining_weight.load(std::memory_order_relaxed);
  std::uint64_t take = 0;
  do {
    take = std::min(n, left);
  } while (take > 0 &&
           !m.remaining_weight.compare_exchange_weak(left, left - take, std::memory_order_relaxed));
  credit_bytes(board, take);
}

// The exchange hands the remainder to exactly one caller, so calling this again, or racing it
// against credit_some, never credits a byte twice.
void credit_rest(ProgressBoard* board, PieceMember& m) {
  credit_bytes(board, m.remaining_weight.exchange(0, std::memory_order_relaxed));
}

// A NUL-terminated copy of an entry's path, or false when it is 4,096 bytes or longer.
bool path_buffer(const WalkEntry& e, char (&buf)[fl::kPathBufSize]) {
  return fl::join_path_buf(buf, e.path_view()) == err::kOk;
}

// ---- Lock step -----------------------------------------------------------------------------

struct LockstepMember {
  // Carries the hash from one window to the next; a member's windows must be fed in file order.
  Sha256 state;
  // Weight not credited yet. It needs no atomic, since one worker owns the whole group.
  std::uint64_t remaining = 0;
  // Digest of all bytes from the start of the file to the end of the last window read, not of that
  // window alone.
  Digest prefix{};
  bool alive = true;
};

// A failure drops one member and the group goes on; a cancel ends the worker.
enum class WindowRead { kRead, kFailed, kCancelled };

// Reads bytes [off, end) of the member's file into its state, crediting what it reads. A file
// that ends early simply gives fewer bytes.
WindowRead read_window(const WalkEntry& e, LockstepMember& m, std::uint64_t off, std::uint64_t end,
                       ProgressBoard* board) {
  // The file is opened afresh for each window and closed again, so a worker holds one descriptor
  // here however many members the group has. An early return leaves the member's weight in
  // remaining, which lockstep_group credits at its end.
  char path[fl::kPathBufSize];
  if (!path_buffer(e, path)) return WindowRead::kFailed;
  const Result<int> opened = fl::open_regular_file(fl::kAtFdCwd, path);
  if (!opened) return WindowRead::kFailed;
  const int fd = opened.value();
  alignas(64) std::uint8_t buffer[kHashReadBytes];
  WindowRead outcome = WindowRead::kRead;
  std::uint64_t pos = off;
  while (pos < end) {
    if (board != nullptr && board->cancelled()) {
      outcome = WindowRead::kCancelled;
      break;
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kHashReadBytes, end - pos));
    const std::int64_t n = fl::posix_pread(fd, buffer, want, pos);
    if (n < 0) {
      // An interrupted read is tried again at the same pos, after another look at the cancel flag.
      if (fl::last_errno() == fl::errnum::kEINTR) continue;
      outcome = WindowRead::kFailed;
      break;
    }
    if (n == 0) break;
    m.state.update(buffer, static_cast<std::size_t>(n));
    // The weight can be below the size when fewer bytes are allocated: a 100 MiB file with 10 MiB
    // allocated is fully credited after its first 10 MiB, and the rest of the reading adds 0.
    const std::uint64_t c = std::min(static_cast<std::uint64_t>(n), m.remaining);
    credit_bytes(board, c);
    m.remaining -= c;
    pos += static_cast<std::uint64_t>(n);
  }
  fl::posix_close(fd);
  // Takes the digest while the state stays open, because the next window goes on updating it.
  if (outcome == WindowRead::kRead && !m.state.digest_so_far(m.prefix)) {
    outcome = WindowRead::kFailed;
  }
  return outcome;
}

// The first failure wins: later callers find stop already 1 and leave the status alone.
void fail_lockstep(LockstepRun& run, ErrorCode code) {
  std::uint8_t expected = 0;
  // The worker that sets the flag alone stores the status; readers see it after the join.
  if (run.stop.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    run.status.store(code, std::memory_order_relaxed);
  }
}

// Hashes one group in lock step; false when the worker must end (cancelled).
bool lockstep_group(LockstepRun& run, const LargeGroup& group, std::uint64_t worker) {
  ProgressBoard* const board = run.board;
  // Needs a group of at least one member; the first one's walked size sets the windows for all of
  // them.
  const std::uint64_t size = run.entries[group.members[0]].size;
  std::vector<LockstepMember> members;
  try {
    members.resize(group.count);
  } catch (const std::bad_alloc&) {
    // There are no members to hold the remaining weight, so it is credited straight from the
    // entries. The group is already claimed, and hash_large_groups credits only unclaimed ones.
    for (std::uint64_t i = 0; i < group.count; ++i) {
      credit_bytes(board, full_weight(run.entries[group.members[i]]));
    }
    fail_lockstep(run, err::kOutOfMemory);
    return false;
  }
  bool out_of_memory = false;
  // Runs to the end even after a state fails, so that each member has its remaining weight set for
  // the final crediting loop.
  for (std::uint64_t i = 0; i < group.count; ++i) {
    members[i].remaining = full_weight(run.entries[group.members[i]]);
    if (!members[i].state.ok()) out_of_memory = true;
  }
  bool cancelled = false;
  // At least one window, so that every member of a group of empty files is opened too.
  for (std::uint64_t off = 0; (off == 0 || off < size) && !out_of_memory; off += kWindowBytes) {
    // A file of two and a half windows gives ends at 1, 2 and 2.5 windows; an empty one gives the
    // single range [0, 0).
    const std::uint64_t end = std::min(size, off + kWindowBytes);
    for (std::uint64_t i = 0; i < group.count && !cancelled; ++i) {
      LockstepMember& m = members[i];
      if (!m.alive) continue;
      const WalkEntry& e = run.entries[group.members[i]];
      if (board != nullptr) board->publish_path(worker, e.path_view());
      const WindowRead r = read_window(e, m, off, end, board);
      if (r == WindowRead::kFailed) m.alive = false;
      if (r == WindowRead::kCancelled) cancelled = true;
      if (board != nullptr) board->clear_slot(worker);
    }
    if (cancelled) break;
    // Compares each pair of live members. Prefixes A, A, B mark the first two and leave the third
    // without a partner, so it is read no further.
    std::vector<std::uint8_t> partnered(group.count, 0);
    bool any_pair = false;
    for (std::uint64_t i = 0; i < group.count; ++i) {
      for (std::uint64_t j = i + 1; j < group.count; ++j) {
        if (members[i].alive && members[j].alive && members[i].prefix == members[j].prefix) {
          partnered[i] = partnered[j] = 1;
          any_pair = true;
        }
      }
    }
    for (std::uint64_t i = 0; i < group.count; ++i) {
      if (members[i].alive && partnered[i] == 0) {
        members[i].alive = false;
        // The bytes that will now never be read count as done at once.
        credit_bytes(board, std::exchange(members[i].remaining, 0));
      }
    }
    // Without a pair the loop above has just dropped every live member, so the output step below
    // writes nothing.
    if (!any_pair) break;
  }
  if (!cancelled && !out_of_memory) {
    // Whoever is still alive has matched another member up to the last window, so prefix is now
    // the digest of the whole file. Outputs of dropped members are left untouched.
    for (std::uint64_t i = 0; i < group.count; ++i) {
      if (!members[i].alive) continue;
      HashOutput& out = group.out[i];
      std::memcpy(out.digest, members[i].prefix.data(), kDigestBytes);
      out.valid = true;
    }
    // Counts the whole group, dropped and unreadable members included.
    if (board != nullptr) board->done.fetch_add(group.count, std::memory_order_relaxed);
  }
  // Settles what failed, cancelled or shortened reads left over; members already settled hold 0.
  for (LockstepMember& m : members) credit_bytes(board, std::exchange(m.remaining, 0));
  if (out_of_memory) fail_lockstep(run, err::kOutOfMemory);
  return !cancelled && !out_of_memory;
}

// ---- Pieces --------------------------------------------------------------------------------

class SpinGuard {
 public:
  explicit SpinGuard(std::atomic<std::uint8_t>& lock) : lock_(lock) {
    std::uint8_t expected = 0;
    // Acquire: the holder sees every write made under the lock before.
    while (!lock_.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      // A failed exchange writes the value it saw into expected. Left at 1, the next try would
      // match a held lock and enter it.
      expected = 0;
      std::this_thread::yield();
    }
  }
  ~SpinGuard() { lock_.store(0, std::memory_order_release); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  std::atomic<std::uint8_t>& lock_;
};

// Under the group's lock: once every live member has finished piece k, drops each live member
// whose value k equals no other live member's.
void compare_piece(ProgressBoard* board, PieceGroup& g, std::uint32_t k) {
  // Called after each finished or failed piece; it returns early until the last live member has
  // piece k, so that call does the comparing. Only piece k is looked at: this is an early way out,
  // and piece_group_complete decides on whole digests.
  for (std::uint64_t i = 0; i < g.member_count; ++i) {
    const PieceMember& m = g.members[i];
    if (m.alive.load(std::memory_order_relaxed) != 0 && m.done_flags[k] == 0) return;
  }
  std::vector<std::uint64_t> lone;
  for (std::uint64_t i = 0; i < g.member_count; ++i) {
    if (g.members[i].alive.load(std::memory_order_relaxed) == 0) continue;
    bool partner = false;
    for (std::uint64_t j = 0; j < g.member_count && !partner; ++j) {
      // For values A, A, B the first two are each other's partners and the third is dropped. The
      // values of dropped members no longer count.
      partner = j != i && g.members[j].alive.load(std::memory_order_relaxed) != 0 &&
                g.members[j].values[k] == g.members[i].values[k];
    }
    if (!partner) lone.push_back(i);
  }
  for (std::uint64_t i : lone) {
    g.members[i].alive.store(0, std::memory_order_relaxed);
    credit_rest(board, g.members[i]);
  }
}

}  // namespace

void full_hash_worker(LockstepRun& run, std::uint64_t worker) {
  for (;;) {
    // Both checks come before the claim, so a claimed group always reaches lockstep_group, which
    // settles its weight on every return.
    if (run.stop.load(std::memory_order_acquire) != 0) return;
    if (run.board != nullptr && run.board->cancelled()) return;
    // The counter runs past the number of groups as workers find nothing left, so readers of it
    // must clamp it.
    const std::uint64_t g = run.claim.fetch_add(1, std::memory_order_relaxed);
    if (g >= run.groups.size()) return;
    if (!lockstep_group(run, run.groups[g], worker)) return;
  }
}

Result<std::unique_ptr<PieceRun>> build_piece_run(const WalkEntry* entries,
                                                  std::span<const LargeGroup> groups,
                                                  ProgressBoard* board) {
  using R = Result<std::unique_ptr<PieceRun>>;
  try {
    auto run = std::make_unique<PieceRun>();
    run->entries = entries;
    run->board = board;
    run->group_count = groups.size();
    run->groups = std::make_unique<PieceGroup[]>(groups.size());
    std::uint32_t max_pieces = 0;
    std::uint64_t task_count = 0;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
      PieceGroup& g = run->groups[gi];
      const LargeGroup& src = groups[gi];
      g.member_count = src.count;
      g.out = src.out;
      g.size = src.count > 0 ? entries[src.members[0]].size : 0;
      g.piece_count = static_cast<std::uint32_t>(piece_count(g.size));
      // One count for each task pushed below. Each claimed task must call piece_group_complete
      // exactly once, or the group never closes.
      g.open_pieces.store(std::uint64_t{g.piece_count} * src.count, std::memory_order_relaxed);
      g.members = std::make_unique<PieceMember[]>(src.count);
      for (std::uint64_t i = 0; i < src.count; ++i) {
        PieceMember& m = g.members[i];
        m.entry_index = src.members[i];
        m.values = std::make_unique<Digest[]>(g.piece_count);
        // make_unique zeroes the array, so every piece starts as not done.
        m.done_flags = std::make_unique<std::uint8_t[]>(g.piece_count);
        m.remaining_weight.store(full_weight(entries[src.members[i]]), std::memory_order_relaxed);
      }
      max_pieces = std::max(max_pieces, g.piece_count);
      task_count += std::uint64_t{g.piece_count} * src.count;
    }
    run->tasks.reserve(task_count);
    // Piece 0 of every member comes first, then piece 1, and so on, so that differing files can be
    // dropped before their later pieces are claimed. Two members of 3 pieces and two of 1 piece
    // give 8 tasks: four for piece 0, two for piece 1, two for piece 2.
    for (std::uint32_t k = 0; k < max_pieces; ++k) {
      for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const PieceGroup& g = run->groups[gi];
        if (k >= g.piece_count) continue;
        for (std::uint64_t i = 0; i < g.member_count; ++i) {
          run->tasks.push_back({static_cast<std::uint32_t>(gi), static_cast<std::uint32_t>(i), k});
        }
      }
    }
    return run;
  } catch (const std::bad_alloc&) {
    return R::failure(err::kOutOfMemory);
  }
}

void piece_hash_worker(PieceRun& run, std::uint64_t worker) {
  ProgressBoard* const board = run.board;
  for (;;) {
    // Checked before the claim, so that no task is taken without being counted off its group.
    if (board != nullptr && board->cancelled()) return;
    const std::uint64_t t = run.claim.fetch_add(1, std::memory_order_relaxed);
    if (t >= run.tasks.size()) return;
    const PieceTask task = run.tasks[t];
    PieceGroup& g = run.groups[task.group];
    PieceMember& m = g.members[task.member];
    // A relaxed read may miss a drop just made. That costs one needless piece: compare_piece skips
    // dropped members, and their weight is already 0.
    if (m.alive.load(std::memory_order_relaxed) == 0) {
      piece_group_complete(run, g);
      continue;
    }
    const WalkEntry& e = run.entries[m.entry_index];
    if (board != nullptr) board->publish_path(worker, e.path_view());
    const std::uint32_t k = task.piece;
    const std::uint64_t start = std::uint64_t{k} * kPieceBytes;
    const std::uint64_t end = std::min(g.size, start + kPieceBytes);
    PieceHasher hasher(k);
    // Starts as a failure, so a path too long, a failed open and a changed size all end in the
    // branch that drops the member.
    RangeOutcome read{err::kReadFailed, false};
    std::uint64_t bytes = 0;
    char path[fl::kPathBufSize];
    if (path_buffer(e, path)) {
      const Result<int> opened = fl::open_regular_file(fl::kAtFdCwd, path);
      if (opened) {
        // A file whose size changed since the walk is no longer the file that was grouped.
        const fl::FileStat st = fl::posix_fstat(opened.value());
        if (st.ok && st.size == g.size) {
          read = blake3_hash_range(hasher, opened.value(), start, end, board, &bytes);
        }
        fl::posix_close(opened.value());
      }
    }
    // The member stays alive with this piece's flag at 0, which keeps piece_group_complete from
    // giving it a digest.
    if (read.status == err::kCancelled) {
      if (board != nullptr) board->clear_slot(worker);
      piece_group_complete(run, g);
      return;
    }
    credit_some(board, m, bytes);
    if (read.status == err::kOk && read.complete) {
      Digest value;
      if (k + 1 < g.piece_count) {
        value = blake3_subtree_cv(hasher);
      } else {
        // The last piece's hasher is kept because the file's root is built from it. The value made
        // here serves only to compare this piece between members. No lock is needed: one task
        // alone writes last_piece, and it is read after the group's count reaches 0.
        m.last_piece = hasher;
        value = blake3_root_from_pieces(hasher, nullptr, 0);
      }
      // Value and flag are set under the same lock as the comparison, so of several workers
      // finishing piece k together, the last one in sees all the flags.
      SpinGuard lock(g.lock);
      m.values[k] = value;
      m.done_flags[k] = 1;
      compare_piece(board, g, k);
    } else {
      SpinGuard lock(g.lock);
      m.alive.store(0, std::memory_order_relaxed);
      credit_rest(board, m);
      // The others may have been waiting for this member alone; now that it is dropped, their
      // piece can be compared.
      compare_piece(board, g, k);
    }
    if (board != nullptr) board->clear_slot(worker);
    // Must follow all writes to the group, since the call may close it.
    piece_group_complete(run, g);
  }
}

void piece_group_complete(PieceRun& run, PieceGroup& g) {
  // Acquire-release: the worker that brings the count to 0 sees every other piece's writes.
  if (g.open_pieces.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const std::uint64_t n = g.member_count;
  std::vector<Digest> digests(n);
  std::vector<std::uint8_t> whole(n, 0);
  for (std::uint64_t i = 0; i < n; ++i) {
    PieceMember& m = g.members[i];
    if (m.alive.load(std::memory_order_relaxed) == 0 || !m.last_piece) continue;
    // A cancel can close a group whose pieces were not all hashed.
    bool all = true;
    for (std::uint32_t k = 0; k < g.piece_count && all; ++k) all = m.done_flags[k] != 0;
    if (!all) continue;
    // With 3 pieces the root comes from values[0], values[1] and the last piece's hasher;
    // values[2] is not used.
    digests[i] = blake3_root_from_pieces(*m.last_piece, m.values.get(), g.piece_count - 1);
    whole[i] = 1;
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    if (whole[i] == 0) continue;
    bool partner = false;
    // Surviving every piece is not enough: a member may have matched one file on piece 0 and
    // another on piece 1. Only an equal whole digest makes the output valid.
    for (std::uint64_t j = 0; j < n && !partner; ++j) {
      partner = j != i && whole[j] != 0 && digests[j] == digests[i];
    }
    if (!partner) continue;
    HashOutput& out = g.out[i];
    std::memcpy(out.digest, digests[i].data(), kDigestBytes);
    out.valid = true;
  }
  for (std::uint64_t i = 0; i < n; ++i) credit_rest(run.board, g.members[i]);
  if (run.board != nullptr) run.board->done.fetch_add(n, std::memory_order_relaxed);
}

ErrorCode hash_large_groups(const WalkEntry* entries, std::span<const LargeGroup> groups,
                            ProgressBoard* board, bool sha256, std::uint32_t worker_count) {
  if (groups.empty()) return err::kOk;
  const std::size_t workers = std::max<std::uint32_t>(worker_count, 1);
  // SHA-256 is one chain from the first byte to the last, so a file cannot be split and workers
  // share out whole groups. BLAKE3's tree lets pieces of one file be hashed apart and joined.
  if (sha256) {
    LockstepRun run;
    run.entries = entries;
    run.groups = groups;
    run.board = board;
    const std::size_t n = std::min(workers, groups.size());
    const Result<std::size_t> ran =
        platform::run_workers(n, [&run](std::size_t w) { full_hash_worker(run, w); });
    // Groups no worker took (stopped or cancelled) still owe their weight.
    const std::uint64_t taken =
        std::min<std::uint64_t>(run.claim.load(std::memory_order_relaxed), groups.size());
    // Claimed groups settled their own weight; if the workers could not be run, all groups are
    // credited from 0.
    for (std::uint64_t g = ran ? taken : 0; g < groups.size(); ++g) {
      for (std::uint64_t i = 0; i < groups[g].count; ++i) {
        credit_bytes(board, full_weight(entries[groups[g].members[i]]));
      }
    }
    if (!ran) return ran.code();
    return run.status.load(std::memory_order_relaxed);
  }
  Result<std::unique_ptr<PieceRun>> built = build_piece_run(entries, groups, board);
  if (!built) {
    // No run exists to hold the remaining weights, so the full weight of each member is credited
    // here.
    for (const LargeGroup& g : groups) {
      for (std::uint64_t i = 0; i < g.count; ++i)
        credit_bytes(board, full_weight(entries[g.members[i]]));
    }
    return built.code();
  }
  PieceRun& run = *built.value();
  // 100 workers asked for with 1,000 tasks give 64, with 3 tasks 3, and with none still 1.
  const std::size_t n = std::max<std::size_t>(
      1, std::min({workers, kMaxPieceWorkers, static_cast<std::size_t>(run.tasks.size())}));
  const Result<std::size_t> ran =
      platform::run_workers(n, [&run](std::size_t w) { piece_hash_worker(run, w); });
  // After a cancel (or no run at all) groups that never completed still owe their weight.
  for (std::uint64_t gi = 0; gi < run.group_count; ++gi) {
    for (std::uint64_t i = 0; i < run.groups[gi].member_count; ++i) {
      // Members of completed groups hold 0 by now, so going over them again adds nothing.
      credit_rest(board, run.groups[gi].members[i]);
    }
  }
  // A file that could not be read is not an error of the stage; it shows only as an output left
  // without its valid flag.
  return ran.code();
}

// A strict order on unsigned bytes: 0x7f sorts before 0x80, and equal digests give false both
// ways. The valid flag is not looked at.
bool digest_order(const HashOutput& a, const HashOutput& b) {
  return std::memcmp(a.digest, b.digest, kDigestBytes) < 0;
}

}  // namespace vorpane::engine
