// What both transports (the window and --serve) share, built once per process: the
// configuration, the asset server, the runtime, the command table and the page's bridge.
#ifndef VORPANE_SHELL_LIB_APP_CORE_H_
#define VORPANE_SHELL_LIB_APP_CORE_H_

#include "lib/app_config.h"
#include "lib/assets.h"
#include "lib/bridge.h"
#include "lib/dispatcher.h"
#include "lib/runtime.h"
#include "lib/states.h"

namespace vorpane::shell {

struct AppCore {
  // REQUIRES: states, services and entries outlive the core.
  AppCore(AppConfig app_config, const EmbeddedAssets& embedded, ManagedStates& states,
          PlatformServices& services, const ResultsEntries& entries)
      : config(std::move(app_config)),
        assets(embedded, config),
        table(build_command_table()),
        bridge(table, CallContext{&states, &services, &runtime, &entries, std::nullopt}, config) {}

  AppConfig config;
  AssetServer assets;
  Runtime runtime;
  CommandTable table;
  Bridge bridge;
};

}  // namespace vorpane::shell

#endif  // VORPANE_SHELL_LIB_APP_CORE_H_
