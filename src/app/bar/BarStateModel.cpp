/*
 * Forwards each publication of the core bar state as two Qt signals, value first.
 */
#include "app/bar/BarStateModel.h"

namespace pirok {

BarStateModel::BarStateModel(QObject* parent) : QObject(parent) {
    state_.onPublish = [this](BarState::Value value) {
        Q_EMIT published(value);
        Q_EMIT changed();
    };
}

}  // namespace pirok
