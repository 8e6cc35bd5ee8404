#pragma once
// Turns the pointer's coming and going into a delayed open or close of the bar: the bar opens
// 0.08 seconds after the pointer comes onto it and closes 0.25 seconds after it has left; a
// quick return cancels a pending close. One pending change at a time, guarded by a generation.
// Main thread only.
#include "core/base/Scheduler.h"

#include <functional>

namespace pirok {

class HoverIntent {
public:
    static constexpr TimeInterval openDelay = 0.08;
    static constexpr TimeInterval closeDelay = 0.25;

    explicit HoverIntent(Scheduler& scheduler) : pending_(scheduler) {}
    HoverIntent(const HoverIntent&) = delete;
    HoverIntent& operator=(const HoverIntent&) = delete;

    // Called when a scheduled or forced change takes effect.
    std::function<void(bool open)> onChange;

    bool isOpen() const { return isOpen_; }
    const std::optional<bool>& pendingTarget() const { return pending_.target(); }
    std::uint64_t generation() const { return pending_.generation(); }

    // Asks for the bar open or closed. Asking for the current state drops a pending change the
    // other way; asking again for a pending change keeps its first time.
    void want(bool open);
    // Drops the pending change.
    void cancelPending() { pending_.cancel(); }
    // Reaches the state at once. When it is the current state nothing happens and a pending
    // change stays pending.
    void force(bool open);

private:
    void reach(bool open);

    bool isOpen_ = false;
    PendingWork<bool> pending_;
};

}  // namespace pirok
