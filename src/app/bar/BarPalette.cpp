#include "app/bar/BarPalette.h"

namespace pirok {

const QColor& BarPalette::body() {
    static const QColor colour(0, 0, 0);
    return colour;
}

const QColor& BarPalette::textPrimary() {
    static const QColor colour(255, 255, 255);
    return colour;
}

const QColor& BarPalette::textSecondary() {
    static const QColor colour(128, 128, 128);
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
