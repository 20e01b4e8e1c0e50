// Helpers shared by several command families.
#ifndef VORPANE_SHELL_COMMANDS_COMMON_H_
#define VORPANE_SHELL_COMMANDS_COMMON_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/record_reader.h"
#include "lib/command.h"
#include "lib/runtime.h"
#include "util/record_reader.h"

namespace vorpane::shell {

using platform::Done;

// The kinds of blocking job whose failure a command reports with its own lead-in.
enum class JobKind { kScan, kDelete, kMove, kComparison };

// "The scan stopped after an internal error: " (or delete, move, comparison) followed by the
// runtime's description of the failed job.
std::string internal_error_text(JobKind kind, const Failure& failure);

// The form in which a path is shown and handed on. A path in a Windows form (a drive letter and
// colon, or two leading "\") has every "\" turned into "/" and a drive letter a-z upper-cased;
// any other path, one that begins with "/" above all, is answered byte for byte. It does not
// repair UTF-8: a caller that shows the text repairs it for display only, and sends the engine
// the original bytes.
std::string display_path(std::string_view path);

// Appends display_path(path) to out as a JSON string, invalid UTF-8 repaired (append_json_string
// in util/utf8.h); the path is copied only when it is in a Windows form.
void append_shown_path(std::string& out, std::string_view path);

// The request record the page gave under key (value), read by the engine's reader in the page's
// forms before any lock is taken or the engine is called: the compact text of the value, which
// is what the engine is sent, or the argument's refusal, naming key and the command, with the
// reader's sentence.
template <typename Record>
std::string record_argument(const Args& args, std::string_view key, const Json& value) {
  std::string text = compact_json(value);
  engine::RecordRefusal refusal;
  if (!engine::read_request<Record>(text, engine::RecordForms::kPage, &refusal).ok()) {
    args.fail(key, refusal.sentence);
  }
  return text;
}

template <typename Record>
std::string record_argument(const Args& args, std::string_view key) {
  return record_argument<Record>(args, key, args.value(key));
}

// One of the shell's own records (the scan options, the cleaner's query) read by the same reader
// in the page's forms; ReadError with the reader's sentence when it refuses.
template <typename Record>
Record read_shell_record(const Json& value) {
  engine::RecordRefusal refusal;
  auto read =
      engine::read_request<Record>(compact_json(value), engine::RecordForms::kPage, &refusal);
  if (!read.ok()) throw ReadError(refusal.sentence);
  return read.value();
}

// value with one member of the record it holds set to member: under key in a record given as an
// object, at index in one given as an array of its values (when the array reaches it; a shorter
// one leaves the member's default). value has been read as a record.
Json with_member(Json value, std::string_view key, std::size_t index, Json member);

// How saving a text through the save dialog ended.
struct SavedText {
  enum class Kind { kSaved, kCancelled, kFailed };
  Kind kind = Kind::kCancelled;
  std::string path;   // kSaved: the path as the dialog gave it
  std::string name;   // kSaved: its last component (invalid UTF-8 repaired), else the whole path
  std::string error;  // kFailed: the dialog's, the system's or the runtime's text
};

// Shows the save dialog (modal to window, suggested_name filled in, one filter "Text" for
// "txt") on the pool for blocking work and writes text to the chosen file exactly: created or
// replaced, its bytes unchanged, no byte-order mark. Waits until the dialog has closed and the
// file is written. A file that could not be written keeps its previous contents.
// REQUIRES: no slot lock is held (the user may keep the dialog open for a long time).
SavedText save_text_with_dialog(const CallContext& context, const std::string& window,
                                const std::string& suggested_name, const std::string& text);

// Writes bytes as the whole of path, through a temporary file of its own and a rename (the engine's
// engine_write_file). Fails with "<path> is not a regular file; it was left as it was" for a
// device, pipe, folder or link at path; else with the system's description of the error and its
// number, as in "Permission denied (os error 13)".
Result<Done, Failure> write_whole_file(const std::string& path, std::string_view bytes);

// Writes one member of an open JSON object into out, compactly: a comma unless the object is
// still empty, the key, then the texts as an array (invalid UTF-8 repaired).
void serialize_string_list_field(std::string& out, std::string_view key,
                                 const std::vector<std::string>& items);

// Writes the member "failed" the same way: an array of [path, text] pairs.
void serialize_failed_field(std::string& out,
                            const std::vector<std::pair<std::string, std::string>>& failed);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_COMMANDS_COMMON_H_
