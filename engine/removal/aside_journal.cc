// The journal of entries set aside, and their return at start.
#include "removal/aside_journal.h"

#include <mutex>
#include <new>
#include <optional>

#include "base/base64.h"
#include "platform/file_layer.h"
#include "platform/path_text.h"
#include "platform/private_files.h"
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
// A line longer than this is none the program wrote (its two paths in Base64 and the rest).
constexpr std::size_t kMaxLineBytes = 64 * 1024;

void append_number(std::string& out, std::uint64_t n) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (count > 0) out.push_back(digits[--count]);
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// One record a line: the folder and the name in Base64 (any bytes), then the two hidden names
// ("-" for no probe), then the folder's device and inode, separated by single spaces. Lines of
// earlier versions end after the hidden names.
void append_line(std::string& out, const AsideRecord& r, std::uint64_t dev, std::uint64_t ino) {
  base64_append(out, r.folder);
  out.push_back(' ');
  base64_append(out, r.name);
  out.push_back(' ');
  out += r.aside;
  out.push_back(' ');
  out += r.probe.empty() ? std::string("-") : r.probe;
  out.push_back(' ');
  append_number(out, dev);
  out.push_back(' ');
  append_number(out, ino);
  out.push_back('\n');
}

std::optional<AsideRecord> parse_line(std::string_view line) {
  std::string_view fields[6];
  int count = 0;
  while (count < 6) {
    const std::size_t space = line.find(' ');
    fields[count++] = line.substr(0, space);
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  if ((count != 4 && count != 6) || (count == 6 && line.data() != fields[5].data())) {
    return std::nullopt;
  }
  auto folder = base64_decode(fields[0]);
  auto name = base64_decode(fields[1]);
  if (!folder || !name || name->empty() || name->find('/') != std::string::npos ||
      !pf::is_program_hidden_name(fields[2]) ||
      (fields[3] != "-" && !pf::is_program_hidden_name(fields[3]))) {
    return std::nullopt;
  }
  AsideRecord r{std::move(*folder), std::move(*name), std::string(fields[2]), {}, 0, 0};
  if (fields[3] != "-") r.probe.assign(fields[3]);
  if (count == 6) {
    const std::optional<std::uint64_t> dev = parse_number(fields[4]);
    const std::optional<std::uint64_t> ino = parse_number(fields[5]);
    if (!dev || !ino) return std::nullopt;
    r.folder_dev = *dev;
    r.folder_ino = *ino;
  }
  return r;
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

// Whether the recorded folder, which cannot be opened (ENOENT, ENOTDIR), is gone from a volume
// that is there: the nearest path above it that exists lies on the folder's own volume. Unknown
// (a record without the folder's identity, or nothing above it to tell) counts as away.
bool gone_from_its_volume(const AsideRecord& r) {
  if (r.folder_dev == 0 && r.folder_ino == 0) return false;
  std::string_view at = r.folder;
  while (const std::optional<std::string_view> up = pf::parent_folder(at)) {
    if (up->size() >= at.size()) break;
    at = *up;
    const pf::FileStat st = pf::posix_stat(std::string(at).c_str(), false);
    if (st.ok) return st.dev == r.folder_dev;
    const std::uint16_t e = pf::last_errno();
    if (e != pf::errnum::kENOENT && e != pf::errnum::kENOTDIR) return false;
  }
  return false;
}

enum class Back { kDone, kTaken, kAway };

// Puts one recorded entry back.
Back restore_one(const AsideRecord& r, AsideRestore& out) {
  const std::string path = pf::join_path(r.folder, r.name);
  const std::string aside_path = pf::join_path(r.folder, r.aside);
  auto away = [&] {
    out.away.emplace_back(path, aside_path);
    return Back::kAway;
  };
  const int parent = pf::open_folder_no_links(r.folder);
  if (parent < 0) {
    const std::uint16_t e = pf::last_errno();
    // Its folder is gone from its volume, and the entry with it.
    if ((e == pf::errnum::kENOENT || e == pf::errnum::kENOTDIR) && gone_from_its_volume(r)) {
      return Back::kDone;
    }
    return away();
  }
  struct CloseParent {
    int fd;
    ~CloseParent() { pf::posix_close(fd); }
  } close_parent{parent};
  const pf::StatResult st = pf::posix_fstatat(parent, r.aside.c_str());
  if (st.code == err::kOk) {
    remove_probe(parent, r.aside, r.probe);
    if (pf::posix_renameat_no_replace(parent, r.aside.c_str(), parent, r.name.c_str()) == 0) {
      out.restored.push_back(path);
      return Back::kDone;
    }
    if (pf::last_errno() != pf::errnum::kEEXIST) return away();
    out.left.emplace_back(path, aside_path);
    return Back::kTaken;
  }
  if (pf::last_errno() != pf::errnum::kENOENT) return away();
  // Nothing under the hidden name. Where the folder's path now shows another folder (its volume
  // is away and a bare mount point is there), the entry may still lie on that volume.
  const pf::FileStat now = pf::posix_fstat(parent);
  if ((r.folder_dev != 0 || r.folder_ino != 0) &&
      (!now.ok || (now.dev != r.folder_dev && now.ino != r.folder_ino))) {
    return away();
  }
  // Removed, put back, or never set aside; a probe may still be inside it under its name.
  remove_probe(parent, r.name, r.probe);
  return Back::kDone;
}

// Reads the journal open on fd a line at a time into each (false from it stops the reading).
// False when it could not be read in full: a read error, more than kMaxJournalBytes, or a line
// longer than any the program writes. A last line cut short (no line end: the process ended while
// writing it, before the rename it announced) is passed over.
template <typename Each>
bool read_lines(int fd, Each each) {
  std::string pending;
  std::vector<char> buffer(64 * 1024);
  std::uint64_t total = 0;
  for (;;) {
    const std::int64_t n = pf::posix_read(fd, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    total += static_cast<std::uint64_t>(n);
    if (total > kMaxJournalBytes) return false;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t end = chunk.find('\n');
      if (end == std::string_view::npos) {
        if (pending.size() + chunk.size() > kMaxLineBytes) return false;
        pending.append(chunk);
        break;
      }
      if (pending.size() + end > kMaxLineBytes) return false;
      std::string_view line = chunk.substr(0, end);
      if (!pending.empty()) {
        pending.append(line);
        line = pending;
      }
      if (!each(line)) return false;
      pending.clear();
      chunk.remove_prefix(end + 1);
    }
  }
}

// Puts back what the journal at path records. It is removed when it was read in full and every
// entry is dealt with; one held by a running removal is passed over.
void restore_journal(const std::string& path, AsideRestore& out) {
  const int fd = pf::open_own_regular_file(path, kMaxJournalBytes);
  if (fd < 0) {
    // Gone meanwhile: its removal ended.
    if (pf::last_errno() != pf::errnum::kENOENT) out.unreadable.push_back(path);
    return;
  }
  struct Close {
    int fd;
    ~Close() { pf::posix_close(fd); }
  } close{fd};
  if (pf::lock_file_now(fd) != 0) {
    // A removal still running holds its journal.
    if (pf::last_errno() != pf::kLockHeld) out.unreadable.push_back(path);
    return;
  }
  bool all_done = true;
  bool whole = read_lines(fd, [&](std::string_view line) {
    const std::optional<AsideRecord> r = parse_line(line);
    if (!r) return false;
    all_done = restore_one(*r, out) == Back::kDone && all_done;
    return true;
  });
  if (!whole) {
    out.unreadable.push_back(path);
  } else if (all_done) {
    pf::posix_unlink(path.data(), path.size(), false);
  }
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
      const std::string name = pf::program_hidden_name("aside").substr(1) + std::string(kSuffix);
      fd_ = pf::create_locked_file(folder, name);
      if (fd_ >= 0) path_ = pf::join_path(folder, name);
      if (fd_ < 0 && pf::last_errno() != pf::errnum::kEEXIST) break;
    }
    if (fd_ < 0) return false;
    sync_folder(folder);
  }
  std::string text;
  for (const AsideRecord& r : records) {
    if (r.folder != last_folder_ || last_folder_.empty()) {
      const pf::FileStat st = pf::posix_stat(r.folder.c_str(), false);
      last_folder_ = r.folder;
      last_dev_ = st.ok ? st.dev : 0;
      last_ino_ = st.ok ? st.ino : 0;
    }
    append_line(text, r, last_dev_, last_ino_);
  }
  if (size_ + text.size() > kMaxJournalBytes) return false;
  if (pf::write_synced(fd_, text, size_) != 0) return false;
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
      if (n.size() > kSuffix.size() && n.ends_with(kSuffix)) files.emplace_back(n);
    }
    pf::posix_closedir(d);
  }
  for (const std::string& file : files) restore_journal(pf::join_path(folder, file), out);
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
    for (const std::string& path : done.restored) {
      notice(user_data, ASIDE_BACK, path.c_str(), nullptr);
    }
    for (const auto& [path, aside] : done.left) {
      notice(user_data, ASIDE_NAME_TAKEN, path.c_str(), aside.c_str());
    }
    for (const auto& [path, aside] : done.away) {
      notice(user_data, ASIDE_FOLDER_AWAY, path.c_str(), aside.c_str());
    }
    for (const std::string& path : done.unreadable) {
      notice(user_data, ASIDE_RECORD_UNREADABLE, path.c_str(), nullptr);
    }
  } catch (const std::bad_alloc&) {
  }
}

}  // extern "C"
