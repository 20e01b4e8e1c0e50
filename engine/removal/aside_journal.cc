// The journal of entries set aside, and their return at start.
#include "removal/aside_journal.h"

#include <mutex>
#include <new>
#include <optional>

#include "base/base64.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "platform/rename_aside.h"
#include "removal/removal_result.h"
#include "vorpane/engine.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

namespace {

std::mutex g_folder_mutex;
std::string g_folder;  // guarded by g_folder_mutex

std::string journal_folder() {
  const std::lock_guard lock(g_folder_mutex);
  return g_folder;
}

constexpr std::string_view kSuffix = ".journal";

// One record a line: the folder and the name in Base64 (any bytes), then the two hidden names
// ("-" for no probe), separated by single spaces.
void append_line(std::string& out, const AsideRecord& r) {
  base64_append(out, r.folder);
  out.push_back(' ');
  base64_append(out, r.name);
  out.push_back(' ');
  out += r.aside;
  out.push_back(' ');
  out += r.probe.empty() ? std::string("-") : r.probe;
  out.push_back('\n');
}

std::optional<AsideRecord> parse_line(std::string_view line) {
  std::string_view fields[4];
  for (int i = 0; i < 4; ++i) {
    const std::size_t space = i == 3 ? line.size() : line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    fields[i] = line.substr(0, space);
    line.remove_prefix(i == 3 ? space : space + 1);
  }
  auto folder = base64_decode(fields[0]);
  auto name = base64_decode(fields[1]);
  if (!folder || !name || name->empty() || name->find('/') != std::string::npos ||
      !pf::is_program_hidden_name(fields[2]) ||
      (fields[3] != "-" && !pf::is_program_hidden_name(fields[3]))) {
    return std::nullopt;
  }
  AsideRecord r{std::move(*folder), std::move(*name), std::string(fields[2]), {}};
  if (fields[3] != "-") r.probe.assign(fields[3]);
  return r;
}

bool write_all(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const std::int64_t n = pf::posix_pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Syncs the folder's listing, so that a file just made in it is found after a crash.
void sync_folder(const std::string& folder) {
  const int fd = pf::posix_open(folder, pf::kORdOnly | pf::kODirectory);
  if (fd < 0) return;
  pf::posix_fsync(fd);
  pf::posix_close(fd);
}

// Removes the empty probe file a check made inside the folder name of parent_fd, if it is there.
void remove_probe(int parent_fd, const std::string& name, const std::string& probe) {
  if (probe.empty()) return;
  const int dir =
      pf::posix_openat(parent_fd, name.c_str(), pf::kORdOnly | pf::kODirectory | pf::kONoFollow);
  if (dir < 0) return;
  const pf::StatResult st = pf::posix_fstatat(dir, probe.c_str());
  if (st.code == err::kOk && st.stat.is_file() && st.stat.size == 0) {
    pf::posix_unlinkat(dir, probe.c_str(), 0);
  }
  pf::posix_close(dir);
}

// Puts one recorded entry back. False when it stays set aside.
bool restore_one(const AsideRecord& r, AsideRestore& out) {
  const std::string path = pf::join_path(r.folder, r.name);
  const int parent = pf::open_folder_no_links(r.folder);
  if (parent < 0) {
    // Its folder is gone, and the entry with it; any other failure leaves it to be told.
    const std::uint16_t e = pf::last_errno();
    if (e == pf::errnum::kENOENT || e == pf::errnum::kENOTDIR) return true;
    out.left.emplace_back(path, pf::join_path(r.folder, r.aside));
    return false;
  }
  bool done = true;
  const pf::StatResult st = pf::posix_fstatat(parent, r.aside.c_str());
  if (st.code == err::kOk) {
    remove_probe(parent, r.aside, r.probe);
    if (pf::posix_renameat_no_replace(parent, r.aside.c_str(), parent, r.name.c_str()) == 0) {
      out.restored.push_back(path);
    } else {
      out.left.emplace_back(path, pf::join_path(r.folder, r.aside));
      done = false;
    }
  } else {
    // Removed, put back, or never set aside; a probe may still be inside it under its name.
    remove_probe(parent, r.name, r.probe);
  }
  pf::posix_close(parent);
  return done;
}

std::string read_whole(int fd) {
  std::string text;
  char buf[16384];
  for (;;) {
    const std::int64_t n = pf::posix_read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

void choose_aside_names(AsideRecord& record, bool folder) {
  record.aside = pf::program_hidden_name("aside");
  record.probe = folder ? pf::program_hidden_name("probe") : std::string();
}

void set_aside_journal_folder(std::string_view folder) {
  const std::lock_guard lock(g_folder_mutex);
  g_folder.assign(folder);
}

AsideJournal::~AsideJournal() {
  if (fd_ < 0) return;
  if (!keep_) pf::posix_unlink(path_.data(), path_.size(), false);
  pf::posix_close(fd_);
}

bool AsideJournal::record(std::span<const AsideRecord> records) {
  if (records.empty()) return true;
  if (fd_ < 0) {
    const std::string folder = journal_folder();
    if (folder.empty()) return true;
    if (pf::make_private_folder(folder) != 0) return false;
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
      path_ =
          pf::join_path(folder, pf::program_hidden_name("aside").substr(1) + std::string(kSuffix));
      fd_ = pf::posix_open(
          path_, pf::kORdWr | pf::kOCreat | pf::kOExcl | pf::kONoFollow | pf::kOOwnerOnly);
    }
    if (fd_ < 0) return false;
    if (!pf::lock_file_now(fd_)) {
      pf::posix_close(fd_);
      fd_ = -1;
      pf::posix_unlink(path_.data(), path_.size(), false);
      return false;
    }
    sync_folder(folder);
  }
  std::string text;
  for (const AsideRecord& r : records) append_line(text, r);
  if (!write_all(fd_, text, size_) || pf::sync_file_data(fd_) != 0) return false;
  size_ += text.size();
  return true;
}

AsideRestore restore_set_aside() {
  AsideRestore out;
  const std::string folder = journal_folder();
  if (folder.empty()) return out;
  std::vector<std::string> files;
  if (pf::DirStream* d = pf::dirstream_open(folder)) {
    while (const char* name = pf::posix_readdir(d)) {
      const std::string_view n(name);
      if (n.size() > kSuffix.size() && n.substr(n.size() - kSuffix.size()) == kSuffix) {
        files.emplace_back(n);
      }
    }
    pf::posix_closedir(d);
  }
  for (const std::string& file : files) {
    const std::string path = pf::join_path(folder, file);
    const int fd = pf::posix_open(path, pf::kORdWr | pf::kONoFollow);
    if (fd < 0) continue;
    // A removal still running holds its journal.
    if (!pf::lock_file_now(fd)) {
      pf::posix_close(fd);
      continue;
    }
    const std::string text = read_whole(fd);
    bool all_done = true;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      // A line cut short by the end of the process was never followed by its rename.
      if (end == std::string::npos) break;
      if (const std::optional<AsideRecord> r =
              parse_line(std::string_view(text).substr(start, end - start))) {
        all_done = restore_one(*r, out) && all_done;
      }
      start = end + 1;
    }
    if (all_done) pf::posix_unlink(path.data(), path.size(), false);
    pf::posix_close(fd);
  }
  return out;
}

}  // namespace vorpane::engine

extern "C" {

void engine_stop_removals(void) { vorpane::engine::stop_all_removals(); }

uint32_t engine_removals_running(void) { return vorpane::engine::removals_running(); }

uint32_t engine_removals_stopping(void) { return vorpane::engine::removals_stopping() ? 1 : 0; }

void engine_set_aside_journal(const char* folder) {
  vorpane::engine::set_aside_journal_folder(folder == nullptr ? "" : folder);
}

void engine_restore_set_aside(AsideNotice notice, void* user_data) {
  try {
    const vorpane::engine::AsideRestore done = vorpane::engine::restore_set_aside();
    if (notice == nullptr) return;
    for (const std::string& path : done.restored) notice(user_data, path.c_str(), nullptr);
    for (const auto& [path, aside] : done.left) notice(user_data, path.c_str(), aside.c_str());
  } catch (const std::bad_alloc&) {
  }
}

}  // extern "C"
