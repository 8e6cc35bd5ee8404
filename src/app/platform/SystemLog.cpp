#include "app/platform/SystemLog.h"

#include "core/Text.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace pirok {

void systemLog(std::string_view line) {
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("pirok", LOG_PID, LOG_USER); });
    const std::string safe = text::escapedControls(line);
    std::fprintf(stderr, "%s\n", safe.c_str());
    std::fflush(stderr);
    ::syslog(LOG_NOTICE, "%s", safe.c_str());
}

}  // namespace pirok
