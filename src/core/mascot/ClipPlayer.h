#pragma once
// The walk through the clip of the mascot's phase while it is awake: each step is held for its
// hold time, the mascot moves into each step's pose with the step's curve, the clip loops or
// rests on its last step, and a change of phase moves to the new clip. Timing goes through the
// injected scheduler; every run carries a generation number, and a pending step whose
// generation is no longer the current one does nothing when it comes due. Pending steps are
// never cancelled.
//
// The view calls appeared() when the player comes on screen, disappeared() when it leaves it,
// and setPhase() on every update; it draws current() and is told through `onStep` how to move
// there. Main thread only.
#include "core/base/Scheduler.h"
#include "core/mascot/MascotClip.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pirok {

class ClipPlayer {
public:
    ClipPlayer(Scheduler& scheduler, Phase phase, MascotPacing pacing);
    ClipPlayer(const ClipPlayer&) = delete;
    ClipPlayer& operator=(const ClipPlayer&) = delete;

    // The step on screen changed: move to current() with this animation.
    std::function<void(const Animation& animation)> onStep;

    // The input: the mascot's shown phase. A change while on screen enters the new clip.
    void setPhase(Phase phase);
    Phase phase() const { return phase_; }

    // Comes on screen: from the first step, with the state of a new player.
    void appeared();
    // Leaves the screen: the pending step goes stale.
    void disappeared();
    bool isOnScreen() const { return onScreen_; }

    // The step on screen: of the walked phase's clip (the input phase's before any walk), the
    // last one when the index runs past the end, the resting pose for a clip without steps.
    MascotClip::Step current() const;
    // The clip being walked.
    const MascotClip& clip() const;

    int step() const { return step_; }
    std::uint64_t generation() const { return generation_; }
    bool isWalking() const { return walking_; }
    const std::optional<Phase>& walkedPhase() const { return walkedPhase_; }
    MascotPacing pacing() const { return pacing_; }

    // The walk itself.
    void restart();
    void enter();
    void scheduleNext();
    void advance();

private:
    void setStep(int step, const Animation& animation);

    Scheduler& scheduler_;
    MascotPacing pacing_;
    Phase phase_;
    int step_ = 0;
    std::uint64_t generation_ = 0;
    bool walking_ = false;
    std::optional<Phase> walkedPhase_;
    bool onScreen_ = false;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace pirok
