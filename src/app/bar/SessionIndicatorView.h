#pragma once
// Painting a row's round indicator: its ring, its mark (the agent maker's glyph filled with the
// even-odd rule, or the mascot's tiny face), its gestures (spin, pulse and a glow drawn as a
// blurred shadow) and its opacity; and SessionIndicatorView, the animated state of one indicator,
// which moves the ring's colours and the opacity with the mascot's spring and replays the
// gestures' keyframes whenever the phase or the beat changes.
#include "app/widgets/Animator.h"
#include "core/bar/SessionIndicator.h"
#include "core/model/AgentSource.h"

#include <QColor>
#include <QObject>
#include <QPainterPath>
#include <QRectF>

#include <optional>

class QPainter;

namespace pirok {

// The glyph of the source stretched onto the rectangle, one closed subpath per polygon, filled
// with the even-odd rule.
QPainterPath sourceGlyphPath(AgentSource source, const QRectF& rect);

// The tiny mascot face in the largest square that fits `offered`, centred.
void paintMascotFaceMark(QPainter& painter, const QRectF& offered, const MascotFaceMark& mark);

// Everything an indicator looks like at one moment.
struct IndicatorLook {
    QColor circle;
    QColor disc = Qt::transparent;
    QColor arc = Qt::transparent;
    SessionIndicator::Mark mark;
    IndicatorGesture gesture;
    QColor glow = Qt::transparent;  // the glow's colour; drawn at gesture.glow
    double opacity = 1;
    // Nothing of the ring is on its way anywhere: the drawing may come from a cache of drawings.
    bool still = true;

    // At rest in the phase, without animation.
    static IndicatorLook of(Phase phase, std::optional<AgentSource> source, bool face, bool isLive);
};

// A spinning ring is drawn turned to the nearest of these steps (degrees): a quarter of a point at
// the arc's end, no more than a frame's turn shows.
inline constexpr double indicatorSpinStep = 2.5;

// Draws the indicator in its 20 × 20 frame; ring and mark are drawn as one layer at the look's
// opacity. A still look is drawn once per colour set, device scale and quarter-pixel position and
// then copied; the glow's blurred silhouette is made once per look and scale.
void paintSessionIndicator(QPainter& painter, const QRectF& frame, const IndicatorLook& look);

// Everything the indicator in `frame` may draw on in any look of the phase of `look`: the ring
// and the mark (and the glow, in a phase that has one), at the largest pulse.
QRectF sessionIndicatorReach(const QRectF& frame, const IndicatorLook& look);

class SessionIndicatorView : public QObject {
    Q_OBJECT
public:
    // How often a turning arc is drawn, in seconds: at most this often, and only once it has
    // turned by a step of its drawing (indicatorSpinStep). Each turn is taken at whole intervals
    // from its start, so every beat's turn passes through the same steps and their drawings are
    // made once.
    static constexpr double spinFrameInterval = 1.0 / 20;

    explicit SessionIndicatorView(Animator& animator = Animator::shared(), QObject* parent = nullptr);

    // The row's values. The first call sets them as they are; later changes of the phase move the
    // ring and changes of liveness the opacity with MascotPose::transition, and a change of the
    // phase or the beat replays the gestures of a live row.
    void update(Phase phase, std::optional<AgentSource> source, bool face, int beat, bool isLive);

    IndicatorLook look() const;
    bool isMoving() const;

Q_SIGNALS:
    void changed();

private:
    std::optional<IndicatorTrigger> trigger_;
    Phase phase_ = Phase::idle;
    std::optional<AgentSource> source_;
    bool face_ = false;
    bool isLive_ = true;
    Animated<QColor> circle_, disc_, arc_;
    Animated<double> opacity_;
    KeyframePlayer spin_, pulse_, glow_;
    int drawnSpinStep_ = 0;  // the step of indicatorSpinStep the spin was last told at
};

}  // namespace pirok
