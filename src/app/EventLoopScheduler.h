#pragma once
// Delayed and repeating work on the main thread's event loop, for the objects that take a
// Scheduler (so that tests can hand them one whose time they move by hand).
#include "core/base/Scheduler.h"

namespace pirok {

class EventLoopScheduler final : public Scheduler {
public:
    Scheduled after(TimeInterval delay, std::function<void()> work) override;
    Scheduled every(TimeInterval interval, TimeInterval tolerance, std::function<void()> tick) override;

    // The application's one instance.
    static EventLoopScheduler& shared();
};

}  // namespace pirok
