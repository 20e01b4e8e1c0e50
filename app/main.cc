// The vorpane executable: everything happens in run(). The packaging kind it was built as is
// compiled in: "deb" in the program of the Debian package, none in a build from source.
#include "app/run.h"

#ifndef VORPANE_PACKAGE_KIND
#define VORPANE_PACKAGE_KIND "unknown"
#endif

int main(int argc, char** argv) {
  vorpane::platform::RunOverrides overrides;
  overrides.package_kind = VORPANE_PACKAGE_KIND;
  vorpane::platform::run(argc, argv, overrides);
}
