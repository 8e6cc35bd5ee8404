#pragma once
// The mascot's observable model: the aggregate phase and whether anything live is there (set by
// every refresh), a forced phase (PIROK_PHASE at launch, the status menu's phase submenu), where
// it looks (the gaze tracker) and whether files are dragged over the bar (the bar's drag
// handling). Each setter publishes `changed` only when its value changes; the gaze's writer
// applies its own dead band before it writes. The mascot view reads the derived values.
#include <QObject>

#include "core/mascot/MascotState.h"

#include <optional>

namespace pirok {

class MascotModel : public QObject {
    Q_OBJECT
public:
    explicit MascotModel(QObject* parent = nullptr) : QObject(parent) {}

    // The process's pacing of the clips, read from its environment once.
    static MascotPacing pacing();

    const MascotState& state() const { return state_; }
    Phase phase() const { return state_.phase; }
    bool hasLive() const { return state_.hasLive; }
    Size gaze() const { return state_.gaze; }
    // While set, the mascot shows this phase instead of the aggregate one.
    const std::optional<Phase>& override() const { return state_.override; }
    bool catching() const { return state_.catching; }

    // The phase on screen: the override when there is one.
    Phase effectivePhase() const { return state_.effectivePhase(); }
    // Plays its clips: something is live, or a phase is forced.
    bool isAwake() const { return state_.isAwake(); }
    // The gaze while files are dragged over the bar.
    std::optional<Size> caughtGaze() const { return state_.caughtGaze(); }

    void setPhase(Phase phase);
    void setHasLive(bool hasLive);
    void setOverride(std::optional<Phase> phase);
    void setGaze(Size gaze);
    void setCatching(bool catching);

Q_SIGNALS:
    void changed();

private:
    template <class T>
    void assign(T& field, const T& value);

    MascotState state_;
};

}  // namespace pirok
