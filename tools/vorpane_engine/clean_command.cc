// The "clean" subcommand: one engine_clean_scan on a fresh handle, its query built from the
// options and roots.
#include "clean_command.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "command_support.h"
#include "vorpane/engine.h"

namespace {

// Turns the command line into one JSON query, hands it to engine_clean_scan and prints the report
// that comes back. Parsing finishes before a handle is made, so wrong arguments answer 2 without
// touching the engine. A null handle or a null report answers 1 with a message on standard error.
constexpr char kUsage[] = "usage: vorpane-engine clean [--older S] [--main-root P]... ROOT...\n";

void append_list(std::string& query, std::string_view key, const std::vector<std::string>& items) {
  vorpane::engine::json_append_string(query, key);
  query += ':';
  vorpane::engine::json_append_string_array(query, items);
}

}  // namespace

int clean_command(int argc, char** argv) {
  std::vector<std::string> roots;
  std::vector<std::string> main_roots;
  std::string older;
  bool options = true;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    const bool has_value = i + 1 < argc;
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--older" && has_value) {
      const std::string_view v(argv[++i]);
      std::int64_t n = 0;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
      // The number must fill the whole argument: 90 passes, 90d leaves r.ptr at the d, and a value
      // beyond 64 bits sets r.ec.
      if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size()) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      // Written back from the parsed number, so 007 enters the query as 7; JSON allows no leading
      // zeros.
      older = std::to_string(n);
    } else if (options && arg == "--main-root" && has_value) {
      main_roots.emplace_back(argv[++i]);
    } else if (options && arg.starts_with("--")) {
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      // The first root ends option parsing, so a later --older is taken as a root.
      options = false;
      roots.emplace_back(arg);
    }
  }
  if (roots.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string query = "{";
  append_list(query, "roots", roots);
  query += ',';
  append_list(query, "main_roots", main_roots);
  // The member is left out when --older was not given; --older 0 still sends 0.
  if (!older.empty()) query += ",\"older_s\":" + older;
  query += '}';

  EngineHandle* h = engine_handle_new();
  if (h == nullptr) {
    std::fputs("vorpane-engine clean: out of memory\n", stderr);
    return 1;
  }
  HandleFree free_handle{h};
  const char* report = engine_clean_scan(h, query.c_str());
  if (report == nullptr) {
    const char* why = engine_last_message(h);
    std::fprintf(stderr, "vorpane-engine clean: %s\n", why != nullptr ? why : "failed");
    return 1;
  }
  std::fputs(report, stdout);
  return 0;
}
