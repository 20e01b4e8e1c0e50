// The updater's state files and the atomic write they share.
#include "updater/statement/state_files.h"

#include <spdlog/spdlog.h>
#include <sys/random.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "engine/base/replace_file.h"
#include "engine/platform/file_layer.h"
#include "engine/platform/os_error.h"
#include "util/json.h"
#include "util/logging.h"
#include "util/utf8.h"

namespace vorpane::updater {

namespace fs = std::filesystem;

namespace {

// Keeps the updater's install identifier and its history of accepted sequences in a state folder,
// and tolerates having no folder at all. Both files are read through read_text, which turns a
// missing, unreadable, linked or non-UTF-8 file into "no text", and both are written through
// write_file_atomic, which replaces the whole file. Callers look up accepted_sequence and later
// raise it with record_sequence. Two process-wide mutexes are the shared state, along with an
// identifier made at most once for runs that cannot store one.
constexpr const char* kInstallIdFile = "install-id";
constexpr const char* kSequencesFile = "sequences.json";

// Writes of the state files, and the read-modify-write of the sequence history, one at a time.
std::mutex g_write_mutex;
// Separate from the write mutex because record_sequence holds this one while write_file_atomic
// takes the other, and a std::mutex must not be locked twice by one thread. The order is this one
// first, then the write mutex.
std::mutex g_record_mutex;

void warn(const std::string& text) {
  // The logger may not be registered, in which case the message is dropped. The text goes in as an
  // argument, so braces in a path are not read as format fields.
  if (auto log = spdlog::get(shell::kUpdaterLogger)) log->warn("{}", text);
}

std::string in_folder(const std::string& folder, const char* name) {
  return (fs::path(folder) / name).string();
}

// The file's content when it is a regular file that can be read and is UTF-8. A link is never
// followed.
std::optional<std::string> read_text(const std::string& path) {
  auto text = platform::read_file_capped(path.c_str(), platform::kNoReadCap,
                                         platform::WholeFile::kRegularNoLink);
  if (!text || shell::repair_utf8(text.value()) != text.value()) return std::nullopt;
  return std::move(text).value();
}

// The system's text for the file layer's last failure.
std::string last_error_text() {
  const int error = platform::last_errno();
  // An errno of 0 would read as success in a failure message, so EIO stands in for it. Call this
  // before anything else can change the recorded error.
  return platform::os_error_text(error != 0 ? error : EIO);
}

// Why the file at path may not be replaced, when something other than a regular file is there
// (a link is described itself, never followed).
Result<Done, Failure> in_the_way(const std::string& path) {
  const platform::FileStat st = platform::posix_stat(path.c_str(), false);
  // Done means only that nothing is in the way; a path that cannot be examined, such as a missing
  // one, counts as that too.
  if (!st.ok || st.is_file()) return Done{};
  return Failure{path + (st.is_link() ? " is a link" : " is not a regular file") +
                 "; it was left as it was"};
}

std::string trim(const std::string& text) {
  constexpr const char* kBlank = " \t\n\v\f\r";
  const size_t first = text.find_first_not_of(kBlank);
  if (first == std::string::npos) return {};
  // A first non-blank character guarantees a last one. For " ab\n" first is 1 and last is 2, so 2
  // - 1 + 1 = 2 characters are kept.
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

const std::string& fallback_install_id() {
  static const std::string id = new_install_id();  // made once, under the static's guard
  return id;
}

std::string sequence_key(const std::string& app_id, const std::string& channel) {
  // This is the member name stored on disk, for example "app|beta"; another format would no longer
  // find the sequences already recorded.
  return app_id + "|" + channel;
}

// The history as a JSON object, or why it is not one.
std::optional<nlohmann::json> parse_history(const std::string& text, std::string* why) {
  // Depth is judged on the raw text, before any value is built from it.
  if (shell::json_too_deep(text)) {
    *why = std::string(shell::kTooDeeplyNestedText);
    return std::nullopt;
  }
  try {
    nlohmann::json v = nlohmann::json::parse(text);
    if (!v.is_object()) {
      *why = "invalid type: " + shell::describe_json_value(shell::Json(v)) + ", expected a map";
      return std::nullopt;
    }
    return v;
  } catch (const nlohmann::json::exception& e) {
    *why = e.what();
    return std::nullopt;
  }
}

std::optional<uint64_t> stored_sequence(const nlohmann::json& history, const std::string& key) {
  const auto it = history.find(key);
  if (it == history.end()) return std::nullopt;
  // A number may be held as unsigned or signed. Negative numbers, fractions and other types count
  // as no sequence, so record_sequence overwrites them.
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return it->get<int64_t>();
  return std::nullopt;
}

}  // namespace

std::string new_install_id() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it already has.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The kernel's random source is always there on the systems this runs on.
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    // High half first: the byte 0xa7 becomes "a7".
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

Result<Done, Failure> write_file_atomic(const std::string& path, std::string_view bytes) {
  std::lock_guard lock(g_write_mutex);
  const fs::path target(path);
  std::error_code ec;
  // A bare file name has an empty parent, which create_directories would report as an error.
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return Failure{platform::os_error_text(ec.value())};
  }
  fs::path temp = target;
  // The temporary file is a sibling, "sequences.tmp" for "sequences.json", so the rename stays
  // within one folder. The name is fixed per target, which is why the lock must cover the whole
  // write.
  temp.replace_extension("tmp");
  engine::ReplaceOptions options;
  options.partial = temp.string();
  options.owner_only = true;
  switch (engine::replace_file(path, bytes, options)) {
    case engine::err::kOk:
      return Done{};
    case engine::err::kNotRegularFile:
      // The result does not say which of the two paths was refused, so both are examined, the
      // target first. The general text remains for when neither shows an obstacle any more.
      if (auto refused = in_the_way(path); !refused.ok()) return refused;
      if (auto refused = in_the_way(options.partial); !refused.ok()) return refused;
      return Failure{engine::not_regular_file_text(path)};
    case engine::err::kCannotCreateFile:
      return Failure{options.partial + ": " + last_error_text()};
    default:
      return Failure{last_error_text()};
  }
}

std::string load_install_id(const StateFolder& folder) {
  if (!folder) return fallback_install_id();
  const std::string path = in_folder(*folder, kInstallIdFile);
  if (auto text = read_text(path)) {
    std::string id = trim(*text);
    // A blank file counts as missing and is replaced by a new identifier.
    if (!id.empty()) return id;
  }
  std::string id = new_install_id();
  if (auto written = write_file_atomic(path, id); !written.ok()) {
    warn("could not persist the updater install id at " + path + ": " +
         error_message(written.error()) +
         "; using a per-process id, so staged-rollout buckets will not be stable across launches");
    // The identifier just made is dropped for the per-process one, so that repeated calls in this
    // run agree.
    return fallback_install_id();
  }
  return id;
}

std::optional<uint64_t> accepted_sequence(const StateFolder& folder, const std::string& app_id,
                                          const std::string& channel) {
  if (!folder) return std::nullopt;
  const std::string path = in_folder(*folder, kSequencesFile);
  // No lock is needed to read: the file is replaced by a rename, so a reader sees either the old
  // content or the new.
  const auto text = read_text(path);
  if (!text) return std::nullopt;
  std::string why;
  const auto history = parse_history(*text, &why);
  if (!history) {
    warn("ignoring unreadable updater sequence history at " + path + ": " + why);
    return std::nullopt;
  }
  return stored_sequence(*history, sequence_key(app_id, channel));
}

Result<Done, Failure> record_sequence(const StateFolder& folder, const std::string& app_id,
                                      const std::string& channel, uint64_t sequence) {
  if (!folder) return Done{};
  // Held from the read to the write; otherwise two callers recording different channels could each
  // write back a history lacking the other's entry.
  std::lock_guard lock(g_record_mutex);
  const std::string path = in_folder(*folder, kSequencesFile);
  nlohmann::json history = nlohmann::json::object();  // members in byte order of their names
  if (const auto text = read_text(path)) {
    std::string why;
    if (auto read = parse_history(*text, &why)) history = std::move(*read);
  }
  const std::string key = sequence_key(app_id, channel);
  // The stored value never goes down: with 7 stored, 5 or 7 succeeds without a write and 9
  // replaces it.
  if (const auto stored = stored_sequence(history, key); stored && *stored >= sequence) {
    return Done{};
  }
  history[key] = sequence;
  std::string bytes;
  // dump throws on strings that are not valid UTF-8, which the application id or channel could
  // bring in through the key.
  try {
    bytes = history.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return Failure{std::string("the sequence history could not be written out: ") + e.what()};
  }
  if (auto written = write_file_atomic(path, bytes); !written.ok()) {
    warn("could not persist the updater sequence history at " + path + ": " +
         error_message(written.error()));
    return written;
  }
  return Done{};
}

}  // namespace vorpane::updater
