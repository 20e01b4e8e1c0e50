// The "report" subcommand: the one-shot duplicates report (engine_run's text, written as it is
// produced) on a fresh handle with the handle's default settings (files of at least one byte,
// hidden files included, one worker per processor), changed only by the options given.
#include "report_command.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include "command_support.h"
#include "core/oneshot.h"
#include "vorpane/engine.h"

namespace {

constexpr char kUsage[] =
    "usage: vorpane-engine report [--threads N] [--analyze-dirs] [--sha256] [--min-size B] "
    "[--no-hidden] ROOT...\n";

// A whole decimal number, nothing else around it.
template <typename T>
bool parse_number(const char* text, T& value) {
  const std::string_view s(text);
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

int report_command_to(int argc, char** argv, std::FILE* out, std::FILE* err) {
  EngineHandle* h = engine_handle_new();
  if (h == nullptr) {
    std::fputs("vorpane-engine report: out of memory\n", err);
    return 1;
  }
  HandleFree free_handle{h};
  engine_set_mode(h, ENGINE_MODE_DUPLICATES);
  // Options come first; "--" or the first argument that is not an option starts the roots.
  int first_root = 0;
  bool usage_error = false;
  for (; first_root < argc && !usage_error; ++first_root) {
    const std::string_view arg(argv[first_root]);
    const char* value = first_root + 1 < argc ? argv[first_root + 1] : nullptr;
    if (arg == "--") {
      ++first_root;
      break;
    }
    if (!arg.starts_with("--")) break;
    if (arg == "--analyze-dirs") {
      engine_set_analyze_dirs(h, 1);
    } else if (arg == "--sha256") {
      engine_set_use_sha256(h, 1);
    } else if (arg == "--no-hidden") {
      engine_set_include_hidden(h, 0);
    } else if (arg == "--threads") {
      std::uint32_t n = 0;
      usage_error = value == nullptr || !parse_number(value, n);
      engine_set_threads(h, n);
      ++first_root;
    } else if (arg == "--min-size") {
      std::uint64_t n = 0;
      usage_error = value == nullptr || !parse_number(value, n);
      engine_set_min_size(h, n);
      ++first_root;
    } else {
      usage_error = true;
    }
  }
  if (usage_error || first_root >= argc) {
    std::fputs(kUsage, err);
    return 2;
  }
  for (int i = first_root; i < argc; ++i) {
    // The report has no place for a root that could not be walked, so a missing one is refused
    // here rather than left out in silence.
    if (!path_exists(argv[i])) {
      std::fprintf(err, "vorpane-engine report: %s: no such file or folder\n", argv[i]);
      return 1;
    }
    if (!add_root_or_say(h, argv[i], "report", err)) return 1;
  }
  // engine_run's text, written as it is produced rather than held whole.
  if (!vorpane::engine::write_duplicates_report_to(*h, out)) {
    std::fputs("vorpane-engine report: the scan failed\n", err);
    return 1;
  }
  return std::fflush(out) == 0 && std::ferror(out) == 0 ? 0 : 1;
}

int report_command(int argc, char** argv) { return report_command_to(argc, argv, stdout, stderr); }
