// The byte layout of the results file ("VPSTORE1", with an optional "VPSPACE1" disk-space
// section) and the checks every reader applies before it trusts a mapped file.
//
// All integers are little-endian; every table starts at a multiple of 8; paths are raw bytes in
// one string area, addressed by (offset, length). The layout, in file order: the 320-byte header,
// the group, group-file, folder-set, folder, overlap and only-path tables, the string area, the
// per-folder exclusive_bytes array, and the optional disk-space section.
#ifndef VORPANE_ENGINE_CORE_STORE_FORMAT_H_
#define VORPANE_ENGINE_CORE_STORE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace vorpane::engine {

// ---- Little-endian access ------------------------------------------------------------------

inline std::uint32_t load_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t load_u64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(load_u32(p)) | static_cast<std::uint64_t>(load_u32(p + 4))
                                                       << 32;
}
inline std::int64_t load_i64(const std::uint8_t* p) {
  return static_cast<std::int64_t>(load_u64(p));
}
inline void store_u32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void store_u64(std::uint8_t* p, std::uint64_t v) {
  store_u32(p, static_cast<std::uint32_t>(v));
  store_u32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void store_i64(std::uint8_t* p, std::int64_t v) {
  store_u64(p, static_cast<std::uint64_t>(v));
}

// ---- Header --------------------------------------------------------------------------------

inline constexpr std::string_view kStoreMagic = "VPSTORE1";
inline constexpr std::uint32_t kStoreVersion = 2;
inline constexpr std::size_t kStoreHeaderSize = 320;
inline constexpr std::size_t kStoreHeaderSizeV1 = 256;

inline constexpr std::uint64_t kFlagFolderAnalysis = 1;
inline constexpr std::uint64_t kFlagSha256 = 2;
inline constexpr std::uint64_t kFlagOverlapsCapped = 4;

// Field offsets of the header.
namespace hdr {
inline constexpr std::size_t kMagic = 0, kVersion = 8, kHeaderSize = 12, kFlags = 16,
                             kFileSize = 24, kGeneratedAt = 32, kFilesScanned = 40,
                             kBytesScanned = 48, kDuplicateGroups = 56, kDuplicateFiles = 64,
                             kSpaceSavings = 72, kScanTimeNs = 80, kExcludedEntries = 88,
                             kOverlappingRoots = 96, kFailedPaths = 104, kDirsAnalyzed = 112,
                             kDirsIncomplete = 120, kGroups = 128, kGroupFiles = 144, kSets = 160,
                             kFolders = 176, kOverlaps = 192, kOnlyPaths = 208, kStrings = 224,
                             kSpace = 240, kDatalessSkipped = 256, kDatalessBytes = 264,
                             kCloneHashSkips = 272, kExclusiveBytes = 280, kScanId = 296,
                             kReserved = 304;
}  // namespace hdr

// ---- Records -------------------------------------------------------------------------------

namespace group_rec {
inline constexpr std::size_t kSize = 56, kDigest = 0, kBytes = 32, kFirstFile = 40, kFileCount = 48,
                             kLinkedCopies = 52;
}
namespace group_file_rec {
inline constexpr std::size_t kSize = 24, kPath = 0, kMtime = 8, kPathLength = 16, kLinkKey = 20;
inline constexpr std::uint32_t kLinkedOutsideBit = 0x80000000u;
}  // namespace group_file_rec
namespace set_rec {
inline constexpr std::size_t kSize = 64, kDigest = 0, kFileCount = 32, kBytes = 40,
                             kFirstFolder = 48, kFolderCount = 56;
}
namespace folder_rec {
inline constexpr std::size_t kSize = 32, kPath = 0, kNewestMtime = 8, kSkippedEntries = 16,
                             kPathLength = 24, kStorageClass = 28;
}
namespace overlap_rec {
inline constexpr std::size_t kSize = 200, kRelation = 0, kSideA = 8, kSideB = 104;
inline constexpr std::uint32_t kSameContent = 0, kAInB = 1, kBInA = 2, kOverlap = 3;
}  // namespace overlap_rec
namespace side_rec {
inline constexpr std::size_t kSize = 96, kPath = 0, kFiles = 8, kBytes = 16, kNewestMtime = 24,
                             kSkippedEntries = 32, kIdenticalCopies = 40, kSharedFiles = 48,
                             kSharedBytes = 56, kOnlyCount = 64, kFirstOnly = 72, kPathLength = 80,
                             kListedOnly = 84, kComplete = 88;
}
namespace only_rec {
inline constexpr std::size_t kSize = 16, kPath = 0, kPathLength = 8;
}

// ---- Validation ----------------------------------------------------------------------------

struct TableRef {
  std::uint64_t offset = 0;
  std::uint64_t count = 0;  // records (bytes for the string area and the disk-space section)
};

// Every header field, as a reader may use it after validation. Version 1 files have the version 2
// extras at 0; an unusable exclusive_bytes pair is cleared.
struct StoreHeader {
  std::uint32_t version = 0;
  std::uint32_t header_size = 0;
  std::uint64_t flags = 0;
  std::uint64_t file_size = 0;
  std::int64_t generated_at = 0;
  std::uint64_t files_scanned = 0, bytes_scanned = 0, duplicate_groups = 0, duplicate_files = 0,
                space_savings = 0, scan_time_ns = 0, excluded_entries = 0, overlapping_roots = 0,
                failed_paths = 0, dirs_analyzed = 0, dirs_incomplete = 0;
  TableRef groups, group_files, sets, folders, overlaps, only_paths, strings, space;
  std::uint64_t dataless_skipped = 0, dataless_bytes = 0, clone_hash_skips = 0;
  TableRef exclusive_bytes;
  // The scan's id (version 2 files written since it was added; 0 in others).
  std::uint64_t scan_id = 0;
};

// The text that ties the files kept beside a results file to it: "<generated at>-<scan id in
// hex>", or "" for a file without an id.
std::string store_scan_id_text(const StoreHeader& header);

// Checks a mapped results file's header and table bounds: kOk, or kInvalid (30).
[[nodiscard]] ErrorCode validate_store_header(const std::uint8_t* data, std::size_t length,
                                              StoreHeader* out);

// ---- Disk-space section --------------------------------------------------------------------

inline constexpr std::string_view kSpaceMagic = "VPSPACE1";
inline constexpr std::size_t kSpaceHeaderSize = 344;
inline constexpr std::size_t kSpaceHeaderSizeV2 = 336;  // eight skip counts, no Trash
inline constexpr std::size_t kSpaceHeaderSizeV1 = 256;

namespace space_hdr {
inline constexpr std::size_t kMagic = 0, kVersion = 8, kHeaderSize = 12, kNodes = 16, kFiles = 32,
                             kFileIndex = 48, kStrings = 64, kTotals = 80, kSkipped = 256,
                             kTotals2 = 272;
// The scan's figures inside the totals (80..255) and after the skipped pair (272..343; a
// version-2 header ends at 335, before the ninth count).
inline constexpr std::size_t kScanFiles = 80, kScanDirs = 88, kScanBytes = 96, kScanLogical = 104,
                             kDatalessFiles = 112, kDatalessLogical = 120, kHardLinks = 128,
                             kExcluded = 136, kErrors = 144, kIncompleteDirs = 152,
                             kVolumeTotal = 160, kVolumeFree = 168, kVolumeAvailable = 176,
                             kMountOffset = 184, kMountLength = 192, kTypeFiles = 200,
                             kSkipCounts = 272;
}  // namespace space_hdr
// A folder record (the tree's nodes, in pre-order).
namespace space_node_rec {
inline constexpr std::size_t kSize = 144, kNameOffset = 0, kFirstFile = 8, kTotals = 16,
                             kNameLength = 112, kParent = 116, kSubtreeEnd = 120,
                             kChildFolders = 124, kFileCount = 128, kSkippedEntries = 132,
                             kFlags = 136;
inline constexpr std::uint32_t kNoParent = 0xFFFFFFFFu;
inline constexpr std::uint32_t kFlagReadError = 1, kFlagIncomplete = 2,
                               kFlagHoldsMountOrLibrary = 4;
}  // namespace space_node_rec
namespace space_file_rec {
inline constexpr std::size_t kSize = 40, kNameOffset = 0, kBytes = 8, kLogical = 16, kMtime = 24,
                             kFolder = 32, kNameLength = 36, kType = 38, kFlags = 39;
inline constexpr std::uint8_t kFlagDataless = 1, kFlagHardLinked = 2;
}  // namespace space_file_rec
namespace space_skip_rec {
inline constexpr std::size_t kSize = 24, kNameOffset = 0, kNameLength = 8, kNode = 12, kReason = 16,
                             kIsFolder = 17;
}
inline constexpr std::size_t kSpaceFileRecSize = space_file_rec::kSize;
inline constexpr std::size_t kSpaceSkipRecSize = space_skip_rec::kSize;
inline constexpr std::size_t kSpaceSkipNodeOffset = space_skip_rec::kNode;
inline constexpr std::uint32_t kSpaceVersion = 3;

struct SpaceSectionHeader {
  std::uint32_t version = 0;
  std::uint32_t header_size = 0;
  TableRef nodes, files, file_index, strings, skipped;
};

// Checks the disk-space section [data, data + length): kOk, kInvalid (30), or kOutOfRange (31)
// for a skipped record that points past the nodes.
[[nodiscard]] ErrorCode validate_space_section(const std::uint8_t* data, std::size_t length,
                                               SpaceSectionHeader* out);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_STORE_FORMAT_H_
