// The page's entrance: plugin commands under the grant, then the command table.
#include "lib/bridge.h"

namespace vorpane::shell {

Bridge::Bridge(const CommandTable& table, CallContext context, const AppConfig& config)
    : table_(table), context_(std::move(context)), config_(config) {}

void Bridge::set_event_sink(EventSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

void Bridge::emit(const std::string& event, const Json& payload) {
  EventSink sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!listened_.contains(event) || !sink_) return;
    sink = sink_;
  }
  sink(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Reply Bridge::plugin_call(std::string_view window, std::string_view name, const Json& args) {
  if (!plugin_command_granted(config_, window, name)) {
    return Reply::error(std::string(name) + " not allowed by the permissions of this window");
  }
  if (name == "plugin:app|version") return Reply::value(config_.version);
  if (name == "plugin:event|listen") {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
      return Reply::error("invalid args `event` for command `listen`: missing or not a string");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    listened_.insert(args["event"].get<std::string>());
    return Reply::value(next_listener_id_++);
  }
  if (name == "plugin:event|unlisten") {
    if (args.is_object() && args.contains("event") && args["event"].is_string()) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = listened_.find(args["event"].get<std::string>());
      if (it != listened_.end()) listened_.erase(it);
    }
    return Reply::value(nullptr);
  }
  return Reply::error(command_not_found_text(name));
}

void Bridge::call(std::string_view window, std::string_view name, std::string_view args_json,
                  Responder respond) {
  Json args = Json::object();
  if (!args_json.empty()) {
    args = Json::parse(args_json, nullptr, false);
    if (args.is_discarded()) {
      respond(
          Reply::error("the arguments of command " + std::string(name) + " are not valid JSON"));
      return;
    }
  }
  if (name.starts_with("plugin:")) {
    respond(plugin_call(window, name, args));
    return;
  }
  CallContext context = context_;
  context.window = std::string(window);
  if (!table_.dispatch(context, name, args, respond)) {
    respond(Reply::error(command_not_found_text(name)));
  }
}

}  // namespace vorpane::shell
