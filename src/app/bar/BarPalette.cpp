/*
 * Hands out the bar's colours as references to function-local statics, each built on the first
 * call and kept until the program ends, so paint code can ask on every frame without converting a
 * colour again.
 */
#include "app/bar/BarPalette.h"

#include "app/widgets/DrawingStyle.h"
#include "core/bar/BarColours.h"

namespace pirok {

const QColor& BarPalette::body() {
    static const QColor colour = drawing::qColour(BarColours::body);
    return colour;
}

const QColor& BarPalette::textPrimary() {
    static const QColor colour = drawing::qColour(BarColours::textPrimary);
    return colour;
}

const QColor& BarPalette::textSecondary() {
    static const QColor colour = drawing::qColour(BarColours::textSecondary);
    return colour;
}

const QColor& BarPalette::outline() {
    static const QColor colour = QColor::fromRgbF(1, 1, 1, 0.1f);
    return colour;
}

const QColor& BarPalette::shadow() {
    static const QColor colour = QColor::fromRgbF(0, 0, 0, 0.35f);
    return colour;
}

}  // namespace pirok
