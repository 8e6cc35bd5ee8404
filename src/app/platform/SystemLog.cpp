#include "app/platform/SystemLog.h"

#include "core/text/Text.h"

#include <syslog.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace pirok {

void systemLog(std::string_view line) {
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("pirok", LOG_PID, LOG_USER); });
    std::string safe = text::escapedControls(line);
    ::syslog(LOG_NOTICE, "%s", safe.c_str());
    safe += '\n';
    // One write per line, so that lines of several threads never interleave.
    std::size_t done = 0;
    while (done < safe.size()) {
        const auto n = ::write(STDERR_FILENO, safe.data() + done, safe.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace pirok
