/*
 * Turns delayed and repeating work into Qt timers: both entry points go through start, which makes
 * one heap timer per request and returns a Scheduled built around a function that stops it. The
 * timers have no parent and fire only while their thread runs an event loop.
 */
#include "app/EventLoopScheduler.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace pirok {

namespace {

std::chrono::milliseconds milliseconds(TimeInterval seconds) {
    return std::chrono::milliseconds(std::llround(std::max(seconds, 0.0) * 1000));
}

Scheduled start(TimeInterval interval, bool repeating, std::function<void()> work) {
    auto* timer = new QTimer();
    timer->setSingleShot(!repeating);
    timer->setTimerType(Qt::PreciseTimer);
    QPointer<QTimer> guard(timer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, repeating, work = std::move(work)] {
        // Only queues the deletion, so the timer and this closure are still there while work runs.
        if (!repeating) timer->deleteLater();
        work();
    });
    timer->start(milliseconds(interval));
    return Scheduled([guard] {
        // Null once the timer is deleted, so cancelling finished single-shot work does nothing.
        if (!guard) return;
        guard->stop();
        guard->deleteLater();
    });
}

}  // namespace

Scheduled EventLoopScheduler::after(TimeInterval delay, std::function<void()> work) {
    return start(delay, false, std::move(work));
}

Scheduled EventLoopScheduler::every(TimeInterval interval, TimeInterval tolerance, std::function<void()> tick) {
    (void)tolerance;  // Qt's coarse timers would gather wake-ups; the work here is rare
    return start(interval, true, std::move(tick));
}

EventLoopScheduler& EventLoopScheduler::shared() {
    static EventLoopScheduler instance;
    return instance;
}

}  // namespace pirok
