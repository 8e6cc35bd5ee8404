#pragma once
// The mascot's observable model: the phase it shows (the aggregate of the live sessions, or a
// forced phase), and whether anything live is there at all. Setters publish only a change.
#include "core/model/Signal.h"

#include <QObject>

#include <optional>

namespace pirok {

class MascotModel : public QObject {
    Q_OBJECT
public:
    explicit MascotModel(QObject* parent = nullptr) : QObject(parent) {}

    Phase phase() const { return phase_; }
    bool hasLive() const { return hasLive_; }
    // While set, the mascot shows this phase instead of the aggregate one.
    const std::optional<Phase>& override() const { return override_; }
    // The phase on screen: the override when there is one.
    Phase shownPhase() const { return override_.value_or(phase_); }

    void setPhase(Phase phase);
    void setHasLive(bool hasLive);
    void setOverride(std::optional<Phase> phase);

Q_SIGNALS:
    void changed();

private:
    Phase phase_ = Phase::idle;
    bool hasLive_ = false;
    std::optional<Phase> override_;
};

}  // namespace pirok
