// The results file writer.
#include "core/results_store.h"

#include <cstring>
#include <string>

#include "base/replace_file.h"
#include "core/store_format.h"
#include "platform/clock.h"
#include "platform/file_layer.h"
#include "platform/os_error.h"
#include "platform/processes.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

// The writer keeps three counts that must stay in step: buffered_ is what waits in the buffer,
// written_ is what has gone to fd_, and position_ is the logical length of everything accepted so
// far. Callers take table offsets from position_, so those offsets are right even while the bytes
// are still in memory.
StoreWriter::StoreWriter(int fd) : fd_(fd), buffer_(new std::uint8_t[kBufferSize]) {}

// Between successful calls buffered_ is below kBufferSize, because a buffer that fills is flushed
// at once. The copy loop therefore has room on each turn and always moves forward. A length of
// zero writes nothing and succeeds.
ErrorCode StoreWriter::write(const void* bytes, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  if (length >= kBufferSize) {
    // A piece as large as the buffer goes out as it is, after what is buffered.
    if (const ErrorCode e = flush()) return e;
    // The flush before this keeps the bytes in call order; without it the large piece would land
    // ahead of data accepted earlier.
    if (const ErrorCode e = write_out(p, length)) return e;
    position_ += length;
    return err::kOk;
  }
  std::size_t left = length;
  while (left > 0) {
    const std::size_t n = std::min(left, kBufferSize - buffered_);
    std::memcpy(buffer_.get() + buffered_, p, n);
    buffered_ += n;
    p += n;
    left -= n;
    if (buffered_ == kBufferSize) {
      if (const ErrorCode e = flush()) return e;
    }
  }
  position_ += length;
  return err::kOk;
}

ErrorCode StoreWriter::pad_to_8() {
  static constexpr std::uint8_t kZeros[8] = {};
  // The outer modulo turns a pad of 8 into 0: at position 13 the pad is 8 - 5 = 3, and at position
  // 16 it is (8 - 0) % 8 = 0.
  const std::size_t pad = (8 - position_ % 8) % 8;
  return write(kZeros, pad);
}

ErrorCode StoreWriter::flush() {
  if (const ErrorCode e = write_out(buffer_.get(), buffered_)) return e;
  buffered_ = 0;
  return err::kOk;
}

ErrorCode StoreWriter::write_out(const std::uint8_t* bytes, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const std::int64_t w = pf::posix_write(fd_, bytes + done, n - done);
    // An interrupted call is repeated from the same place. A short write only advances done, and
    // the loop sends the rest. A result of zero counts as failure, since retrying it could loop
    // forever.
    if (w < 0 && pf::last_errno() == pf::errnum::kEINTR) continue;
    if (w <= 0) return err::kWriteFailed;
    done += static_cast<std::size_t>(w);
  }
  written_ += n;
  // A large file goes to the device while the rest is made, not all at the final fsync.
  if (written_ - written_back_ >= kWritebackBytes) {
    // The range starts where the last one ended, so each stretch of the file is handed over once.
    // written_ serves as a file offset here, which relies on the descriptor having started at
    // offset 0.
    pf::start_writeback(fd_, written_back_, written_ - written_back_);
    written_back_ = written_;
  }
  return err::kOk;
}

// Writes at an absolute offset and leaves position_ and the buffer alone. Bytes for the same range
// that are still buffered would later overwrite this data, so callers flush first.
ErrorCode StoreWriter::pwrite(const void* bytes, std::size_t length, std::uint64_t offset) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::size_t done = 0;
  while (done < length) {
    const std::int64_t n = pf::posix_pwrite(fd_, p + done, length - done, offset + done);
    if (n < 0 && pf::last_errno() == pf::errnum::kEINTR) continue;
    if (n <= 0) return err::kWriteFailed;
    done += static_cast<std::size_t>(n);
  }
  return err::kOk;
}

namespace {

// The largest value that fits the 32-bit path length fields of the records.
constexpr std::uint64_t kMaxPathLength = 4294967295ULL;

// Assigns string-area offsets in the order the paths are written.
struct StringArea {
  // Counts from the start of the string area, not of the file, so offsets can be given out before
  // the area's place is known.
  std::uint64_t next = 0;
  // Paths are laid end to end with no separator, and a record finds its path by offset and length:
  // paths of 5 and 7 bytes get offsets 0 and 5, leaving next at 12. A repeated path gets its own
  // space again.
  ErrorCode assign(std::string_view path, std::uint64_t* offset) {
    if (path.size() > kMaxPathLength) return err::kStringTooLong;
    *offset = next;
    next += path.size();
    return err::kOk;
  }
};

// r points at the side's part of an overlap record, not at the record's start. first_only is an
// index into the table of only-paths, where this side's listed_only entries lie in a row.
void put_side(std::uint8_t* r, const StoreOverlapSide& s, std::uint64_t path_offset,
              std::uint64_t first_only) {
  store_u64(r + side_rec::kPath, path_offset);
  store_u64(r + side_rec::kFiles, s.files);
  store_u64(r + side_rec::kBytes, s.bytes);
  store_i64(r + side_rec::kNewestMtime, s.newest_mtime);
  store_u64(r + side_rec::kSkippedEntries, s.skipped_entries);
  store_u64(r + side_rec::kIdenticalCopies, s.identical_copies);
  store_u64(r + side_rec::kSharedFiles, s.shared_files);
  store_u64(r + side_rec::kSharedBytes, s.shared_bytes);
  store_u64(r + side_rec::kOnlyCount, s.only_count);
  store_u64(r + side_rec::kFirstOnly, first_only);
  store_u32(r + side_rec::kPathLength, static_cast<std::uint32_t>(s.path.size()));
  store_u32(r + side_rec::kListedOnly, static_cast<std::uint32_t>(s.listed_only.size()));
  store_u32(r + side_rec::kComplete, s.complete ? 1 : 0);
}

// Writes every table, the string area and the exclusive_bytes array; fills the header's pairs.
ErrorCode write_body(StoreWriter& w, const StoreInput& in, std::uint8_t* header) {
  // A null groups or folders pointer is treated as empty, so the tables are still begun and their
  // header pairs hold a position and a count of 0.
  static const std::vector<StoreGroup> kNoGroups;
  static const StoreFolderAnalysis kNoFolders;
  const std::vector<StoreGroup>& groups = in.groups != nullptr ? *in.groups : kNoGroups;
  const StoreFolderAnalysis& fa = in.folders != nullptr ? *in.folders : kNoFolders;
  StringArea strings;
  // Starts a table on an 8-byte boundary and notes its position in the first half of the header
  // pair at that offset; the second half, 8 bytes on, is filled once the count is known. This
  // changes only the header in memory, which write_store puts in the file at the end.
  auto begin_table = [&](std::size_t at) -> ErrorCode {
    if (const ErrorCode e = w.pad_to_8()) return e;
    store_u64(header + at, w.position());
    return err::kOk;
  };

  // Groups.
  if (const ErrorCode e = begin_table(hdr::kGroups)) return e;
  // Running index into the group files table: groups of 3 and 2 files start at 0 and 3, and the
  // final 5 is that table's record count.
  std::uint64_t first_file = 0;
  for (const StoreGroup& g : groups) {
    std::uint8_t r[group_rec::kSize] = {};
    std::memcpy(r + group_rec::kDigest, g.digest, kDigestBytes);
    store_u64(r + group_rec::kBytes, g.size);
    store_u64(r + group_rec::kFirstFile, first_file);
    const std::uint64_t f = g.files.size();
    store_u32(r + group_rec::kFileCount, static_cast<std::uint32_t>(f));
    // At least one storage unit is always held back, so the freeable units are those beyond it.
    // With 5 files in 3 units and none linked outside, freeable is 3 - 1 = 2 and linked is 5 - 2 -
    // 1 = 2. With 2 units linked outside, freeable is 1 and linked is 3. Both comparisons keep the
    // unsigned subtractions from wrapping.
    const std::uint64_t linked_out = std::max<std::uint64_t>(g.units_linked_outside, 1);
    const std::uint64_t freeable = g.storage_units > linked_out ? g.storage_units - linked_out : 0;
    const std::uint64_t linked = f > freeable + 1 ? f - freeable - 1 : 0;
    store_u32(r + group_rec::kLinkedCopies, static_cast<std::uint32_t>(linked));
    if (const ErrorCode e = w.write(r, sizeof r)) return e;
    first_file += f;
  }
  store_u64(header + hdr::kGroups + 8, groups.size());

  // Group files.
  if (const ErrorCode e = begin_table(hdr::kGroupFiles)) return e;
  // Must visit the files in the same order as the loop above, because each group's kFirstFile
  // counts on it.
  for (const StoreGroup& g : groups) {
    for (const StoreFile& f : g.files) {
      std::uint8_t r[group_file_rec::kSize] = {};
      std::uint64_t off;
      if (const ErrorCode e = strings.assign(f.path, &off)) return e;
      store_u64(r + group_file_rec::kPath, off);
      store_i64(r + group_file_rec::kMtime, f.mtime);
      store_u32(r + group_file_rec::kPathLength, static_cast<std::uint32_t>(f.path.size()));
      store_u32(r + group_file_rec::kLinkKey, f.link_key);
      if (const ErrorCode e = w.write(r, sizeof r)) return e;
    }
  }
  store_u64(header + hdr::kGroupFiles + 8, first_file);

  // Folder sets and their folders.
  if (const ErrorCode e = begin_table(hdr::kSets)) return e;
  // Works as first_file does: each set's index of its first record in the folders table, and in
  // the end the total number of folders.
  std::uint64_t first_folder = 0;
  for (const StoreSet& s : fa.sets) {
    std::uint8_t r[set_rec::kSize] = {};
    std::memcpy(r + set_rec::kDigest, s.digest, kDigestBytes);
    store_u64(r + set_rec::kFileCount, s.file_count);
    store_u64(r + set_rec::kBytes, s.bytes);
    store_u64(r + set_rec::kFirstFolder, first_folder);
    store_u32(r + set_rec::kFolderCount, static_cast<std::uint32_t>(s.folders.size()));
    if (const ErrorCode e = w.write(r, sizeof r)) return e;
    first_folder += s.folders.size();
  }
  store_u64(header + hdr::kSets + 8, fa.sets.size());
  if (const ErrorCode e = begin_table(hdr::kFolders)) return e;
  for (const StoreSet& s : fa.sets) {
    for (const StoreFolder& f : s.folders) {
      std::uint8_t r[folder_rec::kSize] = {};
      std::uint64_t off;
      if (const ErrorCode e = strings.assign(f.path, &off)) return e;
      store_u64(r + folder_rec::kPath, off);
      store_i64(r + folder_rec::kNewestMtime, f.newest_mtime);
      store_u64(r + folder_rec::kSkippedEntries, f.skipped_entries);
      store_u32(r + folder_rec::kPathLength, static_cast<std::uint32_t>(f.path.size()));
      store_u32(r + folder_rec::kStorageClass, f.storage_class);
      if (const ErrorCode e = w.write(r, sizeof r)) return e;
    }
  }
  store_u64(header + hdr::kFolders + 8, first_folder);

  // Overlaps: side paths take string offsets first, then every listed only-path.
  if (const ErrorCode e = begin_table(hdr::kOverlaps)) return e;
  // Overlap i keeps side a at 2 * i and side b at 2 * i + 1. The offsets are gathered ahead of the
  // records because the only-paths take theirs in a later table.
  std::vector<std::uint64_t> side_offsets(fa.overlaps.size() * 2);
  for (std::size_t i = 0; i < fa.overlaps.size(); ++i) {
    if (const ErrorCode e = strings.assign(fa.overlaps[i].a.path, &side_offsets[2 * i])) return e;
    if (const ErrorCode e = strings.assign(fa.overlaps[i].b.path, &side_offsets[2 * i + 1])) {
      return e;
    }
  }
  // Side a's listed paths come first and side b's follow. If the first overlap lists 2 and 3
  // paths, its sides start at 0 and 2 and the next overlap starts at 5.
  std::uint64_t first_only = 0;
  for (std::size_t i = 0; i < fa.overlaps.size(); ++i) {
    const StoreOverlap& o = fa.overlaps[i];
    std::uint8_t r[overlap_rec::kSize] = {};
    store_u32(r + overlap_rec::kRelation, o.relation);
    put_side(r + overlap_rec::kSideA, o.a, side_offsets[2 * i], first_only);
    put_side(r + overlap_rec::kSideB, o.b, side_offsets[2 * i + 1],
             first_only + o.a.listed_only.size());
    first_only += o.a.listed_only.size() + o.b.listed_only.size();
    if (const ErrorCode e = w.write(r, sizeof r)) return e;
  }
  store_u64(header + hdr::kOverlaps + 8, fa.overlaps.size());
  if (const ErrorCode e = begin_table(hdr::kOnlyPaths)) return e;
  for (const StoreOverlap& o : fa.overlaps) {
    for (const StoreOverlapSide* side : {&o.a, &o.b}) {
      for (std::string_view p : side->listed_only) {
        std::uint8_t r[only_rec::kSize] = {};
        std::uint64_t off;
        if (const ErrorCode e = strings.assign(p, &off)) return e;
        store_u64(r + only_rec::kPath, off);
        store_u32(r + only_rec::kPathLength, static_cast<std::uint32_t>(p.size()));
        if (const ErrorCode e = w.write(r, sizeof r)) return e;
      }
    }
  }
  store_u64(header + hdr::kOnlyPaths + 8, first_only);

  // String area, in the order the offsets were assigned.
  if (const ErrorCode e = begin_table(hdr::kStrings)) return e;
  const std::uint64_t strings_start = w.position();
  auto put = [&](std::string_view p) { return w.write(p.data(), p.size()); };
  // These loops must repeat the order of the assign calls exactly: group files, set folders, both
  // sides of each overlap, then the only-paths. A new kind of path needs its place in both
  // sequences, or records will point at the wrong text.
  for (const StoreGroup& g : groups) {
    for (const StoreFile& f : g.files) {
      if (const ErrorCode e = put(f.path)) return e;
    }
  }
  for (const StoreSet& s : fa.sets) {
    for (const StoreFolder& f : s.folders) {
      if (const ErrorCode e = put(f.path)) return e;
    }
  }
  for (const StoreOverlap& o : fa.overlaps) {
    if (const ErrorCode e = put(o.a.path)) return e;
    if (const ErrorCode e = put(o.b.path)) return e;
  }
  for (const StoreOverlap& o : fa.overlaps) {
    for (const StoreOverlapSide* side : {&o.a, &o.b}) {
      for (std::string_view p : side->listed_only) {
        if (const ErrorCode e = put(p)) return e;
      }
    }
  }
  // Compares byte totals only; that each path sits at its own offset rests on the matching loop
  // order.
  if (w.position() - strings_start != strings.next) return err::kWriteFailed;
  // For the string area the second half of the pair is a length in bytes, not a record count.
  store_u64(header + hdr::kStrings + 8, strings.next);

  // exclusive_bytes, one per folder.
  if (const ErrorCode e = w.pad_to_8()) return e;
  // The values follow the order of the folders table, so entry i belongs to folder record i. With
  // no folders the header pair stays zero.
  if (first_folder != 0) {
    store_u64(header + hdr::kExclusiveBytes, w.position());
    store_u64(header + hdr::kExclusiveBytes + 8, first_folder);
    for (const StoreSet& s : fa.sets) {
      for (const StoreFolder& f : s.folders) {
        std::uint8_t v[8];
        store_u64(v, f.exclusive_bytes);
        if (const ErrorCode e = w.write(v, 8)) return e;
      }
    }
  }

  // The callback gets the writer after all the tables are done, and the place it returns goes into
  // the header. Its error code is passed on unchanged and abandons the file; without a callback
  // the pair stays zero.
  if (in.space) {
    auto place = in.space(w);
    if (!place) return place.code();
    store_u64(header + hdr::kSpace, place->offset);
    store_u64(header + hdr::kSpace + 8, place->length);
  }
  return err::kOk;
}

}  // namespace

namespace {

// Builds the results in a partial file and renames it over the target only when it is complete, so
// a failure before the rename leaves the target as it was. The header is written twice: first to
// reserve its space, then again at offset 0 once the positions and counts are known.
ErrorCode write_store(const std::string& target, const StoreInput& in) {
  std::string partial;
  auto opened = open_own_partial(target, partial, true);
  if (!opened) return opened.code();
  const int fd = opened.value();

  // Closing and unlinking may change the last error, so it is saved first and restored for the
  // caller's report. This closes fd, so it serves only until the explicit close below.
  auto abandon = [&](ErrorCode code) {
    const std::uint16_t reason = pf::last_errno();
    pf::posix_close(fd);
    pf::unlink_file(partial.c_str());
    pf::set_last_errno(reason);
    return code;
  };

  // Zeroed so that any field left unset below reads as 0.
  std::uint8_t header[kStoreHeaderSize] = {};
  std::memcpy(header + hdr::kMagic, kStoreMagic.data(), kStoreMagic.size());
  store_u32(header + hdr::kVersion, kStoreVersion);
  store_u32(header + hdr::kHeaderSize, kStoreHeaderSize);
  std::uint64_t flags = 0;
  // Tells a run without folder analysis from one whose analysis found nothing, as both write empty
  // folder tables.
  if (in.folders != nullptr) flags |= kFlagFolderAnalysis;
  if (in.sha256) flags |= kFlagSha256;
  if (in.folders != nullptr && in.folders->pair_limit_hit) flags |= kFlagOverlapsCapped;
  store_u64(header + hdr::kFlags, flags);
  store_i64(header + hdr::kGeneratedAt, pf::unix_seconds());
  // The scan's own id: the files kept beside the results carry it, so that a set of them is only
  // ever read back together.
  store_u64(header + hdr::kScanId, pf::random_u64() | 1);
  const StoreCounters& c = in.counters;
  // The order here is the file layout: entry i goes to kFilesScanned + 8 * i, so duplicate_files,
  // at index 3, lands 24 bytes in. Reordering the list changes the format.
  const std::uint64_t figures[] = {c.files_scanned,    c.bytes_scanned,     c.duplicate_groups,
                                   c.duplicate_files,  c.space_savings,     c.scan_time_ns,
                                   c.excluded_entries, c.overlapping_roots, in.failed_paths};
  for (std::size_t i = 0; i < std::size(figures); ++i) {
    store_u64(header + hdr::kFilesScanned + 8 * i, figures[i]);
  }
  if (in.folders != nullptr) {
    store_u64(header + hdr::kDirsAnalyzed, in.folders->dirs_analyzed);
    store_u64(header + hdr::kDirsIncomplete, in.folders->dirs_incomplete);
  }
  store_u64(header + hdr::kDatalessSkipped, c.dataless_skipped);
  store_u64(header + hdr::kDatalessBytes, c.dataless_bytes);
  store_u64(header + hdr::kCloneHashSkips, c.clone_hash_skips);

  StoreWriter w(fd);
  // Reserves the header's bytes, so positions taken by write_body already count from the start of
  // the file.
  if (const ErrorCode e = w.write(header, sizeof header)) return abandon(e);
  if (const ErrorCode e = write_body(w, in, header)) return abandon(e);
  // A small store may still be wholly in the buffer, early header included. Flushing after the
  // pwrite would put that unfinished header over the final one.
  if (const ErrorCode e = w.flush()) return abandon(e);
  store_u64(header + hdr::kFileSize, w.position());
  if (const ErrorCode e = w.pwrite(header, sizeof header, 0)) return abandon(e);
  // The data must be on the device before the rename makes it the results file.
  if (pf::posix_fsync(fd) != 0) return abandon(err::kWriteFailed);
  // The descriptor is not closed a second time after a failed close, so this path removes the
  // partial file itself instead of calling abandon.
  if (pf::posix_close(fd) != 0) {
    pf::unlink_file(partial.c_str());
    return err::kWriteFailed;
  }
  // The target is checked again just before the rename: it may have been replaced meanwhile.
  if (check_replaceable(target) == err::kNotRegularFile) {
    pf::unlink_file(partial.c_str());
    return err::kNotRegularFile;
  }
  // Any other answer from check_replaceable gets this far, and the rename then decides.
  if (pf::posix_rename(partial.c_str(), target.c_str()) != 0) {
    const std::uint16_t reason = pf::last_errno();
    pf::unlink_file(partial.c_str());
    pf::set_last_errno(reason);
    return err::kRenameFailed;
  }
  return err::kOk;
}

}  // namespace

ErrorCode results_store_write(std::string_view path, const StoreInput& in) {
  // The longest accepted path is 4095 bytes; a longer one is refused before any file is opened and
  // without a fault report.
  if (path.size() >= 4096) return err::kPathTooLong;
  const std::string target(path);
  const ErrorCode e = write_store(target, in);
  // Cancellation is returned to the caller but not reported as a failed save.
  if (e != err::kOk && e != err::kCancelled) {
    report_replace_fault("could not save the results to", target, e);
  }
  return e;
}

}  // namespace vorpane::engine
