// Content verification before a permanent delete of selected duplicates: the targets of a stretch
// of groups, and one surviving copy per group, are hashed in parallel (large files split into
// 64 MiB pieces that different workers read at once) into a digest map keyed by path, which the
// re-check of each file consults instead of reading the file again. Each target is opened through
// its parent folder (no link followed on the way) and hashed from that descriptor, which stays
// open until the target's removal compares it with the entry it unlinks.
#ifndef VORPANE_ENGINE_REMOVAL_VERIFY_H_
#define VORPANE_ENGINE_REMOVAL_VERIFY_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "core/blake3_pieces.h"
#include "protection/removal_log.h"
#include "removal/batch.h"
#include "results/group_views.h"
#include "session/session.h"

namespace vorpane::engine {

// One file to hash. path borrows the mapped results file; size is the group's recorded size.
// mtime (as seen when piece 0 was opened), digest and complete are set when every piece was
// hashed without a problem.
struct VerifyItem {
  std::string_view path;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  Digest digest{};
  bool complete = false;
  CheckedContent content{};  // a target opened for its check: hashed from content.fd
};

using VerifyMap = std::unordered_map<std::string_view, VerifyItem, BytesHash, std::equal_to<>>;

// A chunk holds at most this many groups, and takes a further group only while its weight (per
// group: (targets + 1) x size) is below kChunkWeightBytes: that bounds the hashing done ahead of
// each stretch of removal.
inline constexpr std::size_t kChunkMaxGroups = 256;
inline constexpr std::uint64_t kChunkWeightBytes = std::uint64_t{1} << 33;  // 8 GiB
// The most targets of a chunk held open between their hashing and their removal; the rest are
// opened and hashed one at a time when their turn comes.
inline constexpr std::size_t kMaxOpenTargets = 256;

// Opens the regular file at path for its content check: its parent folder without following a
// link on the way, then the file in it without following a link, and notes it as it stands.
// False (nothing left open) when it is not a regular file of the given size or cannot be opened;
// the file layer's errno tells why.
bool open_for_check(std::string_view path, std::uint64_t size, CheckedContent& out);
// Closes what open_for_check opened (descriptors of -1 are skipped) and marks them closed.
void close_checked(CheckedContent& content);
// Closes the descriptors the map's targets hold, then empties it.
void clear_verify_map(VerifyMap& map);

// The end (exclusive) of the chunk that starts at begin (< list.size()); 31 for a bad group.
[[nodiscard]] Result<std::size_t> chunk_end(const ResultsSession& s,
                                            std::span<const GroupTargets> list, std::size_t begin);

// Hashes the items in place on min(processors, pieces) workers (inline for fewer than 2). Stops
// taking pieces once bit 0 of *cancel is set (cancel may be null); unfinished items stay
// incomplete. 8 when memory runs out.
[[nodiscard]] ErrorCode verify_items(std::span<VerifyItem> items,
                                     const std::atomic<std::uint8_t>* cancel,
                                     std::size_t processors);

// Empties map (closing what it held open) and fills it with the hashed files of the chunk: per
// group the first non-target that is a regular file of the group's size (its surviving
// candidate), and, up to kMaxOpenTargets, every target that is not in a protected location and
// opens for its check as a regular file of that size. 31 for a position or
// path outside the tables, 8 when memory runs out. processors 0: the machine's count.
[[nodiscard]] ErrorCode verify_chunk(ResultsSession& s, std::span<const GroupTargets> chunk,
                                     VerifyMap& map, std::size_t processors = 0);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_REMOVAL_VERIFY_H_
