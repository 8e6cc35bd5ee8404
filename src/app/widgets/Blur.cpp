/*
 * Softens a picture's transparency by averaging it over sliding windows. One function turns a
 * deviation into three window radii; the other runs each radius along the rows into a second
 * buffer and then down the columns back into the first. The values stay floats until the end, so
 * they are rounded once.
 */
#include "app/widgets/Blur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pirok {

std::array<int, 3> gaussianBoxes(double sigma) {
    if (sigma <= 0) return {0, 0, 0};
    // The usual construction from the wanted deviation: boxes of two odd widths next to each other.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    // For sigma 2 the ideal width is 4.12, so lower is 3 and upper 5; m is 1.5, rounded to 2, and
    // the radii come out as 1, 1 and 2.
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double m = std::round((12 * sigma * sigma - 3.0 * lower * lower - 4.0 * 3 * lower - 3 * 3) /
                                (-4.0 * lower - 4));
    std::array<int, 3> boxes{};
    for (int i = 0; i < 3; ++i) boxes[static_cast<std::size_t>(i)] = (i < m ? lower : upper) / 2;
    return boxes;
}

void blurAlpha(QImage& image, const std::array<int, 3>& radii) {
    const int w = image.width(), h = image.height();
    if (w == 0 || h == 0) return;
    std::vector<float> a(static_cast<std::size_t>(w) * h), tmp(a.size());
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) a[static_cast<std::size_t>(y) * w + x] = static_cast<float>(qAlpha(line[x]));
    }
    // A running sum makes the cost per pixel independent of the radius. `in` and `out` must
    // differ, since the sample dropped has to be the unblurred one. Samples beyond the ends count
    // as zero: 0, 255, 0 at radius 1 gives 85 three times.
    auto pass = [](const float* in, float* out, int n, int stride, int r) {
        const float scale = 1.0f / static_cast<float>(2 * r + 1);
        float sum = 0;
        for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < n) ? in[i * stride] : 0;
        for (int i = 0; i < n; ++i) {
            out[i * stride] = sum * scale;
            const int add = i + r + 1, drop = i - r;
            if (add < n) sum += in[add * stride];
            if (drop >= 0) sum -= in[drop * stride];
        }
    };
    for (int r : radii) {
        for (int y = 0; y < h; ++y)
            pass(&a[static_cast<std::size_t>(y) * w], &tmp[static_cast<std::size_t>(y) * w], w, 1, r);
        for (int x = 0; x < w; ++x) pass(&tmp[x], &a[x], h, w, r);
    }
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int alpha = std::clamp(static_cast<int>(std::lround(a[static_cast<std::size_t>(y) * w + x])), 0, 255);
            line[x] = qRgba(0, 0, 0, alpha);
        }
    }
}

}  // namespace pirok
