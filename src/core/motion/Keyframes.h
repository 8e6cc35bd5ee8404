#pragma once
// Keyframe tracks: one number played through a list of keys from a start value, the whole track
// replayed from its beginning whenever its owner's trigger changes. Time is the time elapsed
// since the track was (re)started.
//
// A cubic key reaches its value exactly when its duration has passed. Between keys the track
// is a cubic curve, smooth through every key: flat at the track's start and end, at a key where
// the motion turns back and around a key of no duration (a jump), and otherwise sloped so that
// it never overshoots the keys on either side. A spring key instead springs towards its value
// for its duration, starting from where and how fast the track is moving; the last key of a
// track, if a spring, carries on past its duration until it settles.
#include "core/base/Date.h"
#include "core/motion/Spring.h"

#include <optional>
#include <vector>

namespace pirok {

struct Keyframe {
    double value = 0;
    TimeInterval duration = 0;
    std::optional<Spring> spring;  // none: a cubic key

    static Keyframe cubic(double value, TimeInterval duration) { return {value, duration, std::nullopt}; }
    static Keyframe springing(double value, TimeInterval duration, Spring spring) { return {value, duration, spring}; }

    bool operator==(const Keyframe&) const = default;
};

class KeyframeTrack {
public:
    // No keys: the track stays at `initial`.
    explicit KeyframeTrack(double initial = 0, std::vector<Keyframe> keys = {});

    double value(TimeInterval elapsed) const;
    double velocity(TimeInterval elapsed) const;

    double initial() const { return initial_; }
    // The value the track comes to rest on: its last key's, or the start value without keys.
    double end() const;
    // The sum of the keys' durations.
    TimeInterval duration() const;
    bool isEmpty() const { return segments_.empty(); }
    // Nothing moves from `elapsed` on: the keys are played and a closing spring has come within
    // `resolution` of its value.
    bool isFinished(TimeInterval elapsed, double resolution) const;

private:
    struct Segment {
        TimeInterval start = 0;
        TimeInterval duration = 0;
        double from = 0, fromVelocity = 0;
        double to = 0, toVelocity = 0;
        std::optional<Spring> spring;
    };

    const Segment* segmentAt(TimeInterval elapsed) const;
    void sample(TimeInterval elapsed, double& value, double& velocity) const;

    double initial_;
    std::vector<Segment> segments_;
};

}  // namespace pirok
