// The vorpane executable: everything happens in run().
#include "app/run.h"

int main(int argc, char** argv) { vorpane::platform::run(argc, argv); }
