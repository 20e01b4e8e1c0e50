// Generated results files for the view tests: groups and folder analysis from short literal
// lists, written through the real writer and opened as a session.
#ifndef VORPANE_TESTS_ENGINE_RESULTS_FIXTURE_H_
#define VORPANE_TESTS_ENGINE_RESULTS_FIXTURE_H_

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/results_store.h"
#include "session/session.h"
#include "support/temp_tree.h"
#include "vorpane/engine.h"

namespace vorpane::engine::testing {

// Turns short literal specs into a results file on disk and hands back an open session over it.
// open_results picks a path in the caller's temp tree, has write_results_file convert the specs
// into the writer's own structures and save them, then opens the result with the spec's roots. The
// saved header is patched afterwards, so a spec can fix values the writer chooses for itself.
// patch_u32 alters a file that already exists, so it has to run after the write, and
// answer_or_message turns an engine reply into text that can be compared.
struct SessionCloser {
  void operator()(ResultsSession* s) const { results_close(s); }
};
using SessionPtr = std::unique_ptr<ResultsSession, SessionCloser>;

// Used for one member of a group. In link_key, 0 marks a file without known links, and files of
// one group that share a key are hard links of each other.
struct FileSpec {
  std::string path;
  std::int64_t mtime = 0;
  std::uint32_t link_key = 0;
};

struct GroupSpec {
  std::uint64_t size = 0;
  std::vector<FileSpec> files;
  std::uint8_t digest_byte = 0;  // every digest byte
  // Must not exceed the number of files, because it is subtracted from that unsigned count. It is
  // set apart from the link keys, and nothing here checks that the two agree.
  std::uint64_t linked_copies = 0;
};

struct FolderSpec {
  std::string path;
  std::uint32_t storage_class = 0;
  std::uint64_t exclusive_bytes = 0;
  std::int64_t newest_mtime = 0;
  std::uint64_t skipped_entries = 0;
};

struct SetSpec {
  std::uint64_t bytes = 0;
  std::uint64_t file_count = 0;
  std::vector<FolderSpec> folders;
  std::uint8_t digest_byte = 0;
};

struct ResultsSpec {
  std::vector<GroupSpec> groups;
  std::vector<SetSpec> sets;
  std::vector<StoreOverlap> overlaps;
  bool folder_analysis = false;
  bool exclusive_bytes = false;  // write each folder's exclusive_bytes
  std::int64_t generated_at = 0;
  // Passed to results_open as a JSON array and never written to the file.
  std::string roots = "[\"/r\"]";
  StoreCounters counters;
  std::uint64_t failed_paths = 0;
  std::uint64_t dirs_analyzed = 0;
  std::uint64_t dirs_incomplete = 0;
  bool pair_limit_hit = false;
};

// Writes the results file at path.
inline void write_results_file(const std::string& path, const ResultsSpec& spec) {
  std::vector<StoreGroup> groups;
  for (const GroupSpec& g : spec.groups) {
    StoreGroup sg;
    std::fill(std::begin(sg.digest), std::end(sg.digest), g.digest_byte);
    sg.size = g.size;
    for (const FileSpec& f : g.files) sg.files.push_back({f.path, f.mtime, f.link_key});
    // The writer stores file count - 1 - (units - 1) as the linked copies.
    sg.storage_units = g.files.size() - g.linked_copies;
    groups.push_back(std::move(sg));
  }
  StoreFolderAnalysis fa;
  for (const SetSpec& s : spec.sets) {
    StoreSet ss;
    std::fill(std::begin(ss.digest), std::end(ss.digest), s.digest_byte);
    ss.bytes = s.bytes;
    ss.file_count = s.file_count;
    for (const FolderSpec& f : s.folders) {
      ss.folders.push_back(
          {f.path, f.newest_mtime, f.skipped_entries, f.exclusive_bytes, f.storage_class});
    }
    fa.sets.push_back(std::move(ss));
  }
  fa.overlaps = spec.overlaps;
  fa.dirs_analyzed = spec.dirs_analyzed;
  fa.dirs_incomplete = spec.dirs_incomplete;
  fa.pair_limit_hit = spec.pair_limit_hit;
  StoreInput in;
  in.groups = &groups;
  in.counters = spec.counters;
  in.failed_paths = spec.failed_paths;
  // Sets or overlaps bring in the folder analysis even when folder_analysis is false. The flag
  // alone matters for an analysis that ran and found nothing.
  if (spec.folder_analysis || !spec.sets.empty() || !spec.overlaps.empty()) in.folders = &fa;
  // A failed assertion leaves only this helper, so the caller carries on and the open that follows
  // reports its own failure.
  ASSERT_EQ(results_store_write(path, in), err::kOk);
  // Header fields the writer fills itself.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::uint8_t at[8];
  store_i64(at, spec.generated_at);
  f.seekp(hdr::kGeneratedAt);
  f.write(reinterpret_cast<const char*>(at), 8);
  // Zeroing the 16 bytes of offset and count makes the table read as absent, although the writer
  // stored one for the folders.
  if (!spec.exclusive_bytes) {
    const char zeros[16] = {};
    f.seekp(hdr::kExclusiveBytes);
    f.write(zeros, 16);
  }
}

// Overwrites 4 bytes of the results file at offset.
inline void patch_u32(const std::string& path, std::uint64_t offset, std::uint32_t value) {
  // Opening for both reading and writing keeps the existing contents; writing alone would truncate
  // the file.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::uint8_t at[4];
  store_u32(at, value);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(at), 4);
}

// Writes and opens a results file in the tree.
inline SessionPtr open_results(const vorpane::testing::TempTree& t, const ResultsSpec& spec,
                               const char* name = "last.vps") {
  const std::string path = t.path(name);
  write_results_file(path, spec);
  SessionPtr s(results_open(path.c_str(), spec.roots.c_str()));
  // A failed open is recorded but null is still returned, so a test has to check the pointer
  // before using it.
  EXPECT_NE(s, nullptr);
  return s;
}

// Copies the answer, so the text outlives the session's buffer. A null answer becomes "NULL: "
// plus the last message, which makes a failed comparison show the reason.
inline std::string answer_or_message(ResultsSession* s, const char* answer) {
  if (answer != nullptr) return answer;
  const char* m = results_last_message(s);
  return std::string("NULL: ") + (m != nullptr ? m : "");
}

}  // namespace vorpane::engine::testing

#endif  // VORPANE_TESTS_ENGINE_RESULTS_FIXTURE_H_
