// The updater's logger.
#ifndef VORPANE_UPDATER_CONFIG_LOG_H_
#define VORPANE_UPDATER_CONFIG_LOG_H_

#include <spdlog/spdlog.h>

#include <memory>

#include "util/logging.h"

namespace vorpane::updater {

// The updater's logger ("mw-updater"); null before logging is set up.
inline std::shared_ptr<spdlog::logger> updater_logger() {
  return spdlog::get(shell::kUpdaterLogger);
}

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_CONFIG_LOG_H_
