// The updater's two state files in its state folder: "install-id", the random identifier that
// keeps an installation's staged-rollout bucket stable across launches, and "sequences.json",
// the highest statement sequence accepted per application and channel, against replayed feeds.
// Trouble with the install id never fails an update check: it is logged and worked around; a
// sequence that cannot be recorded is reported, since its release must then not be offered.
#ifndef VORPANE_UPDATER_STATEMENT_STATE_FILES_H_
#define VORPANE_UPDATER_STATEMENT_STATE_FILES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/platform/errors.h"

namespace vorpane::updater {

using platform::Done;
using platform::Failure;
using platform::Result;

using StateFolder = std::optional<std::string>;

// 16 bytes of the system's cryptographic random source as 32 lower-case hexadecimal characters.
std::string new_install_id();

// The identifier for rollout buckets: the trimmed content of "install-id", else a new one written
// there; without a state folder, or when it cannot be written, one identifier per process.
std::string load_install_id(const StateFolder& folder);

// The highest sequence accepted for the application and channel, or none.
std::optional<uint64_t> accepted_sequence(const StateFolder& folder, const std::string& app_id,
                                          const std::string& channel);

// Raises the stored sequence of the application and channel to sequence when it is higher;
// other members are kept. Answers why it could not be recorded (also logged); nothing without a
// state folder.
Result<Done, Failure> record_sequence(const StateFolder& folder, const std::string& app_id,
                                      const std::string& channel, uint64_t sequence);

// Writes bytes to a new temporary file beside path (its extension replaced by "tmp", created
// 0600 and never through a link), flushes it and renames it over path, creating the missing
// folders first: the engine's whole-file replacement (engine/base/replace_file.h). A link or
// anything but a regular file at path or at the temporary name is refused and left as it was.
// Writes within this process are serialised. The text of the step that failed, or nothing.
Result<Done, Failure> write_file_atomic(const std::string& path, std::string_view bytes);

}  // namespace vorpane::updater

#endif  // VORPANE_UPDATER_STATEMENT_STATE_FILES_H_
