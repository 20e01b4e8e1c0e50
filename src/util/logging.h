// The application's logging: standard output and a rotating file in the log folder, UTC
// times, Info by default and Debug for the updater's targets.
#ifndef VORPANE_SHELL_UTIL_LOGGING_H_
#define VORPANE_SHELL_UTIL_LOGGING_H_

#include <string>

namespace vorpane::shell {

inline constexpr size_t kLogFileBytes = 1'000'000;
inline constexpr size_t kLogFilesKept = 2;  // older files beside the one being written
inline constexpr const char* kUpdaterLogger = "mw-updater";

// Installs the default logger ("vorpane") and the updater's logger. The file is
// <log_folder>/vorpane.log; without a usable folder, logging goes to standard output alone.
// to_stdout is for tests that only read the file.
void setup_logging(const std::string& log_folder, bool to_stdout = true);

// Writes out what the loggers hold; called before the process ends.
void flush_logs();

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_UTIL_LOGGING_H_
