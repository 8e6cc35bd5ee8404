#pragma once
// Paints the mascot's body in one pose: a white rounded square with two dark capsule eyes,
// scaled and tilted about its centre as the pose says. The face (the square as scaled and
// turned) is drawn once for each look and kept: the frames of a blink or a look, which move the
// eyes alone, copy it and draw the eyes over it. The drawings of a clip's frames, which come
// again every time round, are kept whole and copied.
#include "core/mascot/MascotPose.h"

#include <QImage>
#include <QPoint>
#include <QRectF>

#include <cstddef>
#include <cstdint>
#include <vector>

class QPainter;

namespace pirok {

// The faces kept for copying, each for its side, corners, scales, turn, device pixel ratio and
// the place of the square within a device pixel; the one used last comes first. A face is kept
// the second time it is asked for: one that moves (a swell, a lean) is new at every frame and is
// filled where it is painted, one that stands while the eyes move is copied from then on. Whole
// drawings (the face with its eyes) are kept when they are drawn for keeping (a clip's frames,
// which come again every time round), enough of them for every frame of a clip's cycle; a
// drawing over a kept face keeps only the part of it that differs from the face, around the
// eyes, and is copied as the face around that part and the part.
class MascotFaces {
public:
    // The application's: one is enough for the mascot's looks of a clip.
    static MascotFaces& shared();

    static constexpr std::size_t kept = 8;
    static constexpr std::size_t keptDrawings = 64;
    // The pixels of the kept drawings (a face shared with the kept faces aside) stay within this.
    static constexpr std::size_t keptDrawingBytes = 192 * 1024;
    // A drawing not asked for in this many asks is forgotten to make room.
    static constexpr std::uint64_t staleAfter = 2 * keptDrawings;
    std::size_t size() const { return faces_.size(); }
    std::size_t drawings() const { return drawings_.size(); }
    // How many faces, and how many whole drawings, were drawn for keeping.
    int drawn() const { return drawn_; }
    int drawingsDrawn() const { return drawingsDrawn_; }
    // The bytes of pixels kept, a face shared by drawings counted once.
    std::size_t keptBytes() const;

    struct Key {
        double side = 0, cornerRadius = 0, scaleX = 1, scaleY = 1, tilt = 0;
        double ratio = 1;                     // device pixels a point
        double fractionX = 0, fractionY = 0;  // the square's corner beyond a whole device pixel
        // The same picture: equal to within a billionth of a point (what two frames of a clip's
        // cycles differ by in the last bits of their times).
        bool same(const Key& other) const;
    };
    struct Face {
        Key key;
        QImage image;   // at the key's ratio
        QPoint offset;  // of the image's top-left corner from the square's whole device pixel
    };
    // The kept face of `key`, drawn now when the key was asked for lately; none the first time.
    const Face* face(const Key& key);

    struct DrawingKey {
        Key face;
        MascotBody::Eye left, right;
        bool same(const DrawingKey& other) const;
    };
    struct Drawing {
        DrawingKey key;
        QImage image;                 // the whole drawing, or the face it lies over
        QPoint offset;                // of the image's top-left corner from the square's whole device pixel
        QImage part;                  // over the face: the drawing where it differs from the face
        QRect partAt;                 // where the part lies in the image
        std::uint64_t lastAsked = 0;  // the ask that found or drew it last
        // Its own pixels' bytes: the part over a shared face, else the whole drawing.
        std::size_t ownBytes() const;
    };
    // The kept drawing of `key`; drawn and kept now with `keep` when there is room, else none.
    const Drawing* drawing(const DrawingKey& key, bool keep);
    // The drawing of `key` (over the face kept for it, or one drawn alike), whole unless it is
    // for `keeping`.
    Drawing draw(const DrawingKey& key, bool keeping);

private:
    Face drawFace(const Key& key) const;

    std::vector<Face> faces_;
    std::vector<Key> asked_;  // asked for once lately, the last first
    int drawn_ = 0;
    std::vector<Drawing> drawings_;
    std::size_t drawingBytes_ = 0;
    std::uint64_t asks_ = 0;
    int drawingsDrawn_ = 0;
};

// `pose` is the pose as drawn (after the gaze and a caught drag: MascotPose::drawn); the body
// fills the square of side `square.width()` at the square's top-left corner. With `faces`, a
// painter that only moves and scales evenly copies a drawing or a face kept there, and with
// `keep` keeps the drawing for the next time; otherwise the face is filled as a shape.
void paintMascotBody(QPainter& painter, const QRectF& square, const MascotPose& pose,
                     MascotFaces* faces = &MascotFaces::shared(), bool keep = false);

}  // namespace pirok
