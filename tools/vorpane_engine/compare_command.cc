// The "compare" subcommand: one engine_run in folder-comparison mode on a fresh handle, with
// every file counted (no minimum size) and hidden files included.
#include "compare_command.h"

#include "command_support.h"
#include "vorpane/engine.h"

int compare_command_to(int argc, char** argv, std::FILE* out, std::FILE* err) {
  if (argc != 2) {
    std::fputs("usage: vorpane-engine compare FOLDER_A FOLDER_B\n", err);
    return 2;
  }
  EngineHandle* h = engine_handle_new();
  if (h == nullptr) {
    std::fputs("vorpane-engine compare: out of memory\n", err);
    return 1;
  }
  HandleFree free_handle{h};
  engine_set_mode(h, ENGINE_MODE_COMPARE);
  engine_set_min_size(h, 0);
  engine_set_include_hidden(h, 1);
  if (!add_root_or_say(h, argv[0], "compare", err) ||
      !add_root_or_say(h, argv[1], "compare", err)) {
    return 1;
  }
  const char* answer = engine_run(h);
  if (answer == nullptr) {
    // The run tells no reason; a missing folder is the usual one, and worth naming.
    for (int i = 0; i < 2; ++i) {
      if (!path_exists(argv[i])) {
        std::fprintf(err, "vorpane-engine compare: %s: no such file or folder\n", argv[i]);
        return 1;
      }
    }
    std::fprintf(err, "vorpane-engine compare: %s and %s could not be compared\n", argv[0],
                 argv[1]);
    return 1;
  }
  std::fputs(answer, out);
  return std::fflush(out) == 0 ? 0 : 1;
}

int compare_command(int argc, char** argv) {
  return compare_command_to(argc, argv, stdout, stderr);
}
