#pragma once
// The pointer on the bar as the controller sees it: `entered` once when the pointer comes onto
// the bar or the card from outside, `exited` once when it has left both, and `moved` on every
// movement inside a region. Moving from the body onto the card (or back) is neither.
//
// The relay keeps the set of regions the pointer is in. It hears of the pointer from two sides:
// the window's pointer events (entered, exited and moved, or track() with the regions under the
// pointer), and the rebuilds of the regions (keep(), which may report `exited` but never
// `entered`: the next movement into a new region reports that). Main thread only.
#include "core/bar/BarRegions.h"

#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace pirok {

struct BarPointer {
    // The pointer moved to this screen point (y-down).
    struct Moved {
        Point location;
        bool operator==(const Moved&) const = default;
    };
    struct Entered {
        bool operator==(const Entered&) const = default;
    };
    struct Exited {
        bool operator==(const Exited&) const = default;
    };
    using Event = std::variant<Moved, Entered, Exited>;
};

class PointerRelay {
public:
    std::function<void(const BarPointer::Event&)> handler;

    const std::set<BarRegion>& inside() const { return inside_; }

    // The pointer came into a region.
    void entered(BarRegion region);
    // The pointer left a region.
    void exited(BarRegion region);
    // The pointer moved inside a region, to this screen point.
    void moved(Point location);
    // After a rebuild: only the regions that still hold the pointer stay.
    void keep(const std::set<BarRegion>& regions);
    // The regions were rebuilt as `regions`; the pointer is at `pointer` in the view, or
    // unknown (no window), when every new region counts as holding it.
    void rebuilt(const std::vector<std::pair<BarRegion, Rect>>& regions, std::optional<Point> pointer);
    // The window's side: the pointer is now over exactly these regions. New ones are entered
    // before the ones it left are exited, so crossing between touching regions reports nothing.
    void track(const std::set<BarRegion>& under);

private:
    void send(const BarPointer::Event& event) const {
        if (handler) handler(event);
    }

    std::set<BarRegion> inside_;
};

}  // namespace pirok
