/*
 * Builds each phase's clip as small edits of its resting pose and hands out shared, prebuilt
 * copies. blink, squash and looking take a pose by value and return a changed copy, so they nest;
 * rest and eased then add the timing. clip picks the builder and, for continuous pacing, passes
 * the result through continuous; shared keeps the outcome in a table that lasts as long as the
 * program. The shake is separate: its keys become a keyframe track.
 */
#include "core/mascot/MascotClip.h"

#include <array>

namespace pirok {

namespace {

using Step = MascotClip::Step;

Step rest(const MascotPose& r, TimeInterval hold) {
    return {r, MascotPose::transition, hold, MascotPose::transitionDuration};
}

// The hold counts from the start of the movement, so it must not be shorter than the duration if
// the pose is to be reached: a blink with 0.08 and 0.1 stays closed for 0.02 s.
Step eased(const MascotPose& pose, TimeInterval duration, TimeInterval hold) {
    return {pose, Animation::easeInOut(duration), hold, duration};
}

MascotPose blink(MascotPose r) {
    r.eyeOpen = r.eyeOpen * 0.08;
    return r;
}

// Scales from r rather than from p and divides the width by the same k, so the product of the two
// scales stays that of r. For failed, k = 0.97 turns 1.07 by 0.9 into about 1.103 by 0.873.
MascotPose squash(MascotPose p, const MascotPose& r, double k) {
    p.scaleY = r.scaleY * k;
    p.scaleX = r.scaleX / k;
    return p;
}

MascotPose looking(MascotPose p, double yaw, double pitch) {
    p.yaw = yaw;
    p.pitch = pitch;
    return p;
}

}  // namespace

MascotClip MascotClip::idle() {
    const MascotPose r = MascotPose::resting(Phase::idle);
    MascotPose swell = r;
    swell.scaleX = r.scaleX * 1.02;
    swell.scaleY = r.scaleY * 1.02;
    return {{
                rest(r, 3.6),
                eased(blink(r), 0.08, 0.1),
                eased(r, 0.12, 4.4),
                eased(blink(r), 0.08, 0.1),
                eased(r, 0.12, 3.2),
                eased(blink(r), 0.08, 0.1),
                eased(r, 0.12, 4.8),
                eased(swell, 1.1, 1.15),
                eased(r, 1.3, 1.35),
            },
            true};
}

MascotClip MascotClip::working() {
    const MascotPose r = MascotPose::resting(Phase::working);
    const MascotPose left = looking(r, -0.18, 0.3);
    const MascotPose right = looking(r, 0.22, 0.26);
    // The two squash steps keep the yaw and pitch of left and alter just the scales, so the look
    // holds still meanwhile.
    return {{
                rest(r, 1.1),
                eased(left, 0.3, 1.4),
                eased(squash(left, r, 0.985), 0.45, 0.55),
                eased(squash(left, r, 1.025), 0.5, 0.6),
                eased(left, 0.5, 1.5),
                eased(right, 0.1, 1.3),
                eased(blink(right), 0.08, 0.1),
                eased(right, 0.12, 1.9),
                eased(r, 0.26, 2.3),
            },
            true};
}

MascotClip MascotClip::waiting() {
    const MascotPose r = MascotPose::resting(Phase::waiting);
    MascotPose wide = r;
    wide.eyeOpen = r.eyeOpen * 1.1;
    wide.scaleX = r.scaleX * 1.02;
    wide.scaleY = r.scaleY * 1.02;
    return {{
                rest(r, 0.6),
                eased(wide, 0.18, 0.35),
                eased(r, 0.35, 0.9),
                eased(blink(r), 0.08, 0.1),
                eased(r, 0.12, 0.5),
            },
            false};
}

MascotClip MascotClip::review() {
    const MascotPose r = MascotPose::resting(Phase::review);
    return {{
                rest(r, 0.7),
                eased(squash(looking(r, 0.1, 0.45), r, 0.975), 0.4, 0.9),
                eased(squash(r, r, 1.015), 0.35, 0.4),
                eased(r, 0.25, 0.6),
                eased(blink(r), 0.08, 0.1),
                eased(r, 0.12, 0.5),
            },
            false};
}

MascotClip MascotClip::failed() {
    const MascotPose r = MascotPose::resting(Phase::failed);
    MascotPose down = squash(r, r, 0.97);
    down.pitch = 0.25;
    return {{
                rest(r, 5.0),
                eased(blink(r), 0.2, 0.3),
                eased(r, 0.25, 6.5),
                eased(down, 1.0, 1.4),
                eased(r, 1.2, 1.25),
            },
            true};
}

MascotClip MascotClip::clip(Phase phase, MascotPacing pacing) {
    MascotClip out;
    switch (phase) {
        case Phase::idle: out = idle(); break;
        case Phase::working: out = working(); break;
        case Phase::waiting: out = waiting(); break;
        case Phase::review: out = review(); break;
        case Phase::failed: out = failed(); break;
    }
    return pacing == MascotPacing::continuous ? out.continuous() : out;
}

const MascotClip& MascotClip::shared(Phase phase, MascotPacing pacing) {
    // Built on first use; a function-local static is initialised once even with several threads.
    // The enum values serve as indices, so the array sizes must grow with a new phase or pacing.
    static const auto table = [] {
        std::array<std::array<MascotClip, 5>, 2> clips;
        for (const auto p : allCases<MascotPacing>()) {
            for (const auto ph : allCases<Phase>()) {
                clips[static_cast<std::size_t>(p)][static_cast<std::size_t>(ph)] = clip(ph, p);
            }
        }
        return clips;
    }();
    return table[static_cast<std::size_t>(pacing)][static_cast<std::size_t>(phase)];
}

// The built clips end on the resting pose they start with, so the opening rest is what gets
// dropped: waiting goes from 5 steps and 2.45 s to 4 steps and 1.85 s, and now loops.
MascotClip MascotClip::continuous() const {
    if (steps.empty()) return *this;
    MascotClip out;
    MascotPose reference = steps.back().pose;
    for (const auto& step : steps) {
        if (step.pose == reference) continue;
        out.steps.push_back(step);
        reference = step.pose;
    }
    if (out.steps.empty()) return *this;
    out.loops = true;
    return out;
}

TimeInterval MascotClip::cycle() const {
    TimeInterval total = 0;
    for (const auto& step : steps) total += step.hold;
    return total;
}

MascotShake MascotShake::shake(Phase phase) {
    // With d = 0 the four keys remain, so the other phases get a track of the same 0.31 s that
    // stays at 0.
    const double d = phase == Phase::failed ? amplitude : 0;
    return {{{d, 0.05}, {-d, 0.07}, {d * 0.5, 0.07}, {0, 0.12}}};
}

KeyframeTrack MascotShake::track() const {
    std::vector<Keyframe> frames;
    frames.reserve(keys.size());
    for (const auto& key : keys) frames.push_back(Keyframe::springing(key.offset, key.duration, spring));
    return KeyframeTrack(0, std::move(frames));
}

}  // namespace pirok
