// The synthplay program.
#include "app/cli.h"

int main(int argc, char** argv) { return synthplay::runCli(argc, argv); }
