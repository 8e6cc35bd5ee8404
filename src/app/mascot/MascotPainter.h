#pragma once
// Paints the mascot's body in one pose: a white rounded square with two dark capsule eyes,
// scaled and tilted about its centre as the pose says. The face (the square as scaled and
// turned) is drawn once for each look and kept: the frames of a blink or a look, which move the
// eyes alone, copy it and draw the eyes over it.
#include "core/mascot/MascotPose.h"

#include <QImage>
#include <QPoint>
#include <QRectF>

#include <cstddef>
#include <vector>

class QPainter;

namespace pirok {

// The faces kept for copying, each for its side, corners, scales, turn, device pixel ratio and
// the place of the square within a device pixel; the one used last comes first. A face is kept
// the second time it is asked for: one that moves (a swell, a lean) is new at every frame and is
// filled where it is painted, one that stands while the eyes move is copied from then on.
class MascotFaces {
public:
    // The application's: one is enough for the mascot's looks of a clip.
    static MascotFaces& shared();

    static constexpr std::size_t kept = 8;
    std::size_t size() const { return faces_.size(); }
    // How many faces were drawn for keeping.
    int drawn() const { return drawn_; }

    struct Key {
        double side = 0, cornerRadius = 0, scaleX = 1, scaleY = 1, tilt = 0;
        double ratio = 1;                     // device pixels a point
        double fractionX = 0, fractionY = 0;  // the square's corner beyond a whole device pixel
        bool operator==(const Key&) const = default;
    };
    struct Face {
        Key key;
        QImage image;   // at the key's ratio
        QPoint offset;  // of the image's top-left corner from the square's whole device pixel
    };
    // The kept face of `key`, drawn now when the key was asked for lately; none the first time.
    const Face* face(const Key& key);

private:
    std::vector<Face> faces_;
    std::vector<Key> asked_;  // asked for once lately, the last first
    int drawn_ = 0;
};

// `pose` is the pose as drawn (after the gaze and a caught drag: MascotPose::drawn); the body
// fills the square of side `square.width()` at the square's top-left corner. With `faces`, a
// painter that only moves and scales evenly copies a face kept there; otherwise the face is
// filled as a shape.
void paintMascotBody(QPainter& painter, const QRectF& square, const MascotPose& pose,
                     MascotFaces* faces = &MascotFaces::shared());

}  // namespace pirok
