// The vorpane executable: --help and --version answer here, everything else happens in run().
// The packaging kind it was built as is compiled in: "deb" in the program of the Debian package,
// none in a build from source.
#include "app/command_line.h"
#include "app/run.h"

#ifndef VORPANE_PACKAGE_KIND
#define VORPANE_PACKAGE_KIND "unknown"
#endif

int main(int argc, char** argv) {
  if (const auto code = vorpane::platform::answer_command_line(argc, argv, "vorpane")) return *code;
  vorpane::platform::RunOverrides overrides;
  overrides.package_kind = VORPANE_PACKAGE_KIND;
  vorpane::platform::run(argc, argv, overrides);
}
