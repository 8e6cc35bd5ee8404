// The terminal reports, `pirok --list` and `pirok --capture [seconds]`, as a program of their
// own that links Qt Core and nothing of the desktop; the launcher (main.cpp) starts it.
#include "app/shell/ReportMode.h"
#include "core/report/Report.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    return pirok::ReportMode::run(argc, argv, pirok::Report::captureWindow(arguments));
}
