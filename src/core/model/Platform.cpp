/*
 * Reads the system clock as fractional seconds since 1970, and answers process lookups through
 * `running` alone when it is set.
 */
#include "core/model/Platform.h"

#include <chrono>

namespace pirok {

Date Platform::systemNow() {
    using namespace std::chrono;
    return Date(duration<double>(system_clock::now().time_since_epoch()).count());
}

std::optional<Platform::Running> Platform::runningProcess(std::int32_t pid) const {
    if (running) return running(pid);
    if (!isAlive(pid)) return std::nullopt;
    return Running{processStartedAt(pid)};
}

}  // namespace pirok
