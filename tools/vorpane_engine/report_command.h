// vorpane-engine report [options] ROOT...: the JSON duplicates report of a one-shot duplicate
// scan on standard output.
#ifndef VORPANE_TOOLS_VORPANE_ENGINE_REPORT_COMMAND_H_
#define VORPANE_TOOLS_VORPANE_ENGINE_REPORT_COMMAND_H_

#include <cstdio>

// argv holds the arguments after the subcommand's name: options (--threads N, --analyze-dirs,
// --sha256, --min-size B, --no-hidden) and one or more roots. Prints the report and answers 0;
// prints why it failed to standard error and answers 1; answers 2 after printing the usage when
// the arguments are wrong.
int report_command(int argc, char** argv);

// The same, writing to the given streams.
int report_command_to(int argc, char** argv, std::FILE* out, std::FILE* err);

#endif  // VORPANE_TOOLS_VORPANE_ENGINE_REPORT_COMMAND_H_
