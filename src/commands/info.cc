// The small informational commands: engine version, credential names, home folder, and the
// desktop-blur watch hook.
#include <cstring>

#include "commands/common.h"
#include "commands/progress.h"
#include "lib/services.h"
#include "util/utf8.h"

namespace vorpane::shell {

namespace {

// Removes a Windows long-path prefix: "\\?\UNC\x" becomes "\\x", "\\?\x" becomes "x".
std::string strip_long_path_prefix(std::string text) {
  // The UNC form is tested first because it also begins with the shorter prefix, which would leave
  // "UNC\srv\share". Eight characters go and two backslashes come back: "\\?\UNC\srv\share"
  // becomes "\\srv\share".
  if (text.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + text.substr(8);
  if (text.rfind("\\\\?\\", 0) == 0) return text.substr(4);
  return text;
}

}  // namespace

Json home_dir_answer(PlatformServices& services) {
  std::optional<std::string> folder = services.profile_folder();
  if (!folder) return nullptr;
  std::string text;
  // The resolved path is preferred; when it cannot be had, the folder is used as the profile gave
  // it, with no prefix to strip.
  if (std::optional<std::string> resolved = services.final_path(*folder)) {
    text = strip_long_path_prefix(repair_utf8(*resolved));
  } else {
    text = repair_utf8(*folder);
  }
  // Comes after the prefix is gone: display_path would turn "\\?\C:\x" into "//?/C:/x", which the
  // strip no longer recognises.
  return display_path(text);
}

void add_info_commands(CommandTable& table) {
  table.add({"get_version", CommandKind::kSync, [](const CallContext&, const Args&) {
               const char* version = engine_version();
               if (version == nullptr) return Reply::value("unknown");
               return Reply::value(repair_utf8(std::string_view(version, std::strlen(version))));
             }});
  table.add({"credential_excludes", CommandKind::kSync, [](const CallContext&, const Args&) {
               // With exceptions turned off, text that does not parse comes back as a discarded
               // value, which the next test catches.
               Json names = Json::parse(engine_protected_names_json(), nullptr, false);
               if (names.is_discarded() || !names.is_array()) {
                 return Reply::error("the engine's credential names are not a JSON list");
               }
               // One entry that is not a string refuses the whole list, so the page gets either a
               // list of strings or an error; an empty list passes.
               for (const Json& n : names) {
                 if (!n.is_string()) {
                   return Reply::error("the engine's credential names are not a JSON list");
                 }
               }
               return Reply::value(names);
             }});
  table.add({"get_home_dir", CommandKind::kSync, [](const CallContext& c, const Args&) {
               return Reply::value(home_dir_answer(*c.services));
             }});
  table.add({"watch_desktop_blur", CommandKind::kSync, [](const CallContext& c, const Args&) {
               // Nothing to watch on this platform; the calling window is required all the same.
               if (!c.window) return Reply::error("the calling window is not available");
               return Reply::value(nullptr);
             }});
}

}  // namespace vorpane::shell
