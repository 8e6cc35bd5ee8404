#pragma once
// Everything the mascot shows at one instant: where it looks, how open and how narrowed its
// eyes are, how it is squashed or stretched and how far it leans, and how strongly the gaze pulls
// its eyes. Poses are plain values; each phase has a resting pose, the gaze is mixed in just
// before drawing and a caught drag replaces the pose. MascotBody turns one pose into the
// geometry the application paints: a white rounded square with two dark capsule eyes.
#include "core/base/Colour.h"
#include "core/base/Geometry.h"
#include "core/model/Signal.h"
#include "core/motion/Animation.h"
#include "core/motion/Blend.h"

#include <optional>

namespace pirok {

struct MascotPose {
    double yaw = 0;        // -1 (left) … +1 (right)
    double pitch = 0;      // -1 (up) … +1 (down)
    double eyeOpen = 1;    // height factor of the eyes; small values close them
    double eyeSquint = 0;  // 0 … 1: flattens the eyes and lowers them a little
    double scaleX = 1;
    double scaleY = 1;
    double tilt = 0;     // degrees, clockwise
    double gazeMix = 0;  // 0 … 1: how strongly the gaze pulls yaw and pitch

    static MascotPose resting(Phase phase);
    static const MascotPose catching;

    // This pose with yaw and pitch pulled towards the gaze (width: yaw, height: pitch) by gazeMix.
    MascotPose blending(Size gaze) const;
    // The pose itself without a caught gaze; with one, the catching pose looking at it.
    static MascotPose drawn(const MascotPose& pose, const std::optional<Size>& caughtGaze);

    // The one spring with which the mascot moves between poses, shared by the indicator and the
    // session list for changes of phase and liveness.
    static constexpr Animation transition = Animation::spring(0.38, 0.72);
    // The time recorded for a step that moves with the spring.
    static constexpr TimeInterval transitionDuration = 0.4;

    // Exactly equal in all eight fields.
    constexpr bool operator==(const MascotPose&) const = default;
};

inline constexpr MascotPose MascotPose::catching{0, 0, 1.42, 0, 0.97, 1.06, 0, 1};

template <>
struct Components<MascotPose> {
    static constexpr std::size_t count = 8;
    static std::array<double, 8> of(const MascotPose& p) {
        return {p.yaw, p.pitch, p.eyeOpen, p.eyeSquint, p.scaleX, p.scaleY, p.tilt, p.gazeMix};
    }
    static MascotPose make(const std::array<double, 8>& c) { return {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]}; }
};

// The drawing of one pose in a square of side `size`, in the square's own frame (origin at its
// top-left corner, y downwards). The face and the eyes are laid out upright and unscaled; the
// whole drawing is then scaled by (scaleX, scaleY) about the square's centre and rotated by tilt
// degrees about it, clockwise.
struct MascotBody {
    static constexpr Colour faceColour = Colour::white(0.92);
    static constexpr Colour eyeColour = Colour::black(0.92);

    struct Eye {
        Point centre;
        double width = 0;
        double height = 0;
        constexpr bool operator==(const Eye&) const = default;
    };
    struct Layout {
        double side = 0;
        double cornerRadius = 0;  // of the face, continuous corners
        Eye left, right;
        double scaleX = 1, scaleY = 1, tilt = 0;
        constexpr bool operator==(const Layout&) const = default;
    };

    // `pose` as it is drawn (after the gaze and a caught drag).
    static Layout layout(const MascotPose& pose, double size);
    // One eye: side -1 left, +1 right.
    static Eye eye(int side, const MascotPose& pose, double size);

    // How far apart the drawings of two layouts lie, in points: the largest distance between
    // where the two put a corner of the face's square or of an eye's box, after their scales and
    // turns. No point of the face moves further; 0 for equal layouts.
    static double drawnDistance(const Layout& a, const Layout& b);
    // The two layouts draw the same face (side, corners, scales and turn): only the eyes tell
    // them apart.
    static bool sameFace(const Layout& a, const Layout& b);
    // The smallest upright rectangle around both eyes' boxes where the drawing puts them, after
    // its scales and turn, in the square's frame.
    static Rect drawnEyes(const Layout& layout);
    // The same around the face's square and the eyes: everything the drawing covers.
    static Rect drawnBox(const Layout& layout);
};

}  // namespace pirok
