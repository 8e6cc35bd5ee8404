#pragma once
// Offscreen pictures for the drawing tests: an image of a size in points drawn at several device
// pixels a point, probes of its pixels by position in points, and a place in the build tree to
// leave the picture for people to look at.
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

namespace pirok::testing {

struct Picture {
    QImage image;
    double scale = 4;

    Picture(QSizeF points, const QColor& background, double pixelsPerPoint = 4) : scale(pixelsPerPoint) {
        image = QImage((points * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(background);
    }

    // The pixel under the point (x, y), in points.
    QColor at(double x, double y) const {
        const int px = std::clamp(static_cast<int>(std::floor(x * scale)), 0, image.width() - 1);
        const int py = std::clamp(static_cast<int>(std::floor(y * scale)), 0, image.height() - 1);
        return image.pixelColor(px, py);
    }
    QColor at(QPointF p) const { return at(p.x(), p.y()); }

    // How many pixels of the region (in points) pass the test.
    int count(const QRectF& region, const std::function<bool(const QColor&)>& test) const {
        int n = 0;
        const int x0 = std::max(0, static_cast<int>(region.left() * scale));
        const int y0 = std::max(0, static_cast<int>(region.top() * scale));
        const int x1 = std::min(image.width(), static_cast<int>(region.right() * scale));
        const int y1 = std::min(image.height(), static_cast<int>(region.bottom() * scale));
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) n += test(image.pixelColor(x, y)) ? 1 : 0;
        }
        return n;
    }

    // Leaves the picture under the build tree's tests folder: <folder>/<name>.
    void keep(const std::string& folder, const std::string& name) const {
        const auto dir = std::filesystem::path(PIROK_TEST_OUTPUT_DIR) / folder;
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(image.save(QString::fromStdString((dir / name).string()))) << name;
    }
};

// `top` at its own opacity times `opacity`, laid over the opaque `bottom`.
inline QColor composed(const QColor& top, const QColor& bottom, double opacity = 1) {
    const double a = top.alphaF() * opacity;
    auto mix = [a](double t, double b) { return static_cast<float>(t * a + b * (1 - a)); };
    return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                            mix(top.blueF(), bottom.blueF()), 1);
}

// Every channel within `tolerance` of the wanted colour.
inline ::testing::AssertionResult looksLike(const QColor& actual, const QColor& wanted, int tolerance = 6) {
    const int d = std::max({std::abs(actual.red() - wanted.red()), std::abs(actual.green() - wanted.green()),
                            std::abs(actual.blue() - wanted.blue()), std::abs(actual.alpha() - wanted.alpha())});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << actual.name(QColor::HexArgb).toStdString() << ", wanted "
                                         << wanted.name(QColor::HexArgb).toStdString();
}

}  // namespace pirok::testing
