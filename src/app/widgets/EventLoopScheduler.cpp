/*
 * Runs work later or repeatedly on timers of the Qt event loop, each owned by the scheduler. The
 * handle returned can cancel its timer, even after that timer is gone.
 */
#include "app/widgets/EventLoopScheduler.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace pirok {

namespace {

// Rounds up, so 0.0004 seconds waits 1 ms rather than none. Negative and NaN delays give 0, and
// the cap keeps the result within an int.
int milliseconds(TimeInterval seconds) {
    if (!(seconds > 0)) return 0;
    return static_cast<int>(std::min(std::ceil(seconds * 1000), 2'000'000'000.0));
}

Scheduled handle(QTimer* timer) {
    QPointer<QTimer> guarded(timer);
    return Scheduled([guarded] {
        if (!guarded) return;
        guarded->stop();
        guarded->deleteLater();
    });
}

}  // namespace

EventLoopScheduler& EventLoopScheduler::shared() {
    static QPointer<EventLoopScheduler> scheduler;
    if (!scheduler) scheduler = new EventLoopScheduler(QCoreApplication::instance());
    return *scheduler;
}

Scheduled EventLoopScheduler::after(TimeInterval delay, std::function<void()> work) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
        // Deletion waits for the event loop, so the closure outlives this call to work.
        timer->deleteLater();
        work();
    });
    timer->start(milliseconds(delay));
    return handle(timer);
}

Scheduled EventLoopScheduler::every(TimeInterval interval, TimeInterval tolerance, std::function<void()> tick) {
    auto* timer = new QTimer(this);
    timer->setTimerType(tolerance >= 0.1 ? Qt::CoarseTimer : Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, timer, std::move(tick));
    // An interval of 0 would fire on every pass of the loop.
    timer->start(std::max(1, milliseconds(interval)));
    return handle(timer);
}

}  // namespace pirok
