/*
 * Walks a clip as a chain of one-shot timers: scheduleNext waits out the current step's hold, then
 * advance moves on, reports the curve through onStep and schedules again. The chain ends on the
 * last step of a clip that does not loop. The walked phase selects the clip and can lag behind the
 * input phase while the player is off screen. Raising the generation makes an older pending
 * callback harmless.
 */
#include "core/mascot/ClipPlayer.h"

#include <algorithm>

namespace pirok {

ClipPlayer::ClipPlayer(Scheduler& scheduler, Phase phase, MascotPacing pacing)
    : scheduler_(scheduler), pacing_(pacing), phase_(phase) {}

const MascotClip& ClipPlayer::clip() const { return MascotClip::shared(walkedPhase_.value_or(phase_), pacing_); }

MascotClip::Step ClipPlayer::current() const {
    const MascotClip& c = clip();
    if (c.steps.empty()) {
        return {MascotPose::resting(walkedPhase_.value_or(phase_)), MascotPose::transition, 1.0, 0.4};
    }
    return c.steps[static_cast<std::size_t>(std::min<int>(step_, static_cast<int>(c.steps.size()) - 1))];
}

void ClipPlayer::setPhase(Phase phase) {
    if (phase == phase_) return;
    phase_ = phase;
    // Off screen the phase is only stored; appeared picks it up through restart.
    if (onScreen_) enter();
}

void ClipPlayer::appeared() {
    if (onScreen_) return;
    onScreen_ = true;
    // A player that comes on screen starts afresh; the generation only ever grows, so that a
    // step still pending from an earlier stay stays stale.
    walkedPhase_.reset();
    walking_ = false;
    step_ = 0;
    restart();
}

void ClipPlayer::disappeared() {
    if (!onScreen_) return;
    onScreen_ = false;
    ++generation_;
    walking_ = false;
}

void ClipPlayer::restart() {
    const auto before = walkedPhase_;
    walkedPhase_ = phase_;
    ++generation_;
    const bool moved = step_ != 0 || before != walkedPhase_;
    step_ = 0;
    if (moved && onStep) onStep(current().curve);
    scheduleNext();
}

void ClipPlayer::scheduleNext() {
    walking_ = true;
    const std::uint64_t remembered = generation_;
    std::weak_ptr<int> life = life_;
    scheduler_
        .after(current().hold,
               [this, life, remembered] {
                   // The life token is tested first, because generation_ must not be read once the
                   // player is destroyed.
                   if (life.expired() || remembered != generation_) return;
                   advance();
               })
        .release();  // never cancelled: a newer generation makes it harmless
}

void ClipPlayer::advance() {
    const MascotClip& c = clip();
    const int n = step_ + 1;
    if (n < static_cast<int>(c.steps.size())) {
        setStep(n, c.steps[static_cast<std::size_t>(n)].curve);
        scheduleNext();
    } else if (c.loops && !c.steps.empty()) {
        setStep(0, c.steps.front().curve);
        scheduleNext();
    } else {
        walking_ = false;
    }
}

void ClipPlayer::enter() {
    const auto before = walkedPhase_;
    const int beforeStep = step_;
    walkedPhase_ = phase_;
    step_ = 0;
    if ((before != walkedPhase_ || beforeStep != 0) && onStep) onStep(MascotPose::transition);
    // A running walk carries over into a looping clip: the pending step keeps its old due time and
    // then advances from step 0 of the new clip. Otherwise restart begins a new generation; it
    // finds step and phase already set, so onStep is not called twice.
    if (walking_ && clip().loops) return;
    restart();
}

void ClipPlayer::setStep(int step, const Animation& animation) {
    step_ = step;
    if (onStep) onStep(animation);
}

}  // namespace pirok
