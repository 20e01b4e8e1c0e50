// The vorpane executable: everything happens in run().
#include "platform/run.h"

int main(int argc, char** argv) { vorpane::platform::run(argc, argv); }
