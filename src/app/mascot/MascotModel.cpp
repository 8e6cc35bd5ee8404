/*
 * Passes every setter through assign(), so changed() is emitted once per real change and not for a
 * repeated value.
 */
#include "app/mascot/MascotModel.h"

#include "app/platform/ProcessEnvironment.h"

namespace pirok {

MascotPacing MascotModel::pacing() {
    // Resolved on the first call; later environment changes have no effect.
    static const MascotPacing selected = resolveMascotPacing(processEnvironment());
    return selected;
}

template <class T>
void MascotModel::assign(T& field, const T& value) {
    if (field == value) return;
    // Stored before the signal, so directly connected slots read the new value.
    field = value;
    Q_EMIT changed();
}

void MascotModel::setPhase(Phase phase) { assign(state_.phase, phase); }
void MascotModel::setHasLive(bool hasLive) { assign(state_.hasLive, hasLive); }
void MascotModel::setOverride(std::optional<Phase> phase) { assign(state_.override, phase); }
void MascotModel::setGaze(Size gaze) { assign(state_.gaze, gaze); }
void MascotModel::setCatching(bool catching) { assign(state_.catching, catching); }

}  // namespace pirok
