#pragma once
// Soft shadows: a shape filled in a picture of its own, then blurred.
#include <QImage>

namespace pirok {

// Blurs the alpha channel of a premultiplied ARGB picture by three passes of a box blur of
// `radius` pixels each way, which come close to a Gaussian; the colour becomes black.
void blurAlpha(QImage& image, int radius);

}  // namespace pirok
