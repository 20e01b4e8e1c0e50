// vorpane-e2e: the vorpane application for end-to-end tests, with one more option,
//
//   --updater-config FILE
//
// where FILE is JSON {"updater": <optional: the update plugin's settings section>,
// "extraCaFile": <a PEM file whose certificates are trusted in addition to the system's;
// required with "updater">, "packageKind": <optional: the packaging kind to run as, "deb" for the
// Debian package's>, "version": <optional: the version to run as>, "relaunchProgram": <optional:
// the program started again after an update is installed, in place of /usr/bin/vorpane>,
// "promptAsks": <optional: whose password the permission prompt is said to ask for ("" for none)>,
// "trashGate": <optional: a path; while a FIFO is there, every move to the Trash first waits
// until the test has opened it for writing and closed it again, so that a test holds a removal
// at a point it knows>}. The section takes the place of the compiled-in one and is read by the
// same reader; a FILE that cannot be read or used stops the program with the reader's text.
//
// With --serve, the environment variable VORPANE_E2E_SERVE_ADDRESS=127.A.B.C:PORT makes it
// serve on that loopback address and port in place of drawn ones, so that a test can prepare
// the browser's storage and workers of the page's origin before the run; ":PORT" fixes the port
// alone (the address is drawn as always), so that a test can prepare 127.0.0.1 and [::1] at the
// port the run will use. A value of neither form stops the program.
//
// With VORPANE_E2E_HOLD_REMOVAL=NAME and VORPANE_E2E_HOLD_MARKER=FILE, the first time a removal
// opens an entry named NAME inside a folder it has set aside (its comparison with the keeper
// reading that file), FILE is created and the removal is held there until the process is stopping
// its removals (two minutes at most), so that a test sends its signal at a point it knows.
//
// With VORPANE_E2E_HOLD_SCAN_MARKER=FILE, the first disk-space scan, once its walk has found
// everything and before it adds up the sizes, creates FILE and is held there until it is
// cancelled (two minutes at most), so that a test stops a scan it knows is still running.
// Built beside vorpane for the tests; never installed or shipped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/command_line.h"
#include "app/run.h"
#include "engine/platform/file_layer.h"
#include "lib/serve_gate.h"
#include "platform/freedesktop/trash.h"
#include "updater/release/http.h"
#include "util/record_reader.h"
#include "vorpane/engine.h"

namespace {

constexpr int kStartFailure = 101;  // as vorpane's own start-up failures

struct UpdaterTestConfig {
  std::optional<vorpane::shell::Json> updater;
  std::string extra_ca_file;
  std::string package_kind = "unknown";
  std::optional<std::string> version;
  std::string relaunch_program;
  std::optional<std::string> prompt_asks;
  std::string trash_gate;
};

// The gate's path; set once before the application starts.
std::string g_trash_gate;  // NOLINT(cert-err58-cpp): read only after main sets it

// The system's Trash, after the gate: while a FIFO is at the gate's path the move waits for the
// test to open it for writing (so the test knows the removal is here) and to close it again.
int32_t gated_trash(void* user_data, TrashItem* items, uint64_t count, char* err,
                    uint64_t err_len) {
  struct stat st {};
  if (::stat(g_trash_gate.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    int fd = -1;
    do {
      fd = ::open(g_trash_gate.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      char buffer[64];
      while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
      }
      ::close(fd);
    }
  }
  return vorpane::platform::trash_callback(user_data, items, count, err, err_len);
}

// Creates marker, then waits until done() (two minutes at most).
template <typename Done>
void hold_at(const std::string& marker, Done done) {
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  constexpr auto kStep = std::chrono::milliseconds(10);
  constexpr int kSteps = 12000;
  for (int i = 0; i < kSteps && !done(); ++i) std::this_thread::sleep_for(kStep);
}

// The hold's "/NAME" and marker; set once before the application starts.
std::string g_hold_name;    // NOLINT(cert-err58-cpp): read only after main sets it
std::string g_hold_marker;  // NOLINT(cert-err58-cpp): read only after main sets it
std::atomic<bool> g_held{false};

// The file layer's hook: holds the first open of NAME inside a set-aside folder (see above).
std::uint16_t hold_removal(vorpane::platform::FileOp op, std::string_view path) {
  if (op != vorpane::platform::FileOp::kOpen || !path.ends_with(g_hold_name) ||
      path.find("/.vorpane-aside-") == std::string_view::npos || g_held.exchange(true)) {
    return 0;
  }
  hold_at(g_hold_marker, [] { return engine_removals_stopping() != 0; });
  return 0;
}

// The scan hold's marker; set once before the application starts.
std::string g_scan_marker;  // NOLINT(cert-err58-cpp): read only after main sets it
std::atomic<bool> g_scan_held{false};

// The disk-space run's hook: holds the first scan at the end of its walk (see above).
void hold_space_scan(std::string_view point, bool (*cancelled)(const void* run), const void* run) {
  if (point != "space walked" || g_scan_held.exchange(true)) return;
  hold_at(g_scan_marker, [cancelled, run] { return cancelled(run); });
}

// The file's record, or the reader's text.
vorpane::updater::Result<UpdaterTestConfig, vorpane::updater::Failure> read_config(
    const std::string& path) {
  using vorpane::shell::Json;
  auto read = vorpane::platform::read_file_capped(path.c_str(), vorpane::platform::kNoReadCap);
  if (read.code() == vorpane::platform::err::kCannotOpenFile) {
    return vorpane::updater::Failure{"the file could not be opened"};
  }
  // A file that opens but cannot be read is read as empty, which the JSON reader refuses.
  const std::string text = read ? std::move(read).value() : std::string();
  if (vorpane::shell::json_too_deep(text)) {
    return vorpane::updater::Failure{std::string(vorpane::shell::kTooDeeplyNestedText)};
  }
  UpdaterTestConfig config;
  try {
    const Json value = Json::parse(text);
    const vorpane::shell::FieldSpec fields[] = {
        {"updater", false, [&](const Json& x) { config.updater = x; }},
        {"extraCaFile", false,
         [&](const Json& x) { config.extra_ca_file = vorpane::shell::read_string(x); }},
        {"packageKind", false,
         [&](const Json& x) { config.package_kind = vorpane::shell::read_string(x); }},
        {"version", false, [&](const Json& x) { config.version = vorpane::shell::read_string(x); }},
        {"relaunchProgram", false,
         [&](const Json& x) { config.relaunch_program = vorpane::shell::read_string(x); }},
        {"promptAsks", false,
         [&](const Json& x) { config.prompt_asks = vorpane::shell::read_string(x); }},
        {"trashGate", false,
         [&](const Json& x) { config.trash_gate = vorpane::shell::read_string(x); }},
    };
    vorpane::shell::read_record(value, "UpdaterTestConfig", fields);
    // An updater section is only used with the CA file of the test's server.
    if (config.updater && !value.contains("extraCaFile")) {
      return vorpane::updater::Failure{"missing field `extraCaFile`"};
    }
  } catch (const Json::exception& e) {
    return vorpane::updater::Failure{e.what()};
  } catch (const vorpane::shell::ReadError& e) {
    return vorpane::updater::Failure{e.what()};
  }
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr vorpane::platform::ValueOption kOptions[] = {
      {"--updater-config", "FILE", "the update plugin's settings and an extra CA file (JSON)"}};
  if (const auto code =
          vorpane::platform::answer_command_line(argc, argv, "vorpane-e2e", kOptions)) {
    return *code;
  }
  std::optional<std::string> config_path;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--updater-config") == 0) config_path = argv[++i];
  }
  vorpane::platform::RunOverrides overrides;
  if (const char* address = std::getenv("VORPANE_E2E_SERVE_ADDRESS")) {
    const std::string text = address;
    if (text.starts_with(':')) {
      overrides.serve_endpoint = vorpane::shell::parse_loopback_endpoint("127.1.1.1" + text);
      if (overrides.serve_endpoint) overrides.serve_endpoint->address = 0;  // the port alone
    } else {
      overrides.serve_endpoint = vorpane::shell::parse_loopback_endpoint(text);
    }
    if (!overrides.serve_endpoint) {
      std::fprintf(stderr, "vorpane-e2e: VORPANE_E2E_SERVE_ADDRESS: not 127.A.B.C:PORT: %s\n",
                   address);
      return kStartFailure;
    }
  }
  const char* hold = std::getenv("VORPANE_E2E_HOLD_REMOVAL");
  const char* marker = std::getenv("VORPANE_E2E_HOLD_MARKER");
  if (hold != nullptr && *hold != '\0' && marker != nullptr && *marker != '\0') {
    g_hold_name = std::string("/") + hold;
    g_hold_marker = marker;
    vorpane::platform::set_fault_hook_for_test(&hold_removal);
  }
  const char* scan_marker = std::getenv("VORPANE_E2E_HOLD_SCAN_MARKER");
  if (scan_marker != nullptr && *scan_marker != '\0') {
    g_scan_marker = scan_marker;
    vorpane::platform::set_hold_hook_for_test(&hold_space_scan);
  }
  if (config_path) {
    auto config = read_config(*config_path);
    if (!config) {
      std::fprintf(stderr, "vorpane-e2e: %s: %s\n", config_path->c_str(),
                   error_message(config.error()).c_str());
      return kStartFailure;
    }
    if (!config->extra_ca_file.empty()) {
      const auto trusted = vorpane::updater::http_trust_extra_ca_file(config->extra_ca_file);
      if (!trusted.ok()) {
        std::fprintf(stderr, "vorpane-e2e: %s: %s\n", config_path->c_str(),
                     error_message(trusted.error()).c_str());
        return kStartFailure;
      }
    }
    overrides.updater_section = std::move(config->updater);
    overrides.package_kind = config->package_kind;
    overrides.version = config->version;
    overrides.relaunch_program = config->relaunch_program;
    overrides.prompt_asks = config->prompt_asks;
    if (!config->trash_gate.empty()) {
      g_trash_gate = config->trash_gate;
      overrides.trash_callback = &gated_trash;
    }
  }
  vorpane::platform::run(argc, argv, overrides);
}
