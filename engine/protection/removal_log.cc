// The removed-path set and its log file.
#include "protection/removal_log.h"

#include <new>

#include "base/base64.h"
#include "base/json.h"
#include "base/replace_file.h"
#include "platform/file_layer.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

std::string removal_log_text(const RemovedSet& set) {
  std::string out = set.overflowed ? R"({"overflowed":true,"paths_b64":[)"
                                   : R"({"overflowed":false,"paths_b64":[)";
  bool first = true;
  for (const std::string& p : set.paths) {
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    base64_append(out, p);
    out.push_back('"');
  }
  out.push_back(']');
  if (!set.scan_id.empty()) {
    out.append(R"(,"scan":)");
    json_append_string(out, set.scan_id);
  }
  out.push_back('}');
  return out;
}

namespace {

// Replaces the log through a temporary file and a rename, so a crash never leaves half a log.
void write_log(const std::string& path, const std::string& text) {
  if (const ErrorCode e = replace_file(path, text, owner_only_options())) {
    report_replace_fault("could not write the removal log", path, e);
  }
}

void overflow(RemovedSet& set) {
  set.overflowed = true;
  set.clear();
}

}  // namespace

bool RemovedSet::contains(std::string_view path) const {
  if (paths.empty()) return false;
  if (paths.find(path) != paths.end()) return true;
  for (std::size_t i = path.rfind('/'); i != std::string_view::npos && i > 0;
       i = path.rfind('/', i - 1)) {
    if (i < lengths_.size() && lengths_[i] && paths.find(path.substr(0, i)) != paths.end()) {
      return true;
    }
  }
  return false;
}

void RemovedSet::add(std::string path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t n = path.size();
  if (n >= lengths_.size()) lengths_.resize(n + 1, false);
  paths.insert(std::move(path));
  lengths_[n] = true;
}

void RemovedSet::clear() {
  paths.clear();
  lengths_.clear();
}

bool append_removal_log(RemovedSet& set, const std::vector<std::string_view>& removed) {
  for (std::string_view p : removed) {
    if (set.overflowed) break;
    if (set.paths.size() >= RemovedSet::kCap) {
      overflow(set);
      break;
    }
    try {
      set.add(std::string(p));
    } catch (const std::bad_alloc&) {
      overflow(set);
    }
  }
  ++set.generation;
  if (set.log_path) {
    try {
      write_log(*set.log_path, removal_log_text(set));
    } catch (const std::bad_alloc&) {
      // The text could not be built: the file stays as it was; the set in memory is right.
    }
  }
  return !set.overflowed;
}

namespace {

// Parses the log text into set, its scan id into scan_id ("" without one); false when the text is
// not the log's form.
bool parse_log(RemovedSet& set, std::string_view text, std::string& scan_id) {
  JsonReader r(text);
  auto t = r.next();
  if (!t || t.value() != JsonToken::kObjectBegin) return false;
  bool seen_overflowed = false, seen_paths = false, overflowed = false;
  std::vector<std::string> encoded;
  for (;;) {
    auto k = r.next();
    if (!k) return false;
    if (k.value() == JsonToken::kObjectEnd) break;
    const std::string key(r.text());
    if (key == "overflowed") {
      if (seen_overflowed) return false;
      seen_overflowed = true;
      auto v = r.next();
      if (!v || (v.value() != JsonToken::kTrue && v.value() != JsonToken::kFalse)) return false;
      overflowed = v.value() == JsonToken::kTrue;
    } else if (key == "paths_b64") {
      if (seen_paths) return false;
      seen_paths = true;
      auto v = r.next();
      if (!v || v.value() != JsonToken::kArrayBegin) return false;
      for (;;) {
        auto e = r.next();
        if (!e) return false;
        if (e.value() == JsonToken::kArrayEnd) break;
        if (e.value() != JsonToken::kString) return false;
        encoded.emplace_back(r.text());
      }
    } else if (key == "scan") {
      auto v = r.next();
      if (!v || v.value() != JsonToken::kString) return false;
      scan_id = r.text();
    } else if (r.skip_value() != err::kOk) {
      return false;
    }
  }
  if (r.expect_end() != err::kOk) return false;
  set.overflowed = overflowed;
  for (const std::string& e : encoded) {
    auto bytes = base64_decode(e);
    if (!bytes) continue;
    try {
      set.add(std::move(*bytes));
    } catch (const std::bad_alloc&) {
      break;  // the paths added so far stay
    }
  }
  return true;
}

}  // namespace

void read_removed_log(RemovedSet& set, const std::string& log_path, bool fresh,
                      const std::string& scan_id) {
  set.clear();
  set.overflowed = false;
  ++set.generation;
  set.scan_id = scan_id;
  set.log_path = log_path;
  if (fresh) {
    if (pf::unlink_file(log_path.c_str()) != 0 && pf::last_errno() != pf::errnum::kENOENT) {
      report_file_fault("could not remove the removal log", log_path, pf::last_errno());
    }
    return;
  }
  auto text = pf::read_file_capped(log_path.c_str(), 64ULL << 20, pf::WholeFile::kRegularNoLink);
  if (!text.ok()) {
    if (pf::last_errno() != pf::errnum::kENOENT || text.code() == err::kNotRegularFile) {
      report_read_fault("could not read the removal log", log_path, text.code());
    }
    return;
  }
  std::string log_scan;
  if (!parse_log(set, text.value(), log_scan)) {
    set.clear();
    set.overflowed = false;
    report_file_fault_text("the removal log " + log_path + " is malformed; it was not used");
  } else if (log_scan != scan_id) {
    // A log left by another scan (a save stopped between the results and their log), or one
    // without an id beside results that have one, is not these results' removals. A log of
    // earlier builds, without an id, is read only beside results of earlier builds.
    set.clear();
    set.overflowed = false;
  }
}

}  // namespace vorpane::engine
