#pragma once
// `pirok --list` and `pirok --capture [seconds]`: what the system sees, printed for a terminal,
// without a display.
#include <optional>

namespace pirok::ReportMode {

// Prints the report (and captures for `capture` seconds when given); returns the exit status, 0.
int run(int argc, char** argv, std::optional<double> capture);

}  // namespace pirok::ReportMode
