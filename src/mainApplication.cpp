// The desktop application; the launcher (main.cpp) starts it for every command line that asks
// for no report.
#include "app/shell/Launch.h"

int main(int argc, char** argv) { return pirok::launch(argc, argv); }
