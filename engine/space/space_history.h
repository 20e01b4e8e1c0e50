// The per-volume history of disk-space scans: one small JSON file per volume, named after the
// hash of its mount text, that keeps the newest 30 scans (their totals and largest folders down
// to three levels) and lets a scan be compared with the latest earlier scan of the same roots.
//
// The file is only ever replaced whole, through a temporary file of the writer's own and a rename.
// It is started afresh only when it is missing, larger than 64 MiB or not in the form below; a file
// that exists but cannot be read (permissions, an I/O error) is never written over.
#ifndef VORPANE_ENGINE_SPACE_SPACE_HISTORY_H_
#define VORPANE_ENGINE_SPACE_SPACE_HISTORY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/json.h"
#include "session/space_index.h"

namespace vorpane::engine {

inline constexpr std::size_t kHistoryEntries = 30;
inline constexpr std::size_t kHistoryFolders = 3000;
inline constexpr std::uint64_t kHistoryFileCap = 64ull << 20;
inline constexpr std::size_t kHistoryGrowth = 30;
inline constexpr std::size_t kHistoryShrink = 15;

struct HistoryFolder {
  std::string path;
  std::uint64_t bytes = 0;
};

// One recorded scan.
struct HistoryEntry {
  std::int64_t generated_at = 0;  // milliseconds since 1970 UTC
  std::vector<std::string> roots;
  std::uint64_t total = 0;
  std::uint64_t free = 0;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t types[kTypeCategoryCount] = {};
  std::vector<HistoryFolder> folders;  // largest first
  // Folders (at most three levels down) with fewer bytes were left out of folders; 0 in a file
  // written before it was kept, then worked out again (history_floor).
  std::uint64_t floor = 0;
};

// The bytes under which the entry's scan left folders out: its floor when kept, else what it was
// then: the threshold of its bytes, or just above its smallest folder when the list is full.
std::uint64_t history_floor(const HistoryEntry& entry);

struct HistoryFile {
  std::string mount;
  std::vector<HistoryEntry> entries;  // oldest first
};

// Reads a history file's text: {"version","mount","entries"} with every key optional, unknown
// keys skipped at every level, a key given twice refused, and nothing after the object but white
// space. Any refusal is a JSON reading code.
[[nodiscard]] Result<HistoryFile> parse_history_file(std::string_view text);

// The file's compact text (keys in a fixed order).
std::string history_file_text(const HistoryFile& file);

// "<folder>/space-history-<16 hex digits of the mount's hash>.json": the name joined to folder
// without its trailing "/" (platform/path_text.h), so "/" gives "/space-history-...".
std::string history_file_path(std::string_view folder, std::string_view repaired_mount);

struct HistoryRequest {
  std::string_view folder;  // absolute
  const std::vector<std::string>* roots = nullptr;
  std::int64_t generated_at = 0;  // milliseconds
};

// Records the scan in its volume's history file (unless it is already there) and writes the
// answer {mount, current, previous, entries, growth, shrink}. kOutOfRange for a mount or folder
// outside the section, kOutOfMemory; a history file that cannot be read or written is no error.
[[nodiscard]] ErrorCode write_space_history(const SpaceSection& section, JsonWriter& w,
                                            const HistoryRequest& request);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_SPACE_SPACE_HISTORY_H_
