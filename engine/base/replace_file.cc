// Whole-file replacement through a temporary file of the writer's own and a rename.
#include "base/replace_file.h"

#include <atomic>
#include <vector>

#include "platform/clock.h"
#include "platform/file_layer.h"
#include "platform/os_error.h"
#include "platform/path_text.h"
#include "platform/processes.h"

namespace vorpane::engine {

namespace pf = vorpane::platform;

namespace {

constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::size_t kRandomDigits = 16;

std::atomic<FileFaultSink> g_fault_sink{nullptr};

bool all_of(std::string_view text, bool (*accept)(char)) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!accept(c)) return false;
  }
  return true;
}

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool lower_hex_digit(char c) { return ascii_digit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

void set_file_fault_sink(FileFaultSink sink) { g_fault_sink.store(sink); }

void report_file_fault_text(const std::string& text) {
  if (const FileFaultSink sink = g_fault_sink.load()) sink(text.c_str());
}

void report_file_fault(std::string_view doing, std::string_view path, int reason) {
  if (g_fault_sink.load() == nullptr) return;
  std::string text(doing);
  text.push_back(' ');
  text.append(path);
  if (reason != 0) text.append(": ").append(pf::os_error_text(reason));
  report_file_fault_text(text);
}

void report_read_fault(std::string_view doing, std::string_view path, ErrorCode code) {
  if (code != err::kNotRegularFile) {
    report_file_fault(doing, path, pf::last_errno());
    return;
  }
  report_file_fault_text(
      std::string(doing).append(" ").append(path).append(": it is not a regular file"));
}

void report_replace_fault(std::string_view doing, std::string_view path, ErrorCode code) {
  if (code != err::kNotRegularFile) {
    report_file_fault(doing, path, pf::last_errno());
    return;
  }
  std::string text(doing);
  text.append(" ").append(path).append(
      ": something other than a regular file is there; remove or rename it so that it can be "
      "written");
  report_file_fault_text(text);
}

bool own_partial_name(std::string_view name, std::uint32_t* pid) {
  if (!name.ends_with(kPartialSuffix)) return false;
  name.remove_suffix(kPartialSuffix.size());
  const std::size_t random_dot = name.rfind('.');
  if (random_dot == std::string_view::npos) return false;
  const std::string_view random = name.substr(random_dot + 1);
  if (random.size() != kRandomDigits || !all_of(random, lower_hex_digit)) return false;
  name = name.substr(0, random_dot);
  const std::size_t pid_dot = name.rfind('.');
  if (pid_dot == std::string_view::npos || pid_dot == 0) return false;
  const std::string_view digits = name.substr(pid_dot + 1);
  if (digits.size() > 10 || !all_of(digits, ascii_digit)) return false;
  std::uint64_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  if (value > 0xFFFFFFFFu) return false;
  if (pid != nullptr) *pid = static_cast<std::uint32_t>(value);
  return true;
}

Result<int> open_own_partial(const std::string& target, std::string& partial, bool owner_only) {
  if (const ErrorCode e = check_replaceable(target)) {
    return Result<int>::failure(e == err::kNotRegularFile ? e : err::kCannotCreateFile);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // A name taken already (by chance, or put there by someone) is never opened: another is drawn.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::uint64_t random = pf::random_u64();
    partial = target;
    partial.push_back('.');
    partial.append(std::to_string(pf::own_process_id())).push_back('.');
    for (std::size_t i = 0; i < kRandomDigits; ++i, random >>= 4) {
      partial.push_back(kHex[random & 15]);
    }
    partial.append(kPartialSuffix);
    const int fd = pf::posix_open(partial, pf::kOWrOnly | pf::kOCreat | pf::kOExcl |
                                               pf::kONoFollow | (owner_only ? pf::kOOwnerOnly : 0));
    if (fd < 0) {
      if (pf::last_errno() == pf::errnum::kEEXIST) continue;
      return Result<int>::failure(err::kCannotCreateFile);
    }
    if (!pf::posix_fstat(fd).is_file()) {
      pf::posix_close(fd);
      return Result<int>::failure(err::kNotRegularFile);
    }
    return fd;
  }
  pf::set_last_errno(pf::errnum::kEEXIST);
  return Result<int>::failure(err::kCannotCreateFile);
}

std::size_t remove_stale_partials(const std::string& folder) {
  pf::DirStream* listing = pf::dirstream_open(folder);
  if (listing == nullptr) return 0;
  const std::int64_t now = pf::unix_seconds();
  const std::uint32_t self = pf::own_process_id();
  std::vector<std::string> stale;
  while (const char* entry = pf::posix_readdir(listing)) {
    const std::string_view name(entry);
    if (!name.ends_with(kPartialSuffix) || name.size() == kPartialSuffix.size()) continue;
    const pf::StatResult st = pf::dirstream_stat(listing, entry);
    if (st.code != err::kOk || !st.stat.is_file()) continue;
    const bool old = now - st.stat.mtime > kStalePartialSeconds;
    std::uint32_t pid = 0;
    const bool writer_gone =
        own_partial_name(name, &pid) && pid != self && !pf::process_exists(pid);
    if (old || writer_gone) stale.emplace_back(name);
  }
  pf::posix_closedir(listing);
  std::size_t removed = 0;
  for (const std::string& name : stale) {
    const std::string path = pf::join_path(folder, name);
    if (pf::unlink_file(path.c_str()) == 0) {
      ++removed;
    } else if (pf::last_errno() != pf::errnum::kENOENT) {
      report_file_fault("could not remove the leftover temporary file", path, pf::last_errno());
    }
  }
  return removed;
}

ErrorCode check_replaceable(const std::string& path) {
  const pf::FileStat st = pf::posix_stat(path.c_str(), false);
  if (st.ok) return st.is_file() ? err::kOk : err::kNotRegularFile;
  return pf::last_errno() == pf::errnum::kENOENT ? err::kOk : err::kStatFailed;
}

Result<int> open_partial_for(const std::string& target, const std::string& partial,
                             bool owner_only) {
  for (const std::string* path : {&target, &partial}) {
    if (const ErrorCode e = check_replaceable(*path)) {
      return Result<int>::failure(e == err::kNotRegularFile ? e : err::kCannotCreateFile);
    }
  }
  // A leftover file an interrupted write left goes first: opened as it is, it could be a second
  // name of another file, which the write would then change too.
  if (pf::unlink_file(partial.c_str()) != 0 && pf::last_errno() != pf::errnum::kENOENT) {
    return Result<int>::failure(err::kCannotCreateFile);
  }
  const int fd = pf::posix_open(partial, pf::kOWrOnly | pf::kOCreat | pf::kOExcl | pf::kONoFollow |
                                             (owner_only ? pf::kOOwnerOnly : 0));
  if (fd < 0) return Result<int>::failure(err::kCannotCreateFile);
  // Something put in place of the ".partial" file between the check and the open is written
  // into by no one: it is closed, and left where it is.
  if (!pf::posix_fstat(fd).is_file()) {
    pf::posix_close(fd);
    return Result<int>::failure(err::kNotRegularFile);
  }
  return fd;
}

ErrorCode replace_file(const std::string& target, std::string_view bytes,
                       const ReplaceOptions& options) {
  std::string partial = options.partial;
  auto opened = partial.empty() ? open_own_partial(target, partial, options.owner_only)
                                : open_partial_for(target, partial, options.owner_only);
  if (!opened) return opened.code();
  const int fd = opened.value();
  bool ok = true;
  while (!bytes.empty()) {
    const std::int64_t n = pf::posix_write(fd, bytes.data(), bytes.size());
    if (n < 0 && pf::last_errno() == pf::errnum::kEINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  ok = ok && pf::posix_fsync(fd) == 0;
  ok = pf::posix_close(fd) == 0 && ok;
  ErrorCode e = ok ? err::kOk : err::kWriteFailed;
  // The target is checked again just before the rename: it may have been replaced meanwhile.
  if (e == err::kOk && check_replaceable(target) == err::kNotRegularFile) e = err::kNotRegularFile;
  if (e == err::kOk && pf::posix_rename(partial.c_str(), target.c_str()) != 0) {
    e = err::kRenameFailed;
  }
  if (e != err::kOk) {
    const std::uint16_t reason = pf::last_errno();
    pf::unlink_file(partial.c_str());
    pf::set_last_errno(reason);
  }
  return e;
}

std::string not_regular_file_text(std::string_view path) {
  return std::string(path).append(" is not a regular file; it was left as it was");
}

}  // namespace vorpane::engine
