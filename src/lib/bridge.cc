// The page's entrance: plugin commands under the grant, then the command table.
#include "lib/bridge.h"

#include <utility>

#include "lib/services.h"
#include "util/request_path.h"

namespace vorpane::shell {

namespace {

// An optional key of an options record: absent and null both count as not given.
const Json* optional_key(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  // Points into the caller's object, so it is good only as long as that object lives unchanged.
  return &*it;
}

OpenDialogRequest read_open_request(const Json& args) {
  const Args read("open", args);
  const Json& options = read.value("options");
  if (!options.is_object()) {
    read.fail("options", "invalid type: " + describe_json_value(options) + ", expected a map");
  }
  OpenDialogRequest request;
  // Each key is paired with the request field it fills. A key that is absent or null leaves the
  // field at its default.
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
  // Testing first lets a null title count as not given, so the request keeps its default title
  // instead of reading the null as text.
  if (optional_key(args, "title") != nullptr) request.title = read.text("title");
  if (const Json* v = optional_key(args, "kind")) {
    // A kind that is not a string becomes empty text, which matches none of the names and so ends
    // in the refusal below, where the original value is described.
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
  // The plain form sets only the cancel label; the OK label keeps the request's default.
  if (buttons->is_string() && *buttons == "OkCancel") {
    request.cancel_label = "Cancel";
    return request;
  }
  // The custom form must be an object with this single key. {"OkCancelCustom": ["Delete", "Keep"]}
  // gives the OK label "Delete" and the cancel label "Keep".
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
  // No return statement follows, so this function relies on fail never returning.
  read.fail("buttons", "unknown variant " + describe_json_value(*buttons) +
                           ", expected `OkCancel` or `OkCancelCustom`");
}

// Checks the complete list before anything is shown: one bad path refuses the whole request, and
// reveal_items then never reaches the desktop service.
std::vector<std::string> read_reveal_paths(const Json& args) {
  const Args read("reveal_item_in_dir", args);
  std::vector<std::string> paths = read.text_list("paths");
  if (paths.empty()) read.fail("paths", "invalid length 0, expected at least one path");
  for (std::string& path : paths) {
    if (!path.starts_with('/')) read.fail("paths", "the path \"" + path + "\" is not absolute");
    Result<std::string, Failure> named = request_path(path);
    if (!named.ok()) read.fail("paths", error_message(named.error()));
    // The loop variable is a reference, so the converted path replaces the received text in the
    // list that is returned.
    path = std::move(named).value();
    // Checked after the conversion, so that it covers the path actually handed on and not just the
    // text received.
    if (path.find('\0') != std::string::npos) read.fail("paths", "a path holds a NUL character");
  }
  return paths;
}

Reply open_dialog(const CallContext& c, const Args& args) {
  OpenDialogRequest request = read_open_request(args.object());
  // call() puts the calling window's name into its copy of the context; without one the owner is
  // left empty.
  request.owner_window = c.window.value_or("");
  OpenDialogChoice choice = c.services->open_dialog(request);
  switch (choice.kind) {
    case OpenDialogChoice::Kind::kCancelled:
      return Reply::value(nullptr);
    case OpenDialogChoice::Kind::kFailed:
      return Reply::error(std::move(choice.error));
    case OpenDialogChoice::Kind::kChosen:
      break;
  }
  // A choice without paths is answered like a cancelled dialog, which also keeps front() below
  // from being called on an empty list.
  if (choice.paths.empty()) return Reply::value(nullptr);
  // One choice is one path; a list only when several may be chosen.
  if (!request.multiple) return Reply::value(choice.paths.front());
  return Reply::value(choice.paths);
}

Reply message_dialog(const CallContext& c, const Args& args) {
  MessageBoxRequest request = read_message_request(args.object());
  request.owner_window = c.window.value_or("");
  MessageBoxChoice choice = c.services->message_box(request);
  // The same text field carries the error when the box failed and the answer otherwise, so the
  // flag must be tested first.
  if (choice.failed) return Reply::error(std::move(choice.text));
  return Reply::value(choice.text);
}

Reply reveal_items(const CallContext& c, const Args& args) {
  const std::vector<std::string> paths = read_reveal_paths(args.object());
  if (auto shown = c.services->reveal_items(paths); !shown.ok()) {
    return Reply::error(error_message(shown.error()));
  }
  return Reply::value(nullptr);
}

}  // namespace

// Fills the bridge's own command table. Several rows capture this, which stays valid because the
// mutex member makes the bridge impossible to copy or move.
Bridge::Bridge(const CommandTable& table, CallContext context, const AppConfig& config)
    : table_(table), context_(std::move(context)), config_(config) {
  // The desktop requests (a dialog, the file manager) run on the pool for blocking work, so the
  // event loop is never held while the user decides.
  const auto row = [this](const char* name, CommandKind kind, CommandBody body) {
    plugin_commands_.add({name, kind, std::move(body), /*needs_grant=*/true});
  };
  row("plugin:app|version", CommandKind::kSync,
      [this](const CallContext&, const Args&) { return Reply::value(config_.version); });
  row("plugin:event|listen", CommandKind::kSync, [this](const CallContext&, const Args& args) {
    const Json& a = args.object();
    if (!a.is_object() || !a.contains("event") || !a["event"].is_string()) {
      return Reply::error("invalid args `event` for command `listen`: missing or not a string");
    }
    // The lock is needed because emit() may read the set of events from another thread.
    std::lock_guard<std::mutex> lock(mutex_);
    // The set keeps one entry per subscription, not per name: two listeners of the same event are
    // two entries.
    listened_.insert(a["event"].get<std::string>());
    return Reply::value(next_listener_id_++);
  });
  row("plugin:event|unlisten", CommandKind::kSync, [this](const CallContext&, const Args& args) {
    const Json& a = args.object();
    if (a.is_object() && a.contains("event") && a["event"].is_string()) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Erasing through the iterator removes a single entry, where erasing by name would drop them
      // all. After two listens and one unlisten the event is still sent.
      auto it = listened_.find(a["event"].get<std::string>());
      if (it != listened_.end()) listened_.erase(it);
    }
    return Reply::value(nullptr);
  });
  row("plugin:dialog|open", CommandKind::kAsync, open_dialog);
  row("plugin:dialog|message", CommandKind::kAsync, message_dialog);
  row("plugin:opener|reveal_item_in_dir", CommandKind::kAsync, reveal_items);
}

void Bridge::set_event_sink(EventSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

void Bridge::add_plugin(std::string name, PluginDispatch dispatch) {
  // A second plugin of the same name replaces the first. The map is not guarded by the mutex,
  // which is why registration has to come before the first call().
  plugins_.insert_or_assign(std::move(name), std::move(dispatch));
}

// An event nobody listens to, or one sent before a sink is set, is dropped and not kept for later.
// The sink is copied under the lock but called after its release, so a slow sink does not hold up
// other threads and one that calls back into the bridge does not deadlock.
void Bridge::emit(const std::string& event, const Json& payload) {
  EventSink sink;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!listened_.contains(event) || !sink_) return;
    sink = sink_;
  }
  // The replace handler turns invalid UTF-8 into replacement characters; the default handler would
  // throw.
  sink(event, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The name must start with "plugin:", which call() has checked. "plugin:event|listen" is cut to
// "event|listen" and split at the bar into plugin "event" and command "listen". False means that
// nothing has been answered, so the caller still has to respond.
bool Bridge::plugin_table_call(const CallContext& context, std::string_view name, const Json& args,
                               const Responder& respond) {
  const std::string_view qualified = name.substr(std::string_view("plugin:").size());
  const size_t bar = qualified.find('|');
  if (bar == std::string_view::npos) return false;
  auto plugin = plugins_.find(qualified.substr(0, bar));
  return plugin != plugins_.end() &&
         plugin->second(context, qualified.substr(bar + 1), args, respond);
}

void Bridge::call(std::string_view window, std::string_view name, std::string_view args_json,
                  Responder respond) {
  // Empty argument text counts as an empty object, so a command without arguments needs no JSON.
  Json args = Json::object();
  if (!args_json.empty()) {
    // The depth is tested on the raw text, so input nested too deeply is refused before it is
    // parsed.
    if (json_too_deep(args_json)) {
      respond(Reply::error("the arguments of command " + std::string(name) + " are " +
                           std::string(kTooDeeplyNestedText) + " (more than " +
                           std::to_string(kMaxJsonDepth) + " levels)"));
      return;
    }
    // With exceptions turned off, a syntax error comes back as a discarded value, which the next
    // test turns into an answer.
    args = Json::parse(args_json, nullptr, false);
    if (args.is_discarded()) {
      respond(
          Reply::error("the arguments of command " + std::string(name) + " are not valid JSON"));
      return;
    }
  }
  const bool plugin = name.starts_with("plugin:");
  const CommandTable& table = plugin ? plugin_commands_ : table_;
  // Looked up before the grant test because a row of the application's table can ask for the grant
  // too. A null result is no refusal yet: a plugin with its own table may still know the name.
  const CommandSpec* spec = table.find(name);
  // A plugin name is refused unless granted, before it is looked up any further.
  if ((plugin || (spec != nullptr && spec->needs_grant)) &&
      !plugin_command_granted(config_, window, name)) {
    respond(Reply::error(std::string(name) + " not allowed by the permissions of this window"));
    return;
  }
  // Each call works on its own copy, so the window name of one call never shows up in another or
  // in the shared context.
  CallContext context = context_;
  context.window = std::string(window);
  // The tables are asked in turn, and a later one only when the earlier returned false. Returning
  // at the first that takes the call keeps the answer to a single one; the last line answers names
  // that none of them took.
  if (table.dispatch(context, name, args, respond)) return;
  if (plugin && plugin_table_call(context, name, args, respond)) return;
  respond(Reply::error(command_not_found_text(name)));
}

}  // namespace vorpane::shell
