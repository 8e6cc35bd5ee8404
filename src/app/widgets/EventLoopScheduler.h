#pragma once
// The core's Scheduler on the main thread's event loop: delayed work is a single-shot QTimer,
// repeating work a QTimer whose tolerance lets the system gather wake-ups (a coarse timer from
// a tolerance of a tenth of a second on). Cancelling a handle stops its timer; the timers belong
// to the scheduler, so none outlives it.
#include <QObject>

#include "core/base/Scheduler.h"

namespace pirok {

class EventLoopScheduler : public QObject, public Scheduler {
    Q_OBJECT
public:
    explicit EventLoopScheduler(QObject* parent = nullptr) : QObject(parent) {}

    // The application's scheduler, made on first use and owned by the application object.
    static EventLoopScheduler& shared();

    Scheduled after(TimeInterval delay, std::function<void()> work) override;
    Scheduled every(TimeInterval interval, TimeInterval tolerance, std::function<void()> tick) override;
};

}  // namespace pirok
