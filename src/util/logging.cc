// spdlog set-up.
#include "util/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <vector>

namespace vorpane::shell {

void setup_logging(const std::string& log_folder, bool to_stdout) {
  std::vector<spdlog::sink_ptr> sinks;
  if (to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (!log_folder.empty()) {
    try {
      sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
          log_folder + "/vorpane.log", kLogFileBytes, kLogFilesKept));
    } catch (const spdlog::spdlog_ex& e) {
      std::fprintf(stderr, "logging to a file is not possible: %s\n", e.what());
    }
  }
  auto make = [&sinks](const char* name, spdlog::level::level_enum level) {
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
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
