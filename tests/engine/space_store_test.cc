// The disk-space section of the results file and the whole disk-space run: what is written,
// byte for byte where it matters, that the reopened file validates, the name limits, and runs
// over generated trees (failed and overlapping roots, exclusions, cancellation, one thread
// against several).
#include "core/space_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/results_store.h"
#include "core/space_run.h"
#include "core/space_scan.h"
#include "core/store_format.h"
#include "engine/space_test_support.h"
#include "platform/file_layer.h"
#include "platform/thread.h"
#include "session/session.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;
using vorpane::testing::TempTree;
using vorpane::testing::TreeEntry;

// Lets unique_ptr end a session through results_close. The deleter is not run for a null pointer,
// so a failed open needs no special handling.
struct SessionCloser {
  void operator()(ResultsSession* s) const { results_close(s); }
};
using SessionPtr = std::unique_ptr<ResultsSession, SessionCloser>;

// Callers check the pointer before use, since a file that cannot be opened or validated gives no
// session.
SessionPtr open_results(const std::string& path) {
  return SessionPtr(results_open(path.c_str(), nullptr));
}

// Any failure of the stat call counts as the file being absent.
bool file_exists(const std::string& path) { return pf::posix_stat(path.c_str(), false).ok; }

// Reads a validated section the way every reader must: each name range is checked against the
// string pool and each folder index against the folder table before it is used.
class SectionReader {
 public:
  // Keeps a pointer into the session's view, so the session must outlive the reader; the section
  // header is copied. Table offsets in that header count from the start of the section, which is
  // why they are added to base_ and not to the start of the file.
  explicit SectionReader(const ResultsSession& s)
      : base_(s.view.data() + s.header.space.offset), h_(s.space_header) {}

  // Takes a byte position within the section, so an entry of a counter array is reached as, for
  // example, kSkipCounts + 8 * 6.
  std::uint64_t header_u64(std::size_t at) const { return load_u64(base_ + at); }
  std::uint64_t folders() const { return h_.nodes.count; }
  std::uint64_t files() const { return h_.files.count; }
  std::uint64_t skipped() const { return h_.skipped.count; }
  std::uint64_t largest_count() const { return h_.file_index.count; }
  std::uint64_t pool_length() const { return h_.strings.count; }
  // Records have a fixed size, so record i lies i sizes after the table's start. The index is not
  // checked here: the caller keeps it below folders(), and likewise for the file and skip tables.
  const std::uint8_t* folder(std::uint64_t i) const {
    return base_ + h_.nodes.offset + i * space_node_rec::kSize;
  }
  const std::uint8_t* file(std::uint64_t i) const {
    return base_ + h_.files.offset + i * space_file_rec::kSize;
  }
  const std::uint8_t* skip(std::uint64_t i) const {
    return base_ + h_.skipped.offset + i * space_skip_rec::kSize;
  }
  // Entry i of the largest-files list: an 8-byte index into the file table, not a size.
  std::uint64_t largest(std::uint64_t i) const {
    return load_u64(base_ + h_.file_index.offset + 8 * i);
  }
  // nullopt for a range outside the pool.
  std::optional<std::string> name(std::uint64_t offset, std::uint64_t length) const {
    // Written as a subtraction because offset + length could wrap around. In a pool of 5 bytes,
    // offset 3 with length 4 fails since 4 > 2, while offset 5 with length 0 passes, as an empty
    // name at the very end needs.
    if (offset > h_.strings.count || length > h_.strings.count - offset) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(base_ + h_.strings.offset + offset), length);
  }
  std::optional<std::string> folder_name(std::uint64_t i) const {
    return name(load_u64(folder(i) + space_node_rec::kNameOffset),
                load_u32(folder(i) + space_node_rec::kNameLength));
  }
  std::optional<std::string> file_name(std::uint64_t i) const {
    const std::uint8_t* r = file(i);
    // The length is a 16-bit little-endian value put together from two bytes, so the longest name
    // a file record can describe is 65535 bytes.
    return name(load_u64(r + space_file_rec::kNameOffset),
                r[space_file_rec::kNameLength] | r[space_file_rec::kNameLength + 1] << 8);
  }
  std::optional<std::uint32_t> file_folder(std::uint64_t i) const {
    const std::uint32_t f = load_u32(file(i) + space_file_rec::kFolder);
    if (f >= folders()) return std::nullopt;
    return f;
  }
  std::optional<std::string> skip_name(std::uint64_t i) const {
    return name(load_u64(skip(i) + space_skip_rec::kNameOffset),
                load_u32(skip(i) + space_skip_rec::kNameLength));
  }
  // A length of 0 means that no mount is known; the offset is filled in even then, so the length
  // is what decides.
  std::optional<std::string> mount() const {
    const std::uint64_t length = header_u64(space_hdr::kMountLength);
    if (length == 0) return std::nullopt;
    return name(header_u64(space_hdr::kMountOffset), length);
  }
  // A folder's full path from its parents' names.
  std::optional<std::string> folder_path(std::uint64_t i) const {
    std::optional<std::string> own = folder_name(i);
    if (!own) return std::nullopt;
    const std::uint32_t parent = load_u32(folder(i) + space_node_rec::kParent);
    if (parent == space_node_rec::kNoParent) return own;
    std::optional<std::string> up = folder_path(parent);
    if (!up) return std::nullopt;
    return (up->ends_with('/') ? *up : *up + "/") + *own;
  }
  // The tables and the pool, without the header (whose volume figures change between runs).
  std::string body() const {
    const std::uint64_t start = h_.nodes.offset;
    const std::uint64_t end = h_.strings.offset + h_.strings.count;
    return std::string(reinterpret_cast<const char*>(base_ + start), end - start);
  }

 private:
  const std::uint8_t* base_;
  SpaceSectionHeader h_;
};

// Writes a results file holding the scan of w and opens it.
struct Written {
  // The scan result is kept beside the reopened file so that a test can compare the two.
  SpaceScanResult result;
  SessionPtr session;
};

// If the scan or the reopening fails, the session stays null, so callers assert on it before
// reading. Without a root, the scan records no volume figures and no mount.
Written write_and_open(const FakeWalk& w, const std::string& path,
                       std::optional<std::string_view> root = std::nullopt) {
  Written out;
  Result<SpaceScanResult> r = space_scan(w.result(root));
  EXPECT_TRUE(r.ok());
  if (!r.ok()) return out;
  // Moved into its final place before the writer is made from it, so what is written is the same
  // object the caller gets back.
  out.result = std::move(r).value();
  StoreInput in;
  in.space = space_section_writer(out.result);
  EXPECT_EQ(results_store_write(path, in), err::kOk);
  out.session = open_results(path);
  EXPECT_NE(out.session, nullptr);
  if (out.session) {
    EXPECT_TRUE(out.session->has_space_section);
  }
  return out;
}

// Checks the stored numbers and positions literally, so a change of the layout or of a reason or
// type number shows up here.
TEST(SpaceStore, SectionRoundTrip) {
  TempTree t;
  FakeWalk w;
  w.folder("/r").folder("/r/sub", 1, true).folder("/r/empty");
  w.file("/r/sub/movie.mkv", 5000, 8192, 1700000000);
  w.last_file().link_count = 3;
  // A time before 1970, to show that modification times are stored signed.
  w.file("/r/notes.txt", 10, 0, -5);
  w.file("/r/cloud.pdf", 900, 0, 7);
  w.last_file().dataless = true;
  w.skip("/r/sub", SkipReason::kPartial, true);
  w.skip("/r/sub/locked", SkipReason::kDenied, true);
  w.skip("/r/.ssh", SkipReason::kCredentials, true);
  w.skip("/r/.Trash-1000", SkipReason::kTrash, true);
  // The walk's folders are made up, but the temporary folder is real and supplies the mount and
  // volume figures.
  const Written out = write_and_open(w, t.path("space.vps"), t.root());
  ASSERT_TRUE(out.session);
  const SpaceScanResult& r = out.result;
  const SectionReader s(*out.session);

  EXPECT_EQ(out.session->space_header.version, 3u);
  EXPECT_EQ(out.session->space_header.header_size, 344u);
  EXPECT_EQ(out.session->header.space.offset % 8, 0u);
  EXPECT_EQ(out.session->header.space.offset + out.session->header.space.count,
            out.session->header.file_size);  // the section is the last thing in the file
  EXPECT_EQ(s.header_u64(space_hdr::kScanFiles), 3u);
  EXPECT_EQ(s.header_u64(space_hdr::kScanDirs), 3u);
  // The placeholder adds nothing on disk, giving 8192 + 10, while the logical total counts it in
  // full: 5000 + 10 + 900 = 5910.
  EXPECT_EQ(s.header_u64(space_hdr::kScanBytes), 8192u + 10);
  EXPECT_EQ(s.header_u64(space_hdr::kScanLogical), 5910u);
  EXPECT_EQ(s.header_u64(space_hdr::kDatalessFiles), 1u);
  EXPECT_EQ(s.header_u64(space_hdr::kDatalessLogical), 900u);
  EXPECT_EQ(s.header_u64(space_hdr::kExcluded), 3u);
  EXPECT_EQ(s.header_u64(space_hdr::kErrors), 4u);
  EXPECT_EQ(s.header_u64(space_hdr::kIncompleteDirs), 1u);
  EXPECT_EQ(s.header_u64(space_hdr::kVolumeTotal), r.volume_total);
  // One 8-byte counter per type, and below one per skip reason, each found by its number times
  // eight.
  EXPECT_EQ(s.header_u64(space_hdr::kTypeFiles + 8 * 0), 1u);  // media
  EXPECT_EQ(s.header_u64(space_hdr::kTypeFiles + 8 * 1), 2u);  // documents
  EXPECT_EQ(s.header_u64(space_hdr::kSkipCounts + 8 * 1), 1u);
  EXPECT_EQ(s.header_u64(space_hdr::kSkipCounts + 8 * 3), 1u);
  EXPECT_EQ(s.header_u64(space_hdr::kSkipCounts + 8 * 6), 1u);
  EXPECT_EQ(s.header_u64(space_hdr::kSkipCounts + 8 * 8), 1u);  // the Trash
  ASSERT_TRUE(r.mount.has_value());
  EXPECT_EQ(s.mount(), r.mount);

  ASSERT_EQ(s.folders(), 3u);
  EXPECT_EQ(s.folder_path(0), "/r");
  EXPECT_EQ(s.folder_path(1), "/r/empty");
  EXPECT_EQ(s.folder_path(2), "/r/sub");
  const std::uint8_t* root = s.folder(0);
  // The totals are consecutive 8-byte fields, with the bytes per type starting at +40. The root's
  // folder count of 2 leaves out the root itself.
  EXPECT_EQ(load_u64(root + space_node_rec::kTotals), 3u);          // files
  EXPECT_EQ(load_u64(root + space_node_rec::kTotals + 8), 2u);      // dirs
  EXPECT_EQ(load_u64(root + space_node_rec::kTotals + 16), 8202u);  // bytes
  EXPECT_EQ(load_u64(root + space_node_rec::kTotals + 32), 1u);     // dataless
  EXPECT_EQ(load_u64(root + space_node_rec::kTotals + 40), 8192u);  // media bytes
  EXPECT_EQ(load_u32(root + space_node_rec::kChildFolders), 2u);
  // The root carries only the incomplete flag, passed up from /r/sub, where the read error itself
  // happened.
  EXPECT_EQ(load_u32(root + space_node_rec::kFlags), space_node_rec::kFlagIncomplete);
  const std::uint8_t* sub = s.folder(2);
  EXPECT_EQ(load_u32(sub + space_node_rec::kSkippedEntries), 1u);
  EXPECT_EQ(load_u32(sub + space_node_rec::kFlags),
            space_node_rec::kFlagReadError | space_node_rec::kFlagIncomplete);
  EXPECT_EQ(load_u32(sub + 140), 0u);

  ASSERT_EQ(s.files(), 3u);
  EXPECT_EQ(s.file_name(0), "notes.txt");  // own files of /r, largest first: 10 > 0
  // Its logical size of 900 is larger than that of notes.txt, but files are ordered by bytes on
  // disk and a placeholder has 0.
  EXPECT_EQ(s.file_name(1), "cloud.pdf");
  EXPECT_EQ(s.file_name(2), "movie.mkv");
  const std::uint8_t* movie = s.file(2);
  EXPECT_EQ(load_u64(movie + space_file_rec::kBytes), 8192u);
  EXPECT_EQ(load_u64(movie + space_file_rec::kLogical), 5000u);
  EXPECT_EQ(load_i64(movie + space_file_rec::kMtime), 1700000000);
  EXPECT_EQ(s.file_folder(2), 2u);
  EXPECT_EQ(movie[space_file_rec::kType], 0);
  // The flag follows from the link count of 3, even though the walk met just one name of the file.
  EXPECT_EQ(movie[space_file_rec::kFlags], space_file_rec::kFlagHardLinked);
  EXPECT_EQ(s.file(1)[space_file_rec::kFlags], space_file_rec::kFlagDataless);
  EXPECT_EQ(load_i64(s.file(0) + space_file_rec::kMtime), -5);

  ASSERT_EQ(s.largest_count(), 3u);
  // Ranked over the whole scan by bytes on disk, 8192, 10 and 0, which are records 2, 0 and 1 of
  // the file table.
  EXPECT_EQ(s.largest(0), 2u);
  EXPECT_EQ(s.largest(1), 0u);
  EXPECT_EQ(s.largest(2), 1u);

  ASSERT_EQ(s.skipped(), 4u);
  // Within a folder the reason number decides before the name: credentials (6) come before the
  // Trash (8), although ".Trash-1000" is smaller than ".ssh" in byte order.
  EXPECT_EQ(s.skip_name(0), ".ssh");
  EXPECT_EQ(s.skip(0)[space_skip_rec::kReason], 6);
  EXPECT_EQ(s.skip_name(1), ".Trash-1000");
  EXPECT_EQ(s.skip(1)[space_skip_rec::kReason], 8);
  EXPECT_EQ(s.skip(2)[space_skip_rec::kReason], 1);  // on /r/sub: denied before partial
  EXPECT_EQ(s.skip_name(2), "locked");
  EXPECT_EQ(load_u32(s.skip(3) + space_skip_rec::kNameLength), 0u);
  EXPECT_EQ(s.skip(3)[space_skip_rec::kReason], 3);
  EXPECT_EQ(load_u32(s.skip(3) + space_skip_rec::kNode), 2u);
  // The pool ends with the skipped names; a partial entry takes no bytes of it.
  EXPECT_EQ(load_u64(s.skip(3) + space_skip_rec::kNameOffset), s.pool_length());
}

TEST(SpaceStore, EmptyScanAndMissingMount) {
  TempTree t;
  {
    const Written out = write_and_open(FakeWalk(), t.path("empty.vps"), t.root());
    ASSERT_TRUE(out.session);
    const SpaceSectionHeader& h = out.session->space_header;
    // The counts are summed so that one check shows all four tables to be empty.
    EXPECT_EQ(h.nodes.count + h.files.count + h.file_index.count + h.skipped.count, 0u);
    EXPECT_EQ(h.nodes.offset, 344u);
    for (const TableRef* ref : {&h.files, &h.file_index, &h.skipped, &h.strings}) {
      // Tables without records take no space, so all of them and the pool start right after the
      // 344-byte header.
      EXPECT_EQ(ref->offset, h.nodes.offset);
    }
    ASSERT_TRUE(out.result.mount.has_value());
    EXPECT_EQ(h.strings.count, out.result.mount->size());  // the pool holds only the mount
    EXPECT_EQ(SectionReader(*out.session).mount(), out.result.mount);
  }
  {
    FakeWalk w;
    w.folder("/r").file("/r/abc", 1);
    const Written out = write_and_open(w, t.path("nomount.vps"));
    ASSERT_TRUE(out.session);
    const SectionReader s(*out.session);
    EXPECT_EQ(s.header_u64(space_hdr::kMountLength), 0u);
    // Even without a mount the offset is the place in the pool where its name would have started,
    // after the 2 + 3 bytes of the folder and file names.
    EXPECT_EQ(s.header_u64(space_hdr::kMountOffset), 2u + 3u);  // "/r" and "abc"
    EXPECT_EQ(s.header_u64(space_hdr::kVolumeTotal), 0u);
  }
}

TEST(SpaceStore, FileNameLimitFailsTheWholeFile) {
  TempTree t;
  const std::string target = t.path("space.vps");
  FakeWalk ok;
  // 65535 is the largest value that fits in the 16-bit length of a file record; the name one byte
  // longer, tried below, needs a 17th bit.
  ok.folder("/r").file("/r/" + std::string(65535, 'n'), 1);
  {
    // The session lives only in this block, so the good file is closed again before the next write
    // to the same path.
    const Written out = write_and_open(ok, target);
    ASSERT_TRUE(out.session);
    EXPECT_EQ(SectionReader(*out.session).file_name(0)->size(), 65535u);
  }
  const std::uint64_t before = pf::posix_stat(target.c_str(), false).size;

  FakeWalk too_long;
  too_long.folder("/r").file("/r/" + std::string(65536, 'n'), 1);
  // The scan accepts the long name; the limit belongs to the file format and is enforced while
  // saving.
  Result<SpaceScanResult> r = space_scan(too_long.result());
  ASSERT_TRUE(r.ok());
  StoreInput in;
  in.space = space_section_writer(r.value());
  EXPECT_EQ(results_store_write(target, in), err::kStringTooLong);
  EXPECT_EQ(pf::posix_stat(target.c_str(), false).size, before);  // the old file stays
  EXPECT_FALSE(file_exists(target + ".partial"));
  // Emptied only after the write, because the section writer was made from this result. The object
  // itself stays usable, as the checks on its fields show.
  space_scan_result_deinit(r.value());
  EXPECT_TRUE(r->nodes.empty());
  EXPECT_TRUE(r->file_entry.empty());
  EXPECT_FALSE(r->mount.has_value());
}

TEST(SpaceStore, ThousandLargestOfManyFiles) {
  TempTree t;
  FakeWalk w;
  w.folder("/r");
  // All sizes are equal, so the record index alone decides: entry i must be record i, and the last
  // 200 records are left out.
  for (int i = 0; i < 1200; ++i) w.file("/r/f" + std::to_string(i), 1);
  const Written out = write_and_open(w, t.path("space.vps"));
  ASSERT_TRUE(out.session);
  const SectionReader s(*out.session);
  ASSERT_EQ(s.largest_count(), 1000u);
  for (std::uint64_t i = 0; i < 1000; ++i) EXPECT_EQ(s.largest(i), i);
}

// ---- Whole runs over generated trees ---------------------------------------------------------

std::unique_ptr<EngineHandle> space_handle(const std::vector<std::string>& roots) {
  auto h = std::make_unique<EngineHandle>();
  h->scan_mode = ScanMode::kSpace;
  h->roots = roots;
  return h;
}

// The run reports roots with symbolic links resolved, and the temporary folder may itself lie
// behind one, so expected paths must be resolved in the same way.
std::string real(const std::string& path) { return pf::realpath_alloc(path); }

TEST(SpaceRun, WritesAReopenableFileOfTheTree) {
  TempTree t{TreeEntry::file("data/a/big.bin", 20000, 1),
             TreeEntry::file("data/a/b/c.txt", 300, 2),
             TreeEntry::hardlink("data/a/b/c-link.txt", "data/a/b/c.txt"),
             TreeEntry::file("data/.hidden.md", 5, 3),
             TreeEntry::symlink("data/link", "a"),
             TreeEntry::dir("data/empty"),
             TreeEntry::file("data/.ssh/key", 10, 4)};
  const std::string root = real(t.path("data"));
  // The good root comes with one that lies inside it and one that does not exist. Neither stops
  // the run: they are counted in the header, and the files of data/a are not counted twice.
  auto h = space_handle({t.path("data"), t.path("data/a"), t.path("missing")});
  h->skip_credentials = 1;
  const std::string out = t.path("space.vps");
  ASSERT_EQ(run_space_scan_to_file(*h, out), kRunDone);
  EXPECT_EQ(h->progress_board.phase.load(), 7u);

  SessionPtr s = open_results(out);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->has_space_section);
  // The three are big.bin, .hidden.md and one name of the linked pair. The symbolic link is not
  // counted, and the key below .ssh is never reached.
  EXPECT_EQ(s->header.files_scanned, 3u);
  EXPECT_EQ(s->header.overlapping_roots, 1u);  // data/a lies inside data
  EXPECT_EQ(s->header.failed_paths, 1u);       // missing
  EXPECT_EQ(s->header.excluded_entries, 1u);   // .ssh
  EXPECT_GT(s->header.scan_time_ns, 0u);
  EXPECT_EQ(s->header.groups.count, 0u);
  EXPECT_EQ(s->roots, std::vector<std::string>{root});  // derived from the section's top folder

  const SectionReader r(*s);
  EXPECT_EQ(r.header_u64(space_hdr::kHardLinks), 1u);
  EXPECT_EQ(r.header_u64(space_hdr::kScanFiles), 3u);
  // The file's general header and the space section each hold the total, and the two must agree.
  EXPECT_EQ(r.header_u64(space_hdr::kScanBytes), s->header.bytes_scanned);
  EXPECT_EQ(r.header_u64(space_hdr::kSkipCounts + 8 * 6), 1u);
  ASSERT_TRUE(r.mount().has_value());
  EXPECT_TRUE(root.starts_with(*r.mount()));
  std::vector<std::string> folders;
  for (std::uint64_t i = 0; i < r.folders(); ++i) folders.push_back(r.folder_path(i).value());
  EXPECT_EQ(folders, (std::vector<std::string>{root, root + "/a", root + "/a/b", root + "/empty"}));
  std::vector<std::string> files;
  for (std::uint64_t i = 0; i < r.files(); ++i) {
    files.push_back(r.folder_path(r.file_folder(i).value()).value() + "/" + r.file_name(i).value());
  }
  // c-link.txt comes before c.txt in path order because '-' (0x2d) is smaller than '.' (0x2e), so
  // it is the name that is kept.
  EXPECT_EQ(files, (std::vector<std::string>{root + "/.hidden.md", root + "/a/big.bin",
                                             root + "/a/b/c-link.txt"}));
  // The kept name of the linked pair is the first in path order, flagged as hard-linked.
  EXPECT_EQ(r.file(2)[space_file_rec::kFlags], space_file_rec::kFlagHardLinked);
  EXPECT_EQ(load_u64(r.file(1) + space_file_rec::kLogical), 20000u);
  // Only a lower bound, since the number of allocated blocks depends on the file system.
  EXPECT_GE(load_u64(r.file(1) + space_file_rec::kBytes), 20000u);  // allocated blocks
}

TEST(SpaceRun, NeverScanPathsAndHiddenSetting) {
  TempTree t{TreeEntry::file("d/keep/x.txt", 1), TreeEntry::file("d/skip/y.txt", 1),
             TreeEntry::file("d/.dot/z.txt", 1)};
  auto h = space_handle({t.path("d")});
  h->never_scan_paths = {t.path("d/skip")};
  // Leaves out the .dot folder. Unlike the never-scan path, it gets no skipped entry, so the list
  // below holds just "skip".
  h->config.include_hidden = 0;
  const std::string out = t.path("space.vps");
  ASSERT_EQ(run_space_scan_to_file(*h, out), kRunDone);
  SessionPtr s = open_results(out);
  ASSERT_TRUE(s);
  const SectionReader r(*s);
  EXPECT_EQ(r.header_u64(space_hdr::kScanFiles), 1u);
  EXPECT_EQ(r.header_u64(space_hdr::kSkipCounts + 8 * 7), 1u);
  ASSERT_EQ(r.skipped(), 1u);
  EXPECT_EQ(r.skip_name(0), "skip");
}

TEST(SpaceRun, CancelledBeforeTheStartWritesNothing) {
  TempTree t{TreeEntry::file("d/x", 1)};
  auto h = space_handle({t.path("d")});
  h->progress_board.cancel.store(1);
  const std::string out = t.path("space.vps");
  EXPECT_EQ(run_space_scan_to_file(*h, out), kRunCancelled);
  EXPECT_FALSE(file_exists(out));
  EXPECT_FALSE(file_exists(out + ".partial"));
  // The run clears the cancel request itself when it stops, so the same handle can be used again
  // without a reset by the caller.
  EXPECT_EQ(h->progress_board.cancel.load(), 0);
  EXPECT_EQ(run_space_scan_to_file(*h, out), kRunDone);  // the next run starts uncancelled
}

TEST(SpaceRun, UnwritableTargetFails) {
  TempTree t{TreeEntry::file("d/x", 1)};
  auto h = space_handle({t.path("d")});
  // Missing parent folders of the target are not created; the run reports failure instead.
  EXPECT_EQ(run_space_scan_to_file(*h, t.path("no/such/folder/space.vps")), kRunFailed);
}

TEST(SpaceRun, ParallelWalkGivesTheSameSectionAsOneThread) {
  TempTree t;
  std::vector<TreeEntry> entries;
  for (int d = 0; d < 12; ++d) {
    for (int f = 0; f < 25; ++f) {
      // 12 folders with 3 subfolders each make 1 + 12 + 36 folders and 300 files. Sizes stay below
      // 50 and repeat, so the result also depends on a stable order among equal files.
      entries.push_back(TreeEntry::file("r/d" + std::to_string(d) + "/s" + std::to_string(f % 3) +
                                            "/f" + std::to_string(f) + (f % 2 ? ".jpg" : ".txt"),
                                        static_cast<std::uint64_t>((d * 31 + f * 7) % 50),
                                        static_cast<std::uint64_t>(f)));
    }
  }
  t.add(entries);
  std::string bodies[2];
  const std::uint32_t threads[2] = {1, 8};
  for (int i = 0; i < 2; ++i) {
    auto h = space_handle({t.path("r")});
    h->config.threads = threads[i];
    const std::string out = t.path("space" + std::to_string(i) + ".vps");
    ASSERT_EQ(run_space_scan_to_file(*h, out), kRunDone);
    SessionPtr s = open_results(out);
    ASSERT_TRUE(s);
    const SectionReader r(*s);
    EXPECT_EQ(r.header_u64(space_hdr::kScanFiles), 300u);
    EXPECT_EQ(r.folders(), 1u + 12 + 36);
    bodies[i] = r.body();
  }
  // Only the bodies are compared, because the header holds volume figures that can change between
  // the two runs.
  EXPECT_EQ(bodies[0], bodies[1]);
}

// Limits the threads that can be started while it lives (negative: no limit).
struct ThreadStartLimit {
  explicit ThreadStartLimit(long starts) { platform::set_thread_starts_left_for_test(starts); }
  // Lifts the limit however the scope is left, including an early return from a failed ASSERT, so
  // later tests are not affected.
  ~ThreadStartLimit() { platform::set_thread_starts_left_for_test(-1); }
  // A copy's destructor would lift the limit while the first object still needs it.
  ThreadStartLimit(const ThreadStartLimit&) = delete;
  ThreadStartLimit& operator=(const ThreadStartLimit&) = delete;
};

// Enough files that the scan's folder runs and the save's batches are split among workers: one
// folder larger than a run, many small ones, equal sizes so names decide the order, a dataless
// file among them. Work meant for workers that could not be started is still done.
TEST(SpaceStore, ManyFilesSaveTheSameOnOneAndManyWorkers) {
  TempTree t;
  FakeWalk w;
  w.folder("/r").folder("/r/big");
  for (int f = 0; f < 20000; ++f) {
    // 7919 shares no factor with 20000, so the products modulo 20000 give every number once, in
    // scattered order. The names are therefore unique but unsorted, and just five different sizes
    // leave thousands of ties to be settled by name.
    w.file("/r/big/n" + std::to_string(f * 7919 % 20000) + (f % 3 ? ".mp4" : ""), f % 5, 0, f);
  }
  for (int d = 0; d < 300; ++d) {
    const std::string folder = "/r/d" + std::to_string(d);
    w.folder(folder);
    for (int f = 0; f < 100; ++f) w.file(folder + "/f" + std::to_string(f) + ".txt", f % 4);
  }
  // Marks the last file added, f99.txt in d299. Its 3 logical bytes then count as 0 on disk, so it
  // has to sort among the empty files of its folder.
  w.last_file().dataless = true;
  struct Case {
    const char* name;
    std::uint32_t threads;
    long thread_starts;  // negative: no limit
  };
  // The first case is the reference for the others. In the last one eight workers are asked for
  // but only two threads can start, so the remaining work must be taken over by those that run.
  const Case cases[] = {
      {"one worker", 1, -1},
      {"eight workers", 8, -1},
      {"eight workers, two threads start", 8, 2},
  };
  std::string bodies[std::size(cases)];
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    WalkResult walk = w.result();
    walk.threads = cases[i].threads;
    // Lives until the end of the loop body, so the limit applies to the scan and the save
    // together, and the next case starts with its own.
    const ThreadStartLimit limit(cases[i].thread_starts);
    Result<SpaceScanResult> r = space_scan(walk);
    ASSERT_TRUE(r.ok());
    StoreInput in;
    in.space = space_section_writer(r.value());
    const std::string out = t.path("many" + std::to_string(i) + ".vps");
    ASSERT_EQ(results_store_write(out, in), err::kOk);
    SessionPtr s = open_results(out);
    ASSERT_TRUE(s);
    const SectionReader reader(*s);
    // 20,000 files in the big folder plus 300 folders of 100. This shows that no batch was lost,
    // which comparing bodies alone would miss if all cases lost the same one.
    EXPECT_EQ(reader.header_u64(space_hdr::kScanFiles), 50000u);
    bodies[i] = reader.body();
    // Released only after the save, which reads from this result through the section writer.
    space_scan_result_deinit(r.value());
    if (i > 0) {
      EXPECT_EQ(bodies[i], bodies[0]);
    }
  }
}

}  // namespace
}  // namespace vorpane::engine
