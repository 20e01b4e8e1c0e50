// The results file: writing it, its layout, and the checks readers apply.
#include "core/results_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/store_format.h"
#include "platform/file_layer.h"
#include "support/temp_tree.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// Writes results files with the real writer, reads them back as raw bytes and checks both the
// layout and the validators that readers depend on. The round-trip and header tests share one
// sample input, whose counts and path order are repeated in their expectations, so a change to the
// sample must be carried into them. Failure tests inject errors through a process-wide hook and
// then look at what is left on disk. The validator tables start from a valid image, damage one
// thing per row and compare the error code.
std::vector<std::uint8_t> read_all(const std::string& path) {
  auto r = pf::read_file_capped(path.c_str(), 1 << 30);
  EXPECT_TRUE(r.ok());
  return std::vector<std::uint8_t>(r.value().begin(), r.value().end());
}

// Record offsets count from the start of the string area, not of the file, so the area's own
// offset is added. The view points into f, which must outlive it.
std::string_view str(const std::vector<std::uint8_t>& f, const StoreHeader& h, std::uint64_t off,
                     std::uint64_t len) {
  return {reinterpret_cast<const char*>(f.data() + h.strings.offset + off), len};
}

TEST(ResultsStore, EmptyScanIsJustTheHeader) {
  TempTree t;
  const std::string path = t.path("last.vps");
  ASSERT_EQ(results_store_write(path, StoreInput{}), err::kOk);
  const auto f = read_all(path);
  // With nothing to store, the file is the 320-byte header alone, and the empty tables all point
  // at its end.
  ASSERT_EQ(f.size(), 320u);
  StoreHeader h;
  ASSERT_EQ(validate_store_header(f.data(), f.size(), &h), err::kOk);
  for (const TableRef* t2 :
       {&h.groups, &h.group_files, &h.sets, &h.folders, &h.overlaps, &h.only_paths, &h.strings}) {
    EXPECT_EQ(t2->offset, 320u);
    EXPECT_EQ(t2->count, 0u);
  }
  // Optional sections are different from empty tables: a missing one has offset 0, not 320.
  EXPECT_EQ(h.exclusive_bytes.offset, 0u);
  EXPECT_EQ(h.space.offset, 0u);
  EXPECT_EQ(h.flags, 0u);
  // The writer stamps the time itself, so only a lower bound can be checked.
  EXPECT_GT(h.generated_at, 1700000000);
  // The writer works in a ".partial" file beside the target, and none may remain after success.
  EXPECT_FALSE(pf::stat_file_info((path + ".partial").c_str()).stat.ok);
}

// Fills the caller's groups and fa and returns an input that only points at them, so both must
// stay alive until the write is done.
StoreInput sample_input(std::vector<StoreGroup>& groups, StoreFolderAnalysis& fa) {
  StoreGroup g1;
  std::memset(g1.digest, 0xAB, kDigestBytes);
  g1.size = 100;
  g1.files = {{"/a/one", 10, 0}, {"/b/one", 20, 0}, {"/c/one", 30, 0}};
  g1.storage_units = 3;
  StoreGroup g2;
  g2.size = 5;
  // Two hard links of one file and one copy whose storage also has links elsewhere.
  g2.files = {{"/x", 1, 1}, {"/y", 2, 1}, {"/z", 3, 0x80000002u}};
  // /x and /y share one storage unit and /z has another, which makes two units for three paths.
  // One of the two is also linked from outside the group.
  g2.storage_units = 2;
  g2.units_linked_outside = 1;
  groups = {g1, g2};

  StoreSet s;
  s.file_count = 2;
  s.bytes = 300;
  // The values are path, newest time, skipped entries, exclusive bytes and storage class, in that
  // order.
  s.folders = {{"/a", 50, 1, 300, 1}, {"/b", 60, 0, 0, 1}};
  fa.sets = {s};
  fa.dirs_analyzed = 7;
  fa.dirs_incomplete = 1;
  StoreOverlap o;
  o.relation = overlap_rec::kAInB;
  o.a.path = "/p";
  o.a.files = 3;
  // Larger than the two paths listed below: the count covers every file found on this side only,
  // while the list may be cut short.
  o.a.only_count = 5;
  o.a.listed_only = {"/p/only1", "/p/only2"};
  o.a.complete = true;
  o.b.path = "/q";
  o.b.listed_only = {"/q/only"};
  fa.overlaps = {o};
  fa.pair_limit_hit = true;

  StoreInput in;
  in.groups = &groups;
  in.folders = &fa;
  in.counters.files_scanned = 11;
  in.counters.duplicate_groups = 2;
  in.counters.clone_hash_skips = 3;
  in.failed_paths = 4;
  in.sha256 = true;
  return in;
}

TEST(ResultsStore, RoundTripOfEveryTable) {
  TempTree t;
  const std::string path = t.path("last.vps");
  std::vector<StoreGroup> groups;
  StoreFolderAnalysis fa;
  ASSERT_EQ(results_store_write(path, sample_input(groups, fa)), err::kOk);
  const auto f = read_all(path);
  StoreHeader h;
  ASSERT_EQ(validate_store_header(f.data(), f.size(), &h), err::kOk);
  // The flags follow from the input: a folder analysis is present, sha256 is set, and
  // pair_limit_hit becomes the capped flag.
  EXPECT_EQ(h.flags, kFlagFolderAnalysis | kFlagSha256 | kFlagOverlapsCapped);
  EXPECT_EQ(h.files_scanned, 11u);
  EXPECT_EQ(h.duplicate_groups, 2u);
  EXPECT_EQ(h.failed_paths, 4u);
  EXPECT_EQ(h.dirs_analyzed, 7u);
  EXPECT_EQ(h.clone_hash_skips, 3u);
  ASSERT_EQ(h.groups.count, 2u);
  ASSERT_EQ(h.group_files.count, 6u);

  const std::uint8_t* g2 = f.data() + h.groups.offset + group_rec::kSize;
  // Group files lie in one table in group order, so the second group starts after the first one's
  // three files, at index 3.
  EXPECT_EQ(load_u64(g2 + group_rec::kFirstFile), 3u);
  EXPECT_EQ(load_u32(g2 + group_rec::kFileCount), 3u);
  // D = 2, E = 1: one copy frees space, so two of the three are linked copies.
  EXPECT_EQ(load_u32(g2 + group_rec::kLinkedCopies), 1u);
  // Three files in three units give 3 - 1 - (3 - 1) = 0 linked copies.
  EXPECT_EQ(load_u32(f.data() + h.groups.offset + group_rec::kLinkedCopies), 0u);

  // Index 5 is the last file of the second group: three files of the first group, then /x at 3, /y
  // at 4 and /z at 5.
  const std::uint8_t* file5 = f.data() + h.group_files.offset + 5 * group_file_rec::kSize;
  EXPECT_EQ(str(f, h, load_u64(file5), load_u32(file5 + group_file_rec::kPathLength)), "/z");
  EXPECT_EQ(load_u32(file5 + group_file_rec::kLinkKey), 0x80000002u);
  EXPECT_EQ(load_i64(file5 + group_file_rec::kMtime), 3);

  ASSERT_EQ(h.folders.count, 2u);
  const std::uint8_t* folder1 = f.data() + h.folders.offset + folder_rec::kSize;
  EXPECT_EQ(str(f, h, load_u64(folder1), load_u32(folder1 + folder_rec::kPathLength)), "/b");
  // This table runs parallel to the folders, one value each, so entry 0 belongs to /a.
  ASSERT_EQ(h.exclusive_bytes.count, 2u);
  EXPECT_EQ(load_u64(f.data() + h.exclusive_bytes.offset), 300u);

  ASSERT_EQ(h.overlaps.count, 1u);
  ASSERT_EQ(h.only_paths.count, 3u);
  const std::uint8_t* side_b = f.data() + h.overlaps.offset + overlap_rec::kSideB;
  // Both sides share one table of only-paths. Side a listed two, so side b's run starts at 2 and
  // holds one.
  EXPECT_EQ(load_u64(side_b + side_rec::kFirstOnly), 2u);
  EXPECT_EQ(load_u32(side_b + side_rec::kListedOnly), 1u);
  EXPECT_EQ(str(f, h, load_u64(side_b), load_u32(side_b + side_rec::kPathLength)), "/q");
  const std::uint8_t* only2 = f.data() + h.only_paths.offset + 2 * only_rec::kSize;
  EXPECT_EQ(str(f, h, load_u64(only2), load_u32(only2 + only_rec::kPathLength)), "/q/only");
  // Strings are packed without separators or terminators, so a path can be read only with its
  // stored length. The order is group files, folders, the two overlap sides, then the listed
  // only-paths.
  const std::string all_paths = "/a/one/b/one/c/one/x/y/z/a/b/p/q/p/only1/p/only2/q/only";
  EXPECT_EQ(str(f, h, 0, h.strings.count), all_paths);
}

TEST(ResultsStore, DiskSpaceSectionIsPlacedAndRecorded) {
  TempTree t;
  StoreInput in;
  in.space = [](StoreWriter& w) -> Result<SectionPlace> {
    // Padding comes before the position is taken; otherwise the recorded start would point at the
    // padding and not at the section.
    if (const ErrorCode e = w.pad_to_8()) return Result<SectionPlace>::failure(e);
    const std::uint64_t start = w.position();
    const char bytes[16] = "section bytes";
    if (const ErrorCode e = w.write(bytes, sizeof bytes)) return Result<SectionPlace>::failure(e);
    return SectionPlace{start, sizeof bytes};
  };
  ASSERT_EQ(results_store_write(t.path("space.vps"), in), err::kOk);
  const auto f = read_all(t.path("space.vps"));
  StoreHeader h;
  ASSERT_EQ(validate_store_header(f.data(), f.size(), &h), err::kOk);
  // The header's 320 bytes are already a multiple of 8, so no padding is added and the section
  // starts right behind it.
  EXPECT_EQ(h.space.offset, 320u);
  EXPECT_EQ(h.space.count, 16u);

  // An error from the section callback is returned unchanged by the writer.
  in.space = [](StoreWriter&) { return Result<SectionPlace>::failure(err::kStringTooLong); };
  EXPECT_EQ(results_store_write(t.path("space.vps"), in), err::kStringTooLong);
  EXPECT_EQ(read_all(t.path("space.vps")), f);  // the previous file is untouched
}

TEST(ResultsStore, PathLengthLimit) {
  TempTree t;
  std::string path = t.path("");
  // Fills the path up to exactly 4095 bytes: one for the slash and the rest for the name. A base
  // of 20 bytes, for example, gets a name of 4074.
  path += "/" + std::string(4095 - path.size() - 1, 'r');
  ASSERT_EQ(path.size(), 4095u);
  // Too long a name for the file system: the limit check passes, the create fails.
  EXPECT_EQ(results_store_write(path, StoreInput{}), err::kCannotCreateFile);
  // One byte more, 4096, is refused by the length check itself, hence the different code.
  EXPECT_EQ(results_store_write(path + "x", StoreInput{}), err::kPathTooLong);
}

// A hook's nonzero return is the errno the operation fails with; 0 lets it go ahead. This one
// simulates a full disk.
std::uint16_t fail_writes(pf::FileOp op, std::string_view) {
  return op == pf::FileOp::kWrite ? pf::errnum::kENOSPC : 0;
}

// Lets the partial file be written in full, so the failure comes at the last step, the rename onto
// the target.
std::uint16_t fail_renames(pf::FileOp op, std::string_view) {
  return op == pf::FileOp::kRename ? pf::errnum::kEXDEV : 0;
}

// Whichever step fails, the old contents must survive and no partial file may stay behind.
TEST(ResultsStore, FailuresLeaveTheTargetAlone) {
  TempTree t{TreeEntry::text("last.vps", "previous"), TreeEntry::file("dir/inside", 1)};
  const std::string path = t.path("last.vps");
  pf::set_fault_hook_for_test(fail_writes);
  EXPECT_EQ(results_store_write(path, StoreInput{}), err::kWriteFailed);
  // The hook is global, so it is removed before the checks below use the same file layer, and
  // before a failed check could leave it set for other tests.
  pf::set_fault_hook_for_test(nullptr);
  EXPECT_EQ(pf::last_errno(), pf::errnum::kENOSPC);
  EXPECT_EQ(pf::read_file_capped(path.c_str(), 100).value(), "previous");
  EXPECT_FALSE(pf::stat_file_info((path + ".partial").c_str()).stat.ok);

  // A failed rename.
  pf::set_fault_hook_for_test(fail_renames);
  EXPECT_EQ(results_store_write(path, StoreInput{}), err::kRenameFailed);
  pf::set_fault_hook_for_test(nullptr);
  EXPECT_EQ(pf::read_file_capped(path.c_str(), 100).value(), "previous");
  EXPECT_FALSE(pf::stat_file_info((path + ".partial").c_str()).stat.ok);
  // A folder in the target's place is refused before anything is written.
  EXPECT_EQ(results_store_write(t.path("dir"), StoreInput{}), err::kNotRegularFile);
  EXPECT_TRUE(pf::stat_file_info(t.path("dir/inside").c_str()).stat.ok);
  EXPECT_FALSE(pf::stat_file_info(t.path("dir.partial").c_str()).stat.ok);
  // The writer does not create a missing parent folder.
  EXPECT_EQ(results_store_write(t.path("missing/last.vps"), StoreInput{}), err::kCannotCreateFile);
}

// Header checks on a valid file altered one field at a time.
TEST(ValidateStoreHeader, Table) {
  TempTree t;
  std::vector<StoreGroup> groups;
  StoreFolderAnalysis fa;
  ASSERT_EQ(results_store_write(t.path("f"), sample_input(groups, fa)), err::kOk);
  const auto good = read_all(t.path("f"));
  struct Row {
    const char* what;
    // Edits a private copy of the valid file, so no row sees another row's damage.
    std::function<void(std::vector<std::uint8_t>&)> change;
    ErrorCode code;
  };
  // Some rows depend on their arithmetic. Adding 4 to an offset breaks the 8-byte alignment, and a
  // count of UINT64_MAX / 2 wraps around when multiplied by the record size, which a plain end
  // check could miss.
  const Row rows[] = {
      {"unchanged", [](auto&) {}, err::kOk},
      {"truncated by one byte", [](auto& f) { f.pop_back(); }, err::kInvalid},
      {"extended by one byte", [](auto& f) { f.push_back(0); }, err::kInvalid},
      {"bad magic", [](auto& f) { f[0] = 'X'; }, err::kInvalid},
      {"version 3", [](auto& f) { store_u32(f.data() + hdr::kVersion, 3); }, err::kInvalid},
      {"version 2 with a 256-byte header",
       [](auto& f) { store_u32(f.data() + hdr::kHeaderSize, 256); }, err::kInvalid},
      {"misaligned table",
       [](auto& f) { store_u64(f.data() + hdr::kSets, load_u64(f.data() + hdr::kSets) + 4); },
       err::kInvalid},
      {"empty table pointing into the header",
       [](auto& f) {
         // Offset 8 with count 0 reads no bytes, yet it is refused: even an empty table must not
         // start inside the header.
         store_u64(f.data() + hdr::kOnlyPaths, 8);
         store_u64(f.data() + hdr::kOnlyPaths + 8, 0);
       },
       err::kInvalid},
      {"table past the end", [](auto& f) { store_u64(f.data() + hdr::kGroups + 8, 1000000); },
       err::kInvalid},
      {"count that overflows",
       [](auto& f) { store_u64(f.data() + hdr::kGroupFiles + 8, UINT64_MAX / 2); }, err::kInvalid},
      {"string area past the end",
       [](auto& f) { store_u64(f.data() + hdr::kStrings + 8, f.size()); }, err::kInvalid},
      {"disk-space section past the end",
       [](auto& f) {
         // The start is valid, but 320 plus the whole file size ends 320 bytes past the end.
         store_u64(f.data() + hdr::kSpace, 320);
         store_u64(f.data() + hdr::kSpace + 8, f.size());
       },
       err::kInvalid},
  };
  for (const auto& r : rows) {
    auto f = good;
    r.change(f);
    // Keeps the recorded size equal to the real one, so a row fails for its own change and not for
    // a size mismatch.
    if (f.size() >= 32) store_u64(f.data() + hdr::kFileSize, f.size());
    // The truncated and extended rows are about that mismatch, so they get the old size back. They
    // are found by the words in their name, and rewording one would change what it tests.
    if (std::string(r.what).find("by one byte") != std::string::npos) {
      store_u64(f.data() + hdr::kFileSize, good.size());
    }
    StoreHeader h;
    EXPECT_EQ(validate_store_header(f.data(), f.size(), &h), r.code) << r.what;
  }
}

TEST(ValidateStoreHeader, VersionOneAndExclusiveBytesMismatch) {
  TempTree t;
  std::vector<StoreGroup> groups;
  StoreFolderAnalysis fa;
  ASSERT_EQ(results_store_write(t.path("f"), sample_input(groups, fa)), err::kOk);
  auto f = read_all(t.path("f"));
  StoreHeader h;

  auto mismatch = f;
  // Claims one value for two folders. The file stays valid and the optional table is dropped, so
  // readers see it as absent and never pair values with the wrong folders.
  store_u64(mismatch.data() + hdr::kExclusiveBytes + 8, 1);
  ASSERT_EQ(validate_store_header(mismatch.data(), mismatch.size(), &h), err::kOk);
  EXPECT_EQ(h.exclusive_bytes.count, 0u);
  EXPECT_EQ(h.exclusive_bytes.offset, 0u);

  // A version 1 file: 256-byte header, tables shifted to start at 256.
  std::vector<std::uint8_t> v1(256, 0);
  std::memcpy(v1.data(), "VPSTORE1", 8);
  store_u32(v1.data() + hdr::kVersion, 1);
  store_u32(v1.data() + hdr::kHeaderSize, 256);
  store_u64(v1.data() + hdr::kFileSize, 256);
  store_u64(v1.data() + hdr::kFilesScanned, 9);
  // Each table takes 16 header bytes, offset then count. Only the offsets are set; the counts stay
  // 0, so every table is empty and sits at the end of the 256-byte file.
  for (std::size_t at = hdr::kGroups; at <= hdr::kStrings; at += 16) store_u64(v1.data() + at, 256);
  ASSERT_EQ(validate_store_header(v1.data(), v1.size(), &h), err::kOk);
  EXPECT_EQ(h.version, 1u);
  EXPECT_EQ(h.files_scanned, 9u);
  EXPECT_EQ(h.dataless_skipped, 0u);
  EXPECT_EQ(h.exclusive_bytes.count, 0u);
}

// A disk-space section built by hand: nodes (root with one child), files and skipped records.
std::vector<std::uint8_t> space_section(std::uint32_t skip_a, std::uint32_t skip_b) {
  // Each part starts where the previous one ends: nodes at 336 (2 of 144 bytes), files at 624 (3
  // of 40), index at 744 (2 of 8), skipped records at 760 (2 of 24), end at 808.
  const std::size_t nodes_at = 336, files_at = nodes_at + 2 * 144, index_at = files_at + 3 * 40,
                    skipped_at = index_at + 8 * 2, end = skipped_at + 2 * 24;
  std::vector<std::uint8_t> s(end, 0);
  std::memcpy(s.data(), "VPSPACE1", 8);
  store_u32(s.data() + space_hdr::kVersion, 2);
  store_u32(s.data() + space_hdr::kHeaderSize, 336);
  store_u64(s.data() + space_hdr::kNodes, nodes_at);
  store_u64(s.data() + space_hdr::kNodes + 8, 2);
  store_u64(s.data() + space_hdr::kFiles, files_at);
  store_u64(s.data() + space_hdr::kFiles + 8, 3);
  store_u64(s.data() + space_hdr::kFileIndex, index_at);
  store_u64(s.data() + space_hdr::kFileIndex + 8, 2);
  store_u64(s.data() + space_hdr::kSkipped, skipped_at);
  store_u64(s.data() + space_hdr::kSkipped + 8, 2);
  std::uint8_t* root = s.data() + nodes_at;
  store_u32(root + space_node_rec::kParent, space_node_rec::kNoParent);
  // The end is exclusive: the root at 0 covers nodes 0 and 1, so it ends at 2. The child at 1 also
  // ends at 2, having nothing below it.
  store_u32(root + space_node_rec::kSubtreeEnd, 2);
  store_u32(root + space_node_rec::kFileCount, 1);
  std::uint8_t* child = root + 144;
  // File runs follow one another without gaps: the root owns file 0 and the child files 1 and 2,
  // which accounts for all three.
  store_u64(child + space_node_rec::kFirstFile, 1);
  store_u32(child + space_node_rec::kParent, 0);
  store_u32(child + space_node_rec::kSubtreeEnd, 2);
  store_u32(child + space_node_rec::kFileCount, 2);
  store_u64(s.data() + index_at, 2);
  store_u64(s.data() + index_at + 8, 0);
  // Skipped records must be sorted by node and name an existing one, so the callers' values decide
  // whether this section is valid.
  store_u32(s.data() + skipped_at + kSpaceSkipNodeOffset, skip_a);
  store_u32(s.data() + skipped_at + 24 + kSpaceSkipNodeOffset, skip_b);
  return s;
}

TEST(ValidateSpaceSection, Table) {
  struct Row {
    const char* what;
    std::uint32_t skip_a, skip_b;
    std::function<void(std::vector<std::uint8_t>&)> change;
    ErrorCode code;
  };
  // The offsets in the rows come from the layout above: 336 + 144 = 480 is the child node and 336
  // + 288 + 120 = 744 the first index entry. A skipped record naming node 2 of 2 gives
  // kOutOfRange, while the other damage gives kInvalid. Cutting to 300 bytes leaves less than the
  // 336-byte header.
  const Row rows[] = {
      {"valid", 0, 1, [](auto&) {}, err::kOk},
      {"skipped record past the nodes", 0, 2, [](auto&) {}, err::kOutOfRange},
      {"skipped records out of order", 1, 0, [](auto&) {}, err::kInvalid},
      {"file runs do not add up", 0, 1,
       [](auto& s) { store_u32(s.data() + 336 + 144 + space_node_rec::kFileCount, 1); },
       err::kInvalid},
      {"parent after its child", 0, 1,
       [](auto& s) { store_u32(s.data() + 336 + 144 + space_node_rec::kParent, 1); },
       err::kInvalid},
      {"subtree end beyond the nodes", 0, 1,
       [](auto& s) { store_u32(s.data() + 336 + space_node_rec::kSubtreeEnd, 3); }, err::kInvalid},
      {"file index past the files", 0, 1, [](auto& s) { store_u64(s.data() + 336 + 288 + 120, 3); },
       err::kInvalid},
      {"bad magic", 0, 1, [](auto& s) { s[3] = 'x'; }, err::kInvalid},
      {"too short for version 2", 0, 1, [](auto& s) { s.resize(300); }, err::kInvalid},
  };
  for (const auto& r : rows) {
    auto s = space_section(r.skip_a, r.skip_b);
    r.change(s);
    SpaceSectionHeader h;
    EXPECT_EQ(validate_space_section(s.data(), s.size(), &h), r.code) << r.what;
  }
}

}  // namespace
}  // namespace vorpane::engine
