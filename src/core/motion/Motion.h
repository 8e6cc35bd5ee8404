#pragma once
// A value of N components on its way to a target, as a pure function of explicit time. Each
// retarget starts a new movement from where the value is at that moment and, for springs, with
// the velocity it has then, so that interrupting a movement never makes it jump or stall.
#include "core/motion/Animation.h"

#include <array>
#include <cstddef>
#include <optional>

namespace pirok {

template <std::size_t N>
class Motion {
public:
    using Vector = std::array<double, N>;

    // At rest at `value`. A spring counts as settled once no component can move further than
    // `resolution` from its target (in the value's own units).
    explicit Motion(Vector value = {}, double resolution = 1e-3) : resolution_(resolution) { jump(value); }

    // At rest at `value` at once; a movement that waits for its delay is dropped.
    void jump(Vector value) {
        current_ = Segment{};
        current_.from = current_.to = value;
        pending_.reset();
    }

    // Moves towards `target` from `now` on, as `animation` says. With a delay, whatever moves the
    // value now carries on until the delay has passed, and the new movement then starts from
    // there; a later retarget replaces a movement still waiting for its delay.
    void retarget(Vector target, const Animation& animation, double now) {
        advance(now);
        Segment next;
        next.start = now + animation.delay();
        next.to = target;
        if (const Spring* spring = animation.asSpring(); spring && !spring->isInstant()) {
            next.kind = Kind::spring;
            next.spring = *spring;
        } else if (const Animation::Timed* timed = animation.asTimed(); timed && timed->duration > 0) {
            next.kind = Kind::timed;
            next.timed = *timed;
        }
        if (next.start > now) {
            pending_ = next;
        } else {
            pending_.reset();
            current_ = started(next, current_);
        }
    }

    // The value and its velocity (per second) at `now`.
    void sample(double now, Vector& value, Vector& velocity) const {
        if (pending_ && now >= pending_->start) {
            started(*pending_, current_).evaluate(now, value, velocity);
        } else {
            current_.evaluate(now, value, velocity);
        }
    }

    Vector value(double now) const {
        Vector value, velocity;
        sample(now, value, velocity);
        return value;
    }

    Vector velocity(double now) const {
        Vector value, velocity;
        sample(now, value, velocity);
        return velocity;
    }

    // When the movement that moves the value at `now` began: the one waiting for its delay once
    // that has passed, else the last one begun (the last jump's for a value at rest).
    double start(double now) const { return pending_ && now >= pending_->start ? pending_->start : current_.start; }

    // Where the value ends up: the target of the movement waiting for its delay, if any.
    const Vector& target() const { return pending_ ? pending_->to : current_.to; }

    // Nothing changes from `now` on.
    bool isSettled(double now) const {
        if (pending_ && now < pending_->start) return false;
        const Segment segment = pending_ ? started(*pending_, current_) : current_;
        Vector value, speed;
        segment.evaluate(now, value, speed);
        return segment.isSettled(now, value, speed, resolution_);
    }

    // Forgets what is over by `now`: a delayed movement that has begun takes the place of the one
    // before it, and a settled one comes to rest exactly on its target. Leaves the value at `now`
    // in `value`. True while the value still moves or waits to.
    bool advance(double now, Vector& value) {
        if (pending_ && now >= pending_->start) {
            current_ = started(*pending_, current_);
            pending_.reset();
        }
        Vector speed;
        current_.evaluate(now, value, speed);
        if (!pending_ && current_.kind != Kind::rest && current_.isSettled(now, value, speed, resolution_)) {
            jump(current_.to);
            value = current_.to;
        }
        return pending_ || current_.kind != Kind::rest;
    }

    bool advance(double now) {
        Vector value;
        return advance(now, value);
    }

    double resolution() const { return resolution_; }

private:
    enum class Kind { rest, spring, timed };

    struct Segment {
        double start = 0;
        Kind kind = Kind::rest;
        Vector from{}, velocity{}, to{};
        Spring spring;
        Animation::Timed timed;

        void evaluate(double now, Vector& value, Vector& speed) const {
            switch (kind) {
                case Kind::rest:
                    value = to;
                    speed.fill(0);
                    return;
                case Kind::spring: {
                    const Spring::Propagator move = spring.over(now - start);
                    for (std::size_t i = 0; i < N; ++i) {
                        const Spring::State s = move({from[i] - to[i], velocity[i]});
                        value[i] = to[i] + s.displacement;
                        speed[i] = s.velocity;
                    }
                    return;
                }
                case Kind::timed: {
                    const double fraction = (now - start) / timed.duration;
                    const TimingCurve::Point point = timed.curve.at(fraction);
                    const double slope = fraction >= 0 && fraction < 1 ? point.slope / timed.duration : 0;
                    for (std::size_t i = 0; i < N; ++i) {
                        value[i] = from[i] + (to[i] - from[i]) * point.progress;
                        speed[i] = (to[i] - from[i]) * slope;
                    }
                    return;
                }
            }
        }

        // Given the value and velocity at `now`.
        bool isSettled(double now, const Vector& value, const Vector& speed, double resolution) const {
            switch (kind) {
                case Kind::rest: return true;
                case Kind::timed: return now >= start + timed.duration;
                case Kind::spring:
                    for (std::size_t i = 0; i < N; ++i) {
                        if (!spring.isSettled({value[i] - to[i], speed[i]}, resolution)) return false;
                    }
                    return true;
            }
            return true;
        }
    };

    // `next` begun at its start time from where `before` has brought the value by then.
    static Segment started(Segment next, const Segment& before) {
        before.evaluate(next.start, next.from, next.velocity);
        if (next.kind == Kind::rest) {
            next.from = next.to;
            next.velocity.fill(0);
        }
        return next;
    }

    double resolution_;
    Segment current_;
    std::optional<Segment> pending_;
};

}  // namespace pirok
