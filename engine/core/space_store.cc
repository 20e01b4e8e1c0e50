// Writing the disk-space section (see space_store.h).
#include "core/space_store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "core/store_format.h"
#include "platform/worker_threads.h"

namespace vorpane::engine {
namespace {

constexpr std::uint64_t kMaxName = 4294967295ULL;

// Running offsets of the string pool, assigned in the order the names are written.
struct Pool {
  std::uint64_t next = 0;
  std::uint64_t take(std::uint64_t length) {
    const std::uint64_t at = next;
    next += length;
    return at;
  }
};

// File records and their names go out in batches: the scan's workers fill a batch, each its own
// part, and the batch is written with one call. Parts under kMinFilesPerPart are not split.
constexpr std::size_t kFilesPerBatch = 65536;
constexpr std::size_t kMinFilesPerPart = 4096;

// The part p of parts of the batch [begin, begin + count).
struct Part {
  std::size_t begin;
  std::size_t end;
};
Part part_of(std::size_t begin, std::size_t count, std::size_t p, std::size_t parts) {
  return {begin + count * p / parts, begin + count * (p + 1) / parts};
}

std::size_t part_count(std::uint32_t threads, std::size_t count) {
  return std::max<std::size_t>(1, std::min<std::size_t>(threads, count / kMinFilesPerPart));
}

void put_figures(std::uint8_t* h, const SpaceScanResult& r) {
  const std::uint64_t figures[] = {r.files,           r.dirs,           r.bytes,
                                   r.logical,         r.dataless_files, r.dataless_logical,
                                   r.hard_links,      r.excluded,       r.errors,
                                   r.incomplete_dirs, r.volume_total,   r.volume_free,
                                   r.volume_available};
  for (std::size_t i = 0; i < std::size(figures); ++i) {
    store_u64(h + space_hdr::kScanFiles + 8 * i, figures[i]);
  }
  for (std::size_t t = 0; t < kTypeCategoryCount; ++t) {
    store_u64(h + space_hdr::kTypeFiles + 8 * t, r.type_files[t]);
  }
}

ErrorCode write_folders(StoreWriter& w, const SpaceScanResult& r, Pool& pool) {
  for (const SpaceNode& n : r.nodes) {
    const std::uint64_t length = r.node_name(n).size();
    if (length > kMaxName) return err::kStringTooLong;
    std::uint8_t rec[space_node_rec::kSize] = {};
    store_u64(rec + space_node_rec::kNameOffset, pool.take(length));
    store_u64(rec + space_node_rec::kFirstFile, n.first_file);
    const SpaceTotals& t = n.totals;
    const std::uint64_t totals[] = {t.files,         t.dirs,          t.bytes,
                                    t.logical,       t.dataless,      t.type_bytes[0],
                                    t.type_bytes[1], t.type_bytes[2], t.type_bytes[3],
                                    t.type_bytes[4], t.type_bytes[5], t.type_bytes[6]};
    for (std::size_t i = 0; i < std::size(totals); ++i) {
      store_u64(rec + space_node_rec::kTotals + 8 * i, totals[i]);
    }
    store_u32(rec + space_node_rec::kNameLength, static_cast<std::uint32_t>(length));
    store_u32(rec + space_node_rec::kParent, n.parent);
    store_u32(rec + space_node_rec::kSubtreeEnd, n.subtree_end);
    store_u32(rec + space_node_rec::kChildFolders, n.child_folders);
    store_u32(rec + space_node_rec::kFileCount, n.direct_files);
    store_u32(rec + space_node_rec::kSkippedEntries, n.skipped_entries);
    std::uint32_t flags = 0;
    if (n.read_error != 0) flags |= space_node_rec::kFlagReadError;
    if (n.incomplete != 0) flags |= space_node_rec::kFlagIncomplete;
    if (n.holds_mount_or_library != 0) flags |= space_node_rec::kFlagHoldsMountOrLibrary;
    store_u32(rec + space_node_rec::kFlags, flags);
    if (const ErrorCode e = w.write(rec, sizeof rec)) return e;
  }
  return err::kOk;
}

void put_file_record(std::uint8_t* rec, const SpaceScanResult& r, std::size_t f,
                     std::uint64_t name_offset) {
  const WalkEntry& e = r.file(f);
  const std::uint32_t length = r.file_name_length[f];
  std::memset(rec, 0, space_file_rec::kSize);
  store_u64(rec + space_file_rec::kNameOffset, name_offset);
  store_u64(rec + space_file_rec::kBytes, space_file_bytes(e));
  store_u64(rec + space_file_rec::kLogical, e.size);
  store_i64(rec + space_file_rec::kMtime, e.mtime);
  store_u32(rec + space_file_rec::kFolder, r.file_folder[f]);
  rec[space_file_rec::kNameLength] = static_cast<std::uint8_t>(length);
  rec[space_file_rec::kNameLength + 1] = static_cast<std::uint8_t>(length >> 8);
  rec[space_file_rec::kType] = r.file_type[f];
  std::uint8_t flags = 0;
  if (e.dataless) flags |= space_file_rec::kFlagDataless;
  if (e.link_count >= 2) flags |= space_file_rec::kFlagHardLinked;
  rec[space_file_rec::kFlags] = flags;
}

ErrorCode write_files(StoreWriter& w, const SpaceScanResult& r, Pool& pool) {
  const std::size_t count = r.file_entry.size();
  std::vector<std::uint8_t> batch(std::min(count, kFilesPerBatch) * space_file_rec::kSize);
  std::vector<std::uint64_t> offsets;  // per part, the pool offset of its first name
  for (std::size_t begin = 0; begin < count; begin += kFilesPerBatch) {
    const std::size_t n = std::min(kFilesPerBatch, count - begin);
    const std::size_t parts = part_count(r.threads, n);
    offsets.assign(parts, 0);
    for (std::size_t p = 0; p < parts; ++p) {
      offsets[p] = pool.next;
      const Part part = part_of(begin, n, p, parts);
      for (std::size_t f = part.begin; f < part.end; ++f) {
        if (r.file_name_length[f] > kMaxSpaceFileName) return err::kStringTooLong;
        pool.take(r.file_name_length[f]);
      }
    }
    platform::run_parts(parts, parts, [&](std::size_t p) {
      const Part part = part_of(begin, n, p, parts);
      std::uint64_t at = offsets[p];
      for (std::size_t f = part.begin; f < part.end; ++f) {
        put_file_record(batch.data() + (f - begin) * space_file_rec::kSize, r, f, at);
        at += r.file_name_length[f];
      }
    });
    if (const ErrorCode e = w.write(batch.data(), n * space_file_rec::kSize)) return e;
  }
  return err::kOk;
}

// The names of the file records, in record order.
ErrorCode write_file_names(StoreWriter& w, const SpaceScanResult& r) {
  const std::size_t count = r.file_entry.size();
  std::vector<char> batch;
  std::vector<std::size_t> starts;  // per part, where its names begin in the batch
  for (std::size_t begin = 0; begin < count; begin += kFilesPerBatch) {
    const std::size_t n = std::min(kFilesPerBatch, count - begin);
    const std::size_t parts = part_count(r.threads, n);
    starts.assign(parts, 0);
    std::size_t bytes = 0;
    for (std::size_t p = 0; p < parts; ++p) {
      starts[p] = bytes;
      const Part part = part_of(begin, n, p, parts);
      for (std::size_t f = part.begin; f < part.end; ++f) bytes += r.file_name_length[f];
    }
    batch.resize(bytes);
    platform::run_parts(parts, parts, [&](std::size_t p) {
      const Part part = part_of(begin, n, p, parts);
      char* out = batch.data() + starts[p];
      for (std::size_t f = part.begin; f < part.end; ++f) {
        const std::string_view name = r.file_name(f);
        if (!name.empty()) std::memcpy(out, name.data(), name.size());
        out += name.size();
      }
    });
    if (const ErrorCode e = w.write(batch.data(), bytes)) return e;
  }
  return err::kOk;
}

ErrorCode write_skipped(StoreWriter& w, const SpaceScanResult& r, Pool& pool) {
  for (const SkippedEntry& s : r.skipped) {
    if (s.name.size() > kMaxName) return err::kStringTooLong;
    std::uint8_t rec[space_skip_rec::kSize] = {};
    store_u64(rec + space_skip_rec::kNameOffset, pool.take(s.name.size()));
    store_u32(rec + space_skip_rec::kNameLength, static_cast<std::uint32_t>(s.name.size()));
    store_u32(rec + space_skip_rec::kNode, s.node);
    rec[space_skip_rec::kReason] = s.reason;
    rec[space_skip_rec::kIsFolder] = s.is_folder;
    if (const ErrorCode e = w.write(rec, sizeof rec)) return e;
  }
  return err::kOk;
}

ErrorCode write_pool(StoreWriter& w, const SpaceScanResult& r) {
  auto put = [&](std::string_view s) { return w.write(s.data(), s.size()); };
  for (const SpaceNode& n : r.nodes) {
    if (const ErrorCode e = put(r.node_name(n))) return e;
  }
  if (const ErrorCode e = write_file_names(w, r)) return e;
  if (r.mount) {
    if (const ErrorCode e = put(*r.mount)) return e;
  }
  for (const SkippedEntry& s : r.skipped) {
    if (const ErrorCode e = put(s.name)) return e;
  }
  return err::kOk;
}

ErrorCode write_section(StoreWriter& w, const SpaceScanResult& r, SectionPlace* place) {
  if (const ErrorCode e = w.pad_to_8()) return e;
  const std::uint64_t start = w.position();
  std::uint8_t h[kSpaceHeaderSize] = {};
  std::memcpy(h + space_hdr::kMagic, kSpaceMagic.data(), kSpaceMagic.size());
  store_u32(h + space_hdr::kVersion, kSpaceVersion);
  store_u32(h + space_hdr::kHeaderSize, kSpaceHeaderSize);
  put_figures(h, r);
  if (const ErrorCode e = w.write(h, sizeof h)) return e;

  // Each table starts at a multiple of 8; its offset is noted even when it is empty.
  auto begin = [&](std::size_t at, std::uint64_t count) -> ErrorCode {
    if (const ErrorCode e = w.pad_to_8()) return e;
    store_u64(h + at, w.position() - start);
    store_u64(h + at + 8, count);
    return err::kOk;
  };
  Pool pool;
  if (const ErrorCode e = begin(space_hdr::kNodes, r.nodes.size())) return e;
  if (const ErrorCode e = write_folders(w, r, pool)) return e;
  if (const ErrorCode e = begin(space_hdr::kFiles, r.file_entry.size())) return e;
  if (const ErrorCode e = write_files(w, r, pool)) return e;
  if (const ErrorCode e = begin(space_hdr::kFileIndex, r.largest.size())) return e;
  for (const std::uint32_t index : r.largest) {
    std::uint8_t v[8];
    store_u64(v, index);
    if (const ErrorCode e = w.write(v, sizeof v)) return e;
  }
  const std::uint64_t mount_length = r.mount ? r.mount->size() : 0;
  if (mount_length > kMaxName) return err::kStringTooLong;
  store_u64(h + space_hdr::kMountOffset, pool.take(mount_length));
  store_u64(h + space_hdr::kMountLength, mount_length);
  if (const ErrorCode e = begin(space_hdr::kSkipped, r.skipped.size())) return e;
  for (std::size_t i = 0; i < kSkipReasonCount; ++i) {
    store_u64(h + space_hdr::kSkipCounts + 8 * i, r.skip_counts[i]);
  }
  if (const ErrorCode e = write_skipped(w, r, pool)) return e;
  if (const ErrorCode e = begin(space_hdr::kStrings, pool.next)) return e;
  const std::uint64_t pool_start = w.position();
  if (const ErrorCode e = write_pool(w, r)) return e;
  if (w.position() - pool_start != pool.next) return err::kWriteFailed;

  // The buffer goes out first, so the final header is not overwritten by the placeholder.
  if (const ErrorCode e = w.flush()) return e;
  if (const ErrorCode e = w.pwrite(h, sizeof h, start)) return e;
  *place = {start, w.position() - start};
  return err::kOk;
}

}  // namespace

Result<SectionPlace> space_store_write(StoreWriter& writer, const SpaceScanResult& result) {
  SectionPlace place;
  try {
    if (const ErrorCode e = write_section(writer, result, &place)) {
      return Result<SectionPlace>::failure(e);
    }
  } catch (const std::bad_alloc&) {
    return Result<SectionPlace>::failure(err::kOutOfMemory);
  }
  return place;
}

SpaceSectionWriter space_section_writer(const SpaceScanResult& result) {
  return [&result](StoreWriter& w) { return space_store_write(w, result); };
}

void space_scan_result_deinit(SpaceScanResult& result) {
  std::vector<SkippedEntry>().swap(result.skipped);
  std::vector<SpaceNode>().swap(result.nodes);
  std::vector<std::uint32_t>().swap(result.file_entry);
  std::vector<std::uint32_t>().swap(result.file_folder);
  std::vector<std::uint8_t>().swap(result.file_type);
  std::vector<std::uint32_t>().swap(result.file_name_length);
  std::vector<std::uint32_t>().swap(result.largest);
  result.mount.reset();
}

}  // namespace vorpane::engine
