#pragma once
// Turns hovering a row of the open list into selecting it, after 0.12 seconds when another row
// is selected and 0.15 seconds when none is, so that sweeping the pointer across the list does
// not flash every row's detail card. One pending switch at a time, guarded by a generation.
// Main thread only.
#include "core/base/Scheduler.h"

#include <functional>
#include <optional>
#include <string>

namespace pirok {

class RowSwitch {
public:
    static constexpr TimeInterval switchDelay = 0.12;  // another row is selected
    static constexpr TimeInterval firstDelay = 0.15;   // nothing is selected

    explicit RowSwitch(Scheduler& scheduler) : pending_(scheduler) {}
    RowSwitch(const RowSwitch&) = delete;
    RowSwitch& operator=(const RowSwitch&) = delete;

    // Called with the entity when a scheduled switch takes effect.
    std::function<void(const std::string& entity)> onSelect;

    const std::optional<std::string>& pendingTarget() const { return pending_.target(); }
    std::uint64_t generation() const { return pending_.generation(); }

    // The entity under the pointer (none: no row) and the selected one. No row, or the selected
    // row, cancels; the row a switch is already pending for keeps its time.
    void hover(const std::optional<std::string>& entity, const std::optional<std::string>& selected);
    // Drops the pending switch.
    void cancel() { pending_.cancel(); }

private:
    PendingWork<std::string> pending_;
};

}  // namespace pirok
