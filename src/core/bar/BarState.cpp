/*
 * Holds the bar's values behind setters that store first and publish second, so a listener reading
 * the state from `onPublish` already sees the new value. The conditional setters share two
 * helpers, one comparing for equality and one with a tolerance, and return whether they wrote.
 */
#include "core/bar/BarState.h"

#include <cmath>

namespace pirok {

void BarState::installEdge(BarEdge edge) {
    edge_ = edge;
    publish(Value::edge);
}

bool BarState::dockEdge(BarEdge edge) { return setIfDifferent(edge_, edge, Value::edge); }

void BarState::setOpen(bool open) {
    // This flag also switches `drawnLength` between the two lengths, with no length published.
    isOpen_ = open;
    publish(Value::isOpen);
}

bool BarState::setOpenWidth(double width) { return setGeometry(openWidth_, width, Value::openWidth); }
bool BarState::setLength(double length) { return setGeometry(length_, length, Value::length); }
bool BarState::setOpenLength(double length) { return setGeometry(openLength_, length, Value::openLength); }
bool BarState::setUsageTop(double top) { return setGeometry(usageTop_, top, Value::usageTop); }

bool BarState::setSelected(const std::optional<std::string>& entity) {
    return setIfDifferent(selected_, entity, Value::selected);
}

bool BarState::setHovered(const std::optional<std::string>& entity) {
    return setIfDifferent(hovered_, entity, Value::hovered);
}

bool BarState::setSelectedSlot(std::optional<int> slot) {
    return setIfDifferent(selectedSlot_, slot, Value::selectedSlot);
}

// The comparison is with the last written value, so small steps add up: from 102, 102.5 is
// refused, but a later 102.6 is written.
bool BarState::setGeometry(double& field, double value, Value which) {
    // A length that is not finite cannot be drawn; it is never written.
    if (!std::isfinite(value) || !(std::abs(value - field) > geometryTolerance)) return false;
    field = value;
    publish(which);
    return true;
}

template <class T>
bool BarState::setIfDifferent(T& field, const T& value, Value which) {
    if (field == value) return false;
    field = value;
    publish(which);
    return true;
}

}  // namespace pirok
