// The application's logging: standard output and a rotating file in the log folder, UTC
// times, Info by default and Debug for the updater's targets. The folder is private to the user
// (0700) and its files are made 0600. The file is opened once, never through a link and without
// waiting, and written only while it is a regular file of this user with no other name; anything
// else in its place is set aside (renamed) or left alone, with a line on standard error. Failures
// on the engine's files of the program's own are logged as warnings. Every line is made safe before
// it is written: a password in a URL is masked, a line is cut to a bounded length, and the text is
// valid UTF-8.
#ifndef VORPANE_SHELL_UTIL_LOGGING_H_
#define VORPANE_SHELL_UTIL_LOGGING_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace vorpane::shell {

inline constexpr size_t kLogFileBytes = 1'000'000;
inline constexpr size_t kLogFilesKept = 2;  // older files beside the one being written
inline constexpr const char* kUpdaterLogger = "mw-updater";
inline constexpr size_t kLogLineBytes =
    16'384;  // the longest text of one line, before the cut note

// Installs the default logger ("vorpane") and the updater's logger. The file is
// <log_folder>/vorpane.log (older ones vorpane.1.log, vorpane.2.log); without a usable folder or
// file, logging goes to standard output alone.
// to_stdout is for tests that only read the file.
void setup_logging(const std::string& log_folder, bool to_stdout = true);

// Writes out what the loggers hold; called before the process ends.
void flush_logs();

// The text with the password of every URL's user information ("scheme://user:password@")
// replaced by "***".
std::string mask_url_passwords(std::string_view text);

// The text as a log line may hold it: passwords masked, cut after at most max_bytes (at a
// character boundary, followed by "… (N bytes in all)"), and repaired to valid UTF-8.
std::string log_safe_text(std::string_view text, size_t max_bytes = kLogLineBytes);

// A bound on the lines of one kind that others can make the program write (requests it refuses):
// at most `lines` lines in each `window`, the rest counted and told in one line, so that no one
// can fill the kept log files and push out what they held.
class LogBudget {
 public:
  LogBudget(size_t lines, std::chrono::steady_clock::duration window)
      : lines_(lines), window_(window) {}

  // Whether a line may be written at `now`. When it may, *held_back is the number of lines
  // refused since the last one written (tell it first, when not 0); a window starts with the
  // first line let through after the last one ended.
  bool take(std::chrono::steady_clock::time_point now, uint64_t* held_back);

 private:
  const size_t lines_;
  const std::chrono::steady_clock::duration window_;
  std::mutex mutex_;
  bool started_ = false;                       // guarded by mutex_
  std::chrono::steady_clock::time_point end_;  // guarded by mutex_: of the current window
  size_t written_ = 0;                         // guarded by mutex_: in the current window
  uint64_t held_ = 0;                          // guarded by mutex_
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_UTIL_LOGGING_H_
