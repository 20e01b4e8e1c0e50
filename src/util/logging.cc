// spdlog set-up.
#include "util/logging.h"

#include <dirent.h>
#include <fcntl.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/path_text.h"
#include "util/utf8.h"
#include "vorpane/engine.h"

namespace vorpane::shell {

namespace {

bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The one sink the loggers write to: each line made safe, then handed to the real sinks.
class SafeTextSink final : public spdlog::sinks::sink {
 public:
  explicit SafeTextSink(std::vector<spdlog::sink_ptr> sinks) : sinks_(std::move(sinks)) {}
  void log(const spdlog::details::log_msg& msg) override {
    const std::string text =
        log_safe_text(std::string_view(msg.payload.data(), msg.payload.size()));
    spdlog::details::log_msg safe = msg;
    safe.payload = spdlog::string_view_t(text.data(), text.size());
    for (const auto& out : sinks_) {
      if (out->should_log(safe.level)) out->log(safe);
    }
  }
  void flush() override {
    for (const auto& out : sinks_) out->flush();
  }
  void set_pattern(const std::string& pattern) override {
    for (const auto& out : sinks_) out->set_pattern(pattern);
  }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    for (const auto& out : sinks_) out->set_formatter(formatter->clone());
  }

 private:
  std::vector<spdlog::sink_ptr> sinks_;
};

constexpr const char* kLogName = "vorpane.log";

// Whether an open log file may be written: a regular file of this user with no other name.
bool usable_log(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
         st.st_nlink == 1;
}

// Opens name in the log folder for appending, never through a link and never waiting (a pipe
// there has no reader); exclusive: only when nothing is there. The descriptor, or -1 with errno.
int open_log_entry(int folder, const char* name, bool exclusive) {
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                    (exclusive ? O_EXCL : 0);
  int fd;
  do {
    fd = ::openat(folder, name, flags, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void log_setup_note(const std::string& text) {
  std::fprintf(stderr, "vorpane: %s\n", text.c_str());
}

// Opens the log file name in the log folder: a regular file of this user with no other name,
// created 0600 when missing. Anything else there (a link, a hard link, a pipe, a folder, another
// user's file) is never written into: it is set aside under a name of this program's own and a
// new file is made, or, when that fails, left alone and file logging is off. Every refusal is a
// line on standard error. The descriptor (blocking again), or -1.
int open_log_file(int folder, const char* name, const std::string& shown_folder) {
  const std::string shown = platform::join_path(shown_folder, name);
  int fd = open_log_entry(folder, name, false);
  if (fd >= 0 && usable_log(fd)) {
    ::fchmod(fd, 0600);
  } else {
    const int reason = fd >= 0 ? 0 : errno;
    if (fd >= 0) ::close(fd);
    fd = -1;
    // A folder, a link, a pipe or device without a reader, or a file that may not be written.
    if (reason == 0 || reason == ELOOP || reason == ENXIO || reason == EISDIR ||
        reason == ETXTBSY || reason == EOPNOTSUPP) {
      const std::string aside = std::string(name) + "." + std::to_string(::time(nullptr)) + "." +
                                std::to_string(::getpid()) + ".set-aside";
      if (::renameat(folder, name, folder, aside.c_str()) == 0) {
        log_setup_note(shown + " was not a regular file of this user; it was set aside as " +
                       platform::join_path(shown_folder, aside));
        fd = open_log_entry(folder, name, true);
        if (fd >= 0 && !usable_log(fd)) {
          ::close(fd);
          fd = -1;
          errno = EEXIST;
        }
        if (fd < 0) {
          log_setup_note("logging to " + shown + " is not possible: " + std::strerror(errno));
        }
      } else {
        log_setup_note("logging to " + shown +
                       " is not possible: it is not a regular file of this user and it could not "
                       "be set aside (" +
                       std::strerror(errno) + "); remove it");
      }
    } else {
      log_setup_note("logging to " + shown + " is not possible: " + std::strerror(reason));
    }
  }
  if (fd >= 0) {
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  return fd;
}

// The name of the n-th older log file: vorpane.1.log, vorpane.2.log.
std::string older_log_name(size_t n) {
  return n == 0 ? std::string(kLogName) : "vorpane." + std::to_string(n) + ".log";
}

// The log file, written through the descriptor open_log_file checked (never opened again by
// path), rotated at kLogFileBytes with kLogFilesKept older files, each new file opened the same
// way. Lines are appended whole, so two processes may share the file.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LogFileSink(int folder, int fd, std::string shown_folder)
      : folder_(folder), fd_(fd), shown_folder_(std::move(shown_folder)) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0) size_ = static_cast<size_t>(st.st_size);
  }
  ~LogFileSink() override {
    if (fd_ >= 0) ::close(fd_);
    ::close(folder_);
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (size_ > 0 && size_ + line.size() > kLogFileBytes) rotate();
    if (fd_ < 0) return;
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      data += n;
      left -= static_cast<size_t>(n);
    }
    size_ += line.size();
  }
  void flush_() override {}

 private:
  void rotate() {
    size_ = 0;
    for (size_t n = kLogFilesKept; n > 0; --n) {
      if (::renameat(folder_, older_log_name(n - 1).c_str(), folder_, older_log_name(n).c_str()) !=
              0 &&
          n == 1 && errno != ENOENT) {
        return;  // the file stays in use; rotation is tried again after as many bytes
      }
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = open_log_file(folder_, kLogName, shown_folder_);
  }

  int folder_;
  int fd_;
  std::string shown_folder_;
  size_t size_ = 0;
};

// The sink of the log file in log_folder, made private to the user (0700) when it is a real
// folder of this user; nullptr when no log file can be written there.
// Removes what earlier starts set aside in the log folder ("*.set-aside": a link, a pipe, a file
// that was not this user's). A folder set aside is left, and said so.
void remove_set_aside_entries(int folder, const std::string& shown_folder) {
  const int listing_fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    if (name.size() > 10 && name.ends_with(".set-aside")) names.emplace_back(name);
  }
  ::closedir(listing);
  for (const std::string& name : names) {
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      log_setup_note(platform::join_path(shown_folder, name) +
                     " was set aside earlier and could not be removed: " + std::strerror(errno));
    }
  }
}

spdlog::sink_ptr log_file_sink(const std::string& log_folder) {
  const int folder = ::open(log_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) {
    log_setup_note("logging to a file in " + log_folder +
                   " is not possible: " + std::strerror(errno));
    return nullptr;
  }
  struct stat st {};
  if (::fstat(folder, &st) != 0 || st.st_uid != ::geteuid()) {
    log_setup_note("logging to a file in " + log_folder +
                   " is not possible: the folder is not this user's");
    ::close(folder);
    return nullptr;
  }
  ::fchmod(folder, 0700);
  remove_set_aside_entries(folder, log_folder);
  const int fd = open_log_file(folder, kLogName, log_folder);
  if (fd < 0) {
    ::close(folder);
    return nullptr;
  }
  return std::make_shared<LogFileSink>(folder, fd, log_folder);
}

// Failures on the engine's files of the program's own, in the log.
void log_file_fault(const char* text) { spdlog::warn("{}", text); }

// An entry a scan left out for its set-aside-like name, in the log: counted with what was left
// out, and named here so that it never goes without a trace.
void log_left_out(const char* path) {
  spdlog::warn("left out of the scan: {} (its name is one vorpane gives files it sets aside)",
               path);
}

}  // namespace

std::string mask_url_passwords(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    const size_t start = at + 3;
    const size_t end = std::min(text.find_first_of("/?#\"' \t\r\n<>\\", start), text.size());
    const std::string_view authority = text.substr(start, end - start);
    const size_t at_sign = authority.rfind('@');
    if (at_sign == std::string_view::npos) continue;
    const size_t colon = authority.substr(0, at_sign).find(':');
    if (colon == std::string_view::npos) continue;
    out.append(text.substr(copied, start + colon + 1 - copied));
    out += "***";
    copied = start + at_sign;
  }
  out.append(text.substr(copied));
  return out;
}

std::string log_safe_text(std::string_view text, size_t max_bytes) {
  std::string masked = mask_url_passwords(text);
  if (masked.size() > max_bytes) {
    size_t cut = max_bytes;
    while (cut > 0 && utf8_continuation(masked[cut])) --cut;
    const size_t whole = masked.size();
    masked.resize(cut);
    masked += "… (" + std::to_string(whole) + " bytes in all)";
  }
  return repair_utf8(masked);
}

void setup_logging(const std::string& log_folder, bool to_stdout) {
  std::vector<spdlog::sink_ptr> sinks;
  if (to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (!log_folder.empty()) {
    if (auto file = log_file_sink(log_folder)) sinks.push_back(std::move(file));
  }
  const auto safe = std::make_shared<SafeTextSink>(std::move(sinks));
  auto make = [&safe](const char* name, spdlog::level::level_enum level) {
    auto logger = std::make_shared<spdlog::logger>(name, safe);
    logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "[%Y-%m-%dT%H:%M:%S.%eZ][%n][%l] %v", spdlog::pattern_time_type::utc));
    logger->set_level(level);
    logger->flush_on(spdlog::level::info);  // a crash loses no line worth keeping
    return logger;
  };
  auto main_logger = make("vorpane", spdlog::level::info);
  spdlog::set_default_logger(main_logger);
  spdlog::register_logger(make(kUpdaterLogger, spdlog::level::debug));
  engine_set_file_fault_sink(log_file_fault);
  engine_set_left_out_sink(log_left_out);
}

void flush_logs() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
}

bool LogBudget::take(std::chrono::steady_clock::time_point now, uint64_t* held_back) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!started_ || now >= end_) {
    started_ = true;
    end_ = now + window_;
    written_ = 0;
  }
  if (written_ >= lines_) {
    ++held_;
    return false;
  }
  ++written_;
  *held_back = held_;
  held_ = 0;
  return true;
}

}  // namespace vorpane::shell
