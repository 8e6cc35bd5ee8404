#pragma once
// Runs the Qt event loop of the calling thread until a condition holds or the time is up.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <functional>

namespace pirok::testing {

// True when the condition came to hold in time. `flags` can hold back the window system's input
// (QEventLoop::ExcludeUserInputEvents) to see what happens before it is delivered.
inline bool runUntil(const std::function<bool()>& condition, int timeoutMs = 30000,
                     QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(flags | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Runs what is already queued (and what that queues) for a short while.
inline void drainEvents(int ms = 50) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace pirok::testing
