/*
 * Waits for each minute with a single-shot timer that is set anew from the clock at every tick, so
 * that the error of one wait does not add to the next.
 */
#include "app/widgets/MinuteTimeline.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace pirok {

Date MinuteTimeline::systemNow() { return Date(static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000); }

Date MinuteTimeline::minuteStart(Date at) { return Date(std::floor(at.secondsSince1970 / 60) * 60); }

int MinuteTimeline::untilNextMinute(Date at) {
    const double next = minuteStart(at).secondsSince1970 + 60;
    // Rounded up so that the tick does not come before the boundary: at 119.9995 s the 0.5 ms left
    // become 1.
    const double ms = std::ceil((next - at.secondsSince1970) * 1000);
    return static_cast<int>(std::clamp(ms, 1.0, 60'000.0));
}

MinuteTimeline::MinuteTimeline(Clock now, QObject* parent) : QObject(parent), now_(std::move(now)) {
    timer_.setSingleShot(true);
    // Coarse timers may fire up to 5 % early; a tick must land in the new minute.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Set before the signal, so that a slot calling setActive(false) still stops the wait.
        schedule();
        Q_EMIT ticked();
    });
}

void MinuteTimeline::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    if (active) {
        schedule();
    } else {
        timer_.stop();
    }
}

void MinuteTimeline::schedule() {
    if (active_) timer_.start(untilNextMinute(now_()));
}

}  // namespace pirok
