#pragma once
// The application's animation layer. Views hold animated values (a number, a point, a size, a
// colour, any type with Components), keyframe players and presences (a view coming and going
// with a transition); one Animator moves them all with a single timer that runs only while
// something moves, so an idle application is never woken by it. Frames come at most about 60 a
// second, and the timer waits for the first moving value that will by then have moved by its
// resolution (the smallest change that shows), at its own slower rate where it has one: a slow
// swell of the mascot or a spinning arc wakes the application no more often than its pixels
// change. Every frame moves every moving value to its place at that moment. Each value tells its
// observers (`changed`) once per frame in which it moved; views repaint on that and at no other
// time. The curves themselves are the core's (core/motion/).
#include "core/base/Environment.h"
#include "core/motion/Animation.h"
#include "core/motion/Blend.h"
#include "core/motion/Keyframes.h"
#include "core/motion/Motion.h"
#include "core/motion/Transition.h"

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QTimer>
#include <QTransform>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

namespace pirok {

template <>
struct Components<QPointF> {
    static constexpr std::size_t count = 2;
    static std::array<double, 2> of(const QPointF& p) { return {p.x(), p.y()}; }
    static QPointF make(const std::array<double, 2>& c) { return {c[0], c[1]}; }
};

template <>
struct Components<QSizeF> {
    static constexpr std::size_t count = 2;
    static std::array<double, 2> of(const QSizeF& s) { return {s.width(), s.height()}; }
    static QSizeF make(const std::array<double, 2>& c) { return {c[0], c[1]}; }
};

// Colours move as sRGB red, green and blue premultiplied by their opacity, and the opacity: a
// fade from clear to a colour keeps that colour's hue all the way instead of passing through
// grey. A spring's overshoot is held within the colour's range.
template <>
struct Components<QColor> {
    static constexpr std::size_t count = 4;
    static std::array<double, 4> of(const QColor& c);
    static QColor make(const std::array<double, 4>& c);
};

class AnimatedBase;

class Animator : public QObject {
    Q_OBJECT
public:
    // Seconds on a clock that never goes back.
    using Clock = std::function<double()>;

    static constexpr std::chrono::milliseconds frameInterval{16};
    // The longest a moving value waits for its next frame, however little it moves.
    static constexpr int longestWait = 6;  // frames

    // The system's steady clock; animations on unless `environment` switches them off.
    explicit Animator(const Environment& environment, QObject* parent = nullptr);
    // A clock of the caller's own, for tests and benchmarks.
    Animator(Clock clock, bool enabled, QObject* parent = nullptr);
    ~Animator() override;

    // The application's animator, made on first use from the process's environment and owned by
    // the application object.
    static Animator& shared();

    double now() const { return clock_(); }
    // Off: every animation arrives at its end at once and the timer never runs.
    bool isEnabled() const { return enabled_; }
    // The frame timer is running: something moves.
    bool isRunning() const { return timer_.isActive(); }
    // When the next frame is due, on the animator's clock; none while nothing moves.
    std::optional<double> nextFrame() const;
    // What the timer was last set to wait, while it runs.
    std::optional<std::chrono::milliseconds> timerWait() const {
        if (!timer_.isActive()) return std::nullopt;
        return timer_.intervalAsDuration();
    }
    std::size_t movingCount() const;

    // One frame: every moving value takes its value at now(); then each that changed tells its
    // observers, those at rest leave the frame, `frame` is emitted and the timer is set for the
    // first value due. The timer calls it.
    void tick();

Q_SIGNALS:
    // After every frame, for views that draw many values and repaint once for all of them.
    void frame();

private:
    friend class AnimatedBase;
    void add(AnimatedBase* value);
    void remove(AnimatedBase* value);
    void compact();
    void arm(double time);

    Clock clock_;
    bool enabled_;
    QTimer timer_;
    bool ticking_ = false;
    std::vector<AnimatedBase*> moving_;
    std::vector<char> changed_;
};

// What every animated thing shares: its animator, whether it moves, and the `changed` signal.
class AnimatedBase : public QObject {
    Q_OBJECT
public:
    ~AnimatedBase() override;

    Animator* animator() const { return animator_; }
    // Moving, or waiting for a delayed movement to begin.
    bool isMoving() const { return moving_; }
    // Frames at most this often (seconds); the animator's own rate unless slower.
    void setFrameInterval(double seconds) { interval_ = seconds; }
    double frameInterval() const { return interval_; }
    // Takes each movement only at whole frame intervals (frameInterval()) from its start, the
    // nearest one to each frame: every movement from the same place along the same curve passes
    // through the same values, however late or early its frames come, and frames that other
    // values ask for in between change nothing. Its first frame is then the first of its own
    // that moves, not the animator's next.
    void setWholeFrames(bool wholeFrames) { wholeFrames_ = wholeFrames; }

Q_SIGNALS:
    // The value changed: once per frame while it moves, and when it is set.
    void changed();

protected:
    AnimatedBase(Animator& animator, QObject* parent);

    struct Step {
        bool changed = false;  // the value differs from the last one
        bool moving = false;   // still moving after this frame
        double due = 0;        // when it next needs a frame, on the animator's clock
    };
    // The time of the first of the coming frames (frameInterval() apart, at most longestWait of
    // them) by which `movedAt` says the value will have moved visibly; the last one if none.
    template <class Moved>
    double nextDue(double now, Moved&& movedAt) const {
        for (int k = 1; k < Animator::longestWait; ++k) {
            if (movedAt(now + k * interval_)) return now + k * interval_;
        }
        return now + Animator::longestWait * interval_;
    }
    // Takes the value at `now`.
    virtual Step advance(double now) = 0;

    double now() const { return animator_ ? animator_->now() : 0; }
    // The time of the frame to draw at `now` for a movement begun at `start`: with whole frames,
    // the whole frame interval from the start nearest to `now`; else `now` itself.
    double frameTime(double now, double start) const {
        if (!wholeFrames_ || interval_ <= 0) return now;
        return start + std::max(0.0, std::round((now - start) / interval_)) * interval_;
    }
    bool animationsEnabled() const { return animator_ && animator_->isEnabled(); }
    // Joins or leaves the frames of the animator.
    void setMoving(bool moving);
    // Takes the value at the animator's present time, joins or leaves the frames accordingly,
    // and tells the observers when the value changed.
    void advanceNow();

private:
    friend class Animator;
    QPointer<Animator> animator_;
    bool moving_ = false;
    std::ptrdiff_t slot_ = -1;  // index in the animator's list, while in it
    double interval_ = std::chrono::duration<double>(Animator::frameInterval).count();
    double due_ = 0;
    bool wholeFrames_ = false;
};

// The smallest change of a value that still shows: a movement this close to its target comes to
// rest on it. Fractions (opacity, scale, colour channels) rest within a thousandth; lengths and
// positions in points within a twentieth of a point.
inline constexpr double fractionResolution = 1e-3;
inline constexpr double pointResolution = 0.05;

template <class T>
inline constexpr double settleResolution = fractionResolution;
template <>
inline constexpr double settleResolution<QPointF> = pointResolution;
template <>
inline constexpr double settleResolution<QSizeF> = pointResolution;
template <>
inline constexpr double settleResolution<TransitionLook> = 5e-4;  // a scale on a long side moves points

// A value of type T that moves towards its targets, one frame at a time. A number in points
// wants `pointResolution`.
template <Blendable T>
class Animated : public AnimatedBase {
public:
    using Vector = std::array<double, Components<T>::count>;

    explicit Animated(T value, Animator& animator = Animator::shared(), double resolution = settleResolution<T>,
                      QObject* parent = nullptr)
        : AnimatedBase(animator, parent),
          motion_(Components<T>::of(value), resolution),
          components_(Components<T>::of(value)),
          value_(std::move(value)) {}

    // The value as it is to be drawn now.
    const T& value() const { return value_; }
    // Where it is going.
    T target() const { return Components<T>::make(motion_.target()); }

    // The value at once; whatever moved it stops.
    void set(const T& value) {
        motion_.jump(Components<T>::of(value));
        setMoving(false);
        advanceNow();
    }

    // Moves towards `target` as `animation` says, from where the value is and as fast as it
    // moves now. A target it is already going to changes nothing. With animations off: set().
    void animate(const T& target, const Animation& animation) {
        const Vector goal = Components<T>::of(target);
        if (goal == motion_.target()) return;
        if (!animationsEnabled()) {
            set(target);
            return;
        }
        motion_.retarget(goal, animation, now());
        advanceNow();
    }

    // Whether the drawing of `later` would differ visibly from that of `now`. The animator's timer
    // waits for the first frame where it would; without one, for a component to move by the
    // resolution.
    using Visible = std::function<bool(const T& now, const T& later)>;
    void setVisibleChange(Visible visible) { visible_ = std::move(visible); }

    // animate() with an animation, set() without one.
    void change(const T& target, const std::optional<Animation>& animation) {
        if (animation) {
            animate(target, *animation);
        } else if (Components<T>::of(target) != motion_.target()) {
            set(target);
        }
    }

private:
    Step advance(double now) override {
        now = frameTime(now, motion_.start(now));
        Vector next;
        const bool moving = motion_.advance(now, next);
        const double resolution = motion_.resolution();
        const double due = moving
                               ? nextDue(now,
                                         [&](double t) {
                                             const Vector then = motion_.value(t);
                                             if (visible_)
                                                 return visible_(Components<T>::make(next), Components<T>::make(then));
                                             for (std::size_t i = 0; i < then.size(); ++i) {
                                                 if (std::abs(then[i] - next[i]) >= resolution) return true;
                                             }
                                             return false;
                                         })
                               : now;
        if (next == components_) return {false, moving, due};
        components_ = next;
        value_ = Components<T>::make(next);
        return {true, moving, due};
    }

    Motion<Components<T>::count> motion_;
    Vector components_;
    T value_;
    Visible visible_;
};

// One number played through a keyframe track, begun again by each play(); at rest on the last
// track's end (or the value it was made with) when nothing plays.
class KeyframePlayer : public AnimatedBase {
    Q_OBJECT
public:
    explicit KeyframePlayer(double rest, Animator& animator = Animator::shared(), double resolution = 1e-3,
                            QObject* parent = nullptr);

    double value() const { return value_; }

    // Plays `track` from its start, now, even when the last play has not finished. With
    // animations off the value goes straight to the track's end.
    void play(KeyframeTrack track);
    // Stops where the track would end.
    void finish();

private:
    Step advance(double now) override;

    KeyframeTrack track_;
    double start_ = 0;
    double resolution_;
    double value_;
};

// A view that comes and goes with a transition: while present it is drawn as it is; on its way
// in or out it is drawn with the look of the moment, and once gone it is not drawn at all.
class AnimatedPresence : public QObject {
    Q_OBJECT
public:
    AnimatedPresence(Transition transition, bool present, Animator& animator = Animator::shared(),
                     QObject* parent = nullptr);

    const Transition& transition() const { return transition_; }
    // Used by the next coming or going; one under way keeps its course.
    void setTransition(const Transition& transition) { transition_ = transition; }

    // Comes in or goes out: animated with the transition's own animation for that direction,
    // else with `animation`, else at once. Taken away while coming in (or back while going out),
    // it turns from the look it has.
    void setPresent(bool present, std::optional<Animation> animation = std::nullopt);
    bool isPresent() const { return present_; }
    // Present, or still on its way out: to be drawn.
    bool isVisible() const { return present_ || look_.isMoving(); }

    const TransitionLook& look() const { return look_.value(); }
    double opacity() const { return look_.value().opacity; }
    // Draws a view whose bounds are `bounds` in the look of the moment: scaled about the
    // transition's anchor, then moved by the offset.
    QTransform transform(const QRectF& bounds) const;

Q_SIGNALS:
    // The look or the visibility changed.
    void changed();

private:
    Transition transition_;
    bool present_;
    Animated<TransitionLook> look_;
};

}  // namespace pirok
