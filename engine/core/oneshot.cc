// engine_run and the JSON folder comparison.
#include "core/oneshot.h"

#include <charconv>
#include <memory>
#include <new>
#include <optional>

#include "core/c_guard.h"
#include "core/handle.h"
#include "core/json.h"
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

// The comparison of the handle's first two roots, as its JSON text; nullopt on any failure.
std::optional<std::string> run_folder_comparison(EngineHandle& h) {
  FolderCompareOptions options;
  options.config = h.config;
  options.config.progress_board = &h.progress_board;
  options.chunk_size = kCompareChunkBytes;
  Result<FolderCompareResult> compared = compare_folder_trees(options, h.roots[0], h.roots[1]);
  if (!compared) return std::nullopt;
  ProgressBoard& board = h.progress_board;
  board.done.store(0, std::memory_order_relaxed);
  board.total.store(0, std::memory_order_relaxed);
  board.bytes_done.store(0, std::memory_order_relaxed);
  board.bytes_total.store(0, std::memory_order_relaxed);
  board.phase.store(ENGINE_PHASE_DONE, std::memory_order_relaxed);
  std::string text;
  write_folder_compare_json(text, compared.value());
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
      case ScanMode::kCompare:
        if (h->roots.size() >= 2) body = vorpane::engine::run_folder_comparison;
        break;
      default:
        // No other mode has a one-shot run in this build; the board is left as it is.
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
