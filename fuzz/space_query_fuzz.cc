// Fuzzes the disk-space queries over damaged results files: the bytes are written to a file,
// opened as a results session, and the overview, a few folder listings, the largest items, the
// skipped entries and the suggestions are asked for. Every
// answer must be a text or a refusal, never a crash or a read outside the mapped file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vorpane/engine.h"

namespace {

const std::string& scratch_path() {
  static const std::string path = [] {
    char name[] = "/tmp/vorpane-space-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = scratch_path();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  ResultsSession* s = results_open(path.c_str(), nullptr);
  unlink(path.c_str());  // the session keeps its mapping; nothing is left behind at the end
  if (s == nullptr) return 0;
  (void)engine_space_overview(s);
  const char* queries[] = {
      "{}",
      R"({"depth":3,"limit":500,"nested_limit":60})",
      R"({"by":"type","per_group":5})",
      R"({"by":"size","offset":2})",
      R"({"node":1,"depth":2})",
      R"({"path":"/"})",
  };
  for (const char* q : queries) (void)engine_space_children(s, q);
  const char* item_queries[] = {
      "{}",
      R"({"kind":"folders","limit":200})",
      R"({"type":"code","node":1})",
      R"({"reason":"denied","offset":1})",
      R"({"now":1700000000,"stale_days":1,"stale_min_bytes":0})",
  };
  for (const char* q : item_queries) {
    (void)engine_space_largest(s, q);
    (void)engine_space_skipped(s, q);
    (void)engine_space_suggest(s, q);
  }
  results_close(s);
  return 0;
}
