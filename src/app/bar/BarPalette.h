#pragma once
// The bar's colours, shared by the bar's shape, the session column, the detail card, the
// indicator and the usage block. Paint code takes its colours from here and nowhere else; the
// three that the core's drawing tables name too are the core's values.
#include <QColor>

namespace pirok {

struct BarPalette {
    // The bar's fill.
    static const QColor& body();
    static const QColor& textPrimary();
    // sRGB grey of 128/255 on every channel, opaque.
    static const QColor& textSecondary();
    // The line around the bar's shape (white at a tenth) and its shadow (black at 0.35).
    static const QColor& outline();
    static const QColor& shadow();
};

}  // namespace pirok
