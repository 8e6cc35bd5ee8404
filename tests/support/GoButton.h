#pragma once
// The detail card's go button on a screenshot of a 1280-wide screen whose bar is docked to the
// right edge: the rows, from `top` down, with a white run of 150 pixels or more left of the closed
// bar's strip. None when no such rows stand 20 or more high.
#include "core/bar/BarGeometry.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <optional>

namespace pirok::testing {

inline std::optional<QRect> findGoButton(const QImage& screen, int top) {
    int first = -1, last = -1, left = 0, right = 0;
    for (int y = top; y < screen.height(); ++y) {
        int run = 0, best = 0, end = 0;
        for (int x = 500; x < 1280 - static_cast<int>(BarGeometry::barWidth); ++x) {
            run = screen.pixelColor(x, y) == QColor(Qt::white) ? run + 1 : 0;
            if (run > best) best = run, end = x;
        }
        if (best >= 150) {
            if (first < 0) first = y, left = end - best + 1, right = end;
            last = y;
        }
    }
    if (first < 0 || last - first < 20) return std::nullopt;
    return QRect(left, first, right - left + 1, last - first + 1);
}

}  // namespace pirok::testing
