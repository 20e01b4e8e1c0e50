// The one-shot run (engine_run): does the work of a handle's mode entirely in memory and answers
// a JSON text instead of writing a results file.
//
// One-shot texts have a fixed layout that is part of their format: written line by line, two
// spaces of indentation per level, every line ended by one line feed, numbers as plain unsigned
// decimals, and every string escaped by json_append_string (so names that are not valid UTF-8
// still give valid JSON: each ill-formed sequence becomes U+FFFD).
#ifndef VORPANE_ENGINE_CORE_ONESHOT_H_
#define VORPANE_ENGINE_CORE_ONESHOT_H_

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/compare.h"
#include "core/duplicate_scan.h"
#include "core/folder_analysis.h"

struct EngineHandle;

namespace vorpane::engine {

// Appends one named list of the folder comparison: two spaces, the name as a key and "[";
// "]" at once when the list is empty; otherwise each path on its own line at four spaces
// ("," after all but the last) and "]" at two spaces. The caller ends the line.
// Throws std::bad_alloc.
void write_path_array(std::string& out, std::string_view name,
                      const std::vector<std::string>& paths);

// Appends the whole JSON folder comparison of a successful comparison. Throws std::bad_alloc.
void write_folder_compare_json(std::string& out, const FolderCompareResult& result);

// Appends the JSON duplicates report of a finished scan: the report type, generated_at (seconds
// since 1970, written as a UTC timestamp), the scan's duration and 17 counters (with the human
// sizes of bytes scanned and space savings), every group with every file in the scan's order,
// and, when folders is given, a "directories" object with every identical folder set and every
// overlapping pair. Without folders there is no "directories" key at all. Nothing is sorted or
// limited here. out grows once, by the text's exact size. Throws std::bad_alloc.
void write_duplicates_report(std::string& out, std::span<const DuplicateGroup> groups,
                             const ScanSummary& summary, const FolderAnalysis* folders,
                             std::int64_t generated_at);

// Appends one side of an overlapping pair at eight spaces: the side's name ('a' or 'b') as a key
// and its object, up to and including its closing "}" (the caller ends the line).
// Throws std::bad_alloc.
void write_overlap_side(std::string& out, char name, const OverlapSide& side);

// A streamed report of groups_in_pieces groups or more has its groups written on the scan's
// workers, in pieces of groups_per_piece (at least 1); a smaller one is written on the calling
// thread, in a few milliseconds, with no threads started and no pieces held. Tests make them small.
struct ReportPieces {
  std::size_t groups_in_pieces = 32768;
  std::size_t groups_per_piece = 256;
};

// The duplicates report engine_run answers in mode 0, written to out as it is produced rather
// than answered whole: the same text, for a caller that only passes it on (the command-line
// report), so that a report of hundreds of thousands of files is never held at once. Sets and
// clears the handle's board and cancel byte as engine_run does. false when the scan fails, is
// cancelled or runs out of memory before the text starts; a failed write is left to the
// stream's error indicator.
bool write_duplicates_report_to(EngineHandle& h, std::FILE* out, const ReportPieces& pieces = {});

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_CORE_ONESHOT_H_
