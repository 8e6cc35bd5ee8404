#pragma once
// Paints the mascot's body in one pose: a white rounded square with two dark capsule eyes,
// scaled and tilted about its centre as the pose says.
#include "core/mascot/MascotPose.h"

#include <QRectF>

class QPainter;

namespace pirok {

// `pose` is the pose as drawn (after the gaze and a caught drag: MascotPose::drawn); the body
// fills the square of side `square.width()` at the square's top-left corner.
void paintMascotBody(QPainter& painter, const QRectF& square, const MascotPose& pose);

}  // namespace pirok
