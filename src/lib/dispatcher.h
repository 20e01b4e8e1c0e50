// The command table and its dispatcher: the one handler for the page's own commands.
//
// Names match exactly (same bytes, same length). A synchronous command reads its arguments,
// runs and answers on the calling thread (the event-loop thread) before dispatch returns; any
// other command is started on the runtime and answers later from there. Only commands whose
// bodies exist are in the table; any other name is not handled ("Command NAME not found").
// A row marked `needs_grant` is a plugin command ("plugin:NAME|COMMAND"): the bridge runs it
// only when the calling window's grant lets it through.
//
// A row marked `removes` deletes, moves, renames or writes over the user's files. Before its body
// runs, the dispatcher reads the stored settings record as it is then: while removals are held
// (the record cannot be read and no good copy is kept) the call is refused with the hold's text
// and its body never runs; otherwise the record's protected folders reach the body
// (CallContext::stored_protected).
#ifndef VORPANE_SHELL_LIB_DISPATCHER_H_
#define VORPANE_SHELL_LIB_DISPATCHER_H_

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/command.h"

namespace vorpane::shell {

enum class CommandKind { kSync, kAsync };

using CommandBody = std::function<Reply(const CallContext&, const Args&)>;

struct CommandSpec {
  std::string name;
  CommandKind kind;
  CommandBody body;
  bool needs_grant = false;
  bool removes = false;
};

// The row of a command that deletes, moves, renames or writes over the user's files.
inline CommandSpec removing(CommandSpec spec) {
  spec.removes = true;
  return spec;
}

class CommandTable {
 public:
  void add(CommandSpec spec);
  const CommandSpec* find(std::string_view name) const;
  std::vector<std::string> names() const;

  // Answers the call through respond exactly once and answers true, or answers false
  // (not handled, nothing called) for a name outside the table.
  bool dispatch(const CallContext& context, std::string_view name, const Json& args,
                Responder respond) const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, CommandSpec, Hash, std::equal_to<>> commands_;
};

// "Command NAME not found": the transports' answer to a name no one handles.
std::string command_not_found_text(std::string_view name);

// The application's table: every command whose body is built.
CommandTable build_command_table();

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_DISPATCHER_H_
