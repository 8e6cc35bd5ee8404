#pragma once
// Pirok's log: one line per notable event, each beginning with "Pirok: ", written to standard
// error and to the system log (journald keeps syslog lines).
#include <string>
#include <string_view>

namespace pirok {

// Writes "Pirok: " + message. Control characters in the message (which may carry outside text:
// event names, ids, folders) are written as \xNN so that nobody can forge lines or send
// terminal escapes through the log.
void logLine(std::string_view message);

}  // namespace pirok
