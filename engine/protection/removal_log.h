// The set of paths removed since a scan, and its mirror "<name>.removed.json" beside the results
// file, so that every view leaves removed paths out across restarts without a new scan.
#ifndef VORPANE_ENGINE_PROTECTION_REMOVAL_LOG_H_
#define VORPANE_ENGINE_PROTECTION_REMOVAL_LOG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vorpane::engine {

struct BytesHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct RemovedSet {
  static constexpr std::uint64_t kCap = 100000;

  std::unordered_set<std::string, BytesHash, std::equal_to<>> paths;  // exact bytes
  std::uint64_t generation = 0;  // raised on every reload and every append
  std::optional<std::string> log_path;
  // The id of the scan the set belongs to (the results file's), written into the log so that a
  // log is never read beside another scan's results; empty for results without one.
  std::string scan_id;
  bool overflowed = false;  // reported as needs_rescan

  // True when the path, or a folder above it, was removed: a folder that went takes everything
  // below it along.
  bool contains(std::string_view path) const;
  // Adds one removed path; throws std::bad_alloc like the set itself.
  void add(std::string path);
  void clear();

 private:
  // lengths_[n]: some path in the set is n bytes long. Only such prefixes of a path are looked up.
  std::vector<bool> lengths_;
};

// Records the paths a removal removed: adds each (until the cap, or memory, runs out: then the
// set is emptied and marked overflowed for good), raises the generation, and rewrites the log
// file when the set has one. Answers true when the set has not overflowed.
bool append_removal_log(RemovedSet& set, const std::vector<std::string_view>& removed);

// The log file's text for the set: {"overflowed":...,"paths_b64":[...]}, with "scan":"<id>" added
// when the set has a scan id.
std::string removal_log_text(const RemovedSet& set);

// Loads the log at log_path into set (emptied first; generation raised) for the scan scan_id.
// fresh: the log is deleted instead (the results come from a new scan). Any unreadable or
// malformed log, and a log of another scan (a "scan" member other than scan_id; a log without one
// is read as before), leaves the set empty. The log path and the scan id are remembered for later
// appends. A failure to read or remove the log is told to the file fault sink.
void read_removed_log(RemovedSet& set, const std::string& log_path, bool fresh,
                      const std::string& scan_id = {});

}  // namespace vorpane::engine

#endif  // VORPANE_ENGINE_PROTECTION_REMOVAL_LOG_H_
