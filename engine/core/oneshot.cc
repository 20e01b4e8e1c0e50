// engine_run and the JSON folder comparison.
#include "core/oneshot.h"

#include <charconv>
#include <iterator>
#include <memory>
#include <new>
#include <optional>

#include "core/c_guard.h"
#include "core/handle.h"
#include "core/json.h"
#include "core/paths.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

namespace {

// The work of one mode: the JSON text of the run, or nullopt on any failure (cancellation
// included). Throws std::bad_alloc.
using OneShotBody = std::optional<std::string> (*)(EngineHandle& h);

void append_number(std::string& out, std::uint64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// A human-readable size between double quotes.
void append_human_size(std::string& out, std::uint64_t bytes) {
  char buf[64];
  out.push_back('"');
  out.append(format_size_short(bytes, buf));
  out.push_back('"');
}

// A time as "YYYY-MM-DDTHH:MM:SSZ" between double quotes; times before 1970 as second 0.
void append_timestamp(std::string& out, std::int64_t seconds) {
  char buf[24];
  out.push_back('"');
  out.append(format_utc_timestamp(seconds, buf));
  out.push_back('"');
}

// A digest as 64 lower-case hexadecimal digits between double quotes, first byte first.
void append_digest(std::string& out, const std::uint8_t (&digest)[kDigestBytes]) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const std::uint8_t b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  out.push_back('"');
}

// Ends one member of a list: "," and a line feed after all but the last, a line feed after it.
void end_item(std::string& out, std::size_t i, std::size_t count) {
  if (i + 1 < count) out.push_back(',');
  out.push_back('\n');
}

// The board after a successful run: its work counters at 0 (files found keeps its value) and
// the phase done.
void finish_board(ProgressBoard& board) {
  board.done.store(0, std::memory_order_relaxed);
  board.total.store(0, std::memory_order_relaxed);
  board.bytes_done.store(0, std::memory_order_relaxed);
  board.bytes_total.store(0, std::memory_order_relaxed);
  board.phase.store(ENGINE_PHASE_DONE, std::memory_order_relaxed);
}

void write_summary(std::string& out, const ScanSummary& s) {
  struct Member {
    const char* key;  // with its quotes, colon and space
    std::uint64_t value;
    bool human;  // written as a human-readable size
  };
  const Member members[] = {
      {"\"files_scanned\": ", s.files_scanned, false},
      {"\"bytes_scanned\": ", s.bytes_scanned, false},
      {"\"bytes_scanned_human\": ", s.bytes_scanned, true},
      {"\"duplicate_groups\": ", s.duplicate_groups, false},
      {"\"duplicate_files\": ", s.duplicate_files, false},
      {"\"space_savings\": ", s.space_savings, false},
      {"\"space_savings_human\": ", s.space_savings, true},
      {"\"excluded_entries\": ", s.excluded_entries, false},
      {"\"overlapping_roots\": ", s.overlapping_roots, false},
      {"\"empty_files\": ", s.empty_files, false},
      {"\"unique_size_files\": ", s.unique_size_files, false},
      {"\"size_groups\": ", s.size_groups, false},
      {"\"candidate_files\": ", s.candidate_files, false},
      {"\"quick_hash_jobs\": ", s.quick_hash_jobs, false},
      {"\"full_hash_jobs\": ", s.full_hash_jobs, false},
      {"\"dataless_skipped\": ", s.dataless_skipped, false},
      {"\"dataless_bytes\": ", s.dataless_bytes, false},
      {"\"clone_hash_skips\": ", s.clone_hash_skips, false},
  };
  out.append("  \"summary\": {\n");
  for (std::size_t i = 0; i < std::size(members); ++i) {
    out.append("    ");
    out.append(members[i].key);
    if (members[i].human) {
      append_human_size(out, members[i].value);
    } else {
      append_number(out, members[i].value);
    }
    end_item(out, i, std::size(members));
  }
  out.append("  },\n");
}

void write_group(std::string& out, const DuplicateGroup& g) {
  out.append("    {\n      \"hash\": ");
  append_digest(out, g.digest);
  out.append(",\n      \"size\": ");
  append_number(out, g.size);
  out.append(",\n      \"size_human\": ");
  append_human_size(out, g.size);
  out.append(",\n      \"count\": ");
  append_number(out, g.members.size());
  out.append(",\n      \"savings\": ");
  append_number(out, g.bytes_freed);
  out.append(",\n      \"savings_human\": ");
  append_human_size(out, g.bytes_freed);
  out.append(",\n      \"files\": [\n");
  for (std::size_t i = 0; i < g.members.size(); ++i) {
    out.append("        {\n          \"path\": ");
    json_append_string(out, g.members[i].path_view());
    out.append(",\n          \"mtime\": ");
    append_timestamp(out, g.members[i].mtime);
    out.append("\n        }");
    end_item(out, i, g.members.size());
  }
  out.append("      ]\n    }");
}

void write_folder_set(std::string& out, const FolderSet& set) {
  out.append("      {\n        \"digest\": ");
  append_digest(out, set.digest);
  out.append(",\n        \"count\": ");
  append_number(out, set.members.size());
  out.append(",\n        \"file_count\": ");
  append_number(out, set.files);
  out.append(",\n        \"bytes\": ");
  append_number(out, set.bytes);
  out.append(",\n        \"bytes_human\": ");
  append_human_size(out, set.bytes);
  out.append(",\n        \"reclaimable\": ");
  append_number(out, set.reclaimable);
  out.append(",\n        \"reclaimable_human\": ");
  append_human_size(out, set.reclaimable);
  out.append(",\n        \"dirs\": [\n");
  for (std::size_t i = 0; i < set.members.size(); ++i) {
    const FolderSetMember& m = set.members[i];
    out.append("          { \"path\": ");
    json_append_string(out, m.path);
    out.append(", \"newest_mtime\": ");
    append_timestamp(out, m.newest_mtime);
    out.append(", \"skipped_entries\": ");
    append_number(out, m.skipped_entries);
    out.append(" }");
    end_item(out, i, set.members.size());
  }
  out.append("        ]\n      }");
}

const char* relation_name(OverlapRelation r) {
  switch (r) {
    case OverlapRelation::kSameContent:
      return "same_content";
    case OverlapRelation::kAInB:
      return "a_in_b";
    case OverlapRelation::kBInA:
      return "b_in_a";
    case OverlapRelation::kOverlap:
      break;
  }
  return "overlap";
}

void write_overlap(std::string& out, const FolderOverlap& pair) {
  out.append("      {\n        \"relation\": \"");
  out.append(relation_name(pair.relation));
  out.append("\",\n");
  write_overlap_side(out, 'a', pair.a);
  out.append(",\n");
  write_overlap_side(out, 'b', pair.b);
  out.append("\n      }");
}

void write_directories(std::string& out, const FolderAnalysis& f) {
  out.append("  \"directories\": {\n    \"analyzed\": ");
  append_number(out, f.dirs_analyzed);
  out.append(",\n    \"incomplete\": ");
  append_number(out, f.dirs_incomplete);
  out.append(",\n    \"identical_sets\": [");
  if (!f.sets.empty()) {
    out.push_back('\n');
    for (std::size_t i = 0; i < f.sets.size(); ++i) {
      if (i > 0) out.append(",\n");
      write_folder_set(out, f.sets[i]);
    }
    out.append("\n    ");
  }
  out.append("],\n    \"overlaps\": [");
  if (!f.overlaps.empty()) {
    out.push_back('\n');
    for (std::size_t i = 0; i < f.overlaps.size(); ++i) {
      if (i > 0) out.append(",\n");
      write_overlap(out, f.overlaps[i]);
    }
    out.append("\n    ");
  }
  out.append("]\n  }\n");
}

// The comparison of the handle's first two roots, as its JSON text; nullopt on any failure.
std::optional<std::string> run_folder_comparison(EngineHandle& h) {
  FolderCompareOptions options;
  options.config = h.config;
  options.config.progress_board = &h.progress_board;
  options.chunk_size = kCompareChunkBytes;
  Result<FolderCompareResult> compared = compare_folder_trees(options, h.roots[0], h.roots[1]);
  if (!compared) return std::nullopt;
  finish_board(h.progress_board);
  std::string text;
  write_folder_compare_json(text, compared.value());
  return text;
}

// A little more than the text of the groups needs, so that the report's text is allocated once
// (growth by doubling would copy it repeatedly and hold two copies at the last step). Pages of
// the reserve that are never written are never touched.
std::size_t duplicates_report_size_hint(std::span<const DuplicateGroup> groups) {
  constexpr std::size_t kHead = 4096;      // the summary and the lines around the groups
  constexpr std::size_t kPerGroup = 320;   // hash, sizes, counts and brackets
  constexpr std::size_t kPerMember = 112;  // the member's lines without its path
  std::size_t n = kHead;
  for (const DuplicateGroup& g : groups) {
    n += kPerGroup;
    // A path's escapes can take up to six bytes per byte; they are rare, so the reserve counts
    // one and the text grows in the rare case it must.
    for (const GroupMember& m : g.members) n += kPerMember + m.path_len;
  }
  return n;
}

// A duplicate scan of all the handle's roots with the handle's settings, as the JSON duplicates
// report; nullopt on any failure (cancellation included).
std::optional<std::string> run_duplicates_report(EngineHandle& h) {
  struct ScanOwner {
    ScanResult r;
    ~ScanOwner() { scan_result_deinit(r); }
  } scan;
  scan.r.config = duplicate_run_config(h);
  if (run_duplicate_scan(scan.r, h.roots) != err::kOk) return std::nullopt;
  // The report needs the groups (whose members point into the arenas) and the folder analysis,
  // not the entry list: freeing it first keeps the scan's largest block and the report's text
  // from being held at the same time.
  std::vector<WalkEntry>().swap(scan.r.entries);
  platform::release_free_memory();
  std::string text;
  text.reserve(duplicates_report_size_hint(scan.r.groups));
  write_duplicates_report(text, scan.r.groups, scan.r.summary,
                          scan.r.folder_analysis_present ? &scan.r.folder_analysis : nullptr,
                          platform::unix_seconds());
  finish_board(h.progress_board);
  return text;
}

}  // namespace

void write_path_array(std::string& out, std::string_view name,
                      const std::vector<std::string>& paths) {
  out.append("  ");
  json_append_string(out, name);
  out.append(": [");
  if (!paths.empty()) {
    out.push_back('\n');
    for (std::size_t i = 0; i < paths.size(); ++i) {
      out.append("    ");
      json_append_string(out, paths[i]);
      if (i + 1 < paths.size()) out.push_back(',');
      out.push_back('\n');
    }
    out.append("  ");
  }
  out.push_back(']');
}

void write_folder_compare_json(std::string& out, const FolderCompareResult& r) {
  const bool identical = r.only_in_a.empty() && r.only_in_b.empty() && r.modified.empty();
  out.append("{\n  \"folder_a\": ");
  json_append_string(out, r.folder_a);
  out.append(",\n  \"folder_b\": ");
  json_append_string(out, r.folder_b);
  out.append(",\n  \"is_identical\": ");
  out.append(identical ? "true" : "false");
  out.append(",\n  \"summary\": {\n    \"identical_count\": ");
  append_number(out, r.identical.size());
  out.append(",\n    \"only_in_a_count\": ");
  append_number(out, r.only_in_a.size());
  out.append(",\n    \"only_in_b_count\": ");
  append_number(out, r.only_in_b.size());
  out.append(",\n    \"modified_count\": ");
  append_number(out, r.modified.size());
  out.append("\n  },\n");
  write_path_array(out, "identical", r.identical);
  out.append(",\n");
  write_path_array(out, "only_in_a", r.only_in_a);
  out.append(",\n");
  write_path_array(out, "only_in_b", r.only_in_b);
  out.append(",\n");
  write_path_array(out, "modified", r.modified);
  out.append("\n}\n");
}

void write_duplicates_report(std::string& out, std::span<const DuplicateGroup> groups,
                             const ScanSummary& summary, const FolderAnalysis* folders,
                             std::int64_t generated_at) {
  out.append("{\n  \"report_type\": \"duplicates\",\n  \"generated_at\": ");
  append_timestamp(out, generated_at);
  out.append(",\n  \"scan_duration_ms\": ");
  append_number(out, summary.scan_time_ns / 1'000'000);
  out.append(",\n");
  write_summary(out, summary);
  out.append("  \"groups\": [\n");
  for (std::size_t i = 0; i < groups.size(); ++i) {
    write_group(out, groups[i]);
    end_item(out, i, groups.size());
  }
  out.append("  ]");
  if (folders == nullptr) {
    out.append("\n}\n");
    return;
  }
  out.append(",\n");
  write_directories(out, *folders);
  out.append("}\n");
}

void write_overlap_side(std::string& out, char name, const OverlapSide& side) {
  out.append("        \"");
  out.push_back(name);
  out.append("\": {\n          \"path\": ");
  json_append_string(out, side.path);
  out.append(",\n          \"files\": ");
  append_number(out, side.files);
  out.append(",\n          \"bytes\": ");
  append_number(out, side.bytes);
  out.append(",\n          \"bytes_human\": ");
  append_human_size(out, side.bytes);
  out.append(",\n          \"newest_mtime\": ");
  append_timestamp(out, side.newest_mtime);
  out.append(",\n          \"skipped_entries\": ");
  append_number(out, side.skipped_entries);
  out.append(",\n          \"complete\": ");
  out.append(side.complete ? "true" : "false");
  out.append(",\n          \"identical_copies\": ");
  append_number(out, side.identical_copies);
  out.append(",\n          \"shared_files\": ");
  append_number(out, side.shared_files);
  out.append(",\n          \"shared_bytes\": ");
  append_number(out, side.shared_bytes);
  out.append(",\n          \"only_count\": ");
  append_number(out, side.only_count);
  out.append(",\n          \"only\": [");
  for (std::size_t i = 0; i < side.only_paths.size(); ++i) {
    out.append(i > 0 ? ",\n            " : "\n            ");
    json_append_string(out, side.only_paths[i]);
  }
  if (!side.only_paths.empty()) out.append("\n          ");
  out.append("]\n        }");
}

}  // namespace vorpane::engine

using vorpane::engine::guarded;
using vorpane::engine::ScanMode;

extern "C" const char* engine_run(EngineHandle* h) {
  if (h == nullptr) return nullptr;
  // A one-shot run never sets the handle's last message: its failures are told by NULL alone.
  return guarded<const char*>(nullptr, nullptr, [h]() -> const char* {
    h->run_report.reset();
    vorpane::engine::OneShotBody body = nullptr;
    switch (h->scan_mode) {
      case ScanMode::kDuplicates:
        body = vorpane::engine::run_duplicates_report;
        break;
      case ScanMode::kCompare:
        if (h->roots.size() >= 2) body = vorpane::engine::run_folder_comparison;
        break;
      default:
        // The disk-space mode has no one-shot run; the board is left as it is.
        break;
    }
    if (body == nullptr) return nullptr;
    vorpane::engine::ProgressBoard& board = h->progress_board;
    // The cancel byte is kept, so a cancel asked for before the run still stops it; every
    // outcome clears it.
    board.reset_for_run();
    struct ClearCancel {
      vorpane::engine::ProgressBoard& board;
      ~ClearCancel() { board.cancel.store(0, std::memory_order_relaxed); }
    } clear_cancel{board};
    std::optional<std::string> text = body(*h);
    if (!text) return nullptr;
    h->run_report = std::make_unique<std::string>(std::move(*text));
    return h->run_report->c_str();
  });
}
