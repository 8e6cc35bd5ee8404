#pragma once
// The open list's scroll offset (points along the bar), kept between 0 and the greatest offset
// of the list. The application's observable model publishes it whenever set() reports a change.
namespace pirok {

class ListScroll {
public:
    double offset() const { return offset_; }
    // The offset clamped to [0, max(greatest, 0)]; NaN counts as 0. True when it changed.
    bool set(double offset, double greatest);

private:
    double offset_ = 0;
};

}  // namespace pirok
