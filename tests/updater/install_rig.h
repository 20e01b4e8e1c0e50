// An install's surroundings for a test: a private installer folder, the packaging kind, a
// launcher and exit that record what they are given, pkexec looked for on PATH alone, and a
// desktop session's permission prompt.
#ifndef VORPANE_TESTS_UPDATER_INSTALL_RIG_H_
#define VORPANE_TESTS_UPDATER_INSTALL_RIG_H_

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_tree.h"
#include "updater/install/launch.h"

namespace vorpane::updater {

// A place the permission prompt shows in, the password asked for being the user's own.
inline PromptPlace place_of(bool desktop, std::optional<std::string> terminal,
                            std::optional<std::string> background = std::nullopt,
                            std::string asks = "your password") {
  PromptPlace place;
  place.desktop = desktop;
  place.terminal = std::move(terminal);
  place.background = std::move(background);
  place.asks = std::move(asks);
  return place;
}

struct InstallRig {
  InstallRig() : tree{vorpane::testing::TreeEntry::dir("installers")} {
    update.app_id = "Disk Tool 2";
    update.current_args = {"/opt/vorpane/vorpane", "--minimized"};
    update.relaunch = true;
    env.folder = tree.path("installers");
    env.kind = InstallerKind::kNsis;
    env.exit = [this](int code) { exit_codes.push_back(code); };
    env.launch = [this](const InstallerCommand& c) -> Result<Done, Failure> {
      launched.push_back(c);
      if (launch_failure) return Failure{*launch_failure};
      return Done{};
    };
    // pkexec only where a test puts it, and a desktop to ask in.
    env.fixed_pkexec = tree.path("installers/no-pkexec");
    env.prompt_place = [] { return place_of(true, std::nullopt); };
  }
  std::vector<std::string> installer_files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(env.folder))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  vorpane::testing::TempTree tree;
  Update update;
  InstallEnvironment env;
  std::vector<int> exit_codes;
  std::vector<InstallerCommand> launched;
  std::optional<std::string> launch_failure;
};

}  // namespace vorpane::updater

#endif  // VORPANE_TESTS_UPDATER_INSTALL_RIG_H_
