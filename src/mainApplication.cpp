// The desktop application; the launcher (main.cpp) starts it for every command line that asks
// for no report.
#include "app/shell/AppController.h"

int main(int argc, char** argv) { return pirok::AppController::launch(argc, argv); }
