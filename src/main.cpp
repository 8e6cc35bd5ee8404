// Pirok's entry point: a terminal report with --list or --capture, else the application.
#include "app/shell/AppController.h"
#include "app/shell/ReportMode.h"
#include "core/report/Report.h"

#include <algorithm>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    const auto capture = pirok::Report::captureWindow(arguments);
    if (capture || std::find(arguments.begin(), arguments.end(), "--list") != arguments.end()) {
        return pirok::ReportMode::run(argc, argv, capture);
    }
    return pirok::AppController::launch(argc, argv);
}
