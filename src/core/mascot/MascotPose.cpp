#include "core/mascot/MascotPose.h"

#include <algorithm>

namespace pirok {

MascotPose MascotPose::resting(Phase phase) {
    switch (phase) {
        case Phase::idle: return {0, 0, 1.0, 0, 1, 1, 0, 0.85};
        case Phase::working: return {0, 0, 0.92, 0.34, 1, 1, 0, 0.3};
        case Phase::waiting: return {0, 0, 1.28, 0, 1.03, 1.04, 0, 1.0};
        case Phase::review: return {0, 0, 1.02, 0.12, 1, 1, 9, 0.6};
        case Phase::failed: return {0, 0, 0.55, 0.5, 1.07, 0.9, 0, 0.45};
    }
    return {0, 0, 1.0, 0, 1, 1, 0, 0.85};
}

MascotPose MascotPose::blending(Size gaze) const {
    MascotPose out = *this;
    out.yaw = yaw + (gaze.width - yaw) * gazeMix;
    out.pitch = pitch + (gaze.height - pitch) * gazeMix;
    return out;
}

MascotPose MascotPose::drawn(const MascotPose& pose, const std::optional<Size>& caughtGaze) {
    if (!caughtGaze) return pose;
    return catching.blending(*caughtGaze);
}

MascotBody::Eye MascotBody::eye(int side, const MascotPose& p, double s) {
    Eye out;
    out.width = s * 0.13 * (1 - 0.42 * std::max(side * p.yaw, 0.0));
    out.height = std::max(out.width * 0.35, s * 0.3 * p.eyeOpen * (1 - 0.55 * p.eyeSquint));
    out.centre = {0, s * p.eyeSquint * 0.04};
    return out;
}

MascotBody::Layout MascotBody::layout(const MascotPose& p, double s) {
    Layout out;
    out.side = s;
    out.cornerRadius = s * 0.3;
    out.left = eye(-1, p, s);
    out.right = eye(+1, p, s);
    // The row of the two eyes, centred on the face and shifted by the direction of the look.
    const double gap = s * 0.16;
    const double rowWidth = out.left.width + gap + out.right.width;
    const double rowLeft = s / 2 - rowWidth / 2 + p.yaw * s * 0.11;
    const double rowMiddle = s / 2 + p.pitch * s * 0.08;
    out.left.centre = {rowLeft + out.left.width / 2, rowMiddle + out.left.centre.y};
    out.right.centre = {rowLeft + out.left.width + gap + out.right.width / 2, rowMiddle + out.right.centre.y};
    out.scaleX = p.scaleX;
    out.scaleY = p.scaleY;
    out.tilt = p.tilt;
    return out;
}

}  // namespace pirok
