// One command call: its answer, the context it runs in, and the reading of its arguments.
#ifndef VORPANE_SHELL_LIB_COMMAND_H_
#define VORPANE_SHELL_LIB_COMMAND_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/errors.h"
#include "util/json.h"
#include "util/record_reader.h"
#include "util/utf8.h"

namespace vorpane::shell {

using platform::Failure;
using platform::Result;

// What a call's context points to, each declared with the part of the shell that keeps it.
struct ManagedStates;    // lib/states.h
class PlatformServices;  // lib/services.h
class Runtime;           // lib/runtime.h
struct ResultsEntries;   // lib/results_api.h
struct CleanEntries;     // lib/clean_api.h
const CleanEntries& engine_clean_entries();

// The answer to one call: a JSON text (built by the shell or passed on from the engine
// unchanged), or an error text that the page shows as it is.
struct Reply {
  bool ok = false;
  std::string body;  // ok: JSON text; otherwise the plain error text

  // Both are valid UTF-8 whatever they are made from: an invalid sequence becomes U+FFFD.
  static Reply value(const Json& v) {
    return {true, v.dump(-1, ' ', false, Json::error_handler_t::replace)};
  }
  static Reply json_text(std::string text) { return {true, std::move(text)}; }
  static Reply error(std::string_view text) { return {false, repair_utf8(text)}; }
};

// An answer text passed on as the reply's JSON, or the failure's text as the error.
inline Reply reply_from(Result<std::string, Failure> outcome) {
  if (!outcome.ok()) return Reply::error(error_message(outcome.error()));
  return Reply::json_text(std::move(outcome).value());
}

using Responder = std::function<void(Reply)>;

// What a command body may use. Everything it points to lives for the whole process.
struct CallContext {
  ManagedStates* states = nullptr;
  PlatformServices* services = nullptr;
  Runtime* runtime = nullptr;
  const ResultsEntries* results_entries = nullptr;
  // Label of the calling window; empty when the transport cannot name one.
  std::optional<std::string> window;
  // The build-output entries: the engine's, unless a test plays them.
  const CleanEntries* clean_entries = &engine_clean_entries();
  // For a command that removes or replaces files: the protected folders of the stored record as
  // it was when the call started, in force together with those the page set.
  std::vector<std::string> stored_protected{};
};

// A refused argument; what() is the whole invalid-arguments text.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments object of one call, read key by key with the exact refusal texts.
class Args {
 public:
  Args(std::string_view command, const Json& object) : command_(command), object_(object) {}

  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  uint64_t unsigned_integer(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  // A record or list taken as it is (its own reader checks it); null when allowed.
  const Json& value(std::string_view key) const;
  // The value of an optional argument, or nullptr when its key is absent.
  const Json* optional_value(std::string_view key) const;
  // The whole arguments value, for a command that reads it with a reader of its own.
  const Json& object() const { return object_; }

  // "invalid args `KEY` for command `CMD`: DESCRIPTION"
  [[noreturn]] void fail(std::string_view key, std::string_view description) const;

 private:
  const Json& required(std::string_view key) const;

  std::string command_;
  const Json& object_;
};

// Runs read on the value given for an argument (by default the argument's required value) and
// turns its refusal into the invalid-arguments error of that argument.
template <typename Read>
auto read_argument(const Args& args, std::string_view key, const Json& value, Read&& read) {
  try {
    return read(value);
  } catch (const ReadError& e) {
    args.fail(key, e.what());
  }
}

template <typename Read>
auto read_argument(const Args& args, std::string_view key, Read&& read) {
  return read_argument(args, key, args.value(key), read);
}

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_COMMAND_H_
