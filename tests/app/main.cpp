/*
 * Passes the command line to the shared runner and exits with its result.
 */
#include "support/ApplicationTestMain.h"

int main(int argc, char** argv) { return pirok::testing::runApplicationTests(argc, argv, "app"); }
