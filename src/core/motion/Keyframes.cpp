/*
 * Plays a list of keys as a chain of segments. The constructor walks the keys once, handing the
 * value and velocity at the end of each stretch to the next, so that sampling needs no replay. A
 * sample finds the segment for the elapsed time and evaluates it as a jump, a spring or a cubic
 * curve.
 */
#include "core/motion/Keyframes.h"

#include <algorithm>

namespace pirok {

namespace {

// The slope at a key between two cubic stretches of positive duration, from the slopes of the
// straight lines to its neighbours: zero where the motion turns back, else their weighted
// harmonic mean, which keeps the curve between the keys (no overshoot).
double slopeBetween(double before, double hBefore, double after, double hAfter) {
    // Covers a change of direction and a flat side alike, and so keeps zero slopes out of the
    // divisions below.
    if (before * after <= 0) return 0;
    // With both durations 1 and slopes 1 and 3, both weights are 3 and the result is 6 / (3/1 +
    // 3/3) = 1.5, nearer the gentler slope than the plain mean of 2.
    const double w1 = 2 * hAfter + hBefore;
    const double w2 = hAfter + 2 * hBefore;
    return (w1 + w2) / (w1 / before + w2 / after);
}

}  // namespace

KeyframeTrack::KeyframeTrack(double initial, std::vector<Keyframe> keys) : initial_(initial) {
    segments_.reserve(keys.size());
    TimeInterval time = 0;
    double value = initial, velocity = 0;
    double nominal = initial;  // the previous key's value, where a cubic stretch is meant to start
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const Keyframe& key = keys[k];
        Segment segment;
        segment.start = time;
        // A negative duration counts as a jump, so start times never run backwards, which
        // segmentAt() relies on.
        segment.duration = std::max(key.duration, 0.0);
        segment.from = value;
        segment.fromVelocity = velocity;
        segment.to = key.value;
        segment.spring = key.spring;
        // In all other cases toVelocity stays 0: at the last key, and before a spring or a jump.
        if (!key.spring && segment.duration > 0 && k + 1 < keys.size()) {
            const Keyframe& next = keys[k + 1];
            if (!next.spring && next.duration > 0) {
                segment.toVelocity = slopeBetween((key.value - nominal) / segment.duration, segment.duration,
                                                  (next.value - key.value) / next.duration, next.duration);
            }
        }
        // A jump also drops the velocity, so the next stretch starts flat.
        if (segment.duration == 0) {
            value = key.value;
            velocity = 0;
        } else if (segment.spring) {
            // A spring's state is relative to its target. It may not have arrived when its time is
            // up, so the next stretch starts from the value and velocity actually reached.
            const Spring::State end = segment.spring->advanced({value - key.value, velocity}, segment.duration);
            value = key.value + end.displacement;
            velocity = end.velocity;
        } else {
            value = key.value;
            velocity = segment.toVelocity;
        }
        nominal = key.value;
        time += segment.duration;
        segments_.push_back(segment);
    }
}

double KeyframeTrack::end() const { return segments_.empty() ? initial_ : segments_.back().to; }

TimeInterval KeyframeTrack::duration() const {
    return segments_.empty() ? 0 : segments_.back().start + segments_.back().duration;
}

// Picks the last segment begun by `elapsed`. With durations 1, 0 and 2 the starts are 0, 1 and 1,
// so at 1 the third is found, starting from the value the jump set. Null before time 0 or without
// keys.
const KeyframeTrack::Segment* KeyframeTrack::segmentAt(TimeInterval elapsed) const {
    const Segment* found = nullptr;
    for (const Segment& segment : segments_) {
        if (segment.start > elapsed) break;
        found = &segment;
    }
    return found;
}

void KeyframeTrack::sample(TimeInterval elapsed, double& value, double& velocity) const {
    const Segment* segment = segmentAt(elapsed);
    if (!segment) {
        value = segments_.empty() ? initial_ : segments_.front().from;
        velocity = 0;
        return;
    }
    const TimeInterval t = elapsed - segment->start;
    if (segment->duration == 0) {
        value = segment->to;
        velocity = 0;
        return;
    }
    // No check against the duration: a later segment takes over when there is one, and a closing
    // spring has to carry on until it settles.
    if (segment->spring) {
        const Spring::State s = segment->spring->advanced({segment->from - segment->to, segment->fromVelocity}, t);
        value = segment->to + s.displacement;
        velocity = s.velocity;
        return;
    }
    // Past its end the last cubic key holds its value.
    if (t >= segment->duration) {
        value = segment->to;
        velocity = 0;
        return;
    }
    // Cubic Hermite between the stretch's ends, with u the fraction of its duration.
    const double h = segment->duration;
    const double u = t / h;
    const double u2 = u * u, u3 = u2 * u;
    const double p0 = segment->from, p1 = segment->to;
    // Velocities are per unit of time but u runs from 0 to 1, so they are scaled by h here and the
    // derivative is divided by h again. From 0 to 1 with flat ends, u = 0.5 gives value 0.5 and
    // velocity 1.5 / h.
    const double m0 = segment->fromVelocity * h, m1 = segment->toVelocity * h;
    value = (2 * u3 - 3 * u2 + 1) * p0 + (u3 - 2 * u2 + u) * m0 + (-2 * u3 + 3 * u2) * p1 + (u3 - u2) * m1;
    velocity = ((6 * u2 - 6 * u) * p0 + (3 * u2 - 4 * u + 1) * m0 + (-6 * u2 + 6 * u) * p1 + (3 * u2 - 2 * u) * m1) / h;
}

double KeyframeTrack::value(TimeInterval elapsed) const {
    double value, velocity;
    sample(elapsed, value, velocity);
    return value;
}

double KeyframeTrack::velocity(TimeInterval elapsed) const {
    double value, velocity;
    sample(elapsed, value, velocity);
    return velocity;
}

bool KeyframeTrack::isFinished(TimeInterval elapsed, double resolution) const {
    if (segments_.empty()) return true;
    if (elapsed < duration()) return false;
    const Segment& last = segments_.back();
    // A cubic key or a jump is done once its time has passed; only a spring with a duration can
    // still be moving.
    if (!last.spring || last.duration == 0) return true;
    return last.spring->isSettled({value(elapsed) - last.to, velocity(elapsed)}, resolution);
}

}  // namespace pirok
