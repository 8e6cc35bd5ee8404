/*
 * Reduces reports about single regions to one enter and one exit for the whole bar, sent only when
 * the shared set stops or starts being empty. track() works through entered() and exited(), while
 * rebuilt() ends in keep(), which only removes.
 */
#include "core/bar/PointerRelay.h"

#include <vector>

namespace pirok {

void PointerRelay::entered(BarRegion region) {
    const bool wasOutside = inside_.empty();
    inside_.insert(region);
    if (wasOutside) send(BarPointer::Entered{});
}

void PointerRelay::exited(BarRegion region) {
    // Leaving a region the pointer was not known to be in says nothing new.
    if (inside_.erase(region) == 0) return;
    if (inside_.empty()) send(BarPointer::Exited{});
}

void PointerRelay::moved(Point location) { send(BarPointer::Moved{location}); }

void PointerRelay::keep(const std::set<BarRegion>& regions) {
    const bool wasInside = !inside_.empty();
    std::erase_if(inside_, [&](BarRegion r) { return !regions.contains(r); });
    if (wasInside && inside_.empty()) send(BarPointer::Exited{});
}

void PointerRelay::rebuilt(const std::vector<std::pair<BarRegion, Rect>>& regions, std::optional<Point> pointer) {
    std::set<BarRegion> holding;
    if (pointer) {
        holding = regionsAt(regions, *pointer);
    } else {
        for (const auto& region : regions) holding.insert(region.first);
    }
    keep(holding);
}

void PointerRelay::track(const std::set<BarRegion>& under) {
    // Collected first, because exited() erases from the set this loop walks.
    std::vector<BarRegion> gone;
    for (BarRegion r : inside_) {
        if (!under.contains(r)) gone.push_back(r);
    }
    // Going from body to card, the set passes through both and is not empty in between, so no
    // event is sent.
    for (BarRegion r : under) {
        if (!inside_.contains(r)) entered(r);
    }
    for (BarRegion r : gone) exited(r);
}

}  // namespace pirok
