// Collects what the updater's logger writes during a test, one "level: text" line each.
#ifndef VORPANE_TESTS_UPDATER_LOG_CAPTURE_H_
#define VORPANE_TESTS_UPDATER_LOG_CAPTURE_H_

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>

#include "util/logging.h"

namespace vorpane::updater {

class LogCapture {
 public:
  LogCapture() {
    // Registering a second logger under a name already in use throws, so an earlier one is dropped
    // first.
    spdlog::drop(shell::kUpdaterLogger);
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    sink->set_pattern("%l: %v");
    auto logger = std::make_shared<spdlog::logger>(shell::kUpdaterLogger, sink);
    // The default level, info, would discard the debug lines that tests look for.
    logger->set_level(spdlog::level::debug);
    spdlog::register_logger(logger);
  }
  // The sink refers to `out_`, so the logger must leave the registry before that stream is
  // destroyed.
  ~LogCapture() { spdlog::drop(shell::kUpdaterLogger); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return out_.str(); }
  void clear() { out_.str({}); }

 private:
  std::ostringstream out_;
};

}  // namespace vorpane::updater

#endif  // VORPANE_TESTS_UPDATER_LOG_CAPTURE_H_
