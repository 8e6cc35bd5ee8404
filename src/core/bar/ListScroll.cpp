/*
 * Clamps a requested scroll offset and reports whether the stored value changed, so a repeated or
 * already clamped request returns false.
 */
#include "core/bar/ListScroll.h"

#include <algorithm>

namespace pirok {

namespace {

double atLeastZero(double v) { return v > 0 ? v : 0; }  // NaN too

}  // namespace

bool ListScroll::set(double offset, double greatest) {
    const double limit = atLeastZero(greatest);
    const double clamped = std::min(limit, atLeastZero(offset));
    if (clamped == offset_) return false;
    offset_ = clamped;
    return true;
}

}  // namespace pirok
