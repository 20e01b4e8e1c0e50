// The page's one entrance to the native side, shared by the window's message bridge and the
// --serve transport. Plugin commands ("plugin:NAME|COMMAND") are checked against the page's grant
// first; the desktop's own (version, events, dialogs, the file manager) are rows of the bridge's
// command table, marked as needing the grant, and a plugin with a table of its own is asked
// next. Any other name goes to the application's command table.
//
// REQUIRES: call() runs on the event-loop thread; it answers through respond exactly once,
// possibly later from another thread.
#ifndef VORPANE_SHELL_LIB_BRIDGE_H_
#define VORPANE_SHELL_LIB_BRIDGE_H_

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "lib/app_config.h"
#include "lib/dispatcher.h"

namespace vorpane::shell {

class Bridge {
 public:
  using EventSink = std::function<void(const std::string& event, const std::string& payload_json)>;
  // The command table of a plugin with commands of its own: starts the named command and answers
  // true, or answers false (without responding) for a name that is not one of its commands.
  using PluginDispatch = std::function<bool(const CallContext& context, std::string_view command,
                                            const Json& args, const Responder& respond)>;

  Bridge(const CommandTable& table, CallContext context, const AppConfig& config);

  // One call from the page of the named window: its command name and its arguments as JSON text.
  void call(std::string_view window, std::string_view name, std::string_view args_json,
            Responder respond);

  // Sends an event to the page when it listens to it. Any thread.
  void emit(const std::string& event, const Json& payload);
  void set_event_sink(EventSink sink);

  // Routes "plugin:NAME|COMMAND" calls that the page's grant lets through to the plugin's table.
  // REQUIRES: called before the first call().
  void add_plugin(std::string name, PluginDispatch dispatch);

 private:
  // Passes a granted plugin call to its plugin's own table; false when none takes it.
  bool plugin_table_call(const CallContext& context, std::string_view name, const Json& args,
                         const Responder& respond);

  const CommandTable& table_;
  CallContext context_;
  const AppConfig& config_;
  std::mutex mutex_;
  EventSink sink_;
  std::multiset<std::string, std::less<>> listened_;
  uint64_t next_listener_id_ = 1;
  std::map<std::string, PluginDispatch, std::less<>> plugins_;
  CommandTable plugin_commands_;
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_BRIDGE_H_
