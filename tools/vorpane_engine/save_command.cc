// vorpane-engine save: runs engine_run_and_save with options from the command line.
#include "save_command.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_support.h"
#include "vorpane/engine.h"

namespace {

// Sets up a handle from the command line, runs one scan through engine_run_and_save and reports
// how it went. save_command_to applies each setting to the handle as it reads it, but holds the
// roots back until the whole line has parsed and --out and a root are known. Wrong arguments
// answer 2; a refused root or a nonzero run status answers 1.
int usage(std::FILE* err) {
  std::fputs(
      "usage: vorpane-engine save [--space] --out FILE [--threads N] [--analyze-dirs] [--sha256]\n"
      "                           [--min-size B] [--no-hidden] ROOT...\n",
      err);
  return 2;
}

// strtoull stops at the first character it cannot use, so 12k fails the end check and an empty
// text leaves end at text. The minus check is there because strtoull accepts -1 and wraps it to
// the largest value.
bool parse_number(const char* text, unsigned long long* out) {
  char* end = nullptr;
  *out = std::strtoull(text, &end, 10);
  return end != text && *end == '\0' && text[0] != '-';
}

}  // namespace

int save_command_to(int argc, char** argv, std::FILE* out_stream, std::FILE* err) {
  EngineHandle* h = engine_handle_new();
  if (h == nullptr) {
    std::fputs("vorpane-engine save: out of memory\n", err);
    return 1;
  }
  HandleFree free_handle{h};
  std::string out;
  std::vector<const char*> roots;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    unsigned long long n = 0;
    if (a == "--space") {
      engine_set_mode(h, ENGINE_MODE_SPACE);
    } else if (a == "--analyze-dirs") {
      engine_set_analyze_dirs(h, 1);
    } else if (a == "--sha256") {
      engine_set_use_sha256(h, 1);
    } else if (a == "--no-hidden") {
      engine_set_include_hidden(h, 0);
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--threads" && i + 1 < argc && parse_number(argv[i + 1], &n)) {
      engine_set_threads(h, static_cast<uint32_t>(n));
      // Skips the value only once it has parsed; a missing or malformed one fails the condition
      // above and reaches the "--" branch, which prints the usage.
      ++i;
    } else if (a == "--min-size" && i + 1 < argc && parse_number(argv[i + 1], &n)) {
      engine_set_min_size(h, n);
      ++i;
    } else if (a.rfind("--", 0) == 0) {
      return usage(err);
    } else {
      roots.push_back(argv[i]);
    }
  }
  if (out.empty() || roots.empty()) return usage(err);
  for (const char* r : roots) {
    if (!add_root_or_say(h, r, "save", err)) return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  const int32_t status = engine_run_and_save(h, out.c_str());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  static const char* const kStatus[] = {"done", "failed", "cancelled", "mode cannot be saved"};
  // The range check keeps other statuses from indexing outside kStatus: 2 gives "cancelled", 4
  // gives "unknown".
  const char* word = status >= 0 && status <= 3 ? kStatus[status] : "unknown";
  std::fprintf(out_stream, "status %d (%s) in %.3f s\n", status, word, seconds);
  if (status != 0) {
    const char* message = engine_last_message(h);
    std::fprintf(err, "the scan was not saved to %s: %s\n", out.c_str(),
                 message != nullptr && *message != '\0' ? message : word);
    return 1;
  }
  return 0;
}

int save_command(int argc, char** argv) { return save_command_to(argc, argv, stdout, stderr); }
