#pragma once
// The mascot's keyframe clips, one per phase, and the short sideways shake of a phase change.
// A clip is a fixed list of poses, each with the curve that moves into it and the time it is
// held; the clip player walks through it. Every clip starts on its phase's resting pose, reached
// with the shared spring, and ends on it again.
#include "core/mascot/MascotPose.h"
#include "core/mascot/MascotState.h"
#include "core/motion/Keyframes.h"

#include <vector>

namespace pirok {

struct MascotClip {
    struct Step {
        MascotPose pose;
        Animation curve = MascotPose::transition;  // how the mascot moves into the pose
        TimeInterval hold = 0;                     // from the moment the step becomes current to the next step
        TimeInterval motion = 0;                   // the length of the movement, the curve's duration
        bool operator==(const Step&) const = default;
    };

    std::vector<Step> steps;
    bool loops = false;  // after the last step start again at step 0, else stay on the last

    // Blinks three times and swells once: loops, 9 steps, 18.8 s.
    static MascotClip idle();
    // Looks down left, squashes and stretches, looks down right and blinks: loops, 9 steps.
    static MascotClip working();
    // Widens its eyes and swells, then blinks: plays once, 5 steps, 2.45 s.
    static MascotClip waiting();
    // Leaning, looks down right while squashing, then blinks: plays once, 6 steps, 3.2 s.
    static MascotClip review();
    // Blinks slowly and once per cycle looks down, flattened and widened: loops, 5 steps.
    static MascotClip failed();

    static MascotClip clip(Phase phase, MascotPacing pacing);
    // The same clips, built once per phase and pacing and kept.
    static const MascotClip& shared(Phase phase, MascotPacing pacing);

    // The clip without each step whose pose equals the one before it (the last step counting as
    // before the first), looping; the clip itself when no step is left.
    MascotClip continuous() const;

    // The sum of the holds: one cycle.
    TimeInterval cycle() const;

    bool operator==(const MascotClip&) const = default;
};

// The sideways shake that replays on every change of the shown phase: four keys, which move
// only for failed.
struct MascotShake {
    struct Key {
        double offset = 0;  // points, horizontal
        TimeInterval duration = 0;
        bool operator==(const Key&) const = default;
    };
    std::vector<Key> keys;

    // The amplitude of the failed phase's shake.
    static constexpr double amplitude = 3.5;

    // d, -d, d/2, 0 over 0.05, 0.07, 0.07 and 0.12 s; d = 3.5 points for failed, else 0.
    static MascotShake shake(Phase phase);

    // The spring of every key: 0.5 seconds, no bounce.
    static constexpr Spring spring = Spring::withBounce(0.5, 0);

    // The keys as one track from 0: each key springs towards its offset for its duration,
    // from where and how fast the mascot moves, so that the short keys swing it out, back and
    // out again by less than their offsets before it settles on 0.
    KeyframeTrack track() const;

    bool operator==(const MascotShake&) const = default;
};

}  // namespace pirok
