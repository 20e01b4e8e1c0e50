// Validity checks of the results file and its disk-space section.
#include "core/store_format.h"

namespace vorpane::engine {
namespace {

// A table of count records of size bytes at offset: inside [min_offset, length], aligned, no
// overflow. Empty tables must still point inside the file.
bool table_ok(std::uint64_t offset, std::uint64_t count, std::uint64_t size,
              std::uint64_t min_offset, std::uint64_t length) {
  // Dividing first keeps the product below from wrapping: 2^61 records of 8 bytes would otherwise
  // come to 0 bytes and fit in any file.
  if (size != 0 && count > UINT64_MAX / size) return false;
  const std::uint64_t bytes = count * size;
  if (offset > UINT64_MAX - bytes) return false;
  return offset >= min_offset && offset % 8 == 0 && offset + bytes <= length;
}

// Reads the offset, then the count 8 bytes after it. Nothing is checked here, so the caller must
// have made sure that 16 bytes are readable at p.
TableRef read_pair(const std::uint8_t* p) { return {load_u64(p), load_u64(p + 8)}; }

}  // namespace

std::string store_scan_id_text(const StoreHeader& header) {
  if (header.scan_id == 0) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = std::to_string(header.generated_at);
  text.push_back('-');
  // Takes four bits at a time from the top and keeps leading zeros, so the id is always 16 digits:
  // generated_at 1700 with scan_id 42 gives "1700-000000000000002a".
  for (int shift = 60; shift >= 0; shift -= 4) text.push_back(kHex[(header.scan_id >> shift) & 15]);
  return text;
}

// Works on a local header and copies it to *out only at the end, so a refused file leaves *out as
// it was. The first length check covers every field up to the disk-space pair, which ends at byte
// 256.
ErrorCode validate_store_header(const std::uint8_t* d, std::size_t length, StoreHeader* out) {
  if (d == nullptr || length < kStoreHeaderSizeV1) return err::kInvalid;
  if (std::string_view(reinterpret_cast<const char*>(d), 8) != kStoreMagic) return err::kInvalid;
  StoreHeader h;
  h.version = load_u32(d + hdr::kVersion);
  h.header_size = load_u32(d + hdr::kHeaderSize);
  if (!((h.version == 2 && h.header_size == kStoreHeaderSize) ||
        (h.version == 1 && h.header_size == kStoreHeaderSizeV1))) {
    return err::kInvalid;
  }
  const std::uint64_t hs = h.header_size;
  // The first check promised only 256 bytes; a version 2 header needs 320 before its later fields
  // may be read.
  if (length < hs) return err::kInvalid;
  h.flags = load_u64(d + hdr::kFlags);
  h.file_size = load_u64(d + hdr::kFileSize);
  if (h.file_size != length) return err::kInvalid;
  h.generated_at = load_i64(d + hdr::kGeneratedAt);
  // The order must follow the file: counter i is read from byte 40 + 8 * i, so dirs_incomplete, at
  // i = 10, comes from 120.
  std::uint64_t* counters[] = {&h.files_scanned,    &h.bytes_scanned,     &h.duplicate_groups,
                               &h.duplicate_files,  &h.space_savings,     &h.scan_time_ns,
                               &h.excluded_entries, &h.overlapping_roots, &h.failed_paths,
                               &h.dirs_analyzed,    &h.dirs_incomplete};
  for (std::size_t i = 0; i < std::size(counters); ++i) {
    *counters[i] = load_u64(d + hdr::kFilesScanned + 8 * i);
  }
  struct Table {
    TableRef* ref;
    std::size_t at;
    std::uint64_t record;
  };
  const Table tables[] = {{&h.groups, hdr::kGroups, group_rec::kSize},
                          {&h.group_files, hdr::kGroupFiles, group_file_rec::kSize},
                          {&h.sets, hdr::kSets, set_rec::kSize},
                          {&h.folders, hdr::kFolders, folder_rec::kSize},
                          {&h.overlaps, hdr::kOverlaps, overlap_rec::kSize},
                          {&h.only_paths, hdr::kOnlyPaths, only_rec::kSize},
                          {&h.strings, hdr::kStrings, 1}};
  for (const Table& t : tables) {
    *t.ref = read_pair(d + t.at);
    if (!table_ok(t.ref->offset, t.ref->count, t.record, hs, length)) return err::kInvalid;
  }
  h.space = read_pair(d + hdr::kSpace);
  // Here the count is the section's length in bytes, and 0 means there is no section, whatever the
  // offset says. Only its place is checked; validate_space_section checks what is in it.
  if (h.space.count != 0) {
    if (h.space.offset % 8 != 0 || h.space.offset < hs ||
        h.space.offset > UINT64_MAX - h.space.count || h.space.offset + h.space.count > length) {
      return err::kInvalid;
    }
  }
  // These fields lie past the end of a version 1 header, where its tables may already begin, so
  // they are read for version 2 alone.
  if (h.version == 2) {
    h.dataless_skipped = load_u64(d + hdr::kDatalessSkipped);
    h.dataless_bytes = load_u64(d + hdr::kDatalessBytes);
    h.clone_hash_skips = load_u64(d + hdr::kCloneHashSkips);
    h.exclusive_bytes = read_pair(d + hdr::kExclusiveBytes);
    h.scan_id = load_u64(d + hdr::kScanId);
    if (h.exclusive_bytes.count != 0) {
      if (!table_ok(h.exclusive_bytes.offset, h.exclusive_bytes.count, 8, hs, length)) {
        return err::kInvalid;
      }
      // The array runs parallel to the folders. With 10 folders and 9 values no value can be
      // matched to its folder, so the array is dropped and the file still accepted.
      if (h.exclusive_bytes.count != h.folders.count) h.exclusive_bytes = {};
    }
  }
  *out = h;
  return err::kOk;
}

ErrorCode validate_space_section(const std::uint8_t* d, std::size_t length,
                                 SpaceSectionHeader* out) {
  if (d == nullptr || length < kSpaceHeaderSizeV1) return err::kInvalid;
  if (std::string_view(reinterpret_cast<const char*>(d), 8) != kSpaceMagic) return err::kInvalid;
  SpaceSectionHeader h;
  h.version = load_u32(d + space_hdr::kVersion);
  h.header_size = load_u32(d + space_hdr::kHeaderSize);
  if (!((h.version == 3 && h.header_size == kSpaceHeaderSize && length >= kSpaceHeaderSize) ||
        (h.version == 2 && h.header_size == kSpaceHeaderSizeV2 && length >= kSpaceHeaderSizeV2) ||
        (h.version == 1 && h.header_size == kSpaceHeaderSizeV1))) {
    return err::kInvalid;
  }
  const std::uint64_t hs = h.header_size;
  auto check = [&](TableRef* ref, std::size_t at, std::uint64_t size) {
    *ref = read_pair(d + at);
    // A pair of zeros stands for an absent table; table_ok would refuse it, as offset 0 lies
    // inside the header.
    if (ref->offset == 0 && ref->count == 0) return true;
    return table_ok(ref->offset, ref->count, size, hs, length);
  };
  if (!check(&h.nodes, space_hdr::kNodes, space_node_rec::kSize) ||
      !check(&h.files, space_hdr::kFiles, kSpaceFileRecSize) ||
      !check(&h.file_index, space_hdr::kFileIndex, 8) ||
      !check(&h.strings, space_hdr::kStrings, 1)) {
    return err::kInvalid;
  }
  if (h.version >= 2 && !check(&h.skipped, space_hdr::kSkipped, kSpaceSkipRecSize)) {
    return err::kInvalid;
  }
  // Folder indexes are 32-bit and 0xFFFFFFFF means no parent, so the count stays below that value.
  if (h.nodes.count > 4294967294ULL) return err::kInvalid;
  std::uint64_t running = 0;
  for (std::uint64_t i = 0; i < h.nodes.count; ++i) {
    const std::uint8_t* n = d + h.nodes.offset + i * space_node_rec::kSize;
    // Folders own consecutive runs of files: file counts 3, 0 and 2 need first files 0, 3 and 3,
    // and a file table of 5.
    if (load_u64(n + space_node_rec::kFirstFile) != running) return err::kInvalid;
    const std::uint32_t parent = load_u32(n + space_node_rec::kParent);
    const std::uint32_t end = load_u32(n + space_node_rec::kSubtreeEnd);
    if (end <= i || end > h.nodes.count) return err::kInvalid;
    if (parent != space_node_rec::kNoParent) {
      // A parent comes before its children, which rules out cycles and means its record has
      // already passed these checks.
      if (parent >= i) return err::kInvalid;
      const std::uint8_t* p = d + h.nodes.offset + parent * space_node_rec::kSize;
      // With end > i above, this also puts the folder itself inside its parent's range: under a
      // parent ending at 3, a child ending at 4 is refused.
      if (end > load_u32(p + space_node_rec::kSubtreeEnd)) return err::kInvalid;
    }
    running += load_u32(n + space_node_rec::kFileCount);
  }
  if (running != h.files.count) return err::kInvalid;
  for (std::uint64_t i = 0; i < h.file_index.count; ++i) {
    if (load_u64(d + h.file_index.offset + 8 * i) >= h.files.count) return err::kInvalid;
  }
  std::uint32_t previous = 0;
  for (std::uint64_t i = 0; i < h.skipped.count; ++i) {
    const std::uint32_t node =
        load_u32(d + h.skipped.offset + i * kSpaceSkipRecSize + kSpaceSkipNodeOffset);
    // Tested before the order, so that a node past the table gets its own code. Several records
    // may share a node, but nodes must not decrease.
    if (node >= h.nodes.count) return err::kOutOfRange;
    if (node < previous) return err::kInvalid;
    previous = node;
  }
  *out = h;
  return err::kOk;
}

}  // namespace vorpane::engine
