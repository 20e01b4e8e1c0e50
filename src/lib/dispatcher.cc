// Matching command names and running their bodies where they belong.
#include "lib/dispatcher.h"

#include <algorithm>

#include "lib/runtime.h"
#include "lib/settings_file.h"
#include "lib/states.h"

namespace vorpane::shell {

namespace {

// The body of a row that removes or replaces files, behind the gate of the stored record.
Reply run_gated(const CommandSpec& spec, const CallContext& context, const Json& args) {
  CallContext gated = context;
  if (context.states != nullptr && context.states->settings != nullptr) {
    RemovalGate gate = removal_gate(*context.states->settings);
    if (gate.refusal) return Reply::error(*gate.refusal);
    gated.stored_protected = std::move(gate.protected_folders);
  }
  return spec.body(gated, Args(spec.name, args));
}

Reply run_body(const CommandSpec& spec, const CallContext& context, const Json& args) {
  try {
    if (spec.removes) return run_gated(spec, context, args);
    return spec.body(context, Args(spec.name, args));
  } catch (const ArgError& e) {
    return Reply::error(e.what());
  }
}

}  // namespace

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

void CommandTable::add(CommandSpec spec) {
  std::string name = spec.name;
  commands_.insert_or_assign(std::move(name), std::move(spec));
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, spec] : commands_) out.push_back(name);
  std::sort(out.begin(), out.end());
  return out;
}

bool CommandTable::dispatch(const CallContext& context, std::string_view name, const Json& args,
                            Responder respond) const {
  const CommandSpec* spec = find(name);
  if (spec == nullptr) return false;
  if (spec->kind == CommandKind::kSync) {
    respond(run_body(*spec, context, args));
    return true;
  }
  Runtime* runtime = context.runtime;
  const uint64_t id = runtime->next_task_id();
  runtime->start([spec, context, args, respond = std::move(respond), id] {
    Reply reply;
    try {
      reply = run_body(*spec, context, args);
    } catch (const std::exception& e) {
      // A body that fails outside its blocking work still answers, so the page is not left
      // waiting for a call that will never end.
      reply = Reply::error(Runtime::panic_text(id, e.what()));
    } catch (...) {
      reply = Reply::error(Runtime::panic_text(id, nullptr));
    }
    respond(std::move(reply));
  });
  return true;
}

}  // namespace vorpane::shell
