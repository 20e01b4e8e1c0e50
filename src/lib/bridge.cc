// The page's entrance: plugin commands under the grant, then the command table.
#include "lib/bridge.h"

#include <utility>
#include <variant>

namespace vorpane::shell {

namespace {

// An optional key of an options record: absent and null both count as not given.
const Json* optional_key(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

OpenDialogRequest read_open_request(const Json& args) {
  const Args read("open", args);
  const Json& options = read.value("options");
  if (!options.is_object()) {
    read.fail("options", "invalid type: " + describe_json_value(options) + ", expected a map");
  }
  OpenDialogRequest request;
  for (auto [key, flag] : {std::pair<std::string_view, bool*>{"directory", &request.directory},
                           {"multiple", &request.multiple}}) {
    if (const Json* v = optional_key(options, key)) {
      if (!v->is_boolean()) {
        read.fail("options", "invalid type: " + describe_json_value(*v) + ", expected a boolean");
      }
      *flag = v->get<bool>();
    }
  }
  if (const Json* v = optional_key(options, "title")) {
    if (!v->is_string()) {
      read.fail("options", "invalid type: " + describe_json_value(*v) + ", expected a string");
    }
    request.title = v->get<std::string>();
  }
  return request;
}

MessageBoxRequest read_message_request(const Json& args) {
  const Args read("message", args);
  MessageBoxRequest request;
  request.message = read.text("message");
  if (optional_key(args, "title") != nullptr) request.title = read.text("title");
  if (const Json* v = optional_key(args, "kind")) {
    const std::string kind = v->is_string() ? v->get<std::string>() : std::string();
    if (kind == "info") {
      request.kind = MessageBoxRequest::Kind::kInfo;
    } else if (kind == "warning") {
      request.kind = MessageBoxRequest::Kind::kWarning;
    } else if (kind == "error") {
      request.kind = MessageBoxRequest::Kind::kError;
    } else {
      read.fail("kind", "unknown variant " + describe_json_value(*v) +
                            ", expected one of `info`, `warning`, `error`");
    }
  }
  const Json* buttons = optional_key(args, "buttons");
  if (buttons == nullptr) return request;  // the OK button alone
  if (buttons->is_string() && *buttons == "OkCancel") {
    request.cancel_label = "Cancel";
    return request;
  }
  if (buttons->is_object() && buttons->size() == 1 && buttons->contains("OkCancelCustom")) {
    const Json& labels = buttons->at("OkCancelCustom");
    if (labels.is_array() && labels.size() == 2 && labels[0].is_string() && labels[1].is_string()) {
      request.ok_label = labels[0].get<std::string>();
      request.cancel_label = labels[1].get<std::string>();
      return request;
    }
    read.fail("buttons", "invalid value: " + describe_json_value(labels) +
                             ", expected the OK label and the cancel label");
  }
  read.fail("buttons", "unknown variant " + describe_json_value(*buttons) +
                           ", expected `OkCancel` or `OkCancelCustom`");
}

std::vector<std::string> read_reveal_paths(const Json& args) {
  const Args read("reveal_item_in_dir", args);
  std::vector<std::string> paths = read.text_list("paths");
  if (paths.empty()) read.fail("paths", "invalid length 0, expected at least one path");
  for (const std::string& path : paths) {
    if (!path.starts_with('/')) read.fail("paths", "the path \"" + path + "\" is not absolute");
    if (path.find('\0') != std::string::npos) {
      read.fail("paths", "a path holds a NUL character");
    }
  }
  return paths;
}

}  // namespace

Bridge::Bridge(const CommandTable& table, CallContext context, const AppConfig& config)
    : table_(table), context_(std::move(context)), config_(config) {}

void Bridge::set_event_sink(EventSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

void Bridge::add_plugin(std::string name, PluginDispatch dispatch) {
  plugins_.insert_or_assign(std::move(name), std::move(dispatch));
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

void Bridge::run_desktop(std::function<Reply(PlatformServices&)> body, Responder respond) {
  PlatformServices* services = context_.services;
  Runtime* runtime = context_.runtime;
  runtime->spawn([services, runtime, body = std::move(body), respond = std::move(respond)] {
    auto job = runtime->run_blocking([services, &body] { return body(*services); });
    if (auto* failure = std::get_if<JobFailure>(&job)) {
      respond(Reply::error(failure->description));
      return;
    }
    respond(std::get<Reply>(std::move(job)));
  });
}

void Bridge::plugin_call(std::string_view window, std::string_view name, const Json& args,
                         Responder respond) {
  if (!plugin_command_granted(config_, window, name)) {
    respond(Reply::error(std::string(name) + " not allowed by the permissions of this window"));
    return;
  }
  if (name == "plugin:app|version") {
    respond(Reply::value(config_.version));
    return;
  }
  if (name == "plugin:event|listen") {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
      respond(Reply::error("invalid args `event` for command `listen`: missing or not a string"));
      return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    listened_.insert(args["event"].get<std::string>());
    respond(Reply::value(next_listener_id_++));
    return;
  }
  if (name == "plugin:event|unlisten") {
    if (args.is_object() && args.contains("event") && args["event"].is_string()) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = listened_.find(args["event"].get<std::string>());
      if (it != listened_.end()) listened_.erase(it);
    }
    respond(Reply::value(nullptr));
    return;
  }
  try {
    if (name == "plugin:dialog|open") {
      OpenDialogRequest request = read_open_request(args);
      request.owner_window = std::string(window);
      run_desktop(
          [request](PlatformServices& services) {
            OpenDialogChoice choice = services.open_dialog(request);
            switch (choice.kind) {
              case OpenDialogChoice::Kind::kCancelled:
                return Reply::value(nullptr);
              case OpenDialogChoice::Kind::kFailed:
                return Reply::error(std::move(choice.error));
              case OpenDialogChoice::Kind::kChosen:
                break;
            }
            if (choice.paths.empty()) return Reply::value(nullptr);
            // One choice is one path; a list only when several may be chosen.
            if (!request.multiple) return Reply::value(choice.paths.front());
            return Reply::value(choice.paths);
          },
          std::move(respond));
      return;
    }
    if (name == "plugin:dialog|message") {
      MessageBoxRequest request = read_message_request(args);
      request.owner_window = std::string(window);
      run_desktop(
          [request](PlatformServices& services) {
            MessageBoxChoice choice = services.message_box(request);
            if (choice.failed) return Reply::error(std::move(choice.text));
            return Reply::value(choice.text);
          },
          std::move(respond));
      return;
    }
    if (name == "plugin:opener|reveal_item_in_dir") {
      std::vector<std::string> paths = read_reveal_paths(args);
      run_desktop(
          [paths](PlatformServices& services) {
            if (auto error = services.reveal_items(paths)) return Reply::error(std::move(*error));
            return Reply::value(nullptr);
          },
          std::move(respond));
      return;
    }
  } catch (const ArgError& e) {
    respond(Reply::error(e.what()));
    return;
  }
  const std::string_view qualified = name.substr(std::string_view("plugin:").size());
  const size_t bar = qualified.find('|');
  if (bar != std::string_view::npos) {
    auto plugin = plugins_.find(qualified.substr(0, bar));
    if (plugin != plugins_.end()) {
      CallContext context = context_;
      context.window = std::string(window);
      if (plugin->second(context, qualified.substr(bar + 1), args, respond)) return;
    }
  }
  respond(Reply::error(command_not_found_text(name)));
}

void Bridge::call(std::string_view window, std::string_view name, std::string_view args_json,
                  Responder respond) {
  Json args = Json::object();
  if (!args_json.empty()) {
    if (json_too_deep(args_json)) {
      respond(Reply::error("the arguments of command " + std::string(name) + " are " +
                           std::string(kTooDeeplyNestedText) + " (more than " +
                           std::to_string(kMaxJsonDepth) + " levels)"));
      return;
    }
    args = Json::parse(args_json, nullptr, false);
    if (args.is_discarded()) {
      respond(
          Reply::error("the arguments of command " + std::string(name) + " are not valid JSON"));
      return;
    }
  }
  if (name.starts_with("plugin:")) {
    plugin_call(window, name, args, std::move(respond));
    return;
  }
  CallContext context = context_;
  context.window = std::string(window);
  if (!table_.dispatch(context, name, args, respond)) {
    respond(Reply::error(command_not_found_text(name)));
  }
}

}  // namespace vorpane::shell
