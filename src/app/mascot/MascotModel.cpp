#include "app/mascot/MascotModel.h"

namespace pirok {

void MascotModel::setPhase(Phase phase) {
    if (phase_ == phase) return;
    phase_ = phase;
    emit changed();
}

void MascotModel::setHasLive(bool hasLive) {
    if (hasLive_ == hasLive) return;
    hasLive_ = hasLive;
    emit changed();
}

void MascotModel::setOverride(std::optional<Phase> phase) {
    if (override_ == phase) return;
    override_ = phase;
    emit changed();
}

}  // namespace pirok
