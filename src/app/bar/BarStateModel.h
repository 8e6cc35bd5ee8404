#pragma once
// The bar's state as an observable model: the core's BarState, whose every publication becomes
// the `published` signal (with the value it concerns) followed by `changed`. Writers go through
// state(); its writer operations decide what is published.
#include "core/bar/BarState.h"

#include <QObject>

namespace pirok {

class BarStateModel : public QObject {
    Q_OBJECT
public:
    explicit BarStateModel(QObject* parent = nullptr);

    BarState& state() { return state_; }
    const BarState& state() const { return state_; }

Q_SIGNALS:
    void published(pirok::BarState::Value value);
    void changed();

private:
    BarState state_;
};

}  // namespace pirok
