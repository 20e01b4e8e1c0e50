// Puts the benchmarks' results file of 1,000,000 groups where `vorpane --serve` restores the last
// duplicate scan from: "last.vps" in the "scans" folder of the application's cache folder (under
// XDG_CACHE_HOME, as the server finds it), with the scan's roots written beside it by the
// engine's own session opener. bench/ui_duplicates_bench.mjs runs it before starting the server.
//
//   ui_last_scan [SOURCE]   (default: /tmp/vorpane-ui-bench.vps, generated when missing)
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "commands/scan_session.h"
#include "lib/app_config.h"
#include "lib/results_api.h"
#include "million_groups.h"
#include "platform/freedesktop/folders.h"

int main(int argc, char** argv) {
  using namespace vorpane::shell;
  const std::string source = argc > 1 ? argv[1] : "/tmp/vorpane-ui-bench.vps";
  if (!vorpane::bench::ensure_million_groups(source)) return 1;

  vorpane::platform::SystemServices services(
      vorpane::platform::app_folders(app_config().identifier));
  auto target = scans_file_path(services, "last.vps");
  if (!target) {
    std::fprintf(stderr, "%s\n", error_message(target.error()).c_str());
    return 1;
  }
  const std::string& file = *target;
  std::error_code ec;
  std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "cannot copy %s to %s: %s\n", source.c_str(), file.c_str(),
                 ec.message().c_str());
    return 1;
  }
  // Opening with the roots writes them beside the file, as a finished scan does.
  const ResultsEntries& entries = engine_results_entries();
  const std::vector<std::string> roots{"/home/user"};
  auto opened = open_results_file(entries, file, &roots);
  if (!opened) {
    std::fprintf(stderr, "%s\n", error_message(opened.error()).c_str());
    return 1;
  }
  entries.close(*opened);
  std::printf("%s\n", file.c_str());
  return 0;
}
