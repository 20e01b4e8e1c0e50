// The per-volume history file, its reader and writer, the comparison with the previous scan, and
// the entry that answers it.
#include "space/space_history.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/c_guard.h"
#include "base/replace_file.h"
#include "base/utf8.h"
#include "base/wyhash.h"
#include "core/top_n.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "platform/private_files.h"
#include "session/query_records.h"
#include "session/session.h"
#include "space/space_overview.h"
#include "vorpane/engine.h"

namespace vorpane::engine {
namespace {

namespace pf = vorpane::platform;

std::string repaired(std::string_view text) {
  std::string out;
  append_utf8_repaired(out, text);
  return out;
}

// ---- Reading the file --------------------------------------------------------------------------

ErrorCode read_u32_number(JsonReader& r, void* target) {
  std::uint64_t v = 0;
  if (const ErrorCode e = read_u64_number_member(r, &v)) return e;
  if (v > UINT32_MAX) return err::kOverflow;
  *static_cast<std::uint32_t*>(target) = static_cast<std::uint32_t>(v);
  return err::kOk;
}

ErrorCode parse_history_types(JsonReader& r, void* target) {
  auto* types = static_cast<std::uint64_t*>(target);
  std::size_t n = 0;
  if (const ErrorCode e = read_array(r, [&](JsonReader& in) {
        if (n == kTypeCategoryCount) return err::kLengthMismatch;
        return read_u64_number_member(in, &types[n++]);
      })) {
    return e;
  }
  return n == kTypeCategoryCount ? err::kOk : err::kLengthMismatch;
}

ErrorCode parse_history_folders(JsonReader& r, void* target) {
  auto* folders = static_cast<std::vector<HistoryFolder>*>(target);
  return read_array(r, [&](JsonReader& in) {
    HistoryFolder f;
    MemberReader members[] = {
        {"path", read_string_member, &f.path, true},
        {"bytes", read_u64_number_member, &f.bytes, true},
    };
    if (const ErrorCode e = read_object(in, members, std::size(members))) return e;
    folders->push_back(std::move(f));
    return err::kOk;
  });
}

ErrorCode read_entry(JsonReader& r, std::vector<HistoryEntry>& entries) {
  HistoryEntry h;
  MemberReader members[] = {
      {"generated_at", read_i64_member, &h.generated_at, true},
      {"roots", read_string_list_member, &h.roots, true},
      {"total", read_u64_number_member, &h.total},
      {"free", read_u64_number_member, &h.free},
      {"bytes", read_u64_number_member, &h.bytes},
      {"files", read_u64_number_member, &h.files},
      {"types", parse_history_types, h.types},
      {"folders", parse_history_folders, &h.folders},
      {"floor", read_u64_number_member, &h.floor},
  };
  if (const ErrorCode e = read_object(r, members, std::size(members))) return e;
  entries.push_back(std::move(h));
  return err::kOk;
}

ErrorCode read_entries(JsonReader& r, void* target) {
  auto* entries = static_cast<std::vector<HistoryEntry>*>(target);
  return read_array(r, [&](JsonReader& in) { return read_entry(in, *entries); });
}

// ---- The open scan -----------------------------------------------------------------------------

struct ScanFigures {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t types[kTypeCategoryCount] = {};
};

// The stored totals of the roots of the folder tree, each sum held at 2^64 - 1.
Result<ScanFigures> scan_figures(const SpaceSection& sec) {
  ScanFigures out;
  const std::uint64_t count = sec.folder_count();
  for (std::uint64_t f = 0; f < count;) {
    const SpaceFolder rec = sec.folder(f);
    out.files = sat_add(out.files, rec.totals.files);
    out.bytes = sat_add(out.bytes, rec.totals.bytes);
    for (std::size_t k = 0; k < kTypeCategoryCount; ++k) {
      out.types[k] = sat_add(out.types[k], rec.totals.type_bytes[k]);
    }
    if (rec.subtree_end <= f) return Result<ScanFigures>::failure(err::kOutOfRange);
    f = rec.subtree_end;
  }
  return out;
}

std::uint64_t recording_threshold(std::uint64_t scan_bytes) {
  return std::max<std::uint64_t>(1048576, scan_bytes / 2000);
}

struct RecordedFolders {
  std::vector<HistoryFolder> folders;
  std::uint64_t floor = 0;  // folders with fewer bytes were left out
};

// The folders worth recording: at most three levels below a root, at least the threshold, the
// 3,000 largest, largest first (equal bytes by index).
Result<RecordedFolders> recorded_folders(const SpaceSection& sec, std::uint64_t scan_bytes) {
  using R = Result<RecordedFolders>;
  const std::uint64_t threshold = recording_threshold(scan_bytes);
  std::uint64_t offered = 0;
  const std::uint64_t count = sec.folder_count();
  std::vector<std::uint8_t> depth(static_cast<std::size_t>(count), 0);
  std::vector<TopNPair> room(kHistoryFolders);
  TopNSelection sel{room.data(), room.size(), 0};
  for (std::uint64_t f = 0; f < count; ++f) {
    const SpaceFolder rec = sec.folder(f);
    if (rec.parent != space_node_rec::kNoParent) {
      // Parents come before their children; anything else is a damaged table.
      if (rec.parent >= f) return R::failure(err::kOutOfRange);
      depth[f] = static_cast<std::uint8_t>(std::min(depth[rec.parent] + 1, 4));
    }
    if (depth[f] <= 3 && rec.totals.bytes >= threshold) {
      top_n_offer(sel, rec.totals.bytes, f);
      ++offered;
    }
  }
  top_n_sort(sel);
  RecordedFolders out;
  out.floor = threshold;
  // A full list left out candidates too: none larger than its smallest.
  if (offered > sel.count && sel.count > 0) {
    const std::uint64_t smallest = sel.entries[sel.count - 1].key;
    out.floor = std::max(threshold, smallest == UINT64_MAX ? smallest : smallest + 1);
  }
  out.folders.reserve(sel.count);
  std::string raw;
  for (std::size_t i = 0; i < sel.count; ++i) {
    raw.clear();
    if (const ErrorCode e = space_dir_path(sec, sel.entries[i].tie, raw)) return R::failure(e);
    out.folders.push_back({repaired(raw), sel.entries[i].key});
  }
  return out;
}

// The entry's roots are the scan's: as many, each equal to one of the scan's.
bool same_roots(const std::vector<std::string>& entry, const std::vector<std::string>& scan) {
  if (entry.size() != scan.size()) return false;
  return std::all_of(entry.begin(), entry.end(), [&](const std::string& r) {
    return std::find(scan.begin(), scan.end(), r) != scan.end();
  });
}

// ---- Changes since the previous scan -----------------------------------------------------------

struct HistoryChange {
  std::string_view path;
  std::uint64_t before = 0;
  std::uint64_t now = 0;
  std::int64_t delta = 0;
  bool had_before = false;
  // Not recorded before: it held fewer bytes than this then (or was not there at all).
  std::uint64_t under = 0;
};

constexpr std::uint64_t kDeltaLimit = static_cast<std::uint64_t>(INT64_MAX);

std::int64_t saturated_delta(std::uint64_t now, std::uint64_t before) {
  if (now >= before) return static_cast<std::int64_t>(std::min(now - before, kDeltaLimit));
  return -static_cast<std::int64_t>(std::min(before - now, kDeltaLimit));
}

// The open scan's bytes of the folder at path: 0 when it is no longer a folder of the scan.
std::uint64_t scanned_bytes(const SpaceSection& sec, std::string_view path) {
  const SpaceFound found = space_find_path(sec, path);
  if (found.error != err::kOk || !found.found || found.is_file) return 0;
  return sec.folder(found.index).totals.bytes;
}

// Each side records only folders above its floor, so a folder missing from one side is not
// taken as absent there: one left out before is "under" the previous floor (new only in that
// sense), and one left out now is looked up in the open scan, which holds every folder.
std::vector<HistoryChange> changes_since(const SpaceSection& sec, const HistoryEntry& previous,
                                         const std::vector<HistoryFolder>& current) {
  std::unordered_map<std::string_view, std::uint64_t> before;
  for (const HistoryFolder& f : previous.folders) before[f.path] = f.bytes;  // the last one wins
  const std::uint64_t previous_floor = history_floor(previous);
  std::unordered_set<std::string_view> now;
  std::vector<HistoryChange> out;
  for (const HistoryFolder& f : current) {
    now.insert(f.path);
    HistoryChange c{f.path, 0, f.bytes, 0, false, previous_floor};
    if (auto it = before.find(f.path); it != before.end()) {
      c.before = it->second;
      c.had_before = true;
      c.under = 0;
    }
    c.delta = saturated_delta(c.now, c.before);
    if (c.delta != 0) out.push_back(c);
  }
  for (const auto& [path, bytes] : before) {
    if (now.count(path) != 0) continue;
    const std::uint64_t left = scanned_bytes(sec, path);
    HistoryChange c{path, bytes, left, saturated_delta(left, bytes), true, 0};
    if (c.delta != 0) out.push_back(c);
  }
  std::sort(out.begin(), out.end(), [](const HistoryChange& a, const HistoryChange& b) {
    if (a.delta != b.delta) return a.delta > b.delta;
    return a.path < b.path;
  });
  return out;
}

void write_history_change(JsonWriter& w, const SpaceSection& sec, const HistoryChange& c) {
  w.begin_object();
  w.key("path").string(c.path);
  w.key("id");
  const SpaceFound found = space_find_path(sec, c.path);
  if (found.error == err::kOk && found.found && !found.is_file && found.index <= UINT32_MAX) {
    w.number(found.index);
  } else {
    w.null();
  }
  w.key("before");
  if (c.had_before) {
    w.number(c.before);
  } else {
    w.null();
  }
  w.key("now").number(c.now);
  w.key("delta").signed_number(c.delta);
  if (!c.had_before) w.key("under").number(c.under);
  w.end_object();
}

// ---- Reading and replacing the file ------------------------------------------------------------

enum class FileState : std::uint8_t {
  kRead,         // entries as the file holds them
  kStartAfresh,  // missing, too large or not in our form: replaced by what this call records
  kUnreadable,   // there but unreadable: never written over
};

struct LoadedHistory {
  FileState state = FileState::kStartAfresh;
  std::vector<HistoryEntry> entries;
};

// A file that was read but cannot be taken as a history (too large, not in our form) is moved
// aside beside it and told to the log, and the history starts afresh; when it cannot be moved it
// stays as it is and is not written over.
LoadedHistory set_aside_history(const std::string& path, const char* why, int reason) {
  LoadedHistory out;
  std::string aside;
  if (pf::set_aside(path, "unreadable", aside) != 0) {
    report_file_fault(std::string("could not read the disk-space history (") + why +
                          ") nor move it aside; it is kept as it is:",
                      path, reason);
    out.state = FileState::kUnreadable;
    return out;
  }
  report_file_fault(std::string("could not read the disk-space history (") + why +
                        "); it was moved aside to " + aside + " and a new history begins:",
                    path, reason);
  return out;
}

Result<LoadedHistory> load_history(const std::string& path) {
  LoadedHistory out;
  auto bytes = pf::read_file_capped(path.c_str(), kHistoryFileCap);
  if (!bytes) {
    switch (bytes.code()) {
      case err::kOutOfMemory:
        return Result<LoadedHistory>::failure(err::kOutOfMemory);
      case err::kFileTooLarge:
        return set_aside_history(path, "it is larger than a history may be", 0);
      case err::kCannotOpenFile:
        if (pf::last_errno() == pf::errnum::kENOENT) return out;
        break;
      default:
        break;
    }
    // There but not to be opened (another user's, a link, a fault): kept as it is, never
    // written over.
    report_file_fault("could not read the disk-space history", path, pf::last_errno());
    out.state = FileState::kUnreadable;
    return out;
  }
  auto parsed = parse_history_file(bytes.value());
  if (!parsed) return set_aside_history(path, "it is not a history of this program", 0);
  out.state = FileState::kRead;
  out.entries = std::move(parsed.value().entries);
  return out;
}

// The file's text, its oldest entries dropped until it fits what a reader takes back.
std::string history_text_within_cap(HistoryFile& file) {
  std::string text = history_file_text(file);
  while (text.size() > kHistoryFileCap && file.entries.size() > 1) {
    file.entries.erase(file.entries.begin());
    text = history_file_text(file);
  }
  return text;
}

// The members an entry of the file and of the answer begin with.
void write_entry_head(JsonWriter& w, const HistoryEntry& e) {
  w.key("generated_at").signed_number(e.generated_at);
  w.key("roots").begin_array();
  for (const std::string& r : e.roots) w.string(r);
  w.end_array();
  w.key("total").number(e.total);
  w.key("free").number(e.free);
}

void write_answer_entry(JsonWriter& w, const HistoryEntry& e,
                        const std::vector<std::string>& roots) {
  w.begin_object();
  write_entry_head(w, e);
  w.key("used").number(e.free > e.total ? 0 : e.total - e.free);
  w.key("bytes").number(e.bytes);
  w.key("files").number(e.files);
  w.key("same_roots").boolean(same_roots(e.roots, roots));
  w.end_object();
}

}  // namespace

std::uint64_t history_floor(const HistoryEntry& e) {
  if (e.floor != 0) return e.floor;
  std::uint64_t floor = recording_threshold(e.bytes);
  if (e.folders.size() >= kHistoryFolders) {
    std::uint64_t smallest = UINT64_MAX;
    for (const HistoryFolder& f : e.folders) smallest = std::min(smallest, f.bytes);
    if (smallest != UINT64_MAX) floor = std::max(floor, smallest + 1);
  }
  return floor;
}

Result<HistoryFile> parse_history_file(std::string_view text) {
  HistoryFile file;
  std::uint32_t version = 0;
  MemberReader members[] = {
      {"version", read_u32_number, &version},
      {"mount", read_string_member, &file.mount},
      {"entries", read_entries, &file.entries},
  };
  if (const ErrorCode e = read_query_object(text, members, std::size(members))) {
    return Result<HistoryFile>::failure(e);
  }
  return file;
}

std::string history_file_text(const HistoryFile& file) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.key("version").number(1);
  w.key("mount").string(file.mount);
  w.key("entries").begin_array();
  for (const HistoryEntry& e : file.entries) {
    w.begin_object();
    write_entry_head(w, e);
    w.key("bytes").number(e.bytes);
    w.key("files").number(e.files);
    w.key("types").begin_array();
    for (const std::uint64_t t : e.types) w.number(t);
    w.end_array();
    w.key("folders").begin_array();
    for (const HistoryFolder& f : e.folders) {
      w.begin_object().key("path").string(f.path).key("bytes").number(f.bytes).end_object();
    }
    w.end_array();
    w.key("floor").number(history_floor(e));
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

std::string history_file_path(std::string_view folder, std::string_view repaired_mount) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint64_t hash = wyhash64(repaired_mount, 0);
  std::string name("space-history-");
  for (int shift = 60; shift >= 0; shift -= 4) name.push_back(kHex[(hash >> shift) & 0xF]);
  name.append(".json");
  return pf::join_path(pf::trim_trailing_slashes(folder), name);
}

ErrorCode write_space_history(const SpaceSection& sec, JsonWriter& w, const HistoryRequest& req) {
  std::string mount;
  const std::uint64_t mount_length = sec.header_u64(space_hdr::kMountLength);
  if (mount_length != 0) {
    auto m = sec.name(sec.header_u64(space_hdr::kMountOffset), mount_length);
    if (!m) return err::kOutOfRange;
    mount = repaired(*m);
  }
  const std::string path = history_file_path(req.folder, mount);
  // Two instances recording at once: each reads and writes the file in turn, so neither drops
  // what the other added.
  const pf::FolderLock one_writer{std::string(req.folder)};
  auto loaded = load_history(path);
  if (!loaded) return loaded.code();
  LoadedHistory& history = loaded.value();

  std::vector<std::string> roots;
  for (const std::string& r : *req.roots) roots.push_back(repaired(r));
  auto figures = scan_figures(sec);
  if (!figures) return figures.code();
  auto recorded_now = recorded_folders(sec, figures->bytes);
  if (!recorded_now) return recorded_now.code();
  const std::vector<HistoryFolder>& folders = recorded_now->folders;

  const bool recorded =
      std::any_of(history.entries.begin(), history.entries.end(), [&](const HistoryEntry& e) {
        return e.generated_at == req.generated_at && same_roots(e.roots, roots);
      });
  if (!recorded) {
    HistoryEntry entry;
    entry.generated_at = req.generated_at;
    entry.roots = roots;
    entry.total = sec.header_u64(space_hdr::kVolumeTotal);
    entry.free = sec.header_u64(space_hdr::kVolumeFree);
    entry.bytes = figures->bytes;
    entry.files = figures->files;
    std::copy(std::begin(figures->types), std::end(figures->types), entry.types);
    entry.folders = folders;
    entry.floor = recorded_now->floor;
    if (history.state == FileState::kUnreadable) {
      // Only what the open scan holds is answered; the file that could not be read stays.
      history.entries.clear();
      history.entries.push_back(std::move(entry));
    } else {
      history.entries.push_back(std::move(entry));
      std::stable_sort(history.entries.begin(), history.entries.end(),
                       [](const HistoryEntry& a, const HistoryEntry& b) {
                         return a.generated_at < b.generated_at;
                       });
      if (history.entries.size() > kHistoryEntries) {
        history.entries.erase(history.entries.begin(), history.entries.end() - kHistoryEntries);
      }
      HistoryFile file{mount, std::move(history.entries)};
      // A file that cannot be written keeps what it held, and the answer is given regardless.
      const std::string text = history_text_within_cap(file);
      if (text.size() > kHistoryFileCap) {
        report_file_fault_text("the disk-space history of " + path +
                               " was not written: its newest entry alone is larger than a "
                               "history may be");
      } else if (const ErrorCode e = replace_file(path, text, owner_only_options())) {
        report_replace_fault("could not write the disk-space history", path, e);
      }
      history.entries = std::move(file.entries);
    }
  }

  const HistoryEntry* previous = nullptr;
  if (history.state != FileState::kUnreadable) {
    for (const HistoryEntry& e : history.entries) {
      if (e.generated_at < req.generated_at && same_roots(e.roots, roots)) previous = &e;
    }
  }

  w.begin_object();
  w.key("mount").string(mount);
  w.key("current").signed_number(req.generated_at);
  w.key("previous");
  if (previous != nullptr) {
    w.signed_number(previous->generated_at);
  } else {
    w.null();
  }
  w.key("entries").begin_array();
  for (const HistoryEntry& e : history.entries) write_answer_entry(w, e, roots);
  w.end_array();
  std::vector<HistoryChange> changes;
  if (previous != nullptr) changes = changes_since(sec, *previous, folders);
  w.key("growth").begin_array();
  for (std::size_t i = 0; i < changes.size() && i < kHistoryGrowth && changes[i].delta > 0; ++i) {
    write_history_change(w, sec, changes[i]);
  }
  w.end_array();
  w.key("shrink").begin_array();
  for (std::size_t i = 0; i < changes.size() && i < kHistoryShrink; ++i) {
    const HistoryChange& c = changes[changes.size() - 1 - i];
    if (c.delta >= 0) break;
    write_history_change(w, sec, c);
  }
  w.end_array();
  w.end_object();
  return err::kOk;
}

namespace {

const char* space_history(ResultsSession& s, const char* folder) {
  s.begin_call();
  const std::string engine_form = pf::dupe_path_slashes(folder);
  if (pf::path_root_len(engine_form) == 0) {
    std::string text("history folder \"");
    text.append(folder).append("\" is not an absolute path");
    s.message.set(text);
    return nullptr;
  }
  std::optional<SpaceView> view = space_index_get(s);
  if (!view) return nullptr;
  JsonWriter w(s.answer);
  HistoryRequest req;
  req.folder = engine_form;
  req.roots = &s.roots;
  req.generated_at = seconds_to_ms_clamped(s.header.generated_at);
  return finish_space_query(s, write_space_history(view->section, w, req));
}

}  // namespace
}  // namespace vorpane::engine

extern "C" {

const char* engine_space_history(ResultsSession* session, const char* folder) {
  if (session == nullptr || folder == nullptr) return nullptr;
  return vorpane::engine::guarded<const char*>(
      nullptr, &session->message, [&] { return vorpane::engine::space_history(*session, folder); });
}

}  // extern "C"
