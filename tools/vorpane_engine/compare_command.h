// vorpane-engine compare A B: the JSON folder comparison of two folders on standard output.
#ifndef VORPANE_TOOLS_VORPANE_ENGINE_COMPARE_COMMAND_H_
#define VORPANE_TOOLS_VORPANE_ENGINE_COMPARE_COMMAND_H_

#include <cstdio>

// argv holds the arguments after the subcommand's name: the two folders. Prints the comparison
// and answers 0; prints why it failed to standard error and answers 1; answers 2 after printing
// the usage when the arguments are wrong.
int compare_command(int argc, char** argv);

// The same, writing to the given streams.
int compare_command_to(int argc, char** argv, std::FILE* out, std::FILE* err);

#endif  // VORPANE_TOOLS_VORPANE_ENGINE_COMPARE_COMMAND_H_
