// The compiled-in configuration.
#include "lib/app_config.h"

#include <regex>
#include <stdexcept>
#include <string_view>

#include "updater_build_settings.h"

namespace vorpane::shell {

AppConfig app_config() {
  AppConfig c;
  static const std::regex kSemver(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?$)");
  if (!std::regex_match(c.version, kSemver)) {
    throw std::runtime_error("the compiled-in version is not a semantic version: " + c.version);
  }
  c.csp = {
      {"base-uri", "'self'"},
      // The command channel: the window's message bridge ("ipc:") and, under --serve, the
      // page's own loopback origin.
      {"connect-src", "ipc: 'self'"},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"img-src", "'self' data: blob:"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
  // Only what the page calls: the version in the status bar, event subscriptions, the folder
  // and file choosers, confirmation boxes and showing an item in the file manager.
  c.granted_plugin_commands = {"plugin:app|version",    "plugin:event|listen",
                               "plugin:event|unlisten", "plugin:dialog|open",
                               "plugin:dialog|message", "plugin:opener|reveal_item_in_dir"};
  // The updater's endpoint and keys are settings of the build; the owner provides them.
  using Json = nlohmann::ordered_json;
  Json endpoints = Json::array();
  if (!std::string_view(kUpdaterEndpoint).empty()) endpoints.push_back(kUpdaterEndpoint);
  Json trust_keys = Json::array();
  if (!std::string_view(kUpdaterTrustKey).empty()) {
    trust_keys.push_back({{"keyId", "mw-2026a"}, {"publicKey", kUpdaterTrustKey}});
  }
  c.plugins = {{"mw-updater",
                {
                    {"channel", "stable"},
                    {"endpoints", std::move(endpoints)},
                    {"pubkey", kUpdaterPubkey},
                    {"requireSidecar", true},
                    {"trustList", {{"keys", std::move(trust_keys)}, {"revoked", Json::array()}}},
                    {"windows", {{"installMode", "passive"}}},
                }}};
  return c;
}

std::string csp_header(const AppConfig& config, std::span<const std::string_view> script_hashes,
                       std::span<const std::string_view> page_hashes) {
  std::string out;
  for (const auto& [directive, sources] : config.csp) {
    if (!out.empty()) out += "; ";
    out += directive;
    out += ' ';
    out += sources;
    if (directive == "script-src") {
      for (std::string_view h : script_hashes) (out += ' ') += h;
      for (std::string_view h : page_hashes) (out += ' ') += h;
    }
  }
  return out;
}

bool plugin_command_granted(const AppConfig& config, std::string_view window,
                            std::string_view command) {
  return window == config.window.label && config.granted_plugin_commands.contains(command);
}

}  // namespace vorpane::shell
