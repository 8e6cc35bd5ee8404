#pragma once
// The application's log: each "Pirok: …" line goes to standard error and to the system log.
#include <string_view>

namespace pirok {

// Writes one line. Control characters in it are written as \xNN, so outside text that reaches a
// line can neither break it nor send escapes to a terminal.
void systemLog(std::string_view line);

}  // namespace pirok
