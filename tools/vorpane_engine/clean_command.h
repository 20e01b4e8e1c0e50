// vorpane-engine clean [--older S] [--main-root P]... ROOT...: the build-output report of the
// roots on standard output.
#ifndef VORPANE_TOOLS_VORPANE_ENGINE_CLEAN_COMMAND_H_
#define VORPANE_TOOLS_VORPANE_ENGINE_CLEAN_COMMAND_H_

// argv holds the arguments after the subcommand's name. Prints the report and answers 0; prints
// the engine's reason to standard error and answers 1; answers 2 after printing the usage when
// the arguments are wrong.
int clean_command(int argc, char** argv);

#endif  // VORPANE_TOOLS_VORPANE_ENGINE_CLEAN_COMMAND_H_
