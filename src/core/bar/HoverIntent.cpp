/*
 * Delayed and forced changes both end in `reach`, which stores the state before calling
 * `onChange`.
 */
#include "core/bar/HoverIntent.h"

namespace pirok {

void HoverIntent::want(bool open) {
    if (open == isOpen_) {
        cancelPending();
        return;
    }
    if (pending_.target() == open) return;
    pending_.start(open, open ? openDelay : closeDelay, [this](bool target) { reach(target); });
}

void HoverIntent::force(bool open) {
    if (open == isOpen_) return;
    // A pending change always targets the opposite state, so left running it would report this
    // same change twice.
    cancelPending();
    reach(open);
}

void HoverIntent::reach(bool open) {
    isOpen_ = open;
    if (onChange) onChange(open);
}

}  // namespace pirok
