#pragma once
// Soft shadows and glows: a shape filled in a picture of its own, then blurred.
#include <QImage>

#include <array>

namespace pirok {

// Blurs the alpha channel of a premultiplied ARGB picture in place by three passes of a box blur
// each way, of `radii` pixels each side in turn, which come close to a Gaussian; the colour becomes
// black.
void blurAlpha(QImage& image, const std::array<int, 3>& radii);
// Three passes of the same radius.
inline void blurAlpha(QImage& image, int radius) { blurAlpha(image, {radius, radius, radius}); }
// The three box radii whose passes come closest to a Gaussian of deviation `sigma` pixels.
std::array<int, 3> gaussianBoxes(double sigma);

}  // namespace pirok
