#pragma once
// A timeline that ticks at the start of every minute of the wall clock, for the texts that show
// elapsed time (the status lines, the usage block's tails). It runs only while someone draws from
// it, and its date is the start of the current minute, so every text of one minute agrees.
// Qt's headers come first: moc cannot read the standard <compare> on its own.
#include <QObject>
#include <QTimer>

#include <functional>

#include "core/base/Date.h"

namespace pirok {

class MinuteTimeline : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<Date()>;

    // The wall clock.
    static Date systemNow();
    static Date minuteStart(Date at);
    // Milliseconds from `at` to the next minute's start (at least 1).
    static int untilNextMinute(Date at);

    explicit MinuteTimeline(Clock now = systemNow, QObject* parent = nullptr);

    // The start of the current minute.
    Date minute() const { return minuteStart(now_()); }

    // On: ticks at every minute's start; off: the timer stops.
    void setActive(bool active);
    bool isActive() const { return active_; }
    // The timer waiting for the next minute.
    bool isWaiting() const { return timer_.isActive(); }

Q_SIGNALS:
    // A new minute began.
    void ticked();

private:
    void schedule();

    Clock now_;
    QTimer timer_;
    bool active_ = false;
};

}  // namespace pirok
