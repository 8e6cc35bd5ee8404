/*
 * Holds the resting poses, mixes the gaze into a pose and turns a pose into drawable geometry. eye
 * sizes one eye, layout places the pair in an upright, unscaled square, and drawnCorners applies
 * scale and tilt to the corners of face and eyes. The drawn boxes and the distance between two
 * drawings derive from those twelve corners, whose order is fixed.
 */
#include "core/mascot/MascotPose.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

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

// A linear mix: a yaw of 0 with gazeMix 0.3 and a gaze width of 1 gives 0.3. gazeMix stays in the
// result, so blending that again would pull it further.
MascotPose MascotPose::blending(Size gaze) const {
    MascotPose out = *this;
    out.yaw = yaw + (gaze.width - yaw) * gazeMix;
    out.pitch = pitch + (gaze.height - pitch) * gazeMix;
    return out;
}

MascotPose MascotPose::drawn(const MascotPose& pose, const std::optional<Size>& caughtGaze) {
    if (!caughtGaze) return pose;
    // catching has gazeMix 1, so the caught gaze replaces yaw and pitch outright.
    return catching.blending(*caughtGaze);
}

MascotBody::Eye MascotBody::eye(int side, const MascotPose& p, double s) {
    Eye out;
    // The eye on the side the face turns to narrows, down to 0.58 of its width at full yaw; the
    // other keeps its width.
    out.width = s * 0.13 * (1 - 0.42 * std::max(side * p.yaw, 0.0));
    // The floor of 0.35 of the width keeps a closed eye visible: an idle blink at s = 34 would be
    // 0.816 high but is drawn 1.547 high.
    out.height = std::max(out.width * 0.35, s * 0.3 * p.eyeOpen * (1 - 0.55 * p.eyeSquint));
    // Just the drop from squinting; layout adds the position in the row.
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

namespace {

// The corners of the face's square and of both eyes' boxes where the drawing puts them: scaled
// about the square's centre, then turned about it.
std::array<Point, 12> drawnCorners(const MascotBody::Layout& l) {
    const double h = l.side / 2;
    const double turn = l.tilt * std::numbers::pi / 180;
    const double c = std::cos(turn), s = std::sin(turn);
    auto place = [&](double x, double y) {
        // Scaling comes before turning; in the other order unequal scales would skew a tilted
        // face.
        const double dx = (x - h) * l.scaleX, dy = (y - h) * l.scaleY;
        return Point{h + dx * c - dy * s, h + dx * s + dy * c};
    };
    // Slots 0 to 3 hold the face, 4 to 7 the left eye and 8 to 11 the right; drawnEyes skips the
    // first four, and drawnDistance pairs corners by slot.
    std::array<Point, 12> out{place(0, 0), place(l.side, 0), place(0, l.side), place(l.side, l.side)};
    std::size_t i = 4;
    for (const MascotBody::Eye* e : {&l.left, &l.right}) {
        const double x0 = e->centre.x - e->width / 2, x1 = e->centre.x + e->width / 2;
        const double y0 = e->centre.y - e->height / 2, y1 = e->centre.y + e->height / 2;
        for (const Point& p : {Point{x0, y0}, Point{x1, y0}, Point{x0, y1}, Point{x1, y1}}) out[i++] = place(p.x, p.y);
    }
    return out;
}

}  // namespace

bool MascotBody::sameFace(const Layout& a, const Layout& b) {
    return a.side == b.side && a.cornerRadius == b.cornerRadius && a.scaleX == b.scaleX && a.scaleY == b.scaleY &&
           a.tilt == b.tilt;
}

namespace {

// The smallest upright rectangle around the corners from `first` on.
Rect around(const std::array<Point, 12>& corners, std::size_t first) {
    // Starts from a real corner, since starting from zero could stretch the box to the origin.
    double x0 = corners[first].x, x1 = x0, y0 = corners[first].y, y1 = y0;
    for (std::size_t i = first + 1; i < corners.size(); ++i) {
        x0 = std::min(x0, corners[i].x);
        x1 = std::max(x1, corners[i].x);
        y0 = std::min(y0, corners[i].y);
        y1 = std::max(y1, corners[i].y);
    }
    return {{x0, y0}, {x1 - x0, y1 - y0}};
}

}  // namespace

Rect MascotBody::drawnEyes(const Layout& l) { return around(drawnCorners(l), 4); }

Rect MascotBody::drawnBox(const Layout& l) { return around(drawnCorners(l), 0); }

double MascotBody::drawnDistance(const Layout& a, const Layout& b) {
    const auto ca = drawnCorners(a), cb = drawnCorners(b);
    double most = 0;
    for (std::size_t i = 0; i < ca.size(); ++i) most = std::max(most, std::hypot(ca[i].x - cb[i].x, ca[i].y - cb[i].y));
    return most;
}

}  // namespace pirok
