#include "app/mascot/MascotModel.h"

namespace pirok {

void MascotModel::setPhase(Phase phase) {
    if (phase_ == phase) return;
    phase_ = phase;
    Q_EMIT changed();
}

void MascotModel::setHasLive(bool hasLive) {
    if (hasLive_ == hasLive) return;
    hasLive_ = hasLive;
    Q_EMIT changed();
}

void MascotModel::setOverride(std::optional<Phase> phase) {
    if (override_ == phase) return;
    override_ = phase;
    Q_EMIT changed();
}

}  // namespace pirok
