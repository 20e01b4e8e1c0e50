// The application's compiled-in configuration: identity, the one window, the content security
// policy, the permission grant of the page, and the updater's settings block. Nothing here
// changes while the program runs, and no configuration file is read.
#ifndef VORPANE_SHELL_LIB_APP_CONFIG_H_
#define VORPANE_SHELL_LIB_APP_CONFIG_H_

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace vorpane::shell {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "vorpane";
  int width = 1000;
  int height = 700;
  int min_width = 800;
  int min_height = 600;
  bool transparent = true;
  bool resizable = true;
  bool decorations = true;
};

struct AppConfig {
  std::string product_name = "vorpane";
  std::string version = "1.0.10";
  std::string identifier = "com.marrowind.vorpane";
  std::string package_name = "vorpane";
  std::string authors = "Marrowind Ltd";
  std::string description = "High-performance duplicate file finder and folder comparison";
  WindowConfig window;
  // Directive -> sources; written into the policy header in this (sorted) order.
  std::map<std::string, std::string> csp;
  // Plugin commands ("plugin:NAME|COMMAND") the page of window `window.label` may call.
  std::set<std::string, std::less<>> granted_plugin_commands;
  nlohmann::ordered_json plugins;  // the plugins' sections: "mw-updater", the updater's
};

// The configuration, built and checked (the version must parse as a semantic version).
// Throws std::runtime_error when a compiled-in value does not parse.
AppConfig app_config();

// The Content-Security-Policy value with the script hashes appended to "script-src".
std::string csp_header(const AppConfig& config, std::span<const std::string_view> script_hashes,
                       std::span<const std::string_view> page_hashes);

// Whether the page of the named window may call the plugin command.
bool plugin_command_granted(const AppConfig& config, std::string_view window,
                            std::string_view command);

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_APP_CONFIG_H_
