/*
 * Builds both transitions as plain values from the edge alone, anchored on the side where the bar
 * lies.
 */
#include "core/bar/BarMotion.h"

namespace pirok {

Transition BarMotion::cardTransition(BarEdge edge) {
    const bool left = edge == BarEdge::left;
    Transition t;
    t.anchor = left ? UnitPoint::leading : UnitPoint::trailing;
    // The starting offset points back at the bar, negative x on the left edge and positive
    // elsewhere.
    t.insertion = TransitionLook{0, 0.96, left ? -cardSlide : cardSlide, 0};
    t.removal = TransitionLook{0, 0.98, 0, 0};
    t.insertionAnimation = cardIn;
    t.removalAnimation = cardOut;
    return t;
}

Transition BarMotion::rowTransition(BarEdge edge) {
    return Transition::fadeAndScale(rowInsertionScale,
                                    edge == BarEdge::left ? UnitPoint::leading : UnitPoint::trailing);
}

}  // namespace pirok
