// Opening and closing results sessions, and the roots file beside a results file.
#include "session/session.h"

#include <memory>
#include <new>
#include <optional>

#include "base/c_guard.h"
#include "base/home_dir.h"
#include "base/json.h"
#include "base/replace_file.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

std::string side_file_path(std::string_view results_path, std::string_view suffix) {
  const std::size_t slash = results_path.rfind('/');
  const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view name = results_path.substr(name_at);
  const std::size_t dot = name.rfind('.');
  // A name whose only "." is its first character, or that has none, is used whole.
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  std::string out(results_path.substr(0, name_at));
  out.append(name).push_back('.');
  out.append(suffix);
  return out;
}

void widen_common_parent(std::optional<std::string>& running, std::string_view path) {
  const std::optional<std::string_view> found = pf::parent_folder(path);
  if (!found) return;
  const std::string_view parent = *found;
  if (!running) {
    running.emplace(parent);
    return;
  }
  std::string& run = *running;
  for (;;) {
    std::string_view r = run;
    if (r.size() > 1 && r.back() == '/') r.remove_suffix(1);
    if (r == "/") {
      if (!parent.empty() && parent.front() == '/') return;
    } else if (r.size() <= parent.size() && parent.substr(0, r.size()) == r &&
               (parent.size() == r.size() || parent[r.size()] == '/')) {
      return;
    }
    const std::size_t last = run.rfind('/');
    if (last == std::string::npos || last == 0) {
      run.assign(1, '/');  // not a literal: GCC 12 -O3 misreports -Wrestrict
      return;
    }
    std::string left = run.substr(0, last);
    const bool drive = left.size() == 2 && left[1] == ':' &&
                       ((left[0] >= 'a' && left[0] <= 'z') || (left[0] >= 'A' && left[0] <= 'Z'));
    if (drive) {
      left.push_back('/');
      if (run == left) {
        run.assign(1, '/');  // not a literal: GCC 12 -O3 misreports -Wrestrict
        return;
      }
    }
    run = std::move(left);
  }
}

namespace {

// The roots file: {"roots":[...],"scan":"<id>"} for results with a scan id, the bare array of
// earlier builds for results without one.
void write_roots_file(const std::string& path, const std::vector<std::string>& roots,
                      const std::string& scan_id) {
  std::string text;
  if (!scan_id.empty()) text.append(R"({"roots":)");
  json_append_string_array(text, roots);
  if (!scan_id.empty()) {
    text.append(R"(,"scan":)");
    json_append_string(text, scan_id);
    text.push_back('}');
  }
  if (const ErrorCode e = replace_file(path, text, owner_only_options())) {
    report_replace_fault("could not write the roots file", path, e);
  }
}

// The roots of a roots file's text, in either form, with the scan id it names ("" for none).
std::optional<std::vector<std::string>> parse_roots_file(std::string_view text,
                                                         std::string& scan_id) {
  scan_id.clear();
  if (!text.starts_with('{')) {
    auto roots = read_json_string_array(text);
    if (!roots) return std::nullopt;
    return std::move(roots.value());
  }
  JsonReader r(text);
  if (auto t = r.next(); !t || t.value() != JsonToken::kObjectBegin) return std::nullopt;
  std::optional<std::vector<std::string>> roots;
  for (;;) {
    auto k = r.next();
    if (!k) return std::nullopt;
    if (k.value() == JsonToken::kObjectEnd) break;
    const std::string key(r.text());
    if (key == "roots") {
      auto v = r.next();
      if (!v || v.value() != JsonToken::kArrayBegin) return std::nullopt;
      roots.emplace();
      for (;;) {
        auto e = r.next();
        if (!e) return std::nullopt;
        if (e.value() == JsonToken::kArrayEnd) break;
        if (e.value() != JsonToken::kString) return std::nullopt;
        roots->emplace_back(r.text());
      }
    } else if (key == "scan") {
      auto v = r.next();
      if (!v || v.value() != JsonToken::kString) return std::nullopt;
      scan_id = r.text();
    } else if (r.skip_value() != err::kOk) {
      return std::nullopt;
    }
  }
  if (r.expect_end() != err::kOk) return std::nullopt;
  return roots;
}

// The roots kept for the scan scan_id; none when the file is missing, unreadable, malformed or
// another scan's (a save stopped between the results file and its roots).
std::vector<std::string> read_roots_file(const std::string& path, const std::string& scan_id) {
  auto text = pf::read_file_capped(path.c_str(), 4194304, pf::WholeFile::kRegularNoLink);
  if (!text) {
    if (pf::last_errno() != pf::errnum::kENOENT || text.code() == err::kNotRegularFile) {
      report_read_fault("could not read the roots file", path, text.code());
    }
    return {};
  }
  std::string file_scan;
  auto roots = parse_roots_file(text.value(), file_scan);
  if (!roots) {
    report_file_fault_text("the roots file " + path + " is malformed; it was not used");
    return {};
  }
  // A file of another scan, or one without an id beside results that have one, is not these
  // results' roots (a bare array is read only beside results of earlier builds).
  if (file_scan != scan_id) return {};
  return std::move(*roots);
}

// Roots from the file itself: the disk-space section's top-level folders, or the common folder of
// every group file and set folder.
std::vector<std::string> derive_roots(const ResultsSession& s) {
  std::vector<std::string> roots;
  if (s.has_space_section) {
    const std::uint64_t base = s.header.space.offset;
    const SpaceSectionHeader& sh = s.space_header;
    std::uint64_t i = 0;
    while (i < sh.nodes.count) {
      const std::uint8_t* node = s.view.data() + base + sh.nodes.offset + i * space_node_rec::kSize;
      const std::uint64_t off = load_u64(node + space_node_rec::kNameOffset);
      const std::uint64_t len = load_u32(node + space_node_rec::kNameLength);
      if (off > sh.strings.count || len > sh.strings.count - off) break;
      roots.emplace_back(
          reinterpret_cast<const char*>(s.view.data()) + base + sh.strings.offset + off, len);
      i = load_u32(node + space_node_rec::kSubtreeEnd);
    }
    return roots;
  }
  std::optional<std::string> common;
  bool fed = false;
  auto feed = [&](const std::uint8_t* table, std::uint64_t index, std::size_t rec_size,
                  std::size_t path_at, std::size_t len_at) {
    const std::uint8_t* r = table + index * rec_size;
    auto p = s.string_at(load_u64(r + path_at), load_u32(r + len_at));
    if (!p) return false;
    widen_common_parent(common, *p);
    fed = true;
    return true;
  };
  const std::uint8_t* files = s.view.data() + s.header.group_files.offset;
  for (std::uint64_t g = 0; g < s.header.groups.count; ++g) {
    const std::uint8_t* rec = s.view.data() + s.header.groups.offset + g * group_rec::kSize;
    const std::uint64_t first = load_u64(rec + group_rec::kFirstFile);
    const std::uint64_t count = load_u32(rec + group_rec::kFileCount);
    if (first > s.header.group_files.count || count > s.header.group_files.count - first) {
      return {};
    }
    for (std::uint64_t f = first; f < first + count; ++f) {
      if (!feed(files, f, group_file_rec::kSize, group_file_rec::kPath,
                group_file_rec::kPathLength)) {
        return {};
      }
    }
  }
  const std::uint8_t* folders = s.view.data() + s.header.folders.offset;
  for (std::uint64_t i = 0; i < s.header.sets.count; ++i) {
    const std::uint8_t* rec = s.view.data() + s.header.sets.offset + i * set_rec::kSize;
    const std::uint64_t first = load_u64(rec + set_rec::kFirstFolder);
    const std::uint64_t count = load_u32(rec + set_rec::kFolderCount);
    if (first > s.header.folders.count || count > s.header.folders.count - first) return {};
    for (std::uint64_t f = first; f < first + count; ++f) {
      if (!feed(folders, f, folder_rec::kSize, folder_rec::kPath, folder_rec::kPathLength)) {
        return {};
      }
    }
  }
  if (fed && common) roots.push_back(*common);
  return roots;
}

// Opens and validates; nullptr on any failure, leaving nothing behind.
std::unique_ptr<ResultsSession> open_session(const char* path, const char* roots_json) {
  const std::string_view p(path);
  if (p.size() >= 4096) return nullptr;
  const int fd = pf::posix_open(p, pf::kORdOnly);
  if (fd < 0) {
    report_file_fault("could not open the results file", p, pf::last_errno());
    return nullptr;
  }
  struct Closer {
    int fd;
    ~Closer() { pf::posix_close(fd); }
  } closer{fd};
  auto invalid = [p](const char* why) {
    report_file_fault_text("could not read the results file " + std::string(p) + ": " + why);
    return nullptr;
  };
  const pf::FileStat st = pf::posix_fstat(fd);
  if (!st.ok) {
    report_file_fault("could not read the results file", p, pf::last_errno());
    return nullptr;
  }
  if (!st.is_file()) return invalid("it is not a regular file");
  if (st.size < kStoreHeaderSize) return invalid("it is not a complete results file");
  // The header is read and checked on its own first: a file that is not results (or whose header
  // names another length) is refused before any of the rest is read.
  std::uint8_t head[kStoreHeaderSize];
  for (std::size_t got = 0; got < sizeof head;) {
    const std::int64_t n = pf::posix_pread(fd, head + got, sizeof head - got, got);
    if (n <= 0) {
      if (n == 0) return invalid("it is not a complete results file");
      report_file_fault("could not read the results file", p, pf::last_errno());
      return nullptr;
    }
    got += static_cast<std::size_t>(n);
  }
  if (StoreHeader h; validate_store_header(head, st.size, &h) != err::kOk) {
    return invalid("it is not a valid results file");
  }
  auto s = std::make_unique<ResultsSession>();
  if (!s->view.load(fd, st.size)) {
    report_file_fault("could not read the results file", p, pf::last_errno());
    return nullptr;
  }
  if (validate_store_header(s->view.data(), s->view.size(), &s->header) != err::kOk) {
    return invalid("it is not a valid results file");
  }
  if (s->header.space.count != 0) {
    if (validate_space_section(s->view.data() + s->header.space.offset, s->header.space.count,
                               &s->space_header) != err::kOk) {
      return invalid("its disk-space section is not valid");
    }
    s->has_space_section = true;
  }
  s->store_path = p;
  // The roots file and the removal log are read only when they carry this results file's scan
  // id, so that a save stopped between the three files never mixes two scans.
  const std::string scan_id = store_scan_id_text(s->header);
  const bool fresh = roots_json != nullptr;
  if (fresh) {
    auto roots = read_json_string_array(roots_json);
    if (!roots) return nullptr;
    s->roots = std::move(roots.value());
    write_roots_file(side_file_path(p, "roots.json"), s->roots, scan_id);
  } else {
    s->roots = read_roots_file(side_file_path(p, "roots.json"), scan_id);
    if (s->roots.empty()) s->roots = derive_roots(*s);
  }
  read_removed_log(s->removed, side_file_path(p, "removed.json"), fresh, scan_id);
  if (const char* home = home_dir()) {
    std::string_view h(home);
    while (!h.empty() && h.back() == '/') h.remove_suffix(1);
    if (!h.empty()) s->home = pf::realpath_alloc(h);
  }
  return s;
}

}  // namespace
}  // namespace vorpane::engine

extern "C" {

ResultsSession* results_open(const char* path, const char* roots) {
  if (path == nullptr) return nullptr;
  return vorpane::engine::guarded<ResultsSession*>(
      nullptr, nullptr, [&] { return vorpane::engine::open_session(path, roots).release(); });
}

void results_close(ResultsSession* session) { delete session; }

const char* results_last_message(const ResultsSession* session) {
  return session == nullptr ? nullptr : session->message.c_str();
}

}  // extern "C"
