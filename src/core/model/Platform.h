#pragma once
// The three questions the core asks of the operating system, injected so that tests can answer
// them: is a process alive, when did it start, what time is it. A platform may answer the first
// two in one look (`running`), as the session refresh asks both of every session.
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

    // A live process and its start, when known.
    struct Running {
        std::optional<Date> startedAt;
        bool operator==(const Running&) const = default;
    };
    // isAlive and processStartedAt in one look; none: asked of those two.
    std::function<std::optional<Running>(std::int32_t)> running;

    // The process when it is alive, with its start when known: through `running` when there is
    // one, else isAlive, then processStartedAt.
    std::optional<Running> runningProcess(std::int32_t pid) const;

    // No process is alive, no start time is known, the clock is the real one.
    static Platform unknown() { return Platform{}; }
    // The system's wall clock. Only the default above reads it; the core takes `now` from here.
    static Date systemNow();
};

}  // namespace pirok
