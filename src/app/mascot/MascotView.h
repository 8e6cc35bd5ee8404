#pragma once
// The mascot at the top of the bar. It follows the MascotModel: while awake the clip player walks
// the clip of the shown phase, asleep it holds the phase's resting pose; either way it looks
// where the gaze points, and while files are dragged over the bar it takes the catching pose with
// the drop ring behind it. A change of the shown phase replays the sideways shake (which moves
// only for failed). Changes of phase, gaze and catching move the pose with the shared spring
// (MascotPose::transition), each step of a clip with its own curve; the ring comes and goes
// scaled from 0.86 and fading. The bar places and paints it among its layers.
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>

#include "app/widgets/Animator.h"
#include "app/mascot/MascotModel.h"
#include "core/base/Scheduler.h"
#include "core/mascot/ClipPlayer.h"
#include "core/mascot/MascotLook.h"

#include <memory>

class QPainter;

namespace pirok {

class MascotView : public QObject {
    Q_OBJECT
public:
    // Clips step through `scheduler`; the pacing is the process's unless given.
    MascotView(MascotModel& model, Scheduler& scheduler, Animator& animator = Animator::shared(),
               double size = MascotLook::size, std::optional<MascotPacing> pacing = std::nullopt,
               QObject* parent = nullptr);
    ~MascotView() override;

    double size() const { return size_; }

    // Whether the mascot is on screen (the bar's panel is shown): clips walk only then.
    void setOnScreen(bool onScreen);
    bool isOnScreen() const { return onScreen_; }

    // What is drawn now: the pose (after gaze and catching, as it moves), the sideways offset in
    // points, the drop ring.
    const MascotPose& pose() const { return pose_.value(); }
    // Where the pose is going.
    MascotPose targetPose() const { return pose_.target(); }
    double shake() const { return shake_.value(); }
    const AnimatedPresence& ring() const { return ring_; }
    const ClipPlayer& player() const { return player_; }
    bool isMoving() const;

    // Paints the mascot in the square at `topLeft` (side size()); the ring stands 6 points
    // outside it.
    void paint(QPainter& painter, QPointF topLeft) const;

    // The smallest movement of the drawing, in device pixels, that is worth a repaint while the
    // pose moves: a slow swell would otherwise repaint sixty times a second for a change no eye
    // can tell from the last frame. Once the pose comes to rest it is drawn exactly.
    static constexpr double repaintResolution = pointResolution;
    // The steps of a clip (a blink, a look, a swell) come at most 30 frames a second: a blink of a
    // 34-point face reads as one in three frames. The springs that follow the pointer, a change of
    // phase or a drag keep the animator's rate.
    static constexpr double clipFrameInterval = 1.0 / 30;

    // Where the changes since the last paint lie, in the square's frame (its top-left corner at
    // the origin, the shake included), when they are the pose's alone, with a point around them
    // for their soft edges: the old and the new eyes when only the eyes moved (a blink, a look),
    // else the old and the new drawing (a swell, a lean). None when more changed (the shake, the
    // ring), or nothing.
    std::optional<QRectF> changedPart() const;

Q_SIGNALS:
    // Something drawn changed: repaint (changedPart() tells when a part will do). While the pose
    // moves, only once it stands at least `repaintResolution` away from what was painted last.
    void changed();

private:
    void sync();
    // Moves the pose towards what the model and the clip say, frames at most `frameInterval` apart;
    // with `wholeFrames`, only at whole frame intervals from the movement's start, so that every
    // cycle of a clip draws the same frames.
    void aim(const Animation& animation, double frameInterval, bool wholeFrames);
    void poseMoved();
    void changedWhole();

    QPointer<MascotModel> model_;
    double size_;
    ClipPlayer player_;
    Animated<MascotPose> pose_;
    KeyframePlayer shake_;
    AnimatedPresence ring_;
    bool onScreen_ = true;
    bool clipFrames_ = false;  // the pose moves (or last moved) on a clip's step
    Phase shownPhase_;
    mutable QImage ringPicture_;  // the ring, drawn once per device pixel ratio
    // What the last paint drew, and at which device pixel ratio.
    mutable std::optional<MascotBody::Layout> painted_;
    mutable double paintedRatio_ = 1;
    // What changed since the last paint: everything, or a part of the square.
    mutable bool changedWhole_ = false;
    mutable QRectF changedPart_;
};

}  // namespace pirok
