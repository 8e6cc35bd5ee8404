#pragma once
// The three questions the core asks of the operating system, injected so that tests can answer
// them: is a process alive, when did it start, what time is it.
#include "core/base/Date.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace pirok {

struct Platform {
    std::function<bool(std::int32_t)> isAlive = [](std::int32_t) { return false; };
    std::function<std::optional<Date>(std::int32_t)> processStartedAt = [](std::int32_t) {
        return std::optional<Date>();
    };
    std::function<Date()> now = systemNow;

    // No process is alive, no start time is known, the clock is the real one.
    static Platform unknown() { return Platform{}; }
    // The system's wall clock. Only the default above reads it; the core takes `now` from here.
    static Date systemNow();
};

}  // namespace pirok
