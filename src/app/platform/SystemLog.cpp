#include "app/platform/SystemLog.h"

#include "core/Text.h"

#include <syslog.h>
#include <unistd.h>

#include <mutex>

namespace pirok {

void logLine(std::string_view message) {
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("pirok", LOG_PID, LOG_USER); });
    std::string line = "Pirok: " + text::escapedControls(message);
    ::syslog(LOG_NOTICE, "%s", line.c_str());
    line += '\n';
    // One write per line so that lines from several threads never interleave.
    std::size_t done = 0;
    while (done < line.size()) {
        const auto n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace pirok
