#include "app/mascot/MascotView.h"

#include "app/mascot/MascotPainter.h"
#include "app/widgets/DrawingStyle.h"

#include <QPainter>

namespace pirok {

namespace {

// The pose to draw for the model: the clip's step while awake, the resting pose asleep.
MascotPose poseFor(const MascotModel& model, const ClipPlayer& player, bool awake) {
    const MascotPose base = awake ? player.current().pose : MascotPose::resting(model.effectivePhase());
    return MascotLook::shown(base, model.gaze(), model.caughtGaze());
}

}  // namespace

MascotView::MascotView(MascotModel& model, Scheduler& scheduler, Animator& animator, double size,
                       std::optional<MascotPacing> pacing, QObject* parent)
    : QObject(parent),
      model_(&model),
      size_(size),
      player_(scheduler, model.effectivePhase(), pacing.value_or(MascotModel::pacing())),
      pose_(MascotLook::shown(MascotPose::resting(model.effectivePhase()), model.gaze(), model.caughtGaze()), animator,
            1e-3),
      shake_(0, animator, 0.05),
      ring_(MascotLook::ringTransition(), model.catching(), animator),
      shownPhase_(model.effectivePhase()) {
    player_.onStep = [this](const Animation& animation) { aim(animation, clipFrameInterval, true); };
    // The frames a moving pose needs are those that poseMoved() repaints.
    pose_.setVisibleChange([this](const MascotPose& now, const MascotPose& later) {
        return MascotBody::drawnDistance(MascotBody::layout(now, size_), MascotBody::layout(later, size_)) *
                   paintedRatio_ >=
               repaintResolution;
    });
    connect(&model, &MascotModel::changed, this, &MascotView::sync);
    connect(&pose_, &AnimatedBase::changed, this, &MascotView::poseMoved);
    connect(&shake_, &AnimatedBase::changed, this, &MascotView::changedWhole);
    connect(&ring_, &AnimatedPresence::changed, this, &MascotView::changedWhole);
    sync();
}

MascotView::~MascotView() { player_.onStep = nullptr; }

void MascotView::setOnScreen(bool onScreen) {
    if (onScreen == onScreen_) return;
    onScreen_ = onScreen;
    sync();
}

bool MascotView::isMoving() const {
    return pose_.isMoving() || shake_.isMoving() || ring_.isVisible() != ring_.isPresent();
}

void MascotView::poseMoved() {
    if (painted_) {
        const MascotBody::Layout now = MascotBody::layout(pose_.value(), size_);
        if (now == *painted_) return;
        // Still on its way, and drawn as it is on screen to within the resolution: the next
        // frames will tell. Arrived, it is drawn exactly.
        const bool arrived = !pose_.isMoving() || pose_.value() == pose_.target();
        if (!arrived && MascotBody::drawnDistance(now, *painted_) * paintedRatio_ < repaintResolution) return;
        // A soft edge reaches no further than the pixels the box touches; a point more is room for
        // a repaint rounded to whole points. A blink or a look moves the eyes alone; a swell or a
        // lean, the whole drawing within the boxes of the two.
        constexpr double edge = 1;
        const bool eyes = MascotBody::sameFace(now, *painted_);
        const QPointF shake(shake_.value(), 0);
        for (const MascotBody::Layout& l : {now, *painted_}) {
            const Rect r = eyes ? MascotBody::drawnEyes(l) : MascotBody::drawnBox(l);
            changedPart_ |= QRectF(r.origin.x, r.origin.y, r.width(), r.height())
                                .adjusted(-edge, -edge, edge, edge)
                                .translated(shake);
        }
        Q_EMIT changed();
        return;
    }
    changedWhole();
}

void MascotView::changedWhole() {
    changedWhole_ = true;
    Q_EMIT changed();
}

std::optional<QRectF> MascotView::changedPart() const {
    if (changedWhole_ || changedPart_.isEmpty()) return std::nullopt;
    return changedPart_;
}

void MascotView::aim(const Animation& animation, double frameInterval, bool wholeFrames) {
    if (!model_) return;
    const MascotPose target = poseFor(*model_, player_, player_.isOnScreen());
    if (target == pose_.target()) return;  // on its way there already, at the pace it took
    pose_.setFrameInterval(frameInterval);
    pose_.setWholeFrames(wholeFrames);
    clipFrames_ = wholeFrames;
    pose_.animate(target, animation);
}

void MascotView::sync() {
    if (!model_) return;
    const Phase phase = model_->effectivePhase();
    const bool awake = onScreen_ && model_->isAwake();
    if (phase != shownPhase_) {
        shownPhase_ = phase;
        shake_.play(MascotShake::shake(phase).track());
    }
    // The player takes the phase first, so that a player coming on screen starts with it.
    player_.setPhase(phase);
    if (awake) {
        player_.appeared();
    } else {
        player_.disappeared();
    }
    ring_.setPresent(model_->catching());
    aim(MascotPose::transition, std::chrono::duration<double>(Animator::frameInterval).count(), false);
}

void MascotView::paint(QPainter& p, QPointF topLeft) const {
    const QRectF square(topLeft, QSizeF(size_, size_));
    if (ring_.isVisible()) {
        const Rect frame = MascotLook::ringFrame(size_);
        const QRectF ring(topLeft + QPointF(frame.origin.x, frame.origin.y), QSizeF(frame.width(), frame.height()));
        const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
        if (ringPicture_.isNull() || ringPicture_.devicePixelRatio() != dpr) {
            ringPicture_ = QImage((ring.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
            ringPicture_.setDevicePixelRatio(dpr);
            ringPicture_.fill(Qt::transparent);
            QPainter r(&ringPicture_);
            r.setRenderHint(QPainter::Antialiasing);
            const QRectF local(QPointF(0, 0), ring.size());
            const double radius = MascotLook::ringCornerRadius(size_);
            r.fillPath(drawing::continuousRoundedRect(local, radius), drawing::qColour(MascotLook::ringFill));
            const double inset = MascotLook::ringLineWidth / 2;
            r.setPen(QPen(drawing::qColour(MascotLook::ringStroke), MascotLook::ringLineWidth));
            r.setBrush(Qt::NoBrush);
            r.drawPath(drawing::continuousRoundedRect(local.adjusted(inset, inset, -inset, -inset), radius - inset));
        }
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(p.opacity() * ring_.opacity());
        p.setTransform(ring_.transform(ring), true);
        p.drawImage(ring.topLeft(), ringPicture_);
        p.restore();
    }
    // The frames of a clip's step come again every time round: their drawings are kept.
    paintMascotBody(p, square.translated(shake_.value(), 0), pose_.value(), &MascotFaces::shared(), clipFrames_);
    painted_ = MascotBody::layout(pose_.value(), size_);
    changedWhole_ = false;
    changedPart_ = QRectF();
    paintedRatio_ = p.device() ? p.device()->devicePixelRatioF() : 1;
}

}  // namespace pirok
