// spdlog set-up.
#include "util/logging.h"

#include <fcntl.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "util/utf8.h"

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

// Makes the log folder private to the user, when it is a real folder of this user.
void make_private(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) ::fchmod(fd, 0700);
  ::close(fd);
}

// A log file is created 0600 before the sink opens it (never through a link), and kept 0600.
spdlog::file_event_handlers private_files() {
  spdlog::file_event_handlers handlers;
  handlers.before_open = [](const spdlog::filename_t& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  };
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
    ::fchmod(::fileno(file), 0600);
  };
  return handlers;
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
    make_private(log_folder);
    try {
      sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
          log_folder + "/vorpane.log", kLogFileBytes, kLogFilesKept, false, private_files()));
    } catch (const spdlog::spdlog_ex& e) {
      std::fprintf(stderr, "logging to a file is not possible: %s\n", e.what());
    }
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
}

void flush_logs() {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
}

}  // namespace vorpane::shell
