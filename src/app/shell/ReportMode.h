#pragma once
// `pirok --list` and `pirok --capture [seconds]`: what the system sees, printed for a terminal,
// without a display.
#include <optional>

namespace pirok::ReportMode {

// Prints the report (and captures for `capture` seconds when given); returns the exit status, 0.
// SIGINT, SIGTERM or SIGHUP ends a capture early as if its time had run out (the summary
// printed, the port released); a second one ends the process at once.
int run(int argc, char** argv, std::optional<double> capture);

}  // namespace pirok::ReportMode
