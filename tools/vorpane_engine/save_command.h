// vorpane-engine save: one scan written to a results file through engine_run_and_save.
#ifndef VORPANE_TOOLS_VORPANE_ENGINE_SAVE_COMMAND_H_
#define VORPANE_TOOLS_VORPANE_ENGINE_SAVE_COMMAND_H_

#include <cstdio>

// argv holds the arguments after the subcommand's name:
//   [--space] --out FILE [--threads N] [--analyze-dirs] [--sha256] [--min-size B] [--no-hidden]
//   ROOT...
// Prints the run's status and elapsed time; answers 0 when the file was written, 1 when the run
// failed or was cancelled, 2 after printing the usage when the arguments are wrong.
int save_command(int argc, char** argv);
// The same, printing to out and err.
int save_command_to(int argc, char** argv, std::FILE* out, std::FILE* err);

#endif  // VORPANE_TOOLS_VORPANE_ENGINE_SAVE_COMMAND_H_
