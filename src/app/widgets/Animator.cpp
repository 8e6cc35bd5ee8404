/*
 * Drives animated values from one single-shot timer that is set again after each frame. A value
 * joins the list through setMoving, and tick advances the moving ones to one common time, signals
 * the changes, drops those at rest and arms the timer for the earliest due time. The list holds
 * plain pointers and each value knows its index in it, so entries are emptied or left in place
 * during a tick and closed up afterwards. Keyframe players and presences build on this, and
 * colours are turned into blendable numbers here.
 */
#include "app/widgets/Animator.h"

#include "app/platform/ProcessEnvironment.h"

#include <QCoreApplication>
#include <QSignalBlocker>

namespace pirok {

std::array<double, 4> Components<QColor>::of(const QColor& colour) {
    // Colours held in another model, such as HSV, are converted first so that the channels read
    // below are red, green and blue.
    const QColor c = colour.toRgb();
    const double a = c.alphaF();
    return {c.redF() * a, c.greenF() * a, c.blueF() * a, a};
}

QColor Components<QColor>::make(const std::array<double, 4>& c) {
    const double a = std::clamp(c[3], 0.0, 1.0);
    // Avoids dividing by zero; at no opacity the premultiplied channels hold no hue to recover.
    if (a <= 0) return QColor::fromRgbF(0, 0, 0, 0);
    // Undoes the premultiplication: 0.25 at opacity 0.5 gives 0.5, and an overshoot of 0.6 at 0.5
    // gives 1.2, held to 1.
    auto channel = [a](double premultiplied) { return static_cast<float>(std::clamp(premultiplied / a, 0.0, 1.0)); };
    return QColor::fromRgbF(channel(c[0]), channel(c[1]), channel(c[2]), static_cast<float>(a));
}

namespace {

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- Animator ----

Animator::Animator(const Environment& environment, QObject* parent)
    : Animator(steadySeconds, animationsEnabled(environment), parent) {}

Animator::Animator(Clock clock, bool enabled, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), enabled_(enabled) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(true);
    timer_.setInterval(frameInterval);
    connect(&timer_, &QTimer::timeout, this, &Animator::tick);
}

// Values may outlive the animator. Clearing their slots keeps their destructors from indexing a
// list that is gone.
Animator::~Animator() {
    for (AnimatedBase* value : moving_) {
        if (!value) continue;
        value->moving_ = false;
        value->slot_ = -1;
    }
}

Animator& Animator::shared() {
    // The pointer clears itself when the application object deletes the animator, so a later call
    // makes a new one instead of returning a dangling reference.
    static QPointer<Animator> instance;
    if (!instance) instance = new Animator(processEnvironment(), QCoreApplication::instance());
    return *instance;
}

std::size_t Animator::movingCount() const {
    return static_cast<std::size_t>(
        std::count_if(moving_.begin(), moving_.end(), [](const AnimatedBase* v) { return v && v->moving_; }));
}

std::optional<double> Animator::nextFrame() const {
    std::optional<double> first;
    for (const AnimatedBase* value : moving_) {
        if (value && value->moving_ && (!first || value->due_ < *first)) first = value->due_;
    }
    return first;
}

void Animator::tick() {
    // An observer that calls tick() from its signal gets no nested frame. The flag also holds back
    // compaction, so the indices used below stay valid.
    if (ticking_) return;
    ticking_ = true;
    const double time = now();
    // First every value takes its place in this frame, then the observers hear of it, so that
    // what one observer reads of another value is of the same frame.
    const std::size_t count = moving_.size();
    changed_.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) {
        AnimatedBase* value = moving_[i];
        if (!value || !value->moving_) continue;
        const AnimatedBase::Step step = value->advance(time);
        changed_[i] = step.changed;
        value->due_ = step.due;
        // The slot is kept until compact(), so an observer that sets this value moving again
        // reuses its entry instead of adding a second one.
        if (!step.moving) value->moving_ = false;
    }
    // An observer may delete values (their slots become empty) or set others moving (they join
    // at the end and move from the next frame on).
    for (std::size_t i = 0; i < count; ++i) {
        // Indexed afresh each time because an observer may add values, which can reallocate the
        // list.
        if (changed_[i] && moving_[i]) Q_EMIT moving_[i]->changed();
    }
    compact();
    // Replaces whatever wait add() set while the observers ran.
    arm(time);
    ticking_ = false;
    Q_EMIT frame();
}

// The timer set for the first value due, a frame from now at the soonest.
void Animator::arm(double time) {
    const auto first = nextFrame();
    if (!first) {
        timer_.stop();
        return;
    }
    // A value due in 5 ms waits 16 ms; one due in 48 ms waits the full 48.
    const double wait = std::max(*first - time, std::chrono::duration<double>(frameInterval).count());
    timer_.start(static_cast<int>(std::lround(wait * 1000)));
}

// For a value with whole frames, due_ must be up to date before this call; advanceNow() sees to
// that.
void Animator::add(AnimatedBase* value) {
    if (value->slot_ < 0) {
        value->slot_ = static_cast<std::ptrdiff_t>(moving_.size());
        moving_.push_back(value);
    }
    value->moving_ = true;
    // A value that starts to move takes the next frame, however far off the timer was; one taken
    // at whole frames, its first frame that moves.
    std::chrono::milliseconds wait = frameInterval;
    if (value->wholeFrames_) {
        const double seconds = std::max(value->due_ - now(), std::chrono::duration<double>(frameInterval).count());
        wait = std::chrono::milliseconds(std::lround(seconds * 1000));
    }
    // The wait is only ever shortened here: with 80 ms left a 16 ms wait restarts the timer, with
    // 5 ms left it runs on.
    if (!timer_.isActive() || timer_.remainingTime() > wait.count()) timer_.start(wait);
}

void Animator::remove(AnimatedBase* value) {
    value->moving_ = false;
    if (!ticking_) compact();
}

// Closes the gaps in place and keeps the order: A, empty, C becomes A, C, and C's slot goes from 2
// to 1. Writing never overtakes reading, so no entry is lost.
void Animator::compact() {
    std::size_t kept = 0;
    for (AnimatedBase* value : moving_) {
        if (!value) continue;
        if (!value->moving_) {
            value->slot_ = -1;
            continue;
        }
        value->slot_ = static_cast<std::ptrdiff_t>(kept);
        moving_[kept++] = value;
    }
    moving_.resize(kept);
    if (moving_.empty()) timer_.stop();
}

// ---- AnimatedBase ----

AnimatedBase::AnimatedBase(Animator& animator, QObject* parent) : QObject(parent), animator_(&animator) {}

AnimatedBase::~AnimatedBase() {
    if (animator_ && slot_ >= 0) {
        // Emptied, not erased, because a tick may be walking the list by index.
        animator_->moving_[static_cast<std::size_t>(slot_)] = nullptr;
        if (!animator_->ticking_) animator_->compact();
    }
}

void AnimatedBase::setMoving(bool moving) {
    if (moving == moving_ || !animator_) return;
    if (moving) {
        animator_->add(this);
    } else {
        animator_->remove(this);
    }
}

void AnimatedBase::advanceNow() {
    const Step step = advance(now());
    // Stored before setMoving(), since add() may read it for the timer. The signal comes last,
    // when an observer can already start another movement.
    due_ = step.due;
    setMoving(step.moving && animationsEnabled());
    if (step.changed) Q_EMIT changed();
}

// ---- KeyframePlayer ----

KeyframePlayer::KeyframePlayer(double rest, Animator& animator, double resolution, QObject* parent)
    : AnimatedBase(animator, parent), track_(rest), resolution_(resolution), value_(rest) {}

void KeyframePlayer::play(KeyframeTrack track) {
    track_ = std::move(track);
    start_ = now();
    if (!animationsEnabled()) {
        finish();
        return;
    }
    advanceNow();
}

void KeyframePlayer::finish() {
    setMoving(false);
    // Puts the start a whole duration back, so that the elapsed time matches a track played
    // through.
    start_ = now() - track_.duration();
    const double end = track_.end();
    if (end == value_) return;
    value_ = end;
    Q_EMIT changed();
}

// A finished track yields its exact end, not a sample close to it. Any difference counts as a
// change; the resolution merely decides when the next frame is due. At resolution 0.001, a value
// of 0.5 that would be 0.5004 one frame on and 0.5012 two frames on is due at the second. A
// stretch that holds still is looked at again after six frames.
AnimatedBase::Step KeyframePlayer::advance(double now) {
    const double at = frameTime(now, start_);
    const double elapsed = at - start_;
    const bool finished = track_.isFinished(elapsed, resolution_);
    const double next = finished ? track_.end() : track_.value(elapsed);
    const bool changed = next != value_;
    value_ = next;
    const double due = finished ? now : nextDue(at, [&](double t) {
        const double later = t - start_;
        return track_.isFinished(later, resolution_) ? track_.end() != next
                                                     : std::abs(track_.value(later) - next) >= resolution_;
    });
    return {changed, !finished, due};
}

// ---- AnimatedPresence ----

AnimatedPresence::AnimatedPresence(Transition transition, bool present, Animator& animator, QObject* parent)
    : QObject(parent),
      transition_(std::move(transition)),
      present_(present),
      look_(present ? TransitionLook::present : transition_.removal, animator) {
    connect(&look_, &AnimatedBase::changed, this, &AnimatedPresence::changed);
}

void AnimatedPresence::setPresent(bool present, std::optional<Animation> animation) {
    if (present == present_) return;
    const bool wasVisible = isVisible();
    const TransitionLook before = look_.value();
    const std::optional<Animation>& own = present ? transition_.insertionAnimation : transition_.removalAnimation;
    const std::optional<Animation> chosen = own ? own : animation;
    {
        // Setting the entrance look and starting the movement could each signal. Both are
        // silenced, and one changed() follows below if anything differs.
        const QSignalBlocker quiet(&look_);
        present_ = present;
        // A view called back while still on its way out skips this and turns from its current
        // look.
        if (present && !wasVisible) look_.set(transition_.insertion);  // comes in from its entrance look
        look_.change(present ? TransitionLook::present : transition_.removal, chosen);
    }
    // Visibility is compared too, since it can change while the look stays equal, as when the
    // removal look is the present one.
    if (isVisible() != wasVisible || look_.value() != before) Q_EMIT changed();
}

// The calls apply to a point in reverse order, so the offset is not scaled. With bounds from 0 to
// 100, anchor 0.5, scale 0.5 and offset 10, x = 100 becomes 50, then 25, then 85.
QTransform AnimatedPresence::transform(const QRectF& bounds) const {
    const TransitionLook& l = look_.value();
    const double ax = bounds.left() + transition_.anchor.x * bounds.width();
    const double ay = bounds.top() + transition_.anchor.y * bounds.height();
    QTransform t;
    t.translate(ax + l.offsetX, ay + l.offsetY);
    t.scale(l.scale, l.scale);
    t.translate(-ax, -ay);
    return t;
}

}  // namespace pirok
