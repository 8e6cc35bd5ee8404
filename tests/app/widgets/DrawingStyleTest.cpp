// Drawing an image through the drawing helpers: where it lands unscaled on whole device pixels,
// it is copied on the painting thread alone and comes out as the painter would have drawn it;
// elsewhere it is drawn as the painter's hints say.
#include "app/widgets/DrawingStyle.h"
#include "support/HelperThreads.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace pirok {
namespace {

// A picture of `points` at `ratio` with something in every row: a gradient of colours and alpha.
QImage picture(QSize points, double ratio) {
    QImage image(points * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor((x * 7) % 256, (y * 5) % 256, (x + y) % 256, 64 + (x * y) % 192));
    }
    return image;
}

struct Drawn {
    QImage image;
    bool smoothAfterwards;
};

// `image` drawn at `at` on a grey ground of `ratio`, scaled by `scale` besides, smoothed, by the
// helper or by the painter itself.
Drawn drawOnGround(const QImage& image, QPointF at, double ratio, double scale, bool helper) {
    Drawn out{QImage(QSize(300, 300) * ratio, QImage::Format_ARGB32_Premultiplied), false};
    out.image.setDevicePixelRatio(ratio);
    out.image.fill(QColor(90, 90, 90));
    QPainter p(&out.image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.scale(scale, scale);
    if (helper) {
        drawing::drawImage(p, at, image);
    } else {
        p.drawImage(at, image);
    }
    out.smoothAfterwards = p.testRenderHint(QPainter::SmoothPixmapTransform);
    return out;
}

TEST(DrawingStyle, AnImageOnWholePixelsIsCopiedOnThePaintingThreadAsThePainterWouldDrawIt) {
    for (const double ratio : {1.0, 2.0, 1.5}) {
        const QImage image = picture(QSize(200, 200), ratio);
        const QPointF at(10, 20);
        const Drawn expected = drawOnGround(image, at, ratio, 1, false);
        Drawn drawn;
        EXPECT_TRUE(testing::runsOnNoPooledThread([&] { drawn = drawOnGround(image, at, ratio, 1, true); }))
            << "a helper thread ran at " << ratio;
        EXPECT_EQ(drawn.image, expected.image) << ratio;
        EXPECT_TRUE(drawn.smoothAfterwards) << "the painter's hint is its own again";
    }
}

// Off whole pixels, scaled, or of another ratio than the device: drawn as the painter draws it,
// smoothed.
TEST(DrawingStyle, AnImageOffWholePixelsOrScaledIsDrawnSmoothed) {
    struct Case {
        double imageRatio, deviceRatio, scale;
        QPointF at;
    };
    for (const Case& c :
         {Case{1, 1, 1, QPointF(10.5, 20)}, Case{1, 1, 1, QPointF(10, 20.25)}, Case{2, 2, 1, QPointF(10.25, 20)},
          Case{1, 1, 1.5, QPointF(10, 20)}, Case{1, 2, 1, QPointF(10, 20)}, Case{2, 1, 1, QPointF(10, 20)}}) {
        const QImage image = picture(QSize(100, 100), c.imageRatio);
        const Drawn expected = drawOnGround(image, c.at, c.deviceRatio, c.scale, false);
        const Drawn drawn = drawOnGround(image, c.at, c.deviceRatio, c.scale, true);
        EXPECT_EQ(drawn.image, expected.image) << c.at.x() << "," << c.at.y() << " scale " << c.scale;
        // Scaled, an unsmoothed image would come out otherwise.
        if (c.scale == 1 && c.imageRatio == c.deviceRatio) continue;
        QImage plain(expected.image.size(), QImage::Format_ARGB32_Premultiplied);
        plain.setDevicePixelRatio(c.deviceRatio);
        plain.fill(QColor(90, 90, 90));
        QPainter p(&plain);
        p.scale(c.scale, c.scale);
        p.drawImage(c.at, image);
        p.end();
        EXPECT_NE(drawn.image, plain) << c.at.x() << "," << c.at.y() << " scale " << c.scale;
    }
}

}  // namespace
}  // namespace pirok
