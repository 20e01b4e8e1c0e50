// The request records of the disk-space results (the folder listing, the largest items, the
// clean-up suggestions, the skipped places, the Disk Space Report) and of a disk-space removal:
// their structs, their enumerations' names and their fields, each written once here, for the
// shell and the engine's entries alike (base/record_reader.h reads them).
#ifndef VORPANE_ENGINE_BASE_SPACE_REQUESTS_H_
#define VORPANE_ENGINE_BASE_SPACE_REQUESTS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record_reader.h"
#include "base/request_records.h"

namespace vorpane::engine {

// The file types' names, by code ("media" ... "other").
inline constexpr std::size_t kTypeNameCount = 7;
inline constexpr std::string_view kTypeNames[kTypeNameCount] = {
    "media", "documents", "code", "archives", "applications", "system", "other"};

// The names of the reasons a scan skips a place, by code.
inline constexpr std::size_t kSkipReasonNameCount = 9;
inline constexpr std::string_view kSkipReasonNames[kSkipReasonNameCount] = {
    "unreadable",  "denied",      "privacy",  "partial", "other_volume",
    "app_library", "credentials", "excluded", "trash"};

enum class ChildrenGrouping : std::uint8_t { kFolder = 0, kType = 1, kSize = 2 };
enum class LargestKind : std::uint8_t { kFiles = 0, kFolders = 1 };

EnumNames enum_names(ChildrenGrouping);
EnumNames enum_names(LargestKind);

// A folder contents query. The caps (500 items, 200 per group, 60 per nested listing, depth 1 to
// 3) are applied by the listing, not here.
struct SpaceChildrenQuery {
  std::optional<std::uint32_t> node;
  std::optional<std::string> path;
  ChildrenGrouping by = ChildrenGrouping::kFolder;
  std::uint64_t limit = 150;
  std::uint64_t per_group = 40;
  std::uint8_t depth = 1;
  std::uint64_t nested_limit = 16;
  std::uint64_t offset = 0;
  std::optional<std::string> group;

  friend bool operator==(const SpaceChildrenQuery&, const SpaceChildrenQuery&) = default;
};

// A largest-items query.
struct SpaceLargestQuery {
  std::optional<std::uint32_t> node;
  std::optional<std::string> path;
  LargestKind kind = LargestKind::kFiles;
  std::optional<std::uint8_t> type;  // a file type's code; only with kind files
  std::uint64_t limit = 100;

  friend bool operator==(const SpaceLargestQuery&, const SpaceLargestQuery&) = default;
};

// A clean-up suggestions query.
struct SpaceSuggestQuery {
  std::optional<std::uint32_t> node;
  std::optional<std::string> path;
  std::uint64_t limit = 50;
  std::uint32_t stale_days = 365;  // 0 turns the stale-file kind off
  std::uint64_t stale_min_bytes = 104857600;
  std::optional<std::int64_t> now;  // seconds since 1970; none: the clock

  friend bool operator==(const SpaceSuggestQuery&, const SpaceSuggestQuery&) = default;
};

// A skipped-places query.
struct SpaceSkippedQuery {
  std::optional<std::uint32_t> node;
  std::optional<std::string> path;
  std::optional<std::uint8_t> reason;  // a skip reason's code
  std::uint64_t limit = 100;
  std::uint64_t offset = 0;

  friend bool operator==(const SpaceSkippedQuery&, const SpaceSkippedQuery&) = default;
};

// The Disk Space Report's query.
struct SpaceReportQuery {
  std::optional<std::uint32_t> node;
  std::optional<std::string> path;
  std::optional<std::uint8_t> type;  // a file type's code
  std::uint64_t contents = 50;       // at most 500 are asked for
  std::uint64_t folders = 50;        // at most 200
  std::uint64_t files = 100;         // at most 200
  ReportUnits units = ReportUnits::kBinary;
  std::int32_t utc_offset = 0;             // a number, or a string of its digits, in every form
  std::optional<std::string> volume_name;  // an empty text counts as given

  friend bool operator==(const SpaceReportQuery&, const SpaceReportQuery&) = default;
};

// One file or folder of the disk-space results to move to the Trash: `kind` "dir" or "file".
struct SpaceTrashItem {
  bool folder = false;
  std::uint64_t id = 0;

  friend bool operator==(const SpaceTrashItem&, const SpaceTrashItem&) = default;
};

// A disk-space removal: {"items":[...]}.
struct SpaceTrashRequest {
  std::vector<SpaceTrashItem> items;

  friend bool operator==(const SpaceTrashRequest&, const SpaceTrashRequest&) = default;
};

bool read_members(RecordReader& r, SpaceChildrenQuery& record);
bool read_members(RecordReader& r, SpaceLargestQuery& record);
bool read_members(RecordReader& r, SpaceSuggestQuery& record);
bool read_members(RecordReader& r, SpaceSkippedQuery& record);
bool read_members(RecordReader& r, SpaceReportQuery& record);
bool read_members(RecordReader& r, SpaceTrashItem& record);
bool read_members(RecordReader& r, SpaceTrashRequest& record);

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_BASE_SPACE_REQUESTS_H_
